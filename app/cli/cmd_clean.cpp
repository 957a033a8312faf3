// sorbek-cli list CATEGORY and clean CATEGORY: the cleaner window's lists in a terminal,
// and its Delete (files into the drive's Recycle Bin).
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/cli/command.h"
#include "app/cli/file_listing.h"
#include "app/cli/json_output.h"
#include "cleaner/deleting.h"
#include "cleaner/lists.h"
#include "platform/default_machine/default_machine.h"
#include "platform/fatfs/fat_time.h"
#include "platform/registry/registry.h"
#include "platform/toolkit/toolkit.h"
#include "restart/restart_runs.h"
#include "ui/main/run_log.h"

namespace sorbek::cli {

namespace {

// A signal handler may write just a flag of this kind. The pump set in OpenSession carries it over
// to g_abort, which the cleaner code sees through env.abort, so Ctrl-C takes effect at the next
// pump call and not at once.
volatile std::sig_atomic_t g_stop = 0;
bool g_abort = false;

void OnSigint(int) { g_stop = 1; }

// Owns what one list or clean run works on. env holds raw pointers to the other members, so a
// session must stay where it is and not be moved while env is in use. Members are destroyed in
// reverse order, which ends the file system before the machine it was built on.
struct CleanerSession {
  std::unique_ptr<platform::Machine> machine;
  // Null when the machine folder has no readable registry.reg; CloseChosenWindows refuses to work
  // then.
  std::unique_ptr<platform::Registry> registry;
  std::unique_ptr<platform::FileSystem> fs;
  cleaner::ProcHostStats stats;
  cleaner::CleanerEnv env;
};

int CategoryUsage(const char* command) {
  std::cerr << "usage: sorbek-cli " << command << " CATEGORY [--machine DIR] [--json]"
            << (std::string(command) == "list" ? " [--larger-than MB] [--group NAME]\n"
                                               : " [--match GLOB ...|--all] [--yes]\n")
            << "CATEGORY: temps, bigfiles, oldfiles, duplicates, frags, cookies, tempinternet,\n"
               "urlcache, opened, locked, tasklist, windows, users, resources, log\n";
  return kExitUsage;
}

// Fills the session in the order its parts need: the machine, then the registry and file system
// made from it, then env pointing at all three. On failure the reason is already printed.
bool OpenSession(const Args& args, CleanerSession* s) {
  std::string error;
  std::string folder = args.Get("machine");
  if (!args.Has("machine")) {
    folder = platform::EnsureDefaultMachine(&error);
    if (folder.empty()) {
      std::cerr << "sorbek-cli: no default machine (" << error
                << "); name one with --machine DIR\n";
      return false;
    }
  }
  s->machine = platform::Machine::Load(folder, &error);
  if (!s->machine) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return false;
  }
  const std::string reg = s->machine->Folder() + "/registry.reg";
  if (access(reg.c_str(), R_OK) == 0) s->registry = std::make_unique<platform::Registry>(reg);
  s->fs = std::make_unique<platform::FileSystem>(*s->machine);
  cleaner::CleanerEnv& env = s->env;
  env.machine = s->machine.get();
  env.fs = s->fs.get();
  env.registry = s->registry.get();
  // Taken once, so the whole run measures ages against one moment.
  env.now = platform::fatfs::HostNow();
  env.abort = &g_abort;
  env.pump = [] {
    if (g_stop) g_abort = true;
  };
  // Floppy letters are left out: a machine with A, C and D gives "CD".
  env.letters.clear();
  for (const platform::MachineDrive& d : s->machine->Drives())
    if (d.letter >= 'C') env.letters += d.letter;
  env.host_stats = &s->stats;
  // This log object is needed just to work out the log file's path from the program folder;
  // nothing is written through it here.
  ui::RunLog log;
  std::string program = s->machine->ProgramDir();
  log.SetProgramFolder(program);
  env.log_file = log.LogFile;
  return true;
}

// The fragmented files of the current drive, as an analysis lists them.
void LoadFragments(CleanerSession& s) {
  // ListTargetFiles takes a Target, which owns its machine, so the machine is lent to a local one
  // and moved back at the end. The Machine object itself stays at the same address, which keeps
  // the pointer in env and the file system's use of it valid meanwhile.
  Target target;
  target.machine = std::move(s.machine);
  target.letter = 'C';
  std::vector<engine::FileExtents> files;
  uint32_t cluster = 0;
  if (ListTargetFiles(target, &files, &cluster)) {
    for (const engine::FileExtents& f : files) {
      // One extent or none means the file is not in pieces. A file with three extents becomes its
      // short path, a tab and "3 fragments".
      if (f.extents.size() < 2) continue;
      s.env.fragments.push_back(f.short_path + "\t" + std::to_string(f.extents.size()) +
                                " fragments");
      // Runs parallel to env.fragments: the same index in both lists speaks of the same entry, so
      // the two must be pushed together.
      s.env.fragment_folders.push_back(f.folder);
    }
  }
  // Also done when the listing failed, because the caller goes on to use s.machine, for instance
  // for its folder in the JSON output.
  s.machine = std::move(target.machine);
  s.env.machine = s.machine.get();
}

// Joins the field values with tabs and leaves out the raw numbers meant for programs. Fields
// name=A, bytes=5, type=T give "A", a tab and "T".
std::string RowText(const cleaner::ListRow& r) {
  std::string out;
  for (const auto& [name, value] : r.fields) {
    if (name == "bytes" || name == "handle" || name == "key") continue;
    if (!out.empty()) out += "\t";
    out += value;
  }
  return out;
}

// The rows as JSON objects, one member per field; sizes, handles and keys are numbers.
Json JsonRows(const std::vector<cleaner::ListRow>& rows) {
  Json out = Json::array();
  for (const cleaner::ListRow& r : rows) {
    Json row = Json::object();
    for (const auto& [name, value] : r.fields) {
      // Dates as ISO 8601 from the file's time, not as the list shows them.
      if (name == "date") {
        row[name] = JsonTime(r.time);
        continue;
      }
      // A numeric field becomes a JSON number just when the whole text parses: "123" gives 123,
      // while an empty value or "12 KB" stays text.
      const bool number = name == "bytes" || name == "handle" || name == "key";
      char* end = nullptr;
      const long long n = number ? std::strtoll(value.c_str(), &end, 10) : 0;
      if (number && !value.empty() && end && *end == '\0')
        row[name] = n;
      else
        row[name] = JsonName(value);
    }
    out.push_back(row);
  }
  return out;
}

// The common first half of list and clean: finds the category, opens the session and builds the
// rows. When it returns false the message is out and code holds the exit code to return; the
// category is looked up first, so a wrong name costs no machine load.
bool Build(const char* command, const Args& args, CleanerSession* s,
           const cleaner::Category** category, cleaner::CleanerList* list, int* code) {
  *code = kExitOk;
  if (args.positional.size() < 1) {
    *code = CategoryUsage(command);
    return false;
  }
  *category = cleaner::FindCategory(args.positional[0]);
  if (!*category) {
    std::cerr << "sorbek-cli " << command << ": unknown list '" << args.positional[0] << "'\n";
    *code = CategoryUsage(command);
    return false;
  }
  if (!OpenSession(args, s)) {
    *code = kExitFailed;
    return false;
  }
  if (args.Has("larger-than"))
    s->env.big_megs = static_cast<uint32_t>(std::stoul(args.Get("larger-than")));
  if (args.Has("group")) s->env.group = args.Get("group");
  // The fragment rows come from env, so they have to be there before BuildCleanerList runs.
  if (std::string((*category)->key) == "Frags") LoadFragments(*s);
  // Installed after the session is open; until then SIGINT keeps whatever action it had.
  std::signal(SIGINT, OnSigint);
  std::string error;
  if (!cleaner::BuildCleanerList(**category, s->env, list, &error)) {
    // A bare carriage return would send the terminal's cursor back and overwrite the start of the
    // message.
    std::replace(error.begin(), error.end(), '\r', ' ');
    std::cerr << "sorbek-cli: " << error << "\n";
    *code = kExitFailed;
    return false;
  }
  // Notes go to stderr, which leaves stdout to the rows or the JSON document.
  for (const std::string& note : list->notes) std::cerr << "sorbek-cli: " << note << "\n";
  if (list->partial)
    std::cerr << "sorbek-cli: the list holds more than 32736 rows; it is partial\n";
  // The build can succeed although a stop was noticed on the way. Such a list is refused as a
  // whole, so RunClean does not pick rows from an interrupted one.
  if (g_abort) {
    std::cerr << "sorbek-cli: stopped\n";
    *code = kExitStopped;
    return false;
  }
  return true;
}

bool Matches(const cleaner::ListRow& row, const std::vector<std::string>& globs) {
  // With no backslash rfind gives npos, and npos + 1 wraps to 0, so the whole target is the leaf.
  // "C:\TEMP\A.TMP" gives "A.TMP".
  const std::string leaf = row.target.substr(row.target.rfind('\\') + 1);
  // One matching pattern is enough, against the full path or the leaf; an empty pattern list
  // matches nothing.
  for (const std::string& g : globs)
    if (fnmatch(g.c_str(), row.target.c_str(), FNM_CASEFOLD) == 0 ||
        fnmatch(g.c_str(), leaf.c_str(), FNM_CASEFOLD) == 0)
      return true;
  return false;
}

}  // namespace

