#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/drive_sequence.h"
#include "engine/analysis/volume_analysis.h"
#include "engine/disk/disk_access.h"
#include "engine/disk/error_state.h"
#include "engine/disk/program_state.h"
#include "engine/disk/volume.h"
#include "engine/optimizer/contig.h"
#include "engine/optimizer/optimizer.h"
#include "platform/clock.h"
#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "platform/toolkit/toolkit.h"
#include "ui/main/messages.h"
#include "ui/main/report_result.h"
#include "ui/main/restart_hooks.h"
#include "ui/main/run_log.h"
#include "ui/main/settings.h"
#include "ui/main/window_run_host.h"
#include "ui/map/drive_map.h"
#include "ui/map/map_controls.h"
#include "ui/map/stats_display.h"
#include "ui/map/status_panel.h"
#include "ui/map/surface.h"

namespace sorbek::platform {
class Registry;
}

namespace sorbek::ui {

class HelpWindow;
class SwapStageMachine;

// What the window system gives the main window. Every pointer is required except `forms`
// (without it modal windows cannot be shown), `text` and `help`.
struct WindowServices {
  toolkit::MessageBoxService* boxes = nullptr;
  toolkit::Desktop* desktop = nullptr;
  toolkit::EventPump* pump = nullptr;
  toolkit::FormHost* forms = nullptr;
  platform::Clock* clock = nullptr;
  toolkit::TextRenderer* text = nullptr;
  // Shows help topics; the main window's own help window when null.
  HelpViewer* help = nullptr;
  // Ends the process with an exit code (`Terminate`); std::exit when empty.
  std::function<void(int)> end_process;
  // Takes each line said while nobody is there to see a message box (`NoUser`): the
  // message, with the answer taken for a question. Standard error when empty.
  std::function<void(const std::string&)> unattended_output;
  // Opens the cleaner window on a list ("Temps", "Duplicates" with the similar-files menu
  // entry's caption, ...), or the shell's folder window of "Downloaded" or "History".
  // Without it the cleaner's menu entries are hidden.
  std::function<void(const std::string& list, const std::string& group_caption)> open_cleaner;
  // Whether the folder of a cleaner list exists on the machine ("Temps", "Cookies",
  // "Downloaded", "History", "TempInternet"); its menu entry is hidden when not.
  std::function<bool(const std::string& list)> cleaner_folder_found;
};

// Toolbar picture indices of `Image1`.
namespace toolbar {
constexpr int kDefrag = 0, kListCaption = 1, kPrevious = 2, kNext = 3, kCheck = 4;
constexpr int kDefragCaption = 5, kListInactive = 6, kPreviousCaption = 7, kNextCaption = 8,
              kCheckCaption = 9;
constexpr int kStop = 10, kStopPressed = 11;
constexpr int kDefragPressed = 12, kListActive = 13, kPreviousPressed = 14, kNextPressed = 15,
              kCheckPressed = 16, kListPressed = 18;
constexpr int kDefragDisabled = 19, kPreviousDisabled = 20, kNextDisabled = 21, kCheckDisabled = 22;
constexpr int kCount = 23;
}  // namespace toolbar

// The main window `NTSorbF`: the program's controller. It starts the program, owns the
// menus and the toolbar, and runs every request that works on a drive through the drive
// operation sequence, with the map, the status panel and the run log on its controls.
class MainWindow {
 public:
  MainWindow(platform::Machine& machine, platform::Registry* registry, WindowServices services);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // --- start-up ------------------------------------------------------------------------
  // The window's load: false when the program ends at once (`Exiting` or terminated).
  bool Start(const std::string& command_line);
  // What the start finds and reads (paths, settings, drives) without a window or a job, for
  // the command line's restart commands.
  bool PrepareWithoutWindow();
  bool LocateSystemFiles();
  bool CheckEnvironment();
  // False (the program terminated with the reason) when the machine's running state cannot
  // be read: without it no open file would be protected.
  bool LocateFolders();
  bool ParseCommandLine(const std::string& command_line);
  void ListDrives();
  void SizeWindow();
  void ShowMainWindow();

