#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/boot/machine_power.h"
#include "platform/registry/registry.h"
#include "restart/window_list.h"
#include "ui/main/main_window.h"
#include "ui/main/restart_hooks.h"

namespace sorbek::restart {

// The restart-time runs of the main window: the program arranges to be started again after
// a restart, closes the other programs and the network users, sets the startup programs
// aside and puts back everything it changed. Acts on the machine the main window works on;
// the machine's programs are started through `MachinePower`, and only Sorbek's own programs
// (the utility, the program itself) really start on the host.
class RestartRuns : public ui::RestartHooks {
 public:
  RestartRuns(ui::MainWindow& main, platform::Registry& registry,
              platform::HostPrograms* host);

  // --- closing applications and network users ---
  bool CloseApplications(bool ask) override;
  void CloseTopWindows() override;
  bool DisconnectNetworkUsers();
  WindowList& Windows() { return windows_; }
  // The cleaner's request from its list of active windows: CloseApplications(false), which
  // asks only the chosen windows (by handle) to close and waits for them. `stayed` gets
  // the titles of the chosen windows that are still open afterwards.
  bool CloseChosenApplications(const std::vector<uint32_t>& handles,
                               std::vector<std::string>* stayed);

  // --- startup programs ---
  bool MoveRunEntries(platform::win32::HKEY root, const std::string& base, const std::string& key,
                      int flags);
  bool MoveRootEntries(platform::win32::HKEY root, bool save);
  bool MoveStartupFolder(bool save);
  bool MoveWinIniEntry(const std::string& name, int flags);
  bool SaveOrRestoreStartups(bool save) override;
  void RestoreAllStartups() override;
  bool ShellOpen(const std::string& verb, const std::string& path, bool report_missing);
  void RunStartupFolderItems(const std::string& folder);
  void RunCommand(const std::string& command_line) override;
  std::string UserStartupFolder();

  // --- restart-time runs ---
  bool SetRunOnceEntry(platform::win32::HKEY root, const std::string& key,
                       const std::string& value_name, const std::string& program,
                       const std::string& argument);
  void ArrangeRestart(const std::string& argument, bool keep_session) override;
  void ArrangeRestartIn(const std::string& argument, platform::win32::HKEY root,
                        bool keep_session);
  void RestartWindows() override;
  void ScheduleSwapStage(const std::string& command) override;
  bool RegisterRunOnce(const std::string& argument) override;
  void ShutDownWindows() override;
  void RunUtility(const std::string& mode) override;
  void RestoreStartupsAndClose() override;
  void RecoverInterruptedRestart() override;
  void RestoreSystemFiles() override;
  void ResetEnvironment();
  void SaveOrRestoreDesktop(bool restore) override;
  bool PrepareBootFiles(bool autoexec_add_prepared) override;
  bool AddAutoexecRestore();
  std::string QuotedProgramPath(const std::string& program) const;

  // When the utility was started: the host program ends the session (`Exiting` is set).
  bool UtilityStarted() const { return utility_started_; }

 private:
  platform::RunningState LoadState();
  void Yield();
  std::string TempDirOfMachine();

  ui::MainWindow& main_;
  platform::Registry& registry_;
  platform::HostPrograms* host_;
  bool Chosen(uint32_t handle) const;

  WindowList windows_;
  // While a chosen-windows request runs: the handles it may ask and count; null otherwise.
  const std::vector<uint32_t>* chosen_ = nullptr;
  bool utility_started_ = false;
};

}  // namespace sorbek::restart
