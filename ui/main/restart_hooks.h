#pragma once
#include <string>

namespace sorbek::ui {

// The restart-time runs as the main window calls them: arranging a restart, closing the
// other programs, putting the startup programs back, and the repair of an interrupted run.
// Implemented by the restart layer; without it the window has none of these.
class RestartHooks {
 public:
  virtual ~RestartHooks() = default;
  virtual bool CloseApplications(bool ask) = 0;
  virtual void CloseTopWindows() = 0;
  // A restart that runs the program with `argument` at the next logon (the current user's
  // RunOnce key).
  virtual void ArrangeRestart(const std::string& argument, bool keep_session) = 0;
  virtual void ShutDownWindows() = 0;
  virtual void RunUtility(const std::string& mode) = 0;
  virtual void RecoverInterruptedRestart() = 0;
  virtual bool SaveOrRestoreStartups(bool save) = 0;
  virtual void RestoreAllStartups() = 0;
  virtual void RestoreStartupsAndClose() = 0;
  // Starts a command line as a program of the machine (never on the host), not waiting.
  virtual void RunCommand(const std::string& /*command_line*/) {}

  // --- what the swapfile setup's stages need ---
  // The boot files of a restart-time run (AUTOEXEC.BAT with its restore lines in
  // WININIT.INI, TMP); `autoexec_add_prepared` when the relocation wrote AUTOEXEC.ADD.
  virtual bool PrepareBootFiles(bool /*autoexec_add_prepared*/) { return false; }
  // Stores the drive of the setup (setting SSD) and arranges the restart that runs
  // `command` (the whole stage command).
  virtual void ScheduleSwapStage(const std::string& /*command*/) {}
  virtual void SaveOrRestoreDesktop(bool /*restore*/) {}
  virtual void RestoreSystemFiles() {}
  // The program under the current user's RunOnce value "Sorbek" with `argument`.
  virtual bool RegisterRunOnce(const std::string& /*argument*/) { return false; }
  virtual void RestartWindows() {}
};

}  // namespace sorbek::ui