  // --- drives and runs -------------------------------------------------------------------
  void SelectDrive(int index);
  void SelectDriveAndShow(int index);
  void ClearDriveDisplay();
  void CheckDrive();
  void DefragDrive();
  void CheckAll();
  void DefragAll();
  void RunDriveList(const std::string& list);
  void StartRun();
  // A boot sector taken although something about it was odd says so in the log list, on
  // every run of its drive.
  void NoteBootSectorOddity();
  void RunAndRepeat();
  void RunOperation();
  void ReportResult();
  void RequestStop();
  // The Stop button and Esc.
  void StopButton();
  void StepDrive(int direction);
  void ListFragments();
  // Shows the cleaner window on a list (`OpenCleanerWindow`).
  void OpenCleanerWindow(const std::string& category, const std::string& group_caption = "");
  void MeasureTransferRate();
  void EraseFreeSpaceCommand();
  // File menu "Make contiguous...": files chosen through the file dialog, each made
  // contiguous; those that could not be are named with the reason.
  void MakeContiguousCommand();
  void BatchDefragCommand();
  // File menu "Clean restart..." and Tools menu "Close applications".
  void CleanRestartCommand();
  void CloseApplicationsCommand();
  // The restart-time runs (the restart layer); without them every command-line argument
  // starts interactively and no restart is offered.
  void SetRestartHooks(RestartHooks* hooks) { restart_ = hooks; }
  RestartHooks* Restart() const { return restart_; }
  // The unattended initialisation of a job: full screen, other windows closed, the disk
  // given time to become quiet. False when the job must not run.
  bool UnattendedInitialisation();
  bool WaitForQuietDisk();
  void WaitSeconds(int n);
  void EndFullScreen();
  void OpenPreferencesPage(const std::string& page);
  // Tools menu "Swapfile setup..." (swap_setup_command.cpp).
  void StartSwapfileSetup();
  // The end of an unattended job or a swapfile stage: the window back to the user.
  void ReturnToInteractive();
  // The swapfile setup's stage machine and its parameters.
  SwapStageMachine& SwapStages();
  // After a failed or abandoned setup on the current drive: its work files removed.
  void RemoveSwapWorkFiles();
  // A tuneup page, then the restart question after a successful Apply (tuning_commands.cpp).
  void TuneCommand(const std::string& page);
  void BuildSysToolsMenu();
  void ShowAvailableSysTools();
  void RunSysTool(int index);

  // --- the window ------------------------------------------------------------------------
  void EnableMenus(bool on);
  void EnableMainMenus(bool on);
  void ShowBusy();
  void ShowStatusMessage(const std::string& text);
  void LayoutControls();
  void SetMapScale();
  void CloseOut();
  void Terminate(const std::string& message);
  // The close request: true when the window may close.
  bool QueryClose();
  void OnResize();
  void OnKeyDown(int key, int shift);
  // The swapfile setup's stage checklist on `Text`(4): the check marks of the steps done,
  // the running step's label in yellow (swap_checklist.cpp). Hidden by stage 0 ... none.
  void ShowSwapChecklist(int stage);
  void HideSwapChecklist();
  bool SwapChecklistShown() const { return Label[20] && Label[20]->Visible(); }
  // Shows an options page modally (`RequestedPage`); see options_window.h.
  void ShowOptionsPage(const std::string& page);

  // --- state ---------------------------------------------------------------------------
  toolkit::Form& GetForm() { return form_; }
  engine::ProgramState program;
  engine::ErrorState err;
  RunLog log;
  Settings& GetSettings() { return settings_; }
  Messages& GetMessages() { return messages_; }
  platform::FileSystem& FileSystem() { return fs_; }
  platform::Machine& GetMachine() { return machine_; }
  // The machine's registry; null when the window runs without one.
  platform::Registry* GetRegistry() { return registry_; }
  engine::Volume& GetVolume() { return *volume_; }
  engine::DiskAccess& Disk() { return *disk_; }
  engine::VolumeAnalysis& Analysis() { return *analysis_; }
  engine::DriveSequence& Sequence() { return *sequence_; }
  engine::Optimizer& GetOptimizer() { return *optimizer_; }
  map::DriveMap& Map() { return map_; }
  map::StatsDisplay& Stats() { return *stats_; }
  map::StatusPanel& Status() { return *status_; }
  map::ProgressStrip& Strip() { return strip_; }
  const WindowServices& Services() const { return services_; }
  toolkit::Desktop& Desk() { return *services_.desktop; }
  WindowRunHost& RunHost() { return host_; }
  // The drive menu item of a drive index, and its name ("C:  Label").
  toolkit::MenuItem* DriveItem(int index) const;
  std::string DriveName(int index) const;
  bool DriveVisible(int index) const;
  int CurrentDrive() const { return volume_ ? volume_->current_drive_index : -1; }

  // Per-window fields.
  bool Scheduled = false;
  bool ReturnedToInteractive = false;
  bool EndSession = false;
  bool Exiting = false;
  bool ShutdownAfterBatch = false;
  bool Loaded = false;
  std::string SwapSetupDrive;
  bool Busy = false;

  // Paths and facts found at start-up.
  std::string HelpFile;
  std::string ProgramTitle;
  std::string BootDir;
  std::string AutoexecBackup, AutoexecFile, AutoexecAdd;
  std::string WindowsDrive;
  std::string WininitFile;
  std::string RestartTempDir;
  std::string TempPoolFile;
  std::string SystemIni, WinIni;
  bool HasNetworkServer = false;
  int32_t InstalledMemoryMB = 0;
  size_t SectorBufferSize = 0;
  size_t LargeBufferSize = 0;
  int32_t SwapMinimumMB = 0;
  int32_t MinimumHeight = 0;