int RunList(const Args& args) {
  CleanerSession s;
  const cleaner::Category* category = nullptr;
  cleaner::CleanerList list;
  int code = kExitOk;
  if (!Build("list", args, &s, &category, &list, &code)) return code;
  if (args.Has("json")) {
    Json j = JsonHeader("list", nullptr);
    j["machine"] = s.machine->Folder();
    j["category"] = category->key;
    j["caption"] = JsonName(list.caption);
    j["partial"] = list.partial;
    j["rows"] = JsonRows(list.rows);
    PrintJson(j);
  } else {
    std::cout << list.caption << "\n";
    for (const cleaner::ListRow& r : list.rows) std::cout << RowText(r) << "\n";
  }
  return kExitOk;
}

// Windows chosen for closing go through the main window's Close applications, as Delete on
// the cleaner window's list sends them: only they are asked to close, and the program waits
// for them. A window is gone when it is not among those still open afterwards.
bool CloseChosenWindows(CleanerSession& s, const std::vector<cleaner::ListRow>& chosen,
                        cleaner::CleanOutcome* out, std::string* error) {
  // The check on the registry also guards the dereference of s.registry further down.
  if (s.machine->Folder().empty() || !s.registry) {
    *error = "A machine made around one image has no running programs";
    return false;
  }
  toolkit::ScriptedMessageBoxes boxes;  // Close applications asks nothing here
  toolkit::HeadlessDesktop desktop;
  toolkit::ScriptedEventPump pump;
  toolkit::ScriptedFormHost forms;
  platform::SystemClock clock;
  ui::WindowServices services;
  services.boxes = &boxes;
  services.desktop = &desktop;
  services.pump = &pump;
  services.forms = &forms;
  services.clock = &clock;
  // Does nothing, so a request to end a process has no effect in this command.
  services.end_process = [](int) {};
  ui::MainWindow window(*s.machine, s.registry.get(), services);
  restart::RestartRuns runs(window, *s.registry, nullptr);
  window.SetRestartHooks(&runs);
  std::vector<uint32_t> handles;
  // The key is cut to 32 bits here and again in the comparison below; both must do the same for a
  // window to be recognised.
  for (const cleaner::ListRow& r : chosen) handles.push_back(uint32_t(r.key));
  runs.CloseChosenApplications(handles, nullptr);
  *out = cleaner::CleanOutcome();
  // gone gets one entry per chosen row in the same order, which RunClean relies on when it indexes
  // both. With handles 5, 8 and 9 chosen and 8 still open, gone is true, false, true and there is
  // one reason.
  for (const cleaner::ListRow& r : chosen) {
    bool open = false;
    for (const restart::WindowRecord& w : runs.Windows().records)
      open = open || w.handle == uint32_t(r.key);
    out->gone.push_back(!open);
    if (open) out->reasons.push_back(r.target + ": the window did not close");
  }
  return true;
}

