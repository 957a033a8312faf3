/*
 * Carries a simulated Windows machine through shutdown, boot and logon, working on its files,
 * registry and stored running state. Boot builds a fresh running state, saves it, starts the shell
 * and hands over to Logon, which goes through the Run keys, the Startup folder and WIN.INI. The
 * command lines found there all end in StartProgram, which records a process or, for Sorbek's own
 * programs, also asks the host to start one. Changes to the stored state go through Change, which
 * writes at once except during the logon, when they queue for FlushChanges. The step hook can end
 * a run between stages.
 */
#include "platform/boot/machine_power.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "platform/boot/wininit.h"
#include "platform/fatfs/contained_path.h"
#include "platform/fatfs/names.h"
#include "platform/ini/fatfs_ini_store.h"
#include "platform/ini/profile.h"
#include "platform/shell/shell_link.h"

namespace sorbek::platform {

using namespace win32;

namespace {

// Ends in a backslash so that a key name can be appended directly. It also serves for "Setup" and
// "Explorer\Shell Folders", not just for the Run keys.
constexpr const char* kRunBase = "Software\\Microsoft\\Windows\\CurrentVersion\\";

// Strips blanks and tabs only. The early return matters: for an all-blank text `a` is npos, and
// substr would throw on it.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Lets callers append "\\" and a name. The size test keeps the root intact: "C:\WINDOWS\" becomes
// "C:\WINDOWS", but "C:\" stays, since "C:" alone would mean the current folder of that drive.
std::string NoTrailingBackslash(std::string s) {
  while (s.size() > 3 && s.back() == '\\') s.pop_back();
  return s;
}

// The job arguments Sorbek takes from a restart entry; anything else is not passed on.
bool IsJobArgument(const std::string& a) {
  // An empty argument is accepted, so the program may be started with none. This test also has to
  // come first because the next line reads a[0].
  if (a.empty() || a == "0" || a == "1" || a == "2") return true;
  // Blanks and quotes are refused because the whole text is handed to the host as one argument.
  return a[0] == '^' && a.find_first_of(" \t\"") == std::string::npos;
}

}  // namespace

// Only a leading quote protects blanks. `"C:\A B\X.EXE" 2` gives the program C:\A B\X.EXE and the
// argument 2, while the same line without quotes gives C:\A and `B\X.EXE 2`. An empty line leaves
// both results empty.
void SplitCommandLine(const std::string& command_line, std::string* program,
                      std::string* arguments) {
  const std::string line = Trim(command_line);
  if (!line.empty() && line[0] == '"') {
    // When the closing quote is missing, the rest of the line is the program and there are no
    // arguments.
    const size_t end = line.find('"', 1);
    *program = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    *arguments = end == std::string::npos ? "" : Trim(line.substr(end + 1));
    return;
  }
  // With no blank in the line, `blank` is npos and substr takes the whole line as the program.
  const size_t blank = line.find_first_of(" \t");
  *program = line.substr(0, blank);
  *arguments = blank == std::string::npos ? "" : Trim(line.substr(blank + 1));
}

// The machine, file system and registry are held by reference and must outlive this object. `host`
// may be null: StartProgram then reports Sorbek's own programs as not started. The real clock and
// sleep set here can be replaced through SetClock.
MachinePower::MachinePower(Machine& machine, FileSystem& files, Registry& registry,
                           HostPrograms* host)
    : machine_(machine), files_(files), registry_(registry), host_(host) {
  now_ = [] { return WallClockMs(); };
  sleep_ = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

// Without a hook every step goes ahead. Callers answer true when the hook stops them, so a stopped
// run does not count as a failure and `error` is left alone.
bool MachinePower::Step(PowerStep s) { return !hook_ || hook_(s); }

bool MachinePower::Change(const std::function<bool(RunningState&)>& change, std::string* error) {
  // While batching, true means only that the change is queued; it has not run yet, and a failure
  // shows up later, in FlushChanges.
  if (batching_) {
    pending_.push_back(change);
    return true;
  }
  return UpdateRunningState(machine_.Folder(), change, error);
}

bool MachinePower::FlushChanges(std::string* error) {
  if (pending_.empty()) return true;
  // The queue is moved to a local list before the write, so it is empty afterwards whether or not
  // the write succeeds.
  std::vector<std::function<bool(RunningState&)>> changes;
  changes.swap(pending_);
  return UpdateRunningState(
      machine_.Folder(),
      [&](RunningState& s) {
        bool changed = false;
        // c(s) stands on the left so that each queued change runs. With `changed || c(s)` the
        // first one to report a change would make the rest be skipped.
        for (const auto& c : changes) changed = c(s) || changed;
        return changed;
      },
      error);
}

// Works in separately saved stages: close requests, then settling, then the end of the processes.
// A run stopped before the last stage therefore leaves the requests on record with the machine
// still marked as running.
bool MachinePower::ShutDown(BootLog& log, std::string* error, uint32_t wait_ms) {
  RunningState state;
  if (!RunningState::Load(machine_.Folder(), &state, error)) return false;
  // A machine already down counts as success, which lets a restart go straight on to its boot.
  if (!state.running) {
    log.Add("Shutdown: the machine is not running");
    return true;
  }
  if (!Step(PowerStep::kCloseWindows)) return true;
  log.Add("Shutdown: asking every window to close");
  // Filled in by the change below through a reference, then read right after it. This relies on
  // Change running the change before it returns, which holds only while `batching_` is off.
  uint32_t longest = 0;
  if (!Change(
          [&](RunningState& s) {
            std::vector<uint32_t> handles;
            for (const auto& w : s.windows) {
              // Hidden and untitled windows are neither asked to close nor waited for; they go
              // when the processes are ended.
              if (!w.visible || w.title.empty()) continue;
              handles.push_back(w.handle);
              if (w.close == CloseAnswer::kAfterDelay) longest = std::max(longest, w.delay_ms);
            }
            s.RequestClose(handles, now_());
            return true;
          },
          error))
    return false;
  // Waits for the slowest window that answers after a delay, but no longer than the limit. With
  // delays of 500 and 5000 ms and a `wait_ms` of 3000 it sleeps 3000 ms; when no window has a
  // delay it does not sleep at all.
  if (longest > 0) sleep_(std::min(longest, wait_ms));
  if (!Change(
          [&](RunningState& s) {
            // Settle has to see the time after the sleep, so the clock is read again. Windows
            // still visible after it are the ones logged as not closed.
            s.Settle(now_());
            for (const auto& w : s.windows)
              if (w.visible && !w.title.empty())
                log.Add("Shutdown: \"" + w.title + "\" did not close; its program is ended");
            return true;
          },
          error))
    return false;
  if (!Step(PowerStep::kEndProcesses)) return true;
  if (!Change(
          [&](RunningState& s) {
            s.ShutDown();
            return true;
          },
          error))
    return false;
  log.Add("Shutdown: every program ended; the machine is shut down");
  return true;
}

// Changes nothing on the machine itself, so a restart can ask it before shutting down. Boot asks
// again because it can also be called on its own.
bool MachinePower::CheckBootable(std::string* error) {
  if (registry_.Check() != ERROR_SUCCESS) {
    *error = "the registry cannot be read: " + registry_.LastErrorText();
  } else {
    const std::string windows_dir = machine_.WindowsDir();
    // "c:\windows" gives 'C', and a Windows folder without a drive letter is taken to be on C:.
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    const char letter = windows_dir.size() >= 2 && windows_dir[1] == ':'
                            ? static_cast<char>(std::toupper(static_cast<unsigned char>(windows_dir[0])))
                            : 'C';
    std::string why;
    if (!machine_.Drive(letter)) {
      *error = std::string("the Windows drive ") + letter + ": is not a drive of the machine";
    } else if (!machine_.DriveImage(letter, &why)) {
      *error = std::string("the Windows drive ") + letter + ": cannot be used: " + why;
    } else {
      return true;
    }
  }
  return false;
}

// The order of the steps counts: the new state reaches the disk only at Save, once the swap file
// has been dealt with, so a run stopped before that leaves the stored state as it was. File
// changes made by the earlier steps remain.
bool MachinePower::Boot(BootLog& log, std::string* error) {
  RunningState state;
  if (!RunningState::Load(machine_.Folder(), &state, error)) return false;
  if (state.running) {
    log.Add("Boot: the machine is running; shut it down first");
    *error = "the machine is running";
    return false;
  }
  if (!CheckBootable(error)) return false;
  const std::string windows_dir = NoTrailingBackslash(machine_.WindowsDir());
  if (!Step(PowerStep::kAutoexec)) return true;
  std::string boot_dir;
  HKEY key{};
  if (registry_.RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(kRunBase) + "Setup", 0, KEY_READ,
                             &key) == ERROR_SUCCESS) {
    registry_.QueryString(key, "BootDir", &boot_dir);
    registry_.RegCloseKey(key);
  }
  // A missing key or value falls back to C:\, and a folder without its closing backslash gets one,
  // so "D:" leads to D:\AUTOEXEC.BAT.
  if (boot_dir.empty()) boot_dir = "C:\\";
  if (boot_dir.back() != '\\') boot_dir += '\\';
  // Without this, a second boot on the same object would start with the variables of the first.
  env_.clear();
  RunAutoexec(files_, boot_dir + "AUTOEXEC.BAT", &env_, log);
  // Windows itself starts after the DOS boot and carries out WININIT.INI first: the renames
  // that put a user's AUTOEXEC.BAT back take effect after the program's one has run.
  if (!Step(PowerStep::kWininit)) return true;
  ApplyWininit(files_, windows_dir, log);
  if (!Step(PowerStep::kSwapFile)) return true;
  // Starting from an empty state drops the processes, windows and open files of the last session.
  // Only `programs` is carried over from the stored state, when that can be loaded.
  state = RunningState();
  state.running = false;
  {
    RunningState old;
    if (RunningState::Load(machine_.Folder(), &old, error)) state.programs = old.programs;
  }
  MakeSwapFile(state, log);
  if (!Step(PowerStep::kShell)) return true;
  const std::string system_dir = NoTrailingBackslash(machine_.SystemDir());
  state.running = true;
  state.environment = env_;
  for (const char* p : {"KERNEL32.DLL", "MSGSRV32.EXE", "MPREXE.EXE", "MMTASK.TSK"})
    state.StartProcess(system_dir + "\\" + p);
  // The registry files are held open by the system for as long as Windows runs.
  for (const char* hive : {"SYSTEM.DAT", "USER.DAT"}) {
    // A file whose short path cannot be had is left out of the open files; the boot goes on.
    std::string short_path;
    if (files_.GetShortPathName(windows_dir + "\\" + hive, &short_path))
      state.open_files.push_back({1, 0, fatfs::UpperAnsi(short_path)});
  }
  for (const char* dll : {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL"}) {
    std::string short_path;
    if (files_.GetShortPathName(system_dir + "\\" + dll, &short_path))
      state.open_files.push_back({2, 1, fatfs::UpperAnsi(short_path)});
  }
  // Must come before the shell starts. StartProgram changes the stored state, not this local copy,
  // so a later save from here would overwrite the shell's process.
  if (!state.Save(machine_.Folder(), error)) return false;
  log.Add("Boot: Windows started with " + std::to_string(env_.size()) +
          " environment value(s)");
  FatFsIniStore store(files_);
  ProfileStrings profiles(store, windows_dir);
  const std::string shell =
      profiles.GetString("boot", "shell", "Explorer.exe", windows_dir + "\\SYSTEM.INI");
  // The result is not checked: a shell that cannot be started is noted in the log, and the logon
  // still follows.
  StartProgram(shell, &log);
  return Logon(log, error);
}

// Only fills in `state`; Boot saves it. When paging is off or the file cannot be made, the swap
// fields stay unset and the boot continues.
void MachinePower::MakeSwapFile(RunningState& state, BootLog& log) {
  const std::string windows_dir = NoTrailingBackslash(machine_.WindowsDir());
  FatFsIniStore store(files_);
  ProfileStrings profiles(store, windows_dir);
  const std::string ini = windows_dir + "\\SYSTEM.INI";
  const std::string paging = profiles.GetString("386Enh", "Paging", "", ini);
  if (fatfs::EqualNoCase(paging, "off")) {
    log.Add("Swap file: paging is off; no swap file");
    return;
  }
  std::string path = profiles.GetString("386Enh", "PagingFile", "", ini);
  // The first setting that gives a path wins: PagingFile, then PagingDrive ("D:" gives
  // D:\WIN386.SWP), then the machine's own swap file, then WIN386.SWP in the Windows folder.
  const std::string drive = profiles.GetString("386Enh", "PagingDrive", "", ini);
  if (path.empty() && drive.size() >= 2 && drive[1] == ':')
    path = drive.substr(0, 2) + "\\WIN386.SWP";
  if (path.empty()) path = machine_.SwapFile();
  if (path.empty()) path = windows_dir + "\\WIN386.SWP";
  const uint32_t min_kb = profiles.GetPrivateProfileInt("386Enh", "MinPagingFileSize", 0, ini);
  uint64_t size = 0;
  FindData found;
  Handle h = files_.FindFirstFile(path, &found);
  if (h != kInvalidHandleValue) {
    files_.FindClose(h);
    size = found.size;
  }
  // An existing file is kept at its size unless the minimum asks for more. Only when both are 0
  // does the machine's configured size count, with at least 1 MB.
  uint64_t wanted = std::max<uint64_t>(size, uint64_t(min_kb) * 1024);
  if (wanted == 0) wanted = uint64_t(std::max<uint32_t>(machine_.SwapSizeMb(), 1)) << 20;
  // Rounds down to whole 4096-byte pages and stays below 2 GB, so that the cast to int32_t further
  // down cannot turn negative. A minimum of 10001 KB is 10241024 bytes, cut to 10240000, which
  // makes 2500 pages.
  wanted = std::min<uint64_t>(wanted, 0x7FFFF000u) & ~uint64_t(4095);
  // A file that already has the right size is not opened for writing.
  if (wanted != size || h == kInvalidHandleValue) {
    Handle f = files_.CreateFile(path, kGenericRead | kGenericWrite, 0, kOpenAlways);
    bool ok = f != kInvalidHandleValue;
    if (ok) {
      // Moving the pointer and setting the end of file there gives the file its length, whether it
      // has to grow or shrink.
      ok = files_.SetFilePointer(f, static_cast<int32_t>(wanted), nullptr, kFileBegin) !=
               0xFFFFFFFFu &&
           files_.SetEndOfFile(f);
      files_.CloseHandle(f);
    }
    if (!ok) {
      log.Add("Swap file: " + path + " cannot be made (error " +
              std::to_string(files_.GetLastError()) + "); running without one");
      return;
    }
  }
  std::string short_path = path;
  files_.GetShortPathName(path, &short_path);
  short_path = fatfs::UpperAnsi(short_path);
  state.swap_path = short_path;
  state.swap_pages = static_cast<uint32_t>(wanted / 4096);
  state.open_files.push_back({3, 0, short_path});
  log.Add("Swap file: " + short_path + ", " + std::to_string(wanted >> 10) + " KB");
}

bool MachinePower::Logon(BootLog& log, std::string* error) {
  if (!Step(PowerStep::kLogon)) return true;
  // The programs the logon starts change the running state together, in one write at its
  // end (or before one of Sorbek's own programs starts and reads it).
  batching_ = true;
  const bool ok = LogonSteps(log);
  // Turned off before the flush so that changes made after the logon are written at once again.
  batching_ = false;
  if (!FlushChanges(error)) return false;
  log.Add("Logon done");
  return ok;
}

bool MachinePower::LogonSteps(BootLog& log) {
  log.Add("Logon");
  // One-time entries run before the lasting ones of the same kind, services before ordinary
  // programs, and the machine's entries before the user's.
  RunKey(HKEY_LOCAL_MACHINE, "HKLM", "RunServicesOnce", true, log);
  RunKey(HKEY_LOCAL_MACHINE, "HKLM", "RunServices", false, log);
  RunKey(HKEY_LOCAL_MACHINE, "HKLM", "RunOnce", true, log);
  RunKey(HKEY_CURRENT_USER, "HKCU", "RunOnce", true, log);
  RunKey(HKEY_LOCAL_MACHINE, "HKLM", "Run", false, log);
  RunKey(HKEY_CURRENT_USER, "HKCU", "Run", false, log);
  // The user's Startup folder.
  const std::string windows_dir = NoTrailingBackslash(machine_.WindowsDir());
  std::string startup = windows_dir + "\\Start Menu\\Programs\\StartUp";
  HKEY key{};
  if (registry_.RegOpenKeyEx(HKEY_CURRENT_USER,
                             std::string(kRunBase) + "Explorer\\Shell Folders", 0, KEY_READ,
                             &key) == ERROR_SUCCESS) {
    std::string s;
    // The default folder is replaced only by a value that is present and not empty.
    if (registry_.QueryString(key, "Startup", &s) == ERROR_SUCCESS && !s.empty()) startup = s;
    registry_.RegCloseKey(key);
  }
  FindData d;
  Handle h = files_.FindFirstFile(startup + "\\*.*", &d);
  // Names are collected first and opened after the search handle is closed, so no program is
  // started in the middle of the listing.
  std::vector<std::string> items;
  if (h != kInvalidHandleValue) {
    do {
      // In a do-while loop `continue` jumps to the condition, so FindNextFile still moves on to
      // the next entry.
      if (d.attributes & kAttributeDirectory) continue;
      // A name that is not one plain entry would be taken apart as a path elsewhere.
      if (fatfs::IsPlainEntryName(d.name))
        items.push_back(startup + "\\" + d.name);
      else
        log.Add("Startup folder: the item \"" + d.name + "\" is not a plain file name; skipped");
    } while (files_.FindNextFile(h, &d));
    files_.FindClose(h);
  }
  for (const auto& item : items) {
    log.Add("Startup folder: " + item);
    OpenItem(item, &log);
  }
  // WIN.INI load= and run=.
  FatFsIniStore store(files_);
  ProfileStrings profiles(store, windows_dir);
  for (const char* entry : {"load", "run"}) {
    const std::string value = profiles.GetString("windows", entry, "", windows_dir + "\\WIN.INI");
    std::string item;
    // Skips empty items, so in "A.EXE, B.EXE" the comma starts A.EXE and the blank after it starts
    // nothing.
    auto flush = [&] {
      if (item.empty()) return;
      log.Add(std::string("WIN.INI ") + entry + "=: " + item);
      StartProgram(item, &log);
      item.clear();
    };
    for (char c : value) {
      if (c == ' ' || c == ',')
        flush();
      else
        item += c;
    }
    // The last item has no separator after it and would otherwise be lost.
    flush();
  }
  return true;
}

// Reads the whole key into memory, closes it, and only then runs the commands. With `remove` set,
// values that are not text are deleted along with the others, though they are never run.
void MachinePower::RunKey(HKEY root, const char* root_name, const char* name, bool remove,
                          BootLog& log) {
  HKEY key{};
  if (registry_.RegOpenKeyEx(root, std::string(kRunBase) + name, 0, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS)
    return;
  struct Entry {
    std::string name, command;
    bool runs = false;  // a text: a command line
  };
  std::vector<Entry> entries;
  // The loop ends at the first failed call, which is also how the end of the values shows. Both
  // sizes are set anew each time because the call overwrites them with the lengths it found.
  for (DWORD index = 0;; ++index) {
    char value_name[256];
    DWORD name_size = sizeof value_name, type = 0;
    uint8_t data[2049];
    DWORD data_size = sizeof data - 1;
    if (registry_.RegEnumValue(key, index, value_name, &name_size, &type, data, &data_size) !=
        ERROR_SUCCESS)
      break;
    // Registry text may be stored with its terminating zero counted in the size; trailing zeros
    // are stripped so that they do not end up in the command line.
    Entry e{std::string(value_name, name_size), std::string(reinterpret_cast<char*>(data), data_size),
            type == REG_SZ || type == 2 /* REG_EXPAND_SZ */};
    while (!e.command.empty() && e.command.back() == '\0') e.command.pop_back();
    entries.push_back(std::move(e));
  }
  // One-time entries are gone from the registry before any of them runs, all in one save:
  // a cut in between never runs one twice. When they cannot be removed none is run.
  if (remove && !entries.empty()) {
    bool removed = registry_.BeginChanges() == ERROR_SUCCESS;
    // After the first failure `removed` stays false and no further value is deleted; the changes
    // are then aborted instead of committed.
    for (const Entry& e : entries)
      removed = removed && registry_.RegDeleteValue(key, e.name) == ERROR_SUCCESS;
    if (removed) {
      removed = registry_.CommitChanges() == ERROR_SUCCESS;
    } else {
      registry_.AbortChanges();
    }
    if (!removed) {
      log.Add(std::string(root_name) + " " + name + ": the entries cannot be removed (" +
              registry_.LastErrorText() + "); none was run");
      registry_.RegCloseKey(key);
      return;
    }
  }
  registry_.RegCloseKey(key);
  for (const Entry& e : entries) {
    if (!e.runs) continue;
    log.Add(std::string(root_name) + " " + name + ": " + e.name + " = " + e.command);
    StartProgram(e.command, &log);
  }
}

// A bare name without a folder is never one of Sorbek's programs. Both folders are brought to
// their short form where possible, so a long and an 8.3 spelling of the same folder match, and the
// file name must include ".EXE".
OwnProgram MachinePower::WhichOwnProgram(const std::string& exe_path) {
  const size_t slash = exe_path.find_last_of('\\');
  if (slash == std::string::npos) return OwnProgram::kNone;
  std::string folder = exe_path.substr(0, slash + 1);
  const std::string name = fatfs::UpperAnsi(exe_path.substr(slash + 1));
  std::string short_folder;
  if (files_.GetShortPathName(folder, &short_folder)) folder = short_folder;
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  std::string program_dir = machine_.ProgramDir();
  if (files_.GetShortPathName(program_dir, &short_folder)) program_dir = short_folder;
  if (program_dir.empty() || program_dir.back() != '\\') program_dir += '\\';
  if (!fatfs::EqualNoCase(folder, program_dir)) return OwnProgram::kNone;
  if (name == "SORBEK.EXE") return OwnProgram::kSorbek;
  if (name == "UTILITY.EXE") return OwnProgram::kUtility;
  return OwnProgram::kNone;
}

// Builds the possible paths in search order and returns the first that exists and is not a folder,
// as an upper-case long path. `why` keeps the first refusal only, and may be set even though a
// later folder yields the program.
std::string MachinePower::ResolveProgram(const std::string& exe, std::string* why) {
  if (exe.empty()) return "";
  std::vector<std::string> candidates;
  const std::string windows_dir = NoTrailingBackslash(machine_.WindowsDir());
  const std::string system_dir = NoTrailingBackslash(machine_.SystemDir());
  // A relative name is looked for in the folders it is relative to, and never
  // climbs out of them ("..\..\X.EXE").
  auto inside = [&](const std::string& dir) {
    std::string full, reason;
    if (fatfs::ResolveInFolder(dir, exe, &full, &reason)) {
      candidates.push_back(full);
    } else if (why && why->empty()) {
      *why = exe + ": " + reason + "; not started";
    }
  };
  // A full path, with its drive or from the root of the current one, is taken as written.
  if ((exe.size() >= 2 && exe[1] == ':') || exe[0] == '\\' || exe[0] == '/') {
    candidates.push_back(exe);
  } else if (exe.find_first_of("\\/") != std::string::npos) {
    inside(windows_dir);
  } else {
    for (const auto& dir : {windows_dir, system_dir, windows_dir + "\\COMMAND"}) inside(dir);
  }
  // Only a dot after the last backslash counts, so "C:\V1.0\TOOL" has no extension and is tried as
  // TOOL.EXE, then TOOL.COM. Without a backslash npos + 1 wraps to 0 and the whole name is
  // searched.
  const bool has_extension = exe.find('.', exe.find_last_of('\\') + 1) != std::string::npos;
  for (const auto& c : candidates) {
    for (const std::string& p : has_extension ? std::vector<std::string>{c}
                                              : std::vector<std::string>{c + ".EXE", c + ".COM"}) {
      const uint32_t attr = files_.GetFileAttributes(p);
      if (attr == kInvalidFileAttributes || (attr & kAttributeDirectory)) continue;
      std::string long_path = p;
      files_.GetLongPathName(p, &long_path);
      return fatfs::UpperAnsi(long_path);
    }
  }
  return "";
}

// Sorbek's own programs are recognised first and never reach ResolveProgram. `log` may be null.
// During the logon a true result for an ordinary program means its process is queued, not yet
// written.
bool MachinePower::StartProgram(const std::string& command_line, BootLog* log) {
  auto note = [&](const std::string& s) {
    if (log) log->Add("  " + s);
  };
  std::string exe, args;
  SplitCommandLine(command_line, &exe, &args);
  std::string error;
  const OwnProgram own = WhichOwnProgram(exe);
  if (own != OwnProgram::kNone) {
    const bool sorbek = own == OwnProgram::kSorbek;
    const bool valid = sorbek ? IsJobArgument(args) : (args == "r" || args == "s" || args == "c");
    if (!valid) {
      note("refused: \"" + args + "\" is not an argument of " + exe);
      return false;
    }
    // An entry that restarts the machine from its own logon would restart it for ever.
    if (!sorbek && args == "r" && batching_) {
      note("refused: a restart asked for during the logon of a restart");
      return false;
    }
    std::string program_dir = machine_.ProgramDir();
    if (!program_dir.empty() && program_dir.back() != '\\') program_dir += '\\';
    // The recorded path is built from the machine's program folder, not from the spelling in the
    // command line. The lambda holds its own copy because it may run only after this method has
    // returned.
    Change(
        [exe_path = fatfs::UpperAnsi(program_dir) + (sorbek ? "SORBEK.EXE" : "UTILITY.EXE")](
            RunningState& s) {
          s.StartProcess(exe_path);
          return true;
        },
        &error);
    std::vector<std::string> argv = {"--machine", machine_.Folder()};
    if (!args.empty()) argv.push_back(args);
    if (!host_) {
      note("Sorbek's program is not started here: " + command_line);
      return false;
    }
    // The program reads the running state as soon as it starts.
    if (!FlushChanges(&error)) {
      note("not started: " + error);
      return false;
    }
    if (!host_->Start(sorbek ? "sorbek" : "sorbek-utility", argv, &error)) {
      note("cannot start " + std::string(sorbek ? "sorbek" : "sorbek-utility") + ": " + error);
      return false;
    }
    note(std::string("started ") + (sorbek ? "sorbek" : "sorbek-utility") +
         (args.empty() ? "" : " " + args));
    return true;
  }
  // Stays empty when the program simply was not found, which is how the two messages below are
  // told apart.
  std::string refused;
  const std::string path = ResolveProgram(exe, &refused);
  if (path.empty()) {
    note(refused.empty() ? exe + " cannot be found; not started" : refused);
    return false;
  }
  std::string short_path = path;
  files_.GetShortPathName(path, &short_path);
  short_path = fatfs::UpperAnsi(short_path);
  if (!Change(
          [path, short_path](RunningState& s) {
            // The process id exists only once the change runs, so the open-file entry that needs
            // it is added in the same change.
            const uint32_t id = s.StartProcess(path);
            s.open_files.push_back({2, id, short_path});
            return true;
          },
          &error)) {
    note(path + " not started: " + error);
    return false;
  }
  note("started " + path + (args.empty() ? "" : " " + args));
  return true;
}

bool MachinePower::OpenItem(const std::string& path, BootLog* log) {
  // Searches the whole path, so for a file without an extension in a dotted folder, such as
  // C:\A.B\X, `ext` is ".B\X". That matches no known type, and the item is treated as a document.
  const size_t dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : fatfs::UpperAnsi(path.substr(dot));
  if (ext == ".LNK") {
    std::string target, args, work;
    if (!GetShortcut(files_, path, &target, &args, &work)) {
      if (log) log->Add("  the shortcut cannot be resolved; nothing started");
      return false;
    }
    // The target is quoted because SplitCommandLine would otherwise cut it at its first blank.
    // Going through StartProgram also puts shortcuts to Sorbek's programs under the same argument
    // checks.
    return StartProgram("\"" + target + "\"" + (args.empty() ? "" : " " + args), log);
  }
  if (ext == ".EXE" || ext == ".COM" || ext == ".BAT" || ext == ".PIF")
    return StartProgram("\"" + path + "\"", log);
  if (log) log->Add("  a document, not a program; not started");
  return false;
}

}  // namespace sorbek::platform
