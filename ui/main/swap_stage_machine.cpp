/*
 * Takes a swap file setup through numbered stages, with a Windows restart between one stage and
 * the next. BeginSwapStage turns the stage command into `params` and puts the program in
 * unattended mode; AttachRun then wires the engine steps to the run, and AdvanceSwapStage prepares
 * the boot files and schedules the following stage. These calls share `params`, the `setup_`
 * object built from it and the main window's error state, so a command must be read before its run
 * is attached. Apart from stage 4's hand-back to the user, an advance that arranges no restart
 * ends in EndWithoutRestart.
 */
#include "ui/main/swap_stage_machine.h"

#include <algorithm>

#include "engine/disk/chains.h"
#include "engine/optimizer/swap_stages.h"
#include "platform/registry/registry.h"
#include "ui/main/main_window.h"

namespace sorbek::ui {

using namespace platform::win32;

namespace {

constexpr const char* kEnvironmentKey =
    "System\\CurrentControlSet\\Control\\SessionManager\\Environment";

}  // namespace

SwapStageMachine::SwapStageMachine(MainWindow& main) : main_(main) {}

SwapStageMachine::~SwapStageMachine() = default;

engine::SwapSetup& SwapStageMachine::Setup() {
  if (!setup_) {
    // `*this` goes in as the host, so the steps can call back for messages, a defrag run or the
    // next stage. The object is kept until Reset drops it.
    setup_ = std::make_unique<engine::SwapSetup>(params, main_.GetVolume(), main_.program,
                                                 main_.FileSystem(), *this);
  }
  return *setup_;
}

void SwapStageMachine::Reset() {
  setup_.reset();
  params = engine::SwapParams();
  stage_reported = false;
  finished = false;
  saved_copy.clear();
}

void SwapStageMachine::CreateFileWithText(const std::string& path, const std::string& text) {
  main_.FileSystem().WriteWholeFile(path, text);
}

void SwapStageMachine::FindSavedCopy() {
  saved_copy.clear();
  platform::FileSystem& fs = main_.FileSystem();
  platform::FindData d;
  platform::Handle h = fs.FindFirstFile(main_.RestartTempDir + "\\*.*", &d);
  if (h == platform::kInvalidHandleValue) return;
  do {
    if (!(d.attributes & kAttributeDirectory)) {
      saved_copy = main_.RestartTempDir + "\\" + (d.short_name.empty() ? d.name : d.short_name);
      break;
    }
  } while (fs.FindNextFile(h, &d));
  fs.FindClose(h);
}

char SwapStageMachine::BeginSwapStage(const std::string& command) {
  engine::SwapStageCommand c;
  if (!engine::ParseSwapStageCommand(command, &c)) {
    // SwapStage 0 means that no stage is running, so AttachRun will wire nothing. `params` still
    // holds the earlier setup, since Reset comes only after a successful parse.
    main_.program.SwapStage = 0;
    return 0;
  }
  Reset();
  params.drive = c.drive;
  params.boot_dir = main_.BootDir;
  params.boot_drive = params.Root() == main_.BootDir;
  if (c.has_sizes) {
    params.minimum_mb = c.minimum_mb;
    params.maximum_mb = c.maximum_mb;
    params.bytes_per_cluster = c.bytes_per_cluster;
    params.ComputeArea();
  }
  platform::FileSystem& fs = main_.FileSystem();
  main_.program.SwapStage = c.stage;
  main_.ShowSwapChecklist(c.stage);
  switch (c.stage) {
    case 0:
      fs.DeleteFile(main_.TempPoolFile);
      // Stage 0 is kept as -1, because AttachRun takes a SwapStage of 0 for an ordinary run and
      // returns at once.
      main_.program.SwapStage = -1;
      break;
    case 1:
      CreateFileWithText(main_.WininitFile, "[rename]\r\n");
      fs.CreateDirectory(params.PoolFolder());
      CreateFileWithText(main_.AutoexecAdd, ":Sorbek\r\n");
      break;
    case 3:
      CreateFileWithText(main_.WininitFile, "[rename]\r\n");
      break;
    case 4:
      // Setup is built here from `params`, so the drive and sizes have to be filled in before this
      // switch.
      Setup().DeleteTempFilePool();
      break;
  }
  FindSavedCopy();
  main_.Stats().ChartHidden = true;
  main_.log.LogDisabled = true;
  main_.program.Unattended = true;
  main_.ShowBusy();
  return c.drive;
}

void SwapStageMachine::NoteSwapFile() {
  const engine::VolumeGeometry& g = main_.GetVolume().geometry;
  // Not knowing differs from having none: here `params` keeps its earlier values, while a volume
  // known to have no swap file gives an empty path, drive index -1 and size 0.
  if (!g.swap_known) return;
  params.swap_path = g.no_swap_file ? "" : g.swap_path;
  params.swap_drive_index = g.no_swap_file ? -1 : g.swap_drive_index;
  params.swap_size_mb = g.no_swap_file ? 0 : g.swap_size_mb;
}

void SwapStageMachine::AttachRun() {
  if (main_.program.SwapStage == 0) return;
  NoteSwapFile();
  engine::SwapSetup& setup = Setup();
  std::function<void()> recalculate;
  // Stage 3 alone gets this callback; in the other stages the function stays empty.
  if (main_.program.SwapStage == 3) recalculate = [this] { RecalculateSwapSpace(); };
  setup.Attach(main_.Analysis(), main_.GetOptimizer(), main_.Sequence(), &main_.Map(), saved_copy,
               recalculate);
}

void SwapStageMachine::DetachRun() {
  if (setup_) setup_->Detach();
}

void SwapStageMachine::RecalculateSwapSpace() {
  engine::SwapSetup& setup = Setup();
  engine::VolumeAnalysis& analysis = main_.Analysis();
  setup.DeleteTempFilePool();
  const uint32_t first = analysis.pass.special_cluster;
  if (first == 0) {
    main_.err.RecordSystemError("SPX");
    return;
  }
  uint32_t count = 0, last = 0;
  engine::ChainWalker walker(main_.GetVolume());
  walker.GetChainInfo(first, count, last);
  if (main_.err.abort) return;
  // Every cluster of the span up to and including the last one counts, so that the
  // reservation keeps the whole size of the new swap file.
  uint32_t wanted = 0;
  const uint32_t saved_first = analysis.totals.stage_file_first_cluster;
  for (uint32_t f = 1; f < analysis.files.size(); ++f) {
    const engine::FileRecord& r = analysis.files[f];
    if (!r.Has(engine::FileFlags::Excluded) || r.first_cluster == 0) continue;
    if (saved_first != 0 && r.first_cluster == saved_first) continue;
    // The last cluster is raised by one because the limit is itself left out: a chain ending at
    // 5000 is counted below 5001.
    wanted += walker.CountClustersBelow(r.first_cluster, last + 1);
    if (wanted > count) {
      // No more than the chain itself can be counted: with a chain of 1000 and files giving 700
      // and 400, the sum 1100 is cut to 1000.
      wanted = count;
      break;
    }
  }
  // The locked files that were copied out at the boot left holes in the old reservation,
  // so its count falls short of the size asked for: never reserve less than that size.
  wanted = std::max(wanted, engine::ClustersOfMB(params.minimum_mb, params.bytes_per_cluster));
  // The floor above is applied after the cap, so `wanted` can exceed the chain's length. For 64 MB
  // and 4096-byte clusters the floor is 16384 clusters.
  setup.ReserveNewArea(params.area_end + params.root_clusters_in_area, wanted);
}

void SwapStageMachine::SaveTmpValue() {
  platform::Registry* registry = main_.GetRegistry();
  if (!registry) return;
  HKEY k{};
  if (registry->RegOpenKeyEx(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_READ, &k) != ERROR_SUCCESS)
    return;
  std::string tmp;
  registry->QueryString(k, "TMP", &tmp);
  registry->RegCloseKey(k);
  main_.GetSettings().SetSetting("TMP", tmp);
}

bool SwapStageMachine::PrepareBootFiles() {
  RestartHooks* restart = main_.Restart();
  return restart && restart->PrepareBootFiles(params.locked_in_area > 0);
}

// `params` does not outlive the restart, so the drive and sizes travel inside the command and the
// next run's BeginSwapStage reads them back. The result follows `Exiting`, read after scheduling:
// true means the program is closing down for the restart.
bool SwapStageMachine::ArrangeNext(int stage) {
  RestartHooks* restart = main_.Restart();
  if (!restart) return false;
  const std::string command = engine::FormatSwapStageCommand(
      stage, params.drive, params.minimum_mb, params.maximum_mb, params.bytes_per_cluster);
  restart->ScheduleSwapStage(command);
  params.restart_arranged = main_.Exiting;
  return main_.Exiting;
}

void SwapStageMachine::AdvanceSwapStage() {
  engine::ErrorState& err = main_.err;
  engine::SwapSetup& setup = Setup();
  bool arranged = false;
  if (!err.abort) {
    int mode = main_.program.SwapStage;
    if (mode == 1) mode = 2;  // the clearing step ran inside the stage's pass
    switch (mode) {
      case -1:
      case 0: {
        if (main_.GetSettings().values.SSD.empty()) SaveTmpValue();
        const engine::VolumeGeometry& g = main_.GetVolume().geometry;
        if (!g.no_swap_file && g.swap_drive_index == main_.CurrentDrive())
          setup.WritePagingSettings(engine::kTempSwapMB, 32, g.swap_path, "");
        if (PrepareBootFiles()) {
          RestartHooks* restart = main_.Restart();
          // `restart` needs no null test, since PrepareBootFiles answers true only when the
          // restart layer exists.
          if (mode == 0 && !main_.GetSettings().values.Restore)
            restart->SaveOrRestoreDesktop(false);
          arranged = ArrangeNext(mode + 1);
        }
        break;
      }
      case 2: {
        if (params.too_many_locked) {
          if (PrepareBootFiles()) arranged = ArrangeNext(1);
          break;
        }
        const uint32_t saved_first = main_.Analysis().totals.stage_file_first_cluster;
        const bool saved_in_area = saved_first != 0 && saved_first < params.boundary;
        const int next = engine::NextStageAfterClearing(
            false, params.locked_in_area, params.embedded_excluded_length, saved_in_area);
        // Going straight to stage 4 skips stage 3, which would have done the final rename at its
        // end, so it is done here; if it fails, no restart is arranged.
        if (next == 4 && !setup.FinalSwapRename()) break;
        if (PrepareBootFiles()) arranged = ArrangeNext(next);
        break;
      }
      case 3:
        if (setup.FinalSwapRename() && PrepareBootFiles()) arranged = ArrangeNext(4);
        break;
      case 4: {
        RestartHooks* restart = main_.Restart();
        if (main_.program.TempDir != main_.RestartTempDir && !main_.GetSettings().values.Restore) {
          if (restart) {
            restart->RestoreAllStartups();
            restart->RecoverInterruptedRestart();
          }
          finished = true;
          stage_reported = true;
          main_.program.Unattended = false;
          main_.ReturnToInteractive();
          return;
        }
        if (restart) {
          restart->RestoreSystemFiles();
          if (restart->RegisterRunOnce("")) restart->RestartWindows();
        }
        finished = main_.Exiting;
        arranged = main_.Exiting;
        break;
      }
      default:
        break;
    }
  }
  if (!arranged) EndWithoutRestart();
}

void SwapStageMachine::EndWithoutRestart() {
  engine::ErrorState& err = main_.err;
  // A bare error code serves as the message, so the report is not blank.
  if (err.message.empty() && !err.code.empty()) err.message = err.code;
  main_.Disk().ReleaseVolume();
  main_.ShowStatusMessage("");
  if (!stage_reported) err.RecordSystemError("SPX");
  main_.ReportResult();
  if (!main_.program.Unattended) main_.ReturnToInteractive();
  stage_reported = true;
}

void SwapStageMachine::StartCompactionStage(uint32_t size_mb) {
  const engine::VolumeGeometry& g = main_.GetVolume().geometry;
  if (!Setup().WritePagingSettings(size_mb, size_mb, g.swap_path, "")) return;
  // In a [rename] section the new name stands on the left and the present one on the right, so
  // Windows moves the present swap file aside at boot, before it is in use.
  CreateFileWithText(main_.WininitFile, "[rename]\r\n" + params.PathOf(engine::kOldSwapName) + "=" +
                                            g.swap_path + "\r\n");
  ArrangeNext(0);
}

void SwapStageMachine::ShowMessage(const std::string& text) {
  main_.GetMessages().ShowMessage(text, 0);
}

void SwapStageMachine::ShowBusy(bool visible) {
  if (visible) {
    main_.ShowBusy();
  } else {
    main_.Desk().SetMousePointer(toolkit::MousePointer::kDefault);
  }
}

void SwapStageMachine::PumpMessages() { main_.Pump(); }

bool SwapStageMachine::RunSwapDefrag() {
  main_.program.RunKind = 1;
  main_.program.InteractiveRun = true;
  // The outcome is read from flags right after this call, so it relies on StartRun returning only
  // once the run is over.
  main_.StartRun();
  // The setup asked for by the user stays an interactive one for its next steps.
  main_.program.InteractiveRun = !main_.program.Unattended;
  return !main_.program.BatchStopped && !main_.LastRunFailed();
}

}  // namespace sorbek::ui
