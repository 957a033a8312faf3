/*
 * Turns a machine's simulated processes, windows, sessions and open files into lines of text and
 * back, and applies the changes that programs make to them. A change normally goes through
 * UpdateRunningState, which holds a lock while Load parses the file, the callback edits the object
 * and Save writes all of it again. Close requests only stamp a window with a time; Settle later
 * compares the stamps with the caller's clock and removes windows and the processes they leave
 * windowless. Loading does not settle anything, so a window whose delay has passed stays listed
 * until Settle or RequestClose runs.
 */
#include "platform/running_state.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "platform/registry/atomic_file.h"

namespace sorbek::platform {

namespace {

// Changes ASCII letters only, whatever the locale, so other bytes of a path or name must match
// exactly.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// An empty field needs quotes because SplitFields would otherwise see only blanks, and the line
// would come out one field short.
bool NeedsQuotes(const std::string& s) {
  if (s.empty()) return true;
  for (char c : s)
    if (c == ' ' || c == '\t' || c == '"' || c == '#') return true;
  return false;
}

// Writes a field so that SplitFields gives back the same text: say "hi" becomes "say ""hi""".
std::string Field(const std::string& s) {
  if (!NeedsQuotes(s)) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Splits a line into fields: blanks separate, double quotes group, a doubled quote inside
// quotes is one quote. Answers false for an unterminated quote.
bool SplitFields(const std::string& line, std::vector<std::string>* out) {
  out->clear();
  size_t i = 0;
  const size_t n = line.size();
  // Each turn reads one field. Blanks at the end of the line finish the split without adding an
  // empty field.
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) return true;
    std::string field;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (line[i] == '"') {
          // Looks one character ahead before taking a quote as the closing one, so "a""b" is the
          // single field a"b.
          if (i + 1 < n && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += line[i++];
      }
      if (!closed) return false;
    } else {
      while (i < n && line[i] != ' ' && line[i] != '\t') field += line[i++];
    }
    out->push_back(field);
  }
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal: 16, 0x10 and 020 are all 16. This
// lets the handles and keys written by Hex be read by the same function as plain ids.
bool ParseNumber(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the value, so the sign is refused separately. The
  // range check is needed because unsigned long long is wider than the 32-bit result.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || s[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseCloseAnswer(const std::string& s, CloseAnswer* answer, uint32_t* delay) {
  *delay = 0;
  if (s == "now") {
    *answer = CloseAnswer::kAtOnce;
    return true;
  }
  if (s == "never") {
    *answer = CloseAnswer::kStaysOpen;
    return true;
  }
  // The size check keeps a bare "ms" from passing as a delay; "1500ms" hands "1500" to
  // ParseNumber.
  if (s.size() > 2 && s.compare(s.size() - 2, 2, "ms") == 0 &&
      ParseNumber(s.substr(0, s.size() - 2), delay)) {
    *answer = CloseAnswer::kAfterDelay;
    return true;
  }
  return false;
}

// The inverse of ParseCloseAnswer. A zero delay is written as 0ms and stays kAfterDelay when read
// back; it does not turn into now.
std::string CloseAnswerText(CloseAnswer a, uint32_t delay) {
  switch (a) {
    case CloseAnswer::kAtOnce:
      return "now";
    case CloseAnswer::kStaysOpen:
      return "never";
    case CloseAnswer::kAfterDelay:
      break;
  }
  return std::to_string(delay) + "ms";
}

// digits is a minimum, padded with zeros: 0x11 with 4 digits gives 0x0011, while larger values
// take more. The buffer fits the prefix, eight digits and the NUL.
std::string Hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

}  // namespace

// Output comes from the fields alone, so comments and blank lines a person added are lost at the
// next save. Environment lines come out in name order, the other lists in their own order.
std::string RunningState::Format() const {
  std::ostringstream o;
  o << "# Running state of this machine: processes, windows, network sessions, open files.\n"
       "# Sorbek rewrites this file; see platform/running_state.h for its lines.\n";
  o << "state " << (running ? "running" : "shutdown") << "\n";
  for (const auto& p : processes) o << "process " << p.id << " " << Field(p.path) << "\n";
  for (const auto& w : windows) {
    o << "window " << Hex(w.handle, 8) << " " << w.process << " "
      << CloseAnswerText(w.close, w.delay_ms) << " " << (w.visible ? "shown" : "hidden") << " "
      << Field(w.title);
    // Written only after a close request, so a window line has six or seven fields, the two sizes
    // Parse accepts.
    if (w.asked_at_ms >= 0) o << " asked=" << w.asked_at_ms;
    o << "\n";
  }
  for (const auto& s : sessions)
    o << "session " << Hex(s.key, 4) << " " << (s.delete_fails ? "fails" : "ok") << " "
      << Field(s.client) << " " << Field(s.user) << "\n";
  for (const auto& f : open_files)
    o << "open " << f.kind << " " << f.process << " " << Field(f.path) << "\n";
  if (!swap_path.empty()) o << "swap " << Field(swap_path) << " " << swap_pages << "\n";
  for (const auto& [name, value] : environment)
    o << "env " << Field(name) << " " << Field(value) << "\n";
  for (const auto& p : programs)
    o << "program " << Field(p.path) << " " << CloseAnswerText(p.close, p.delay_ms) << " "
      << Field(p.title) << "\n";
  return o.str();
}

// Fills a local state and moves it to *out only after the last check, so a failed parse leaves
// *out unchanged. Repeated state, swap or env lines are accepted and the later one wins.
bool RunningState::Parse(const std::string& text, RunningState* out, std::string* error) {
  RunningState s;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  std::vector<std::string> f;
  // Ids seen so far, so that a long list is checked in one pass.
  std::unordered_set<uint32_t> process_ids, window_handles;
  // Captures the line counter by reference, so the message names the line being read when the
  // fault is found.
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // getline splits at the newline only; the carriage return left by a file edited with Windows
    // line ends would otherwise become part of the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (!SplitFields(line, &f)) return fail("a quote is not closed");
    const std::string& what = f[0];
    if (what == "state") {
      if (f.size() != 2 || (f[1] != "running" && f[1] != "shutdown"))
        return fail("expected: state running|shutdown");
      s.running = f[1] == "running";
    } else if (what == "process") {
      RunningProcess p;
      // Id 0 is refused because open lines use it for files held by the system.
      if (f.size() != 3 || !ParseNumber(f[1], &p.id) || p.id == 0)
        return fail("expected: process ID \"PATH\"");
      p.path = f[2];
      if (!process_ids.insert(p.id).second) return fail("process " + f[1] + " is listed twice");
      s.processes.push_back(p);
    } else if (what == "window") {
      RunningWindow w;
      const bool asked = f.size() == 7 && f[6].rfind("asked=", 0) == 0;
      if ((f.size() != 6 && !asked) || !ParseNumber(f[1], &w.handle) ||
          !ParseNumber(f[2], &w.process) || !ParseCloseAnswer(f[3], &w.close, &w.delay_ms) ||
          (f[4] != "shown" && f[4] != "hidden"))
        return fail("expected: window HANDLE PROCESS now|never|Nms shown|hidden \"TITLE\"");
      w.visible = f[4] == "shown";
      w.title = f[5];
      if (asked) {
        const std::string v = f[6].substr(6);
        char* end = nullptr;
        errno = 0;
        long long at = std::strtoll(v.c_str(), &end, 10);
        // A negative time is refused since asked_at_ms uses -1 for a window never asked to close.
        if (v.empty() || *end != '\0' || errno != 0 || at < 0) return fail("bad asked= time");
        w.asked_at_ms = at;
      }
      if (!window_handles.insert(w.handle).second)
        return fail("window " + f[1] + " is listed twice");
      s.windows.push_back(w);
    } else if (what == "session") {
      NetworkSession n;
      if (f.size() != 5 || !ParseNumber(f[1], &n.key) || (f[2] != "ok" && f[2] != "fails"))
        return fail("expected: session KEY ok|fails CLIENT \"USER\"");
      n.delete_fails = f[2] == "fails";
      n.client = f[3];
      n.user = f[4];
      s.sessions.push_back(n);
    } else if (what == "open") {
      OpenFileEntry o;
      uint32_t kind = 0;
      if (f.size() != 4 || !ParseNumber(f[1], &kind) || kind < 1 || kind > 3 ||
          !ParseNumber(f[2], &o.process) || f[3].empty())
        return fail("expected: open 1|2|3 PROCESS \"PATH\"");
      o.kind = static_cast<int>(kind);
      o.path = f[3];
      s.open_files.push_back(o);
    } else if (what == "swap") {
      if (f.size() != 3 || f[1].empty() || !ParseNumber(f[2], &s.swap_pages))
        return fail("expected: swap \"PATH\" PAGES");
      s.swap_path = f[1];
    } else if (what == "env") {
      if (f.size() != 3 || f[1].empty()) return fail("expected: env NAME \"VALUE\"");
      // Upper-cased so that env tmp and env TMP share one entry and TempFolder finds it by its
      // upper-case name.
      s.environment[Upper(f[1])] = f[2];
    } else if (what == "program") {
      ProgramWindowInfo p;
      if (f.size() != 4 || f[1].empty() || !ParseCloseAnswer(f[2], &p.close, &p.delay_ms))
        return fail("expected: program \"PATH\" now|never|Nms \"TITLE\"");
      p.path = f[1];
      p.title = f[3];
      s.programs.push_back(p);
    } else {
      return fail("unknown line \"" + what + "\"");
    }
  }
  // Owners are checked after the last line, so a window may be listed before its process. Holders
  // of open files are not checked against the process list.
  for (const auto& w : s.windows)
    if (!process_ids.count(w.process)) {
      *error = "window " + Hex(w.handle, 8) + " belongs to process " + std::to_string(w.process) +
               ", which is not listed";
      return false;
    }
  *out = std::move(s);
  return true;
}

