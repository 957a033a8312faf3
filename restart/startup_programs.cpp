/*
 * Sets aside the programs that Windows starts by itself and later puts them back. They live in
 * three places: the registry's run keys, whose values move to twin keys named with "<Save>"; the
 * user's startup folder, whose files move to a folder beside the program; and the load and run
 * lines of WIN.INI, which move to the settings. The same movers work in both directions by flag. A
 * plain restore only moves entries, while RestoreAllStartups also launches some of them, through
 * ShellOpen and RunCommand.
 */
#include <algorithm>
#include <cctype>

#include "platform/fatfs/contained_path.h"
#include "platform/ini/fatfs_ini_store.h"
#include "platform/ini/profile.h"
#include "platform/shell/shell_link.h"
#include "restart/restart_runs.h"

namespace sorbek::restart {

using namespace platform::win32;

namespace {

constexpr const char* kRunBase = "Software\\Microsoft\\Windows\\CurrentVersion\\";
// Bits of the flags argument of the movers. Without kSave the entries move back from where they
// were set aside.
constexpr int kSave = 1, kStartNprotect = 2, kDrop = 4;
// Restoring: a value started at once has had its one run and is not put back.
constexpr int kDropStarted = 8;

// Compares in lower case and anywhere in the command, so "C:\NU\NPROTECT.EXE /s" matches as well.
bool MentionsNprotect(const std::string& data) {
  std::string lower = data;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("nprotect") != std::string::npos;
}

}  // namespace

std::string RestartRuns::UserStartupFolder() {
  std::string folder;
  HKEY key{};
  if (registry_.RegOpenKeyEx(HKEY_CURRENT_USER,
                             std::string(kRunBase) + "Explorer\\Shell Folders", 0, KEY_READ,
                             &key) == ERROR_SUCCESS) {
    registry_.QueryString(key, "Startup", &folder);
    registry_.RegCloseKey(key);
  }
  // Used when the key or its value is missing. Trailing backslashes are stripped because callers
  // add their own before a file name.
  if (folder.empty()) folder = main_.program.WindowsDir + "\\Start Menu\\Programs\\StartUp";
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

// Empties one run key into its twin: saving moves "Run" to "Run<Save>", restoring moves it back. A
// source key that cannot be opened counts as nothing to move and gives true.
bool RestartRuns::MoveRunEntries(HKEY root, const std::string& base, const std::string& key,
                                 int flags) {
  const bool save = flags & kSave;
  const std::string source = save ? base + key : base + key + "<Save>";
  const std::string destination = save ? base + key + "<Save>" : base + key;
  HKEY from{}, to{};
  if (registry_.RegOpenKeyEx(root, source, 0, KEY_ALL_ACCESS, &from) != ERROR_SUCCESS)
    return true;
  if (registry_.RegCreateKeyEx(root, destination, 0, KEY_ALL_ACCESS, &to, nullptr) !=
      ERROR_SUCCESS) {
    registry_.RegCloseKey(from);
    return false;
  }
  // Index 0 is read every time, because each pass deletes the value it read and the next one takes
  // its place.
  while (true) {
    char name[256];
    uint8_t data[2049] = {};
    DWORD name_size = sizeof name, data_size = 2048, type = 0;
    if (registry_.RegEnumValue(from, 0, name, &name_size, &type, data, &data_size) !=
        ERROR_SUCCESS)
      break;
    const std::string value_name(name, name_size);
    // This trimmed text is only for the search and for running the command. The move itself writes
    // the original bytes and type, closing zeros included.
    std::string text(reinterpret_cast<char*>(data), data_size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    const bool start = (flags & kStartNprotect) && MentionsNprotect(text);
    // Leaving the loop here matters: a value that cannot be deleted would be read again at index 0
    // without end.
    if (registry_.RegDeleteValue(from, value_name) != ERROR_SUCCESS) break;
    if (!(flags & kDrop) && !(start && (flags & kDropStarted)) &&
        registry_.RegSetValueEx(to, value_name, type, data, data_size) != ERROR_SUCCESS) {
      registry_.RegCloseKey(from);
      registry_.RegCloseKey(to);
      return false;
    }
    // The keys are closed while the command starts and other work gets its turn, and opened anew
    // afterwards, as both may change the registry. If the source key has gone by then, there is
    // nothing left to move.
    if (start) {
      registry_.RegCloseKey(from);
      registry_.RegCloseKey(to);
      RunCommand(text);
      Yield();
      if (registry_.RegOpenKeyEx(root, source, 0, KEY_ALL_ACCESS, &from) != ERROR_SUCCESS)
        return true;
      if (registry_.RegCreateKeyEx(root, destination, 0, KEY_ALL_ACCESS, &to, nullptr) !=
          ERROR_SUCCESS) {
        registry_.RegCloseKey(from);
        return false;
      }
    }
  }
  registry_.RegCloseKey(from);
  registry_.RegCloseKey(to);
  // After a restore the twin key is deleted through its parent. `base` ends in a backslash, which
  // is cut off to get the parent's name.
  if (!save) {
    HKEY parent{};
    if (registry_.RegOpenKeyEx(root, base.substr(0, base.size() - 1), 0, KEY_ALL_ACCESS,
                               &parent) == ERROR_SUCCESS) {
      registry_.RegDeleteKey(parent, key + "<Save>");
      registry_.RegCloseKey(parent);
    }
  }
  return true;
}

bool RestartRuns::MoveRootEntries(HKEY root, bool save) {
  for (const char* key : {"Run", "RunOnce", "RunOnceEx", "RunServices", "RunServicesOnce"}) {
    // Saving stops at the first key that fails. Restoring goes on with the other keys and returns
    // true, so that one bad key does not hold back the rest.
    if (!MoveRunEntries(root, kRunBase, key, save ? kSave : 0) && save) return false;
  }
  return true;
}

// When saving, true means that no move failed. When restoring, true also requires that at least
// one file came back, which RestoreAllStartups uses to decide whether to run the folder's items.
bool RestartRuns::MoveStartupFolder(bool save) {
  platform::FileSystem& fs = main_.FileSystem();
  const std::string saved = main_.program.ProgramFolder + "Startup";
  const std::string user = UserStartupFolder();
  if (save) fs.CreateDirectory(saved);
  const std::string source = save ? user : saved, destination = save ? saved : user;
  std::vector<std::string> names;
  platform::FindData d;
  platform::Handle h = fs.FindFirstFile(source + "\\*.*", &d);
  if (h != platform::kInvalidHandleValue) {
    do {
      // Only names that are one plain entry are joined to the folder; another name would
      // be taken apart as a path and reach another file.
      if (!(d.attributes & kAttributeDirectory) && platform::fatfs::IsPlainEntryName(d.name))
        names.push_back(d.name);
    } while (fs.FindNextFile(h, &d));
    fs.FindClose(h);
  }
  for (const std::string& name : names) {
    const std::string to = destination + "\\" + name;
    // A file of the same name at the destination is deleted first, so that it cannot block the
    // move.
    if (fs.GetFileAttributes(to) != kInvalidFileAttributes) fs.DeleteFile(to);
    if (!fs.MoveFile(source + "\\" + name, to)) return false;
  }
  return save || !names.empty();
}

// Trades one WIN.INI line with its copy in the settings. When saving, `new_value` stays empty, so
// the line is blanked and its old text stored; when restoring, `old_value` stays empty, so the
// line is written and the copy cleared. If both are empty, nothing is touched.
bool RestartRuns::MoveWinIniEntry(const std::string& name, int flags) {
  platform::FatFsIniStore store(main_.FileSystem());
  platform::ProfileStrings profiles(store, main_.program.WindowsDir);
  std::string old_value, new_value;
  if (flags & kSave)
    old_value = profiles.GetString("Windows", name, "", main_.WinIni);
  else
    main_.GetSettings().GetSetting(name, new_value, "");
  if (old_value.empty() && new_value.empty()) return true;
  if (!profiles.WritePrivateProfileString("Windows", name.c_str(), new_value.c_str(),
                                          main_.WinIni))
    return false;
  main_.GetSettings().SetSetting(name, old_value);
  if (flags & kStartNprotect) {
    std::string item;
    // The loop runs one step past the end and treats that step as a space, so the last item is
    // opened too: "a.exe,b.exe" opens a.exe at the comma and b.exe at the end.
    for (size_t i = 0; i <= new_value.size(); ++i) {
      const char c = i < new_value.size() ? new_value[i] : ' ';
      if (c != ' ' && c != ',') {
        item += c;
        continue;
      }
      if (item.empty()) break;  // two separators in a row end the list
      ShellOpen("open", item, false);
      item.clear();
    }
  }
  return true;
}

// When saving, the first step that fails keeps the later ones from running, and ArrangeRestartIn
// then calls the restart off and moves back what was set aside.
bool RestartRuns::SaveOrRestoreStartups(bool save) {
  const int flags = save ? kSave : 0;
  const bool ok = MoveRootEntries(HKEY_CURRENT_USER, save) &&
                  MoveRootEntries(HKEY_LOCAL_MACHINE, save) && MoveStartupFolder(save) &&
                  MoveWinIniEntry("load", flags) && MoveWinIniEntry("run", flags);
  Yield();
  return ok;
}

// Puts the startups back and launches what the flags and the startup folder call for, without a
// restart. RestoreStartupsOnExit is cleared first so that closing the program does not do this a
// second time. ClosingApps is set for the duration and then given its former value, because the
// caller may already be closing.
void RestartRuns::RestoreAllStartups() {
  main_.program.RestoreStartupsOnExit = false;
  const bool was_closing = main_.program.ClosingApps;
  main_.program.ClosingApps = true;
  SetRunOnceEntry(HKEY_CURRENT_USER, "RunOnce", "Sorbek", "", "");
  // The one-time entries of other programs set aside come back where they were, to run at
  // the next ordinary restart; only one started here at once (an "nprotect" entry) is not
  // put back, having had its run.
  MoveRunEntries(HKEY_LOCAL_MACHINE, kRunBase, "RunServicesOnce", kDropStarted | kStartNprotect);
  // No kDropStarted for the keys that run at every start: an entry launched here must still go
  // back, or it would be lost for later starts.
  MoveRunEntries(HKEY_LOCAL_MACHINE, kRunBase, "RunServices", kStartNprotect);
  MoveRunEntries(HKEY_LOCAL_MACHINE, kRunBase, "RunOnce", kDropStarted | kStartNprotect);
  MoveRunEntries(HKEY_LOCAL_MACHINE, kRunBase, "RunOnceEx", kDropStarted | kStartNprotect);
  MoveRunEntries(HKEY_LOCAL_MACHINE, kRunBase, "Run", kStartNprotect);
  MoveRunEntries(HKEY_CURRENT_USER, kRunBase, "Run", kStartNprotect);
  // The current user's service keys are saved aside with the others; left out here, their
  // entries would never come back.
  MoveRunEntries(HKEY_CURRENT_USER, kRunBase, "RunServicesOnce", kDropStarted | kStartNprotect);
  MoveRunEntries(HKEY_CURRENT_USER, kRunBase, "RunServices", kStartNprotect);
  MoveWinIniEntry("load", kStartNprotect);
  MoveWinIniEntry("run", kStartNprotect);
  // Runs everything in the user's folder once files have come back, including items that were
  // there before. The saving folder is removed afterwards, when its files have moved out.
  if (MoveStartupFolder(false)) RunStartupFolderItems(UserStartupFolder());
  main_.FileSystem().RemoveDirectory(main_.program.ProgramFolder + "Startup");
  MoveRunEntries(HKEY_CURRENT_USER, kRunBase, "RunOnce", kDropStarted | kStartNprotect);
  MoveRunEntries(HKEY_CURRENT_USER, kRunBase, "RunOnceEx", kDropStarted | kStartNprotect);
  Yield();
  main_.program.ClosingApps = was_closing;
}

bool RestartRuns::ShellOpen(const std::string& verb, const std::string& path,
                            bool report_missing) {
  if (verb != "open") return false;  // the properties sheet has no place on this machine
  std::string upper = path;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The length test comes first because size() - 4 would wrap around for a shorter name.
  if (upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".LNK") == 0) {
    std::string target, arguments, folder;
    if (!platform::GetShortcut(main_.FileSystem(), path, &target, &arguments, &folder)) {
      if (report_missing) main_.GetMessages().ReportError("Missing shortcut");
      return false;
    }
    // The target is quoted and the arguments are not, giving for example "C:\My Tools\a.exe" /min.
    // A shortcut that can be read gives true whether or not its program starts, since RunCommand
    // returns nothing.
    RunCommand("\"" + target + "\"" + (arguments.empty() ? "" : " " + arguments));
    return true;
  }
  platform::MachinePower power(main_.GetMachine(), main_.FileSystem(), registry_, host_);
  return power.OpenItem(path, nullptr);
}

// Collects the names before opening the first one, so that a program started here cannot disturb
// the search by changing the folder.
void RestartRuns::RunStartupFolderItems(const std::string& folder) {
  platform::FileSystem& fs = main_.FileSystem();
  std::vector<std::string> names;
  platform::FindData d;
  platform::Handle h = fs.FindFirstFile(folder + "\\*.*", &d);
  if (h != platform::kInvalidHandleValue) {
    do {
      // Only names that are one plain entry are joined to the folder; another name would
      // be taken apart as a path and reach another file.
      if (!(d.attributes & kAttributeDirectory) && platform::fatfs::IsPlainEntryName(d.name))
        names.push_back(d.name);
    } while (fs.FindNextFile(h, &d));
    fs.FindClose(h);
  }
  for (const std::string& name : names) ShellOpen("open", folder + "\\" + name, false);
}

// Does nothing when the machine has no folder. Otherwise the command line goes to the machine's
// own program start, and its result is not passed on.
void RestartRuns::RunCommand(const std::string& command_line) {
  if (main_.GetMachine().Folder().empty()) return;
  platform::MachinePower power(main_.GetMachine(), main_.FileSystem(), registry_, host_);
  power.StartProgram(command_line, nullptr);
}

}  // namespace sorbek::restart