int RunClean(const Args& args) {
  // A plain "clean CATEGORY" is refused instead of being taken to mean the whole list.
  if (!args.Has("all") && !args.Has("match")) {
    std::cerr << "sorbek-cli clean: say which rows go: --match GLOB or --all\n";
    return kExitUsage;
  }
  const std::vector<std::string> globs = args.GetAll("match");
  CleanerSession s;
  const cleaner::Category* category = nullptr;
  cleaner::CleanerList list;
  int code = kExitOk;
  if (!Build("clean", args, &s, &category, &list, &code)) return code;
  const std::string key = category->key;
  // Besides the file categories just three others have an action. The test needs the category that
  // Build found, so it comes after the list is built.
  if (!category->files && key != "URLcache" && key != "Users" && key != "Windows") {
    std::cerr << "sorbek-cli clean: nothing can be deleted from the list \"" << category->caption
              << "\"\n";
    return kExitUsage;
  }
  std::vector<cleaner::ListRow> chosen;
  for (const cleaner::ListRow& r : list.rows)
    if (args.Has("all") || Matches(r, globs)) chosen.push_back(r);
  // Nothing chosen counts as success. The JSON keeps the same members with empty arrays, so a
  // reader needs no special case.
  if (chosen.empty()) {
    if (args.Has("json")) {
      Json j = JsonHeader("clean", nullptr);
      j["machine"] = s.machine->Folder();
      j["category"] = category->key;
      j["deleted"] = Json::array();
      j["kept"] = Json::array();
      j["reasons"] = Json::array();
      PrintJson(j);
    } else {
      std::cout << "Nothing to delete: no row of \"" << list.caption << "\" matches.\n";
    }
    return kExitOk;
  }
  const int n = static_cast<int>(chosen.size());
  if (!args.Has("yes")) {
    // URLcache is tested before the files flag, so it gets its own question whatever that flag
    // says.
    const std::string question = key == "URLcache" ? cleaner::UrlDeleteQuestion(n)
                                 : category->files ? cleaner::RecycleQuestion(n)
                                 : key == "Users"
                                     ? "Disconnect " + std::to_string(n) + " network sessions?"
                                     : "Ask " + std::to_string(n) + " windows to close?";
    // With no terminal there is nobody to answer. The failure code tells a script that nothing was
    // deleted.
    if (!isatty(STDIN_FILENO)) {
      std::cout << "Nothing deleted: " << question
                << " needs an answer; run from a terminal or give --yes.\n";
      return kExitFailed;
    }
    for (const cleaner::ListRow& r : chosen) std::cout << "  " << r.target << "\n";
    std::cout << question << " [y/N] " << std::flush;
    std::string answer;
    // At end of input the answer stays empty, which counts as no. Just the first letter is looked
    // at, so "yes" and "Y" both agree.
    std::getline(std::cin, answer);
    if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
      std::cout << "Nothing deleted.\n";
      return kExitOk;
    }
  }
  cleaner::CleanOutcome outcome;
  std::string error;
  // Windows need the main window's closing logic; the other categories go through CleanRows. Both
  // fill the same kind of outcome, so the report below serves either.
  const bool done = key == "Windows"
                        ? CloseChosenWindows(s, chosen, &outcome, &error)
                        : cleaner::CleanRows(*category, s.env, chosen, &outcome, &error);
  if (!done) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return kExitFailed;
  }
  int kept = 0;
  for (bool gone : outcome.gone) kept += gone ? 0 : 1;
  if (args.Has("json")) {
    std::vector<cleaner::ListRow> went, stayed;
    // Splits the chosen rows by the flag at the same index. For gone = true, false, true, two rows
    // go to went and one to stayed.
    for (size_t i = 0; i < chosen.size(); ++i)
      (outcome.gone[i] ? went : stayed).push_back(chosen[i]);
    Json j = JsonHeader("clean", nullptr);
    j["machine"] = s.machine->Folder();
    j["category"] = category->key;
    j["deleted"] = JsonRows(went);
    j["kept"] = JsonRows(stayed);
    Json reasons = Json::array();
    for (const std::string& reason : outcome.reasons) reasons.push_back(JsonName(reason));
    j["reasons"] = reasons;
    PrintJson(j);
  } else {
    const bool windows = key == "Windows", users = key == "Users";
    // The words are padded to nine characters so that the targets line up in a column.
    const char* went = windows ? "closed   " : users ? "removed  " : "deleted  ";
    const char* stayed = windows ? "open     " : "kept     ";
    for (size_t i = 0; i < chosen.size(); ++i)
      std::cout << (outcome.gone[i] ? went : stayed) << chosen[i].target << "\n";
    for (const std::string& r : outcome.reasons) std::cout << "  " << r << "\n";
    if (kept)
      std::cout << kept
                << (windows ? " window(s) did not close.\n"
                    : users ? " session(s) could not be removed.\n"
                            : " file(s) were not deleted.\n");
  }
  // A stop outranks rows that were kept, and is looked at after the report, so what was done
  // before it has been shown.
  if (g_abort) return kExitStopped;
  return kept ? kExitFailed : kExitOk;
}