std::string RunningState::PathIn(const std::string& machine_folder) {
  return machine_folder + "/" + kFileName;
}

bool RunningState::Load(const std::string& machine_folder, RunningState* out, std::string* error,
                        bool* exists) {
  const std::string path = PathIn(machine_folder);
  if (exists) *exists = false;
  std::error_code ec;
  // Only a clean "does not exist" counts as a missing file. If the check itself fails, control
  // goes on to the open below, so an unreachable file is not taken for an empty machine unless it
  // can be opened.
  if (!std::filesystem::exists(path, ec) && !ec) {
    *out = RunningState();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be opened";
    return false;
  }
  if (exists) *exists = true;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *error = path + ": cannot be read";
    return false;
  }
  std::string why;
  if (!Parse(text.str(), out, &why)) {
    *error = "the running state " + path + " cannot be read: " + why;
    return false;
  }
  return true;
}

// Takes no lock of its own. A load, change and save that must not lose another program's write
// belongs in UpdateRunningState.
bool RunningState::Save(const std::string& machine_folder, std::string* error) const {
  return WriteFileAtomically(PathIn(machine_folder), Format(), error);
}

// The pointer refers into the vector, so adding or removing processes can invalidate it. The same
// holds for Window and ProgramInfo with their lists.
const RunningProcess* RunningState::Process(uint32_t id) const {
  for (const auto& p : processes)
    if (p.id == id) return &p;
  return nullptr;
}

