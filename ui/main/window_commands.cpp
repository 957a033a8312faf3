/*
 * Runs the window's commands that take over the drive or the system: erasing free space, batch
 * defragmenting, restarting and measuring the transfer rate. Each command first returns if Busy or
 * RunInProgress shows work under way. The two that do disk work here set Busy and disable the
 * menus, and undo both before they report. Batch work goes to RunDriveList and restarts go to
 * restart_, which may be null.
 */
#include "engine/optimizer/free_space.h"
#include "ui/main/main_window.h"
#include "ui/main/transfer_rate.h"

namespace sorbek::ui {

namespace {
constexpr const char* kRestartUnavailable =
    "Defragmenting after a clean restart is not available in this version of Sorbek.\r"
    "Choose \"Now\" on the Batch defrag page to defragment the drives at once.";
constexpr const char* kRestartQuestion =
    "Restart the system so that your drives\rcan be defragmented before other\rapplications "
    "are loaded?";
}  // namespace

void MainWindow::EraseFreeSpaceCommand() {
  if (Busy || program.RunInProgress) return;
  ShowOptionsPage("Erase");
  // A negative EraseDrive after the page means there is no drive to erase; flags and menus are
  // still untouched here.
  if (EraseDrive < 0) return;
  SelectDrive(EraseDrive);
  Desk().SetMousePointer(toolkit::MousePointer::kHourglass);
  EnableMainMenus(false);
  Busy = true;
  program.RunInProgress = true;
  err.ResetErrorState();
  program.StopRequested = false;
  log.Clear();
  TxtLog->Clear();
  log.LogLinesOn = true;
  ApplySettingsToEngine();
  // Declared out here because the line is used twice: in the log, and in the list after the drive
  // is shown again.
  std::string result_line;
  bool read = false;
  // Geometry is read only from a volume that opened. If either step fails, the log entry and the
  // final redraw are skipped, but the release and the flag resets below still run.
  if (disk_->OpenVolume(true) && volume_->ReadVolumeGeometry(true)) {
    read = true;
    TxtLog->SetVisible(false);
    lstInuse->SetVisible(false);
    Text[0]->SetVisible(true);
    strip_.Reset();
    strip_.TickProgress();
    volume_->SizeFatTable();
    disk_->State().written_by_other = true;
    engine::EraseFreeSpace(*volume_, host_);
    Text[0]->SetVisible(false);
    TxtLog->SetVisible(true);
    program.InteractiveRun = false;
    program.RunKind = 0;
    if (!err.abort && !err.failed) {
      const uint32_t free_clusters = volume_->CountFreeClusters();
      // The count is widened before multiplying: 200000 clusters of 32768 bytes make 6553600000,
      // more than 32 bits hold.
      result_line = "Erased the free space of " + volume_->current_letter + " (" +
                    std::to_string(free_clusters) + " clusters, " +
                    std::to_string(uint64_t(free_clusters) * volume_->geometry.bytes_per_cluster) +
                    " bytes)";
      log.AddLogLine(result_line);
    }
    // A failed erase still gets its run log entry, though without a result line; an aborted one
    // gets none.
    if (!err.abort && !log.AppendRunToLog(fs_, "Erase ", volume_->current_letter))
      disk_->NoteHostRoomError();
  }
  disk_->ReleaseVolume();
  volume_->fat = engine::FatTable();
  volume_->free_runs = engine::FreeRunList();
  Desk().SetMousePointer(toolkit::MousePointer::kDefault);
  EnableMainMenus(true);
  Busy = false;
  program.RunInProgress = false;
  program.RunKind = -1;
  ReportResult();
  // The drive as it is now: its map and chart, with the erase's result under the summary.
  if (read && !terminated_) {
    SelectDriveAndShow(EraseDrive);
    if (!result_line.empty()) TxtLog->AddItem(result_line);
  }
}

void MainWindow::BatchDefragCommand() {
  if (Busy || program.RunInProgress) return;
  ShowOptionsPage("Batch");
  if (err.abort || settings_.values.BatchDefrag.empty()) {
    // The abort ends just this command; left set, it would still be there for the next one.
    err.abort = false;
    return;
  }
  if (settings_.values.BatchNow || program.Unattended) {
    RunDriveList(settings_.values.BatchDefrag);
    if (!program.BatchStopped && settings_.values.BatchOff && restart_) restart_->ShutDownWindows();
    return;
  }
  if (!restart_) {
    // Without the restart layer no restart can run the job: say so instead of asking.
    messages_.ShowMessage(kRestartUnavailable, toolkit::mb::kIconInformation);
    return;
  }
  if (messages_.ShowMessage(kRestartQuestion, toolkit::mb::kYesNo | toolkit::mb::kIconQuestion) ==
      static_cast<int>(toolkit::Answer::kYes))
    restart_->ArrangeRestart("0", true);
}

void MainWindow::CleanRestartCommand() {
  if (Busy || program.RunInProgress || !restart_) return;
  if (messages_.ShowMessage(kRestartQuestion, toolkit::mb::kYesNo | toolkit::mb::kIconQuestion) ==
      static_cast<int>(toolkit::Answer::kYes))
    restart_->ArrangeRestart("2", true);
}

void MainWindow::CloseApplicationsCommand() {
  if (Busy || program.RunInProgress || !restart_) return;
  restart_->CloseApplications(false);
  ShowStatusMessage("");
}

void MainWindow::MeasureTransferRate() {
  if (Busy || program.RunInProgress) return;
  Desk().SetMousePointer(toolkit::MousePointer::kArrowHourglass);
  EnableMainMenus(false);
  Busy = true;
  std::vector<std::string> lines;
  // Rebuilds list and log from all lines so far, so repeated calls do not double a line.
  auto show = [this, &lines] {
    TxtLog->Clear();
    log.Clear();
    for (const std::string& line : lines) {
      TxtLog->AddItem(line);
      log.TxtLog.push_back(line);
    }
  };
  bool shown = false;
  // The ui:: prefix is needed: inside this method the bare name finds the member itself.
  ui::MeasureTransferRate(*volume_, *services_.clock, lines, [&] {
    show();
    shown = true;
    Pump();
  });
  // The volume was opened but not a single read was made: the title lines still show.
  if (!shown && !lines.empty()) show();
  EnableMainMenus(true);
  Busy = false;
  Pump();
  Desk().SetMousePointer(toolkit::MousePointer::kDefault);
  // A read error becomes a line under the figures and its state is cleared; ReportResult is then
  // not called.
  if (err.disk_error) {
    TxtLog->AddItem(kErrorReadingDrive);
    log.TxtLog.push_back(kErrorReadingDrive);
    err.ResetErrorState();
    program.StopRequested = false;
  } else {
    ReportResult();
  }
}

}  // namespace sorbek::ui
