/*
 * Prepares a machine for a restart that continues the program's work, and undoes those
 * preparations afterwards. Arranging a restart sets the startup programs aside, writes a RunOnce
 * entry that starts the program again, and launches the utility; a failure or refusal on the way
 * rolls this back. Boot files, the TMP variable and desktop settings are changed by one set of
 * methods and put back by their counterparts, which find what to undo from backup files and from
 * values kept in the settings. The main window's Exiting flag tells callers whether the utility
 * was launched.
 */
#include "restart/restart_runs.h"

#include "engine/disk/volume.h"
#include "engine/optimizer/swap_setup.h"

namespace sorbek::restart {

using namespace platform::win32;
namespace mb = toolkit::mb;

namespace {

constexpr const char* kRunBase = "Software\\Microsoft\\Windows\\CurrentVersion\\";
constexpr const char* kEnvironmentKey =
    "System\\CurrentControlSet\\Control\\SessionManager\\Environment";

bool Exists(platform::FileSystem& fs, const std::string& path) {
  return fs.GetFileAttributes(path) != kInvalidFileAttributes;
}

bool Append(platform::FileSystem& fs, platform::Handle h, const std::string& text) {
  uint32_t written = 0;
  return fs.WriteFile(h, text.data(), static_cast<uint32_t>(text.size()), &written) &&
         written == text.size();
}

}  // namespace

RestartRuns::RestartRuns(ui::MainWindow& main, platform::Registry& registry,
                         platform::HostPrograms* host)
    : main_(main), registry_(registry), host_(host) {}

// ProgramFolder has to end in a backslash, because the name is joined to it directly. The quotes
// keep a path with spaces together as one word of a command line.
std::string RestartRuns::QuotedProgramPath(const std::string& program) const {
  return "\"" + main_.program.ProgramFolder + program + ".exe\"";
}

// Replaces the program's value under a run key and puts it ahead of the others. An empty `program`
// means removal only, which succeeds even when the key or the value does not exist.
bool RestartRuns::SetRunOnceEntry(HKEY root, const std::string& key,
                                  const std::string& value_name, const std::string& program,
                                  const std::string& argument) {
  HKEY k{};
  if (registry_.RegOpenKeyEx(root, kRunBase + key, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
    registry_.RegDeleteValue(k, value_name);
    registry_.RegCloseKey(k);
  }
  if (program.empty()) return true;
  // The program's entry goes first, before the entries of other programs, which stay where
  // they are (the twin keys of the startup programs set aside are never touched here). All
  // in one save: a cut leaves the key as it was or with the entry.
  if (registry_.BeginChanges() != ERROR_SUCCESS) return false;
  bool stored = registry_.RegCreateKeyEx(root, kRunBase + key, 0, KEY_ALL_ACCESS, &k, nullptr) ==
                ERROR_SUCCESS;
  if (!stored) {
    registry_.AbortChanges();
    return false;
  }
  struct Value {
    std::string name;
    DWORD type;
    std::vector<uint8_t> data;
  };
  // The other values are read out before the first one is deleted, since deleting during an
  // enumeration by index would shift the rest and skip some.
  std::vector<Value> others;
  for (DWORD i = 0;; ++i) {
    char name[256];
    uint8_t data[2049];
    DWORD name_size = sizeof name, data_size = 2048, type = 0;
    if (registry_.RegEnumValue(k, i, name, &name_size, &type, data, &data_size) != ERROR_SUCCESS)
      break;
    others.push_back({std::string(name, name_size), type, {data, data + data_size}});
  }
  // Deleting and rewriting is what sets the order: a key holding A and B ends up as the new entry,
  // A, B. After one failure `stored` stays false, so the remaining writes are skipped and the
  // whole batch is dropped below.
  for (const Value& v : others) stored = stored && registry_.RegDeleteValue(k, v.name) == ERROR_SUCCESS;
  const std::string data = QuotedProgramPath(program) + (argument.empty() ? "" : " " + argument);
  stored = stored && registry_.SetString(k, value_name, data) == ERROR_SUCCESS;
  for (const Value& v : others)
    stored = stored && registry_.RegSetValueEx(k, v.name, v.type, v.data.data(),
                                               static_cast<DWORD>(v.data.size())) == ERROR_SUCCESS;
  registry_.RegCloseKey(k);
  if (!stored) {
    registry_.AbortChanges();
    return false;
  }
  return registry_.CommitChanges() == ERROR_SUCCESS;
}

void RestartRuns::ArrangeRestart(const std::string& argument, bool keep_session) {
  ArrangeRestartIn(argument, HKEY_CURRENT_USER, keep_session);
}

// Coming back with Exiting set means the restart is under way. Otherwise the request was given up,
// either at once because the applications were not closed, or after the rollback at the end.
// During a swap stage (SwapStage not 0) the applications are not asked to close.
void RestartRuns::ArrangeRestartIn(const std::string& argument, HKEY root, bool keep_session) {
  main_.EndSession = false;
  main_.Exiting = false;
  if (main_.program.SwapStage == 0 && !CloseApplications(true)) return;
  // The program's own old entry goes before the startups are set aside, so that it is not moved
  // away with them. The new entry is written after that step, or it would be set aside too and not
  // run at the next logon.
  bool ok = SetRunOnceEntry(HKEY_LOCAL_MACHINE, "RunOnce", "Sorbek", "", "");
  if (ok) ok = SaveOrRestoreStartups(true);
  if (ok) ok = SetRunOnceEntry(root, "RunOnce", "Sorbek", "Sorbek", argument);
  if (ok) {
    RestartWindows();
    if (main_.Exiting) return;
    // Exiting is still false, so the utility was not launched. Setting abort here keeps this case
    // from being reported as a registry error below.
    main_.err.abort = true;
  }
  if (!main_.err.abort) {
    main_.GetMessages().ReportError("Error accessing registry");
    main_.err.abort = true;
  }
  main_.ShowStatusMessage("");
  main_.TxtLog->Clear();
  main_.GetMessages().ShowMessage("This operation was canceled", 0);
  // Without this removal the job would still start at the next logon although the restart was
  // canceled. The startups set aside come back too, except in an unattended run, which leaves them
  // where they are.
  SetRunOnceEntry(root, "RunOnce", "Sorbek", "", "");
  if (!main_.program.Unattended) SaveOrRestoreStartups(false);
  if (keep_session) main_.EndSession = false;
}

// Stores the root of the current drive, such as "D:\", under "SSD" so that
// RecoverInterruptedRestart can select the same drive in a later session. With no current drive
// the stored text is empty and no drive is selected there. The setting and its value in memory are
// kept equal.
void RestartRuns::ScheduleSwapStage(const std::string& command) {
  const int drive = main_.CurrentDrive();
  std::string root;
  if (drive >= 0) root = std::string(1, engine::DriveLetterOf(drive)) + ":\\";
  main_.GetSettings().SetSetting("SSD", root);
  main_.GetSettings().values.SSD = root;
  ArrangeRestartIn(command, HKEY_CURRENT_USER, false);
}

bool RestartRuns::RegisterRunOnce(const std::string& argument) {
  return SetRunOnceEntry(HKEY_CURRENT_USER, "RunOnce", "Sorbek", "Sorbek", argument);
}

void RestartRuns::RestartWindows() {
  if (DisconnectNetworkUsers()) RunUtility("r");
}

// Unlike RestartWindows, this goes on to the utility whatever the two closing steps return.
void RestartRuns::ShutDownWindows() {
  CloseApplications(false);
  DisconnectNetworkUsers();
  RunUtility("s");
  main_.ShowStatusMessage("");
}

// Launches the utility with a mode letter, for example "r" for a restart. RunCommand returns no
// result, so Exiting says that the launch was requested, not that it worked. ArrangeRestartIn and
// RecoverInterruptedRestart read that flag to tell a restart from a refusal.
void RestartRuns::RunUtility(const std::string& mode) {
  main_.EnableMainMenus(false);
  main_.CloseOut();
  main_.ShowStatusMessage(
      "Restarting the system...\r\rPlease reboot if the system doesn't shutdown soon.");
  RunCommand(QuotedProgramPath("Utility") + " " + mode);
  utility_started_ = true;
  main_.Exiting = true;
}

void RestartRuns::RestoreStartupsAndClose() {
  main_.program.ClosingApps = true;
  main_.Disk().ReleaseVolume();
  if (main_.program.RestoreStartupsOnExit) {
    main_.ShowStatusMessage("Restoring startups");
    main_.ShowBusy();
    RestoreAllStartups();
  }
  // A negative Interval passes an empty program name, which only removes the entry. This comes
  // after the restore, so that the utility's entry is placed ahead of the RunOnce values just put
  // back.
  SetRunOnceEntry(HKEY_LOCAL_MACHINE, "RunOnce", "Sorbek",
                  main_.GetSettings().values.Interval >= 0 ? "Utility" : "", "c");
  main_.CloseOut();
}

// Cleans up after a restart job that did not finish. The RunOnce entries go first under both
// roots, so that the job is not started again at the next logon.
void RestartRuns::RecoverInterruptedRestart() {
  SetRunOnceEntry(HKEY_LOCAL_MACHINE, "RunOnce", "Sorbek", "", "");
  SetRunOnceEntry(HKEY_CURRENT_USER, "RunOnce", "Sorbek", "", "");
  const std::string& ssd = main_.GetSettings().values.SSD;
  if (!ssd.empty()) main_.SelectDrive(engine::DriveIndexOfPath(ssd));
  // Tested before RestoreSystemFiles, which clears the Restore flag. If this session does not use
  // the restart's temporary folder and no desktop settings are waiting, putting the files back is
  // enough; otherwise the user is offered a restart.
  if (main_.program.TempDir != main_.RestartTempDir && !main_.GetSettings().values.Restore) {
    RestoreSystemFiles();
    return;
  }
  if (!main_.GetForm().Visible()) {
    main_.GetForm().SetWindowState(toolkit::WindowState::kNormal);
    main_.ShowMainWindow();
  }
  // Windows manages its swap file again.
  engine::WritePagingSettings(main_.FileSystem(), main_.SystemIni, 0, 0, "", "on");
  RestoreSystemFiles();
  if (main_.GetMessages().ShowMessage(
          "The system must be restarted to restore\rsystem settings. Reboot now?",
          mb::kOkCancel) == static_cast<int>(toolkit::Answer::kOk)) {
    RestartWindows();
    if (main_.Exiting) return;
  }
  // Reached when the user declined, or when RestartWindows returned without launching the utility.
  main_.EndSession = true;
}

// Undoes PrepareBootFiles, SaveOrRestoreDesktop(false) and SaveOrRestoreStartups(true). Steps with
// nothing to undo do no harm, so it can run without knowing how far the preparation got.
void RestartRuns::RestoreSystemFiles() {
  platform::FileSystem& fs = main_.FileSystem();
  SaveOrRestoreDesktop(true);
  SaveOrRestoreStartups(false);
  // The work files of a swapfile setup that did not finish, on its drive.
  if (main_.CurrentDrive() >= 0)
    main_.RemoveSwapWorkFiles();
  fs.DeleteFile(main_.TempPoolFile);
  fs.DeleteFile(main_.AutoexecAdd);
  fs.DeleteFile(main_.WininitFile);
  ResetEnvironment();
  // A backup means the user's own file was moved away, so it replaces the current one. The
  // attributes are cleared first because a read-only file cannot be deleted.
  if (Exists(fs, main_.AutoexecBackup)) {
    fs.SetFileAttributes(main_.AutoexecFile, 0);
    fs.DeleteFile(main_.AutoexecFile);
    fs.MoveFile(main_.AutoexecBackup, main_.AutoexecFile);
  } else {
    // With no backup there is no file of the user's to bring back. A file starting with the seven
    // characters ":Sorbek" is the program's own and is emptied; another file is left alone.
    std::string text;
    if (fs.ReadWholeFile(main_.AutoexecFile, &text) && text.compare(0, 7, ":Sorbek") == 0)
      fs.WriteWholeFile(main_.AutoexecFile, "");
  }
  // The restart's temporary folder is cleared only when this session does not use it as its own.
  // The stored drive is forgotten at the same point, so it survives while the session still runs
  // from that folder. Names are collected first so that deleting does not disturb the search.
  if (main_.program.TempDir != main_.RestartTempDir) {
    std::vector<std::string> names;
    platform::FindData d;
    platform::Handle h = fs.FindFirstFile(main_.RestartTempDir + "\\*.*", &d);
    if (h != platform::kInvalidHandleValue) {
      do {
        if (!(d.attributes & kAttributeDirectory)) names.push_back(d.name);
      } while (fs.FindNextFile(h, &d));
      fs.FindClose(h);
    }
    for (const auto& name : names) {
      const std::string path = main_.RestartTempDir + "\\" + name;
      fs.SetFileAttributes(path, 0);
      fs.DeleteFile(path);
    }
    fs.RemoveDirectory(main_.RestartTempDir);
    main_.GetSettings().SetSetting("SSD", std::string());
    main_.GetSettings().values.SSD.clear();
  }
}

// Gives TMP its earlier value back, and only in a session that runs on the restart's temporary
// folder. TEMP is the fallback: if the saved value is the restart folder itself, TMP becomes the
// value of TEMP, for example C:\WINDOWS\TEMP.
void RestartRuns::ResetEnvironment() {
  if (main_.program.TempDir != main_.RestartTempDir) return;
  HKEY k{};
  if (registry_.RegCreateKeyEx(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_ALL_ACCESS, &k,
                               nullptr) != ERROR_SUCCESS)
    return;
  std::string temp, saved;
  registry_.QueryString(k, "TEMP", &temp);
  main_.GetSettings().GetSetting("TMP", saved, temp);
  if (saved == main_.RestartTempDir) saved = temp;
  // The saved copy is cleared only once the registry has taken the value, so a failed write can be
  // tried again.
  if (registry_.SetString(k, "TMP", saved) == ERROR_SUCCESS)
    main_.GetSettings().SetSetting("TMP", std::string());
  registry_.RegCloseKey(k);
}

// Saving copies each value to the settings and then blanks it in the registry; restoring writes it
// back. The Restore setting records whether saving changed anything, and without it a restore
// returns at once.
void RestartRuns::SaveOrRestoreDesktop(bool restore) {
  ui::Settings& settings = main_.GetSettings();
  if (restore && !settings.values.Restore) return;
  bool saved = false;
  auto text_value = [&](HKEY root, const std::string& key, const std::string& value,
                        const std::string& setting) {
    HKEY k{};
    if (registry_.RegCreateKeyEx(root, key, 0, KEY_ALL_ACCESS, &k, nullptr) != ERROR_SUCCESS)
      return;
    if (restore) {
      std::string s;
      settings.GetSetting(setting, s, "");
      // An empty saved text means that saving left the value as it was, so there is nothing to
      // write back.
      if (!s.empty()) registry_.SetString(k, value, s);
    } else {
      std::string s;
      registry_.QueryString(k, value, &s);
      settings.SetSetting(setting, s);
      if (!s.empty()) {
        registry_.SetString(k, value, "");
        saved = true;
      }
    }
    registry_.RegCloseKey(k);
  };
  text_value(HKEY_CURRENT_USER, "Control Panel\\Desktop", "Pattern", "Pattern");
  text_value(HKEY_CURRENT_USER, "Control Panel\\Desktop", "Wallpaper", "Wallpaper");
  for (int i = 0; i < 2; ++i) {
    HKEY k{};
    const std::string key = "Software\\Microsoft\\Internet Explorer\\Desktop\\Components\\" +
                            std::to_string(i);
    const std::string setting = "Flags" + std::to_string(i);
    if (registry_.RegOpenKeyEx(HKEY_CURRENT_USER, key, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
      continue;
    if (restore) {
      int32_t flags = 0;
      settings.GetSetting(setting, flags, 0);
      // Saving keeps only the two lowest bits: 0x2002 is stored whole and the registry gets 2. The
      // same test on the higher bits is made here, so flags that saving did not change are not
      // rewritten.
      if (uint32_t(flags) & ~3u) registry_.SetDword(k, "Flags", uint32_t(flags));
    } else {
      DWORD flags = 0;
      registry_.QueryDword(k, "Flags", &flags);
      settings.SetSetting(setting, int32_t(flags));
      if (flags & ~3u) {
        registry_.SetDword(k, "Flags", flags & 3u);
        saved = true;
      }
    }
    registry_.RegCloseKey(k);
  }
  text_value(HKEY_CURRENT_USER, "AppEvents\\Schemes\\Apps\\.Default\\SystemStart\\.Current", "",
             "Sound");
  HKEY k{};
  if (registry_.RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                             "System\\CurrentControlSet\\Services\\VxD\\VNETSUP", 0,
                             KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
    if (restore) {
      bool vn = false;
      settings.GetSetting("VN", vn, false);
      std::string data;
      registry_.QueryString(k, "StaticVxD-", &data);
      // Saving renamed StaticVxD to "StaticVxD-". The rename is reversed only if the settings say
      // it was done here and the renamed value still holds data.
      if (vn && !data.empty()) {
        registry_.SetString(k, "StaticVxD", data);
        registry_.RegDeleteValue(k, "StaticVxD-");
        settings.SetSetting("VN", false);
      }
    } else {
      std::string data;
      registry_.QueryString(k, "StaticVxD", &data);
      if (!data.empty()) {
        registry_.SetString(k, "StaticVxD-", data);
        registry_.RegDeleteValue(k, "StaticVxD");
        settings.SetSetting("VN", true);
        saved = true;
      }
    }
    registry_.RegCloseKey(k);
  }
  settings.values.Restore = restore ? false : saved;
  settings.SetSetting("Restore", settings.values.Restore);
}

// Adds lines to WININIT.INI, which Windows 9x carries out while starting. In its [rename] section
// the target stands on the left, and NUL as target deletes the source. The section header is
// written only into an empty file.
bool RestartRuns::AddAutoexecRestore() {
  platform::FileSystem& fs = main_.FileSystem();
  platform::Handle h = fs.CreateFile(main_.WininitFile, kGenericRead | kGenericWrite, 0,
                                     kOpenAlways);
  if (h == platform::kInvalidHandleValue) {
    main_.err.RecordRuntimeError("WININIT.INI", "Open failed");
    return false;
  }
  const uint32_t size = fs.GetFileSize(h, nullptr);
  fs.SetFilePointer(h, 0, nullptr, 2 /* FILE_END */);
  bool ok = size != 0 || Append(fs, h, "[rename]\r\n");
  // The delete line has to come before the rename line, because the backup can take the name only
  // after the temporary AUTOEXEC file is gone.
  ok = ok && Append(fs, h, "NUL=" + main_.AutoexecFile + "\r\n");
  if (Exists(fs, main_.AutoexecBackup))
    ok = ok && Append(fs, h, main_.AutoexecFile + "=" + main_.AutoexecBackup + "\r\n");
  fs.CloseHandle(h);
  return ok;
}

// Puts a temporary AUTOEXEC file in place for the next boot. Nothing is needed, and true is
// returned, when the current drive is not the Windows drive and no prepared file is waiting.
bool RestartRuns::PrepareBootFiles(bool autoexec_add_prepared) {
  platform::FileSystem& fs = main_.FileSystem();
  const int windows_drive = engine::DriveIndexOfPath(main_.WindowsDrive);
  if (main_.CurrentDrive() != windows_drive && !autoexec_add_prepared) return true;
  // An older backup would be in the way of the move below. From that move on, the user's file
  // exists only as the backup, which RestoreSystemFiles looks for if a later step fails.
  fs.DeleteFile(main_.AutoexecBackup);
  if (Exists(fs, main_.AutoexecFile)) {
    fs.SetFileAttributes(main_.AutoexecFile, 0);
    if (!fs.MoveFile(main_.AutoexecFile, main_.AutoexecBackup)) {
      main_.err.RecordRuntimeError("Mov1", "Mov1");
      return false;
    }
  }
  if (autoexec_add_prepared) {
    if (!fs.MoveFile(main_.AutoexecAdd, main_.AutoexecFile)) {
      main_.err.RecordRuntimeError("Mov2", "Mov2");
      return false;
    }
  } else {
    fs.DeleteFile(main_.AutoexecAdd);
  }
  // Opens the prepared file just moved here, or creates an empty one, and adds to its end so that
  // prepared commands stay first.
  platform::Handle h = fs.CreateFile(main_.AutoexecFile, kGenericRead | kGenericWrite, 0,
                                     kOpenAlways);
  if (h == platform::kInvalidHandleValue) {
    main_.err.RecordRuntimeError("Cf", "Cf");
    return false;
  }
  fs.SetFilePointer(h, 0, nullptr, 2 /* FILE_END */);
  fs.CreateDirectory(main_.RestartTempDir);
  Append(fs, h, "SET TMP=" + main_.RestartTempDir + "\r\n");
  Append(fs, h, "Copy " + main_.HelpFile + "," + main_.TempPoolFile + "\r\n");
  fs.CloseHandle(h);
  // Called once the backup is in place, since it writes the rename line only if it finds that
  // file.
  AddAutoexecRestore();
  HKEY k{};
  if (registry_.RegCreateKeyEx(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_ALL_ACCESS, &k,
                               nullptr) == ERROR_SUCCESS) {
    // ResetEnvironment reverses this in a session that runs on the restart folder.
    registry_.SetString(k, "TMP", main_.RestartTempDir);
    registry_.RegCloseKey(k);
  }
  return true;
}

}  // namespace sorbek::restart