RunningWindow* RunningState::Window(uint32_t handle) {
  for (auto& w : windows)
    if (w.handle == handle) return &w;
  return nullptr;
}

const ProgramWindowInfo* RunningState::ProgramInfo(const std::string& path) const {
  const std::string up = Upper(path);
  for (const auto& p : programs)
    if (Upper(p.path) == up) return &p;
  return nullptr;
}

// One above the highest id, with gaps left unfilled: ids 4 and 12 give 13, and an empty list gives
// 1, which keeps 0 for the system.
uint32_t RunningState::NextProcessId() const {
  uint32_t id = 0;
  for (const auto& p : processes) id = std::max(id, p.id);
  return id + 1;
}

// Starts from 0xA00 and steps by 0x10, so the first window gets 0xA10 and the next 0xA20.
uint32_t RunningState::NextWindowHandle() const {
  uint32_t h = 0x00000A00;
  for (const auto& w : windows) h = std::max(h, w.handle);
  return h + 0x10;
}

uint32_t RunningState::StartProcess(const std::string& path) {
  RunningProcess p{NextProcessId(), path};
  processes.push_back(p);
  // info points into programs, which the pushes to processes and windows do not touch, so it stays
  // valid here.
  if (const ProgramWindowInfo* info = ProgramInfo(path)) {
    RunningWindow w;
    w.handle = NextWindowHandle();
    w.process = p.id;
    w.close = info->close;
    w.delay_ms = info->delay_ms;
    w.title = info->title;
    windows.push_back(w);
  }
  return p.id;
}

// The windows must go with the process: Parse refuses a file in which a window's owner is not
// listed.
void RunningState::EndProcess(uint32_t id) {
  std::erase_if(processes, [&](const RunningProcess& p) { return p.id == id; });
  std::erase_if(windows, [&](const RunningWindow& w) { return w.process == id; });
  std::erase_if(open_files, [&](const OpenFileEntry& f) { return f.process == id; });
}