  // Options window results.
  int EraseDrive = -1;
  // The Defrag page's Browse folder, kept between uses.
  std::string BrowseFolder;
  // The folder "Make contiguous..." last chose from.
  std::string ContigFolder;

  // What happened, for tests and the desktop's main.
  bool Terminated() const { return terminated_; }
  // The process's exit code: 1 after `Terminate`, or when a job that nobody attended
  // failed or was stopped; otherwise 0.
  int ExitCode() const { return terminated_ ? 1 : exit_code_; }
  const std::string& TerminateText() const { return terminate_text_; }
  bool LastRunFailed() const { return last_run_failed_; }
  const ResultReport& LastReport() const { return last_report_; }
  // Beeps given by the window (DefragDrive, drive lists, the options pages).
  void Beep() { services_.desktop->Beep(); }
  void Pump() { services_.pump->DoEvents(); }
  HelpViewer& Help();

  // Controls by name.
  toolkit::PictureBox* picMap = nullptr;
  toolkit::PictureBox* legend = nullptr;
  std::array<toolkit::Label*, 2> FragBar{};
  std::array<toolkit::Label*, 25> Label{};
  // The swapfile setup's check marks, beside `Label`(20) to `Label`(23).
  std::array<toolkit::Image*, 4> Image2{};
  toolkit::Frame* Progress = nullptr;
  std::array<toolkit::PictureBox*, 5> Text{};
  toolkit::ListBox* TxtLog = nullptr;
  toolkit::ListBox* lstInuse = nullptr;
  std::array<toolkit::Image*, toolbar::kCount> Image1{};

 private:
  void BuildForm();
  void BuildMenus();
  void BuildToolbar();
  void BuildSwapChecklist();
  void ConnectEvents();
  void MakeEngine();
  void ApplySettingsToEngine();
  void SetListFragmentsButton(bool active);
  void ShowToolbarPressed(int pressed, bool on);
  void ToolbarClick(int index);
  void AddLogLineToList(const std::string& line);
  // A message nobody is there to see: said on the unattended output and, during a run, in
  // the run log.
  void SayUnattended(const std::string& text, const std::string& answer);
  // The end of a job that nobody attends and that cannot go on: the startup programs put
  // back and the program ended with exit code 1.
  void EndUnattendedJob();
  void AfterPreferences(int16_t old_map_type);
  void HandleResize();
  // Where "(shared)" stands: just right of the drive name.
  int SharedLabelLeft() const;
  toolkit::MenuItem& AddMenu(const std::string& name, int index, const std::string& caption,
                             toolkit::MenuItem* parent);
  std::string RunTitle() const;
  void MakeContiguousOnDrive(const std::vector<engine::ContigTarget>& targets,
                             std::vector<std::string>* not_made);

  platform::Machine& machine_;
  platform::Registry* registry_;
  WindowServices services_;
  std::unique_ptr<SettingsBackend> backend_;
  platform::FileSystem fs_;
  Settings settings_;
  Messages messages_;
  ResultNames names_;
  toolkit::Form form_{"NTSorbF"};
  WindowRunHost host_;

  std::unique_ptr<engine::DiskAccess> disk_;
  std::unique_ptr<engine::Volume> volume_;
  std::unique_ptr<engine::VolumeAnalysis> analysis_;
  std::unique_ptr<engine::Optimizer> optimizer_;
  std::unique_ptr<engine::DriveSequence> sequence_;
  map::DriveMap map_;
  std::unique_ptr<map::PictureBoxSurface> surface_;
  map::MapControls map_controls_;
  map::ProgressStrip strip_;
  std::unique_ptr<map::StatusPanel> status_;
  std::unique_ptr<map::StatsDisplay> stats_;
  std::unique_ptr<HelpWindow> help_window_;

  bool resizing_ = false;
  bool resize_pending_ = false;
  toolkit::WindowState last_state_ = toolkit::WindowState::kNormal;
  bool terminated_ = false;
  int exit_code_ = 0;
  std::string terminate_text_;
  bool last_run_failed_ = false;
  ResultReport last_report_;
  bool list_fragments_active_ = false;
  RestartHooks* restart_ = nullptr;
  std::unique_ptr<SwapStageMachine> swap_;
  // Steps 10 to 12 of the start: the repair of an interrupted restart and the job.
  bool StartJob();
};

// The product name the title is made from.
inline constexpr const char* kProductName = "Sorbek version 6.2";
// First 8 characters of the product name and its version ("Sorbek v6.2").
std::string MakeProgramTitle(const std::string& product_name);
// The drive list of a job or a page as drive letters, in order ("C,d" gives C and D).
std::vector<char> ParseDriveList(const std::string& list);

}  // namespace sorbek::ui