namespace {

const char* const kCategories =
    "CATEGORY is one of temps, bigfiles, oldfiles, duplicates, frags, cookies,\n"
    "tempinternet, urlcache, opened, locked, tasklist, windows, users, resources,\n"
    "log (any case).";

}  // namespace

CommandSpec ListCommand() {
  CommandSpec c;
  c.name = "list";
  c.operands = "CATEGORY";
  c.min_operands = c.max_operands = 1;
  c.summary = "a list of the cleaner: temporary, large, old, similar files and more";
  c.description = std::string(
                      "Prints a list of the cleaner window for the machine: files that can be\n"
                      "cleaned away, the internet leftovers, or a snapshot of the running\n"
                      "machine. Nothing is written.\n") +
                  kCategories;
  c.options = {MachineOption("the machine folder (default: the default machine)"),
               JsonOption(),
               {"larger-than", OptionKind::kValue, "MB", "the size limit of bigfiles (default 1)",
                NumberFrom(0, 4095, "needs a size in MB")},
               {"group", OptionKind::kValue, "NAME",
                "the group of duplicates: Documents (default), Graphics, Internet, Office,\n"
                "Project, Sound or Video",
                nullptr}};
  c.run = RunList;
  return c;
}

CommandSpec CleanCommand() {
  CommandSpec c;
  c.name = "clean";
  c.operands = "CATEGORY";
  c.min_operands = c.max_operands = 1;
  c.summary = "delete rows of a cleaner list (files go to the Recycle Bin)";
  c.description = std::string(
                      "Deletes what the chosen rows of a list stand for: files are moved to\n"
                      "their drive's Recycle Bin (temporary files only when no program holds\n"
                      "them and they are a week old), URL cache entries leave the cache,\n"
                      "windows are asked to close as Close applications asks them (and\n"
                      "waited for three seconds), network sessions are disconnected.\n"
                      "Asks first unless --yes; without a terminal and without --yes nothing\n"
                      "is deleted. Prints what went and what stayed, and why.\n") +
                  kCategories;
  c.options = {
      MachineOption("the machine folder (default: the default machine)"),
      JsonOption(),
      {"match", OptionKind::kList, "GLOB", "rows whose path or name matches (any case)", nullptr},
      {"all", OptionKind::kFlag, "", "every row of the list", nullptr},
      {"yes", OptionKind::kFlag, "", "do not ask", nullptr}};
  // RunClean demands one of the two; this pair declares that they do not go together.
  c.exclusive = {{"match", "all"}};
  c.run = RunClean;
  return c;
}

}  // namespace sorbek::cli
