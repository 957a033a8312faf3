// Tools menu "Swapfile setup...", the stage machine's place in the main window and the
// return to interactive use after a stage.
#include "engine/optimizer/swap_stages.h"
#include "ui/main/main_window.h"
#include "ui/main/swap_stage_machine.h"

namespace sorbek::ui {

namespace mb = toolkit::mb;

// Made at the first call and then kept, so the options page and the setup command share the same
// params.
SwapStageMachine& MainWindow::SwapStages() {
  if (!swap_) swap_ = std::make_unique<SwapStageMachine>(*this);
  return *swap_;
}

void MainWindow::RemoveSwapWorkFiles() {
  const int drive = CurrentDrive();
  if (drive < 0) return;
  SwapStageMachine& swap = SwapStages();
  // A drive already chosen for the setup is kept; the current one only fills the gap.
  if (swap.params.drive == 0) swap.params.drive = engine::DriveLetterOf(drive);
  swap.Setup().RemoveSwapWorkFiles();
}

// Shows the swap page, asks for confirmation, closes the other applications and prepares the
// drive. Preparation either leads to a restart or comes back here, where the old paging settings
// are restored.
void MainWindow::StartSwapfileSetup() {
  if (Busy || program.RunInProgress) return;
  const int drive_before = CurrentDrive();
  SwapStageMachine& swap = SwapStages();
  // Must come before the page is shown, or a drive from an earlier attempt could pass for a new
  // choice.
  swap.Reset();
  ShowOptionsPage("Swap");
  auto reselect = [&] {
    // Testing drives on the page moves the current drive, so the exits that stay in the program
    // select the earlier one again.
    if (CurrentDrive() != drive_before) SelectDrive(drive_before);
  };
  if (err.failed) {
    reselect();
    ReportResult();
    return;
  }
  // A page closed without its OK (the window's close box) chose nothing.
  if (swap.params.drive == 0) err.abort = true;
  if (!err.abort) {
    // Windows carries out WININIT.INI at the next start, so its presence means that earlier file
    // work is still waiting.
    if (fs_.GetFileAttributes(WininitFile) != platform::win32::kInvalidFileAttributes) {
      messages_.ShowMessage("You must restart your system before\rbeginning this operation.", 0);
      reselect();
      return;
    }
    const std::string drive = std::string(1, swap.params.drive) + ":";
    const int answer = messages_.ShowMessage(
        "Shutdown all applications and begin\rsetting up the swapfile on " + drive + " ?",
        mb::kYesNo | mb::kIconQuestion);
    if (answer != static_cast<int>(toolkit::Answer::kYes)) {
      reselect();
      return;
    }
    const int setup_drive = engine::DriveIndexOfPath(drive);
    fs_.DeleteFile(swap.params.PathOf(engine::kNewSwapName));
    if (restart_ && restart_->CloseApplications(true)) {
      SelectDrive(setup_drive);
      ShowStatusMessage("");
      Text[0]->SetVisible(true);
      ShowSwapChecklist(engine::kSetupBeforeRestart);
      swap.NoteSwapFile();
      swap.Setup().PrepareSwapDrive();
      if (Exiting) return;  // the first restart is on its way
      const engine::SwapParams& p = swap.params;
      // Reached only when no restart follows. Writes back the values that the swap page read
      // before anything was changed.
      swap.Setup().WritePagingSettings(p.paging_min_mb, p.paging_max_mb, p.paging_file, p.paging);
      if (restart_) restart_->RestoreSystemFiles();
      HideSwapChecklist();
      Text[0]->SetVisible(false);
    } else if (!err.abort) {
      // Applications that could not be closed count as a cancelled setup when the result is
      // reported.
      err.abort = true;
    }
  }
  ReportResult();
  reselect();
}

// Undoes the unattended state step by step: stage, caption, menus, checklist, full screen and
// flags.
void MainWindow::ReturnToInteractive() {
  ReturnedToInteractive = true;
  program.SwapStage = 0;
  stats_->ChartHidden = false;
  // Drops the tables left from the stage before a drive is selected and shown below.
  volume_->fat = engine::FatTable();
  volume_->free_runs = engine::FreeRunList();
  form_.SetCaption(program.SavedCaption);
  program.RestoreStartupsOnExit = false;
  EnableMainMenus(true);
  HideSwapChecklist();
  EndFullScreen();
  program.Unattended = false;
  program.NoUser = false;
  log.LogDisabled = false;
  LoadContext context;
  context.min_window_height = MinimumHeight;
  context.laid_out_width = form_.Width();
  // Loaded again without a swap stage in the context; SizeWindow then works from these values.
  settings_.LoadSettings(context);
  SizeWindow();
  LayoutControls();
  SetMapScale();
  SelectDriveAndShow(CurrentDrive());
}

}  // namespace sorbek::ui