// The count is taken before Settle removes anything, so a window that closes at once still answers
// true.
bool RunningState::RequestClose(uint32_t handle, int64_t now_ms) {
  return RequestClose(std::vector<uint32_t>{handle}, now_ms) == 1;
}

size_t RunningState::RequestClose(const std::vector<uint32_t>& handles, int64_t now_ms) {
  const std::unordered_set<uint32_t> asked(handles.begin(), handles.end());
  size_t found = 0;
  for (auto& w : windows) {
    if (!asked.count(w.handle)) continue;
    ++found;
    // The first request keeps its time, so asking again does not postpone the close: a 1500 ms
    // window asked at 1000 and again at 2000 is still due at 2500.
    if (w.asked_at_ms < 0) w.asked_at_ms = now_ms;
  }
  Settle(now_ms);
  return found;
}

// Removes due windows first and collects their owners, then spares each owner that still has a
// window. A process that never had a window is not collected and so keeps running.
void RunningState::Settle(int64_t now_ms) {
  std::unordered_set<uint32_t> owners;
  std::erase_if(windows, [&](const RunningWindow& w) {
    // Windows nobody asked to close stay. A kStaysOpen window that was asked stays too, and keeps
    // its stamp.
    if (w.asked_at_ms < 0) return false;
    const bool gone =
        w.close == CloseAnswer::kAtOnce ||
        (w.close == CloseAnswer::kAfterDelay && now_ms - w.asked_at_ms >= int64_t(w.delay_ms));
    if (gone) owners.insert(w.process);
    return gone;
  });
  if (owners.empty()) return;
  // A process whose last window closed ends.
  for (const auto& w : windows) owners.erase(w.process);
  std::erase_if(processes, [&](const RunningProcess& p) { return owners.count(p.id) != 0; });
  std::erase_if(open_files, [&](const OpenFileEntry& f) { return owners.count(f.process) != 0; });
}

bool RunningState::DeleteSession(const std::string& client, uint16_t key) {
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    // Only the low 16 bits of the stored key count, so a session with key 0x10011 matches 0x0011.
    // The first match decides: if it is marked as failing, later matches are not tried.
    if (Upper(it->client) != Upper(client) || uint16_t(it->key & 0xFFFF) != key) continue;
    if (it->delete_fails) return false;
    sessions.erase(it);
    return true;
  }
  return false;
}

// Leaves programs and environment as they were, so window descriptions and TempFolder still work
// afterwards.
void RunningState::ShutDown() {
  running = false;
  processes.clear();
  windows.clear();
  sessions.clear();
  open_files.clear();
  swap_path.clear();
  swap_pages = 0;
}

std::string RunningState::TempFolder() const {
  for (const char* name : {"TMP", "TEMP"}) {
    auto it = environment.find(name);
    // A variable set to empty counts as not set, so an empty TMP falls through to TEMP.
    if (it != environment.end() && !it->second.empty()) return it->second;
  }
  return "";
}

std::vector<OpenFileEntry> RunningState::OpenFilesOn(char letter) const {
  std::vector<OpenFileEntry> out;
  // toupper is undefined for negative values, hence the cast to unsigned char. A path must begin
  // with letter, colon and backslash, so C:FILE.TXT or a network path matches no drive.
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const auto& f : open_files)
    if (f.path.size() >= 3 && std::toupper(static_cast<unsigned char>(f.path[0])) == up &&
        f.path[1] == ':' && f.path[2] == '\\')
      out.push_back(f);
  return out;
}

bool UpdateRunningState(const std::string& machine_folder,
                        const std::function<bool(RunningState&)>& change, std::string* error) {
  // The lock is a side file because saving replaces running.txt by a rename, and a lock on the
  // replaced file would not hold back a program opening the new one. It stays in scope from before
  // the load until after the save.
  FileLock lock(RunningState::PathIn(machine_folder) + ".lock", true);
  if (!lock.Held()) {
    *error = lock.Error();
    return false;
  }
  RunningState state;
  if (!RunningState::Load(machine_folder, &state, error)) return false;
  // A change that answers false still gives true here, since nothing failed. A caller that must
  // know whether anything was changed has to record it inside the callback.
  if (!change(state)) return true;
  return state.Save(machine_folder, error);
}

int64_t WallClockMs() {
  using namespace std::chrono;
  // The system clock is used because asked times are stored in the file and must mean the same to
  // another process that reads them later; a steady clock has no such shared origin.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace sorbek::platform
