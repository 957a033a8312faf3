/*
 * Carries the job in program.CommandArgument from start to end, and prepares the window and the
 * drive for an unattended run. StartJob repairs an interrupted run first, then turns the argument
 * into a drive list, runs it and picks how to finish. Exiting and EndSession are shared with the
 * calls it makes, so they are tested again after steps that may set them. WaitForQuietDisk holds
 * an unattended start back until the drive's file allocation table stops changing.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ui/main/main_window.h"
#include "ui/main/swap_stage_machine.h"
#include "ui/main/transfer_rate.h"

namespace sorbek::ui {

// Returns true when the window stays open for the user, and false when the job has ended or the
// program is on its way out.
bool MainWindow::StartJob() {
  // 10. The repair of a restart-time run that did not finish.
  if (restart_ && program.SwapStage == 0 &&
      (!SwapSetupDrive.empty() || program.TempDir == RestartTempDir)) {
    restart_->RecoverInterruptedRestart();
    if (Exiting) return false;
    if (EndSession) {
      CloseOut();
      Exiting = true;
      return false;
    }
  }
  // 11.
  const bool drive_list_job = program.CommandArgument == "*" || program.CommandArgument == "+";
  // The two markers are replaced by the stored drive list, so whether one was given has to be
  // noted before this point. Only "*" counts as scheduled, and only "+" can ask for a shutdown
  // afterwards.
  if (program.CommandArgument == "*") {
    Scheduled = true;
    program.CommandArgument = settings_.values.AutoDefrag;
  } else if (program.CommandArgument == "+") {
    program.CommandArgument = settings_.values.BatchDefrag;
    ShutdownAfterBatch = settings_.values.BatchOff;
  }
  if (program.CommandArgument.empty()) {
    if (drive_list_job && program.NoUser) {
      // A job with no drives has nothing to do, and nobody to hand the window to.
      messages_.ShowMessage("The job has no drives to defragment; nothing was done.", 0);
      if (restart_) restart_->RestoreStartupsAndClose();
      CloseOut();
      Exiting = true;
      return false;
    }
    // A clean restart: the user works from here on, and the window's end is theirs.
    program.NoUser = false;
    exit_code_ = 0;
    return true;
  }
  // 12. The job's drive list.
  if (!program.Unattended) form_.SetWindowState(toolkit::WindowState::kNormal);
  ShowMainWindow();
  if (program.SwapStage == -1) {
    // The compaction stage: the preparation again, now with room for the temporary file.
    SelectDrive(engine::DriveIndexOfPath(program.CommandArgument.substr(0, 1) + ":"));
    SwapStages().NoteSwapFile();
    SwapStages().Setup().PrepareSwapDrive();
    // The preparation and the repair can each end the program themselves, hence a fresh test of
    // Exiting before each following step.
    if (!Exiting) {
      ReportResult();
      if (restart_) restart_->RecoverInterruptedRestart();
    }
    if (!Exiting) {
      CloseOut();
      Exiting = true;
    }
    return false;
  }
  RunDriveList(program.CommandArgument);
  if (Exiting || terminated_) return false;
  if (EndSession) {
    if (restart_) restart_->RecoverInterruptedRestart();
    if (!Exiting) {
      CloseOut();
      Exiting = true;
    }
    return false;
  }
  // Comes before the test for a stopped batch, so a scheduled job that was stopped also stores its
  // date, unless control went back to the user. Month 3 and day 5 are written as 03/05.
  if (!ReturnedToInteractive && Scheduled) {
    const SystemTime t = LocalSystemTime();
    char date[16];
    std::snprintf(date, sizeof date, "%02u/%02u/%04u", t.month, t.day, t.year);
    settings_.SetSetting("Date", std::string(date));
  }
  if (!program.BatchStopped) {
    if (ShutdownAfterBatch && restart_) {
      restart_->SaveOrRestoreStartups(false);
      // The startup programs were put back by the call above, so the exit need not do it again.
      program.RestoreStartupsOnExit = false;
      restart_->ShutDownWindows();
      return false;
    }
    if (restart_) restart_->RestoreStartupsAndClose();
    Exiting = true;
    return false;
  }
  if (program.NoUser) {
    // Stopped with nobody there (a failure, or a question answered to cancel): the window
    // would wait for a user forever, so the job ends as a failed one.
    EndUnattendedJob();
    return false;
  }
  if (program.Unattended) {
    EndFullScreen();
    if (restart_) restart_->RestoreAllStartups();
  }
  // The job was stopped: the window stays for the user.
  program.CommandArgument.clear();
  return true;
}

void MainWindow::EndUnattendedJob() {
  exit_code_ = 1;
  EndFullScreen();
  if (restart_) restart_->RestoreStartupsAndClose();
  CloseOut();
  Exiting = true;
}

bool MainWindow::UnattendedInitialisation() {
  if (!program.Unattended) return true;
  program.FullScreenMode = true;
  ShowBusy();
  const toolkit::ScreenMetrics screen = Desk().Screen();
  form_.Move(0, 0, screen.width, screen.height);
  LayoutControls();
  const std::string& arg = program.CommandArgument;
  const bool letter = !arg.empty() && std::isalpha(static_cast<unsigned char>(arg[0]));
  // Only the first letter of a list counts: "DE" gives "D:". An empty argument or one such as "*"
  // falls back to the drive of the Windows folder.
  const int drive = engine::DriveIndexOfPath(letter ? arg.substr(0, 1) + ":" : program.WindowsDir);
  SelectDrive(drive);
  SetMapScale();
  const int swap_stage = program.SwapStage;
  // The stage is hidden while SelectDriveAndShow runs and put back right after it, so that call
  // sees an ordinary run.
  program.SwapStage = 0;
  SelectDriveAndShow(drive);
  program.SwapStage = swap_stage;
  program.MapShown = false;
  Desk().SetMousePointer(toolkit::MousePointer::kHourglass);
  status_->ShowStatusPanel("Initializing", "", "", "", "", "");
  program.ClosingApps = true;
  if (restart_) restart_->CloseTopWindows();
  program.ClosingApps = false;
  if (!WaitForQuietDisk()) {
    ReportResult();
    if (restart_) restart_->RecoverInterruptedRestart();
    if (program.NoUser) exit_code_ = 1;
    return false;
  }
  Desk().SetMousePointer(toolkit::MousePointer::kDefault);
  return true;
}

// Returns false only when the drive never settled. A drive that cannot be opened or first read
// gets a message, a cleared error state and true, so the start goes on.
bool MainWindow::WaitForQuietDisk() {
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) opened = disk_->OpenVolume(false);
  if (!opened || !volume_->ReadVolumeGeometry(false)) {
    disk_->ReleaseVolume();
    err.ResetErrorState();
    messages_.ShowMessage(kErrorReadingDrive, 0);
    return true;
  }
  const engine::VolumeGeometry& g = volume_->geometry;
  // Widened before multiplying, so the product is computed as size_t: 250 sectors of 512 bytes
  // give 128000.
  const size_t length = size_t(g.fat_sectors_used) * g.bytes_per_sector;
  std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(length), std::vector<uint8_t>(length)};
  if (!disk_->ReadSectorsDirect(g.reserved_sectors, buffers[0].data(), g.fat_sectors_used)) {
    disk_->ReleaseVolume();
    err.ResetErrorState();
    messages_.ShowMessage(kErrorReadingDrive, 0);
    return true;
  }
  bool quiet = false;
  for (int round = 0; round < 24 && !quiet; ++round) {
    WaitSeconds(5);
    Pump();
    // The buffers take turns: round 0 fills the second, round 1 the first. The comparison is
    // therefore between the two latest readings, at least five seconds apart.
    std::vector<uint8_t>& next = buffers[(round + 1) % 2];
    // Unlike a failure of the first reading, one here leaves `quiet` false and ends as a busy
    // drive.
    if (!disk_->ReadSectorsDirect(g.reserved_sectors, next.data(), g.fat_sectors_used)) break;
    if (std::memcmp(buffers[0].data(), buffers[1].data(), length) == 0) {
      WaitSeconds(1);
      quiet = true;
    }
  }
  // Up to 24 rounds of five seconds, about two minutes, pass before the drive is reported busy.
  if (!quiet) err.ReportDriveBusy();
  disk_->ReleaseVolume();
  volume_->fat = engine::FatTable();
  volume_->free_runs = engine::FreeRunList();
  return quiet;
}

void MainWindow::WaitSeconds(int n) {
  // Sleeps in quarter seconds, 20 of them for n = 5, so that events and the progress strip are
  // served in between.
  for (int i = 0; i < 4 * n; ++i) {
    services_.clock->Sleep(250);
    Pump();
    strip_.TickProgress();
  }
}

void MainWindow::EndFullScreen() {
  // Does nothing outside full screen mode, so callers need not check first.
  if (!program.FullScreenMode) return;
  program.FullScreenMode = false;
  Pump();
}

}  // namespace sorbek::ui
