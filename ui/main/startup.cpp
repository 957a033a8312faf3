/*
 * Takes the main window from construction to a ready state: it sizes the buffers from physical
 * memory, builds the engine objects, finds the system and temporary folders, reads the command
 * line, loads the settings and lists the drives. The windowed start then goes on to a job or to
 * the display, while the windowless one stops once the drives are listed. The steps share program,
 * settings_ and the path members, so later ones rely on what earlier ones filled in. A step that
 * fails returns false, and its caller stops at once.
 */
#include <algorithm>
#include <new>

#include "engine/optimizer/swap_stages.h"
#include "platform/registry/registry.h"
#include "platform/running_state.h"
#include "ui/main/main_window.h"
#include "ui/main/swap_stage_machine.h"

namespace sorbek::ui {

namespace {

constexpr const char* kNoMemory =
    "There is insufficient memory to run this application\rClose one or more other applications "
    "and try again.";
constexpr const char* kSystemError = "A system error has terminated this operation";
constexpr const char* kWrongWindows = "Windows 95, 98, or Me required";
// The task bar's share of the screen: the work area is the screen without it.
constexpr int kTaskBarHeight = 30;

// Stops at three characters so that a drive root keeps its backslash: "C:\WINDOWS\" becomes
// "C:\WINDOWS", but "C:\" stays as it is.
std::string WithoutTrailingBackslash(std::string s) {
  while (s.size() > 3 && s.back() == '\\') s.pop_back();
  return s;
}

}  // namespace

// Runs the numbered steps in order and returns false as soon as one of them ends the start. The
// engine has to exist before the drives are listed, and the settings have to be loaded before the
// window is sized from them.
bool MainWindow::Start(const std::string& command_line) {
  // 1. Memory and the buffers sized by it.
  const uint64_t bytes = machine_.TotalPhysicalBytes();
  // Rounds up to whole megabytes, so 66715648 bytes (63.625 MB) count as 64.
  InstalledMemoryMB = static_cast<int32_t>((bytes + 1048575) / 1048576);
  SectorBufferSize = platform::SectorBufferSize(bytes);
  // 2.5 MB on machines with less than 24 MB, 5 MB on the others.
  LargeBufferSize = InstalledMemoryMB < 24 ? 2621440 : 5242880;
  SwapMinimumMB = engine::SwapMinimumMBFor(InstalledMemoryMB);
  // 2, 3. The sector buffer, for the life of the process.
  try {
    // Must follow the buffer sizes above, because SectorBufferSize is handed to DiskAccess.
    // Running out of memory ends in a message here instead of an escaping exception.
    MakeEngine();
  } catch (const std::bad_alloc&) {
    Terminate(kNoMemory);
    return false;
  }
  // 4. The map's palette, the caption, the map type, the layout.
  map_.PaletteStrip.PaintAll(map_.LowColourMode);
  // Saved before the command line can add "(Clean restart)" to the caption; ReturnToInteractive
  // puts this text back.
  program.SavedCaption = form_.Caption();
  map_.ResetCells();
  settings_.LoadMapType();
  LayoutControls();
  // 5, 6, 7.
  if (!LocateSystemFiles()) return false;
  if (!CheckEnvironment()) return false;
  if (!LocateFolders()) return false;
  // 8.
  if (!ParseCommandLine(command_line)) {
    // Unlike the steps above, a refused command line gets no message here, only an orderly close.
    CloseOut();
    Exiting = true;
    return false;
  }
  // 9.
  LoadContext context;
  context.min_window_height = MinimumHeight;
  context.laid_out_width = form_.Width();
  context.SwapStage = program.SwapStage;
  settings_.LoadSettings(context);
  // LoadSettings gives no result that is looked at, so a failure is recognised by the error text
  // left in the registry object. registry_ may be null, and then there is nothing to check.
  if (registry_ && !registry_->LastErrorText().empty()) {
    Terminate("Error accessing registry");
    return false;
  }
  ListDrives();
  ShowAvailableSysTools();
  SizeWindow();
  Loaded = true;
  SwapSetupDrive = settings_.values.SSD;
  // 10, 11, 12.
  if (!StartJob()) return false;
  // An empty argument means that no job was asked for, so the window is shown with the Windows
  // drive selected. With an argument, this display part is skipped.
  if (program.CommandArgument.empty()) {
    // 13.
    if (!program.ClosingApps) {
      // Only the stored value 2 maximizes the window; any other number gives a normal one.
      const auto wanted = settings_.values.WindowType == 2 ? toolkit::WindowState::kMaximized
                                                           : toolkit::WindowState::kNormal;
      if (form_.GetWindowState() != wanted) form_.SetWindowState(wanted);
      ShowMainWindow();
    }
    SelectDriveAndShow(engine::DriveIndexOfPath(program.WindowsDir));
  }
  // 14.
  Scheduled = false;
  // Also catches an end asked for during steps whose results are not tested above, such as listing
  // the drives.
  return !terminated_;
}

// The same preparation as Start without palette, layout, command line, job or display. The order
// matters here too: memory sizes, engine, folders, settings, drives.
bool MainWindow::PrepareWithoutWindow() {
  const uint64_t bytes = machine_.TotalPhysicalBytes();
  InstalledMemoryMB = static_cast<int32_t>((bytes + 1048575) / 1048576);
  SectorBufferSize = platform::SectorBufferSize(bytes);
  SwapMinimumMB = engine::SwapMinimumMBFor(InstalledMemoryMB);
  try {
    MakeEngine();
  } catch (const std::bad_alloc&) {
    Terminate(kNoMemory);
    return false;
  }
  if (!LocateSystemFiles() || !CheckEnvironment() || !LocateFolders()) return false;
  LoadContext context;
  context.min_window_height = MinimumHeight;
  context.laid_out_width = form_.Width();
  settings_.LoadSettings(context);
  if (registry_ && !registry_->LastErrorText().empty()) {
    Terminate("Error accessing registry");
    return false;
  }
  ListDrives();
  Loaded = true;
  SwapSetupDrive = settings_.values.SSD;
  return !terminated_;
}

// Each object is built from references to the ones before it, so the order disk, volume, analysis,
// optimizer, sequence cannot be changed. Several links are raw pointers taken from the owning
// members; replacing one of those objects means making these links again.
void MainWindow::MakeEngine() {
  disk_ = std::make_unique<engine::DiskAccess>(err, host_, SectorBufferSize);
  disk_->options.extended_io = machine_.Version().build >= 1000;
  volume_ = std::make_unique<engine::Volume>(*disk_, machine_);
  analysis_ = std::make_unique<engine::VolumeAnalysis>(*volume_, program);
  analysis_->SetHost(&host_);
  analysis_->SetMap(&map_);
  analysis_->SetLostPage(&host_);
  analysis_->SetFileSystem(&fs_);
  engine::AnalysisControls controls;
  controls.lstInuse = lstInuse;
  controls.status = status_.get();
  controls.progress = &strip_;
  controls.stats = stats_.get();
  analysis_->SetControls(controls);
  optimizer_ = std::make_unique<engine::Optimizer>(*volume_, *analysis_, program, host_);
  optimizer_->SetMap(&map_);
  sequence_ = std::make_unique<engine::DriveSequence>(*volume_, *analysis_, program, host_);
  sequence_->SetFileSystem(&fs_);
  // The sequence calls on the optimizer through this pointer, so optimizer_ must stay alive as
  // long as sequence_ uses it.
  sequence_->SetDefragStep(optimizer_.get());
  map_.SetVolume(map::ViewOf(*volume_));
}

// Pushes the loaded settings into the engine objects, which must already have been made. The
// numbers and flags are copies, so a later change in settings_ reaches the engine only through
// another call.
void MainWindow::ApplySettingsToEngine() {
  const SettingsValues& v = settings_.values;
  disk_->options.block_writes = v.BlockWrites;
  disk_->options.map_shown = program.MapShown;
  disk_->options.swap_stage = program.SwapStage;
  volume_->options.no_huge_defrag = v.NoHugeDefrag;
  // A negative limit becomes 0; cast directly, -1 would turn into 4294967295.
  volume_->options.defrag_lim_mb = static_cast<uint32_t>(std::max(v.DefragLim, 0));
  analysis_->settings.Ignore = v.Ignore;
  analysis_->settings.ExcludedList = settings_.ExcludedList;
  analysis_->categories.temp = program.TempDir;
  sequence_->IgSig = v.IgSig;
  optimizer_->TB = v.TB;
}

bool MainWindow::LocateSystemFiles() {
  BootDir.clear();
  if (registry_) {
    platform::Registry::HKEY key{};
    // Zero means the key was opened. If the key or its value is missing, BootDir stays empty and
    // the default below applies.
    if (registry_->RegOpenKeyEx(platform::win32::HKEY_LOCAL_MACHINE,
                                "Software\\Microsoft\\Windows\\CurrentVersion\\Setup", 0,
                                platform::win32::KEY_READ, &key) == 0) {
      registry_->QueryString(key, "BootDir", &BootDir);
      registry_->RegCloseKey(key);
    }
  }
  if (BootDir.empty()) BootDir = "C:\\";
  // From here on BootDir ends in a backslash. File names are appended to it directly, and the swap
  // page compares it with a root such as "C:\".
  if (BootDir.back() != '\\') BootDir += '\\';
  AutoexecBackup = BootDir + "AUTOEXEC.___";
  AutoexecFile = BootDir + "AUTOEXEC.BAT";
  AutoexecAdd = BootDir + "AUTOEXEC.ADD";
  program.SystemDir = WithoutTrailingBackslash(machine_.SystemDir());
  program.WindowsDir = WithoutTrailingBackslash(machine_.WindowsDir());
  // The drive is cut from the first two characters below, so a shorter path cannot be used.
  if (program.SystemDir.size() < 2 || program.WindowsDir.size() < 2) {
    Terminate(kSystemError);
    return false;
  }
  // "C:\WINDOWS" gives "C:", without a backslash, which is why the names built on it bring their
  // own.
  WindowsDrive = program.WindowsDir.substr(0, 2);
  WininitFile = program.WindowsDir + "\\" + "WININIT.INI";
  RestartTempDir = WindowsDrive + "\\SORBEK.___";
  TempPoolFile = WindowsDrive + "\\SORB_DEL.TMP";
  SystemIni = program.WindowsDir + "\\" + "system.ini";
  WinIni = program.WindowsDir + "\\" + "win.ini";
  // Only the presence of the file is tested; it is not loaded.
  HasNetworkServer = fs_.GetFileAttributes(program.SystemDir + "\\SVRAPI.DLL") !=
                     platform::win32::kInvalidFileAttributes;
  return true;
}

bool MainWindow::CheckEnvironment() {
  // Versions 4.00, 4.10 and 4.90 pass on their first character; 5.0 or an empty text is refused.
  if (machine_.Version().text.empty() || machine_.Version().text[0] != '4') {
    Terminate(kWrongWindows);
    return false;
  }
  program.ProgramFolder = machine_.ProgramDir();
  if (!program.ProgramFolder.empty() && program.ProgramFolder.back() != '\\')
    program.ProgramFolder += '\\';
  HelpFile = program.ProgramFolder + "Sorbek" + ".HLP";
  log.SetProgramFolder(program.ProgramFolder);
  ProgramTitle = MakeProgramTitle(kProductName);
  messages_.SetHelp(&Help(), HelpFile);
  return true;
}

bool MainWindow::LocateFolders() {
  // The temporary folder is the one the machine's boot set (TMP, else TEMP); a machine with
  // no running state uses the one it names.
  platform::RunningState state;
  std::string error;
  std::string temp;
  // A machine without a folder skips the running state, but one whose state cannot be loaded ends
  // the start with the loader's own message.
  if (!machine_.Folder().empty()) {
    if (!platform::RunningState::Load(machine_.Folder(), &state, &error)) {
      Terminate(error);
      return false;
    }
    temp = state.TempFolder();
  }
  if (temp.empty()) temp = machine_.TempDir();
  program.TempDir = WithoutTrailingBackslash(temp);
  // The cleaner's entries: all hidden without a cleaner window, and each one whose folder
  // the machine lacks.
  const bool cleaner = static_cast<bool>(services_.open_cleaner);
  // Without a folder test from the services, every entry counts as found as long as there is a
  // cleaner.
  auto found = [&](const char* list) {
    return cleaner && (!services_.cleaner_folder_found || services_.cleaner_folder_found(list));
  };
  // The null entry has no folder to look for, so the fifth control depends on the cleaner alone.
  const char* internet[] = {"Cookies", "Downloaded", "History", "TempInternet", nullptr};
  for (int i = 0; i < 5; ++i)
    if (toolkit::Control* c = form_.Find("Internet_", i))
      c->SetVisible(internet[i] ? found(internet[i]) : cleaner);
  if (toolkit::Control* c = form_.Find("DeleteTemps_")) c->SetVisible(found("Temps"));
  for (const char* menu : {"CleanupMenu_", "Tools_"})
    if (toolkit::Control* c = form_.Find(menu, menu[0] == 'T' ? 3 : -1)) c->SetVisible(cleaner);
  // Indexes 5 and 6 are left out, so their visibility is not changed here.
  for (int i : {0, 1, 2, 3, 4, 7})
    if (toolkit::Control* c = form_.Find("Spy_", i)) c->SetVisible(cleaner);
  return true;
}

// Sets up the run from the argument and returns false when the start must not go on. Only the two
// unattended branches can do that; a plain argument restores the startups, if there is a restart
// layer, and returns true.
bool MainWindow::ParseCommandLine(const std::string& command_line) {
  std::string arg = command_line;
  while (!arg.empty() && arg.front() == ' ') arg.erase(0, 1);
  while (!arg.empty() && arg.back() == ' ') arg.pop_back();
  program.RestoreStartupsOnExit = true;
  program.CommandArgument.clear();
  // The jobs of a restart-time run need the restart layer. Everything else starts normally.
  if (restart_ && !arg.empty() && arg[0] == '^') {
    program.NoUser = true;
    // A zero drive leaves CommandArgument empty, which sends Start on to the interactive display.
    const char drive = SwapStages().BeginSwapStage(arg);
    if (drive != 0) program.CommandArgument = std::string(1, drive);
    return UnattendedInitialisation();
  }
  if (!restart_ || (arg != "0" && arg != "1" && arg != "2")) {
    if (restart_) restart_->RestoreAllStartups();
    return true;
  }
  if (arg == "0") program.CommandArgument = "+";
  if (arg == "1") program.CommandArgument = "*";
  // "2" changes the caption but leaves the argument empty, so the window still opens, while "0"
  // and "1" become the jobs "+" and "*".
  if (arg == "2") form_.SetCaption(form_.Caption() + "  (Clean restart)");
  program.Unattended = true;
  program.NoUser = true;
  return UnattendedInitialisation();
}

// Each entry is reset before it is described, so nothing from an earlier listing survives. Index 0
// is described too but left out of the count.
void MainWindow::ListDrives() {
  auto describe = [this](int index) {
    volume_->drives[index] = engine::DriveEntry();
    volume_->DescribeDrive(index, false);
    toolkit::MenuItem* item = DriveItem(index);
    if (!item) return;
    item->SetVisible(volume_->drives[index].visible);
    if (volume_->drives[index].visible) item->SetCaption(volume_->drives[index].caption);
  };
  for (int i = 1; i <= 24; ++i) describe(i);
  describe(0);
  program.VisibleDriveCount = 0;
  for (int i = 1; i <= 24; ++i)
    if (DriveVisible(i)) ++program.VisibleDriveCount;
}

// Uses a stored height or width only if it fits the screen; otherwise the present size is kept,
// cut down to the screen. On a 600-pixel screen the height limit is 570, so a stored 580 is
// ignored.
void MainWindow::SizeWindow() {
  const toolkit::ScreenMetrics screen = Desk().Screen();
  const int max_height = std::max(screen.height - kTaskBarHeight, 1);
  const int max_width = std::max(screen.width, 1);
  int min_height = MinimumHeight;
  // On a very low screen the minimum gives way, or no stored height could be accepted.
  if (min_height > max_height) min_height = max_height;
  int height = form_.Height();
  int width = form_.Width();
  const int32_t stored_height = settings_.values.Height;
  const int32_t stored_width = settings_.values.Width;
  if (stored_height >= min_height && stored_height <= max_height)
    height = stored_height;
  else
    height = std::min(height, max_height);
  if (stored_width != 0 && stored_width <= max_width && stored_width > 0)
    width = stored_width;
  else
    width = std::min(width, max_width);
  form_.Move(form_.Left(), form_.Top(), width, height);
  LayoutControls();
}

void MainWindow::ShowMainWindow() {
  LayoutControls();
  SetMapScale();
  TxtLog->SetVisible(true);
  EnableMainMenus(true);
  // While applications are being closed the window is laid out but not shown.
  if (!program.ClosingApps) form_.Show();
}

}  // namespace sorbek::ui
