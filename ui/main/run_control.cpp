/*
 * Selects a drive in the main window, runs a check or defrag on it and reports the outcome. The
 * entry points set `program.RunKind` and `program.InteractiveRun`, then go through `StartRun` and
 * `RunAndRepeat` to `RunOperation`, which hands the work to `sequence_`. `Busy` and
 * `program.RunInProgress` are held during an operation, and the check, defrag and batch methods
 * return at once while either is set. `err.abort` carries a stop request, and `RunOperation`
 * copies it to `program.BatchStopped`, which ends the batch loops.
 */
#include <algorithm>

#include "platform/boot_sector.h"
#include "ui/main/main_window.h"
#include "ui/main/swap_stage_machine.h"

namespace sorbek::ui {

void MainWindow::SelectDrive(int index) {
  if (index < 0 || index >= engine::kDriveEntries) return;
  // Choosing the current drive again keeps its map on the screen.
  if (index != CurrentDrive()) {
    map_.ResetCells();
    picMap->Cls();
  }
  volume_->SetCurrentDrive(index);
  Label[0]->SetCaption(DriveName(index));
  Label[4]->SetVisible(false);
  // Must follow the new caption, because the position is measured from the text of `Label[0]`.
  Label[4]->SetLeft(SharedLabelLeft());
}

int MainWindow::SharedLabelLeft() const {
  // 4 pixels right of the drive name's text, measured in the label's own font.
  const std::string& name = Label[0]->Caption();
  // Without a text service the width in `Text[1]` is scaled by one and a half: 40 becomes 60, so a
  // label at 10 gives 10 + 60 + 4 = 74.
  const int text_width = services_.text ? services_.text->TextWidth(name, Label[0]->GetFont())
                                        : Text[1]->TextWidth(name) * 3 / 2;
  return Label[0]->Left() + text_width + 4;
}

void MainWindow::SelectDriveAndShow(int index) {
  SelectDrive(index);
  // Not interactive, so `RunOperation` leaves the lists visible and appends nothing to the log
  // file.
  program.InteractiveRun = false;
  program.RunKind = -1;
  StartRun();
  if (volume_->geometry.cluster_count == 0) ClearDriveDisplay();
}

void MainWindow::ClearDriveDisplay() {
  Label[0]->SetCaption(DriveName(CurrentDrive()));
  map_.ResetCells();
  picMap->Cls();
  lstInuse->Clear();
  FragBar[0]->SetVisible(false);
  FragBar[1]->SetVisible(false);
  Label[2]->SetCaption("");
  Label[4]->SetVisible(false);
  Text[1]->Cls();
  stats_->DrawLegend(false);
}

void MainWindow::CheckDrive() {
  if (Busy || program.RunInProgress) return;
  program.InteractiveRun = true;
  program.RunKind = -1;
  StartRun();
}

void MainWindow::DefragDrive() {
  if (Busy || program.RunInProgress) return;
  program.RunKind = 1;
  program.InteractiveRun = true;
  StartRun();
  // `RunDriveList` sets `QuietRun` to replace the beep after each drive with a single one at its
  // end.
  if (!program.QuietRun) Beep();
}

void MainWindow::CheckAll() {
  if (Busy || program.RunInProgress) return;
  program.BatchStopped = false;
  for (int i = 1; i <= 24; ++i) {
    if (!DriveVisible(i)) continue;
    SelectDrive(i);
    CheckDrive();
    // `StartRun` clears `err.abort` for each drive, so the loop tests the copy that `RunOperation`
    // left in `BatchStopped`.
    if (program.BatchStopped || terminated_) break;
  }
}

void MainWindow::DefragAll() {
  if (Busy || program.RunInProgress) return;
  program.BatchStopped = false;
  for (int i = 1; i <= 24; ++i) {
    if (!DriveVisible(i)) continue;
    SelectDrive(i);
    DefragDrive();
    if (program.BatchStopped || terminated_) break;
  }
}

void MainWindow::RunDriveList(const std::string& list) {
  if (Busy || program.RunInProgress) return;
  program.BatchStopped = false;
  program.QuietRun = true;
  for (char letter : ParseDriveList(list)) {
    int found = -1;
    // Takes the first visible drive whose name starts with the letter; a letter without one is
    // skipped.
    for (int i = 0; i < engine::kDriveEntries && found < 0; ++i) {
      if (DriveVisible(i) && DriveName(i).rfind(std::string(1, letter), 0) == 0) found = i;
    }
    if (found < 0) continue;
    SelectDrive(found);
    DefragDrive();
    if (program.BatchStopped || terminated_) break;
  }
  program.QuietRun = false;
  Beep();
}

void MainWindow::StartRun() {
  lstInuse->Clear();
  log.Clear();
  TxtLog->Clear();
  // Must be on before the boot sector is looked at, since `AddLogLine` drops lines while it is
  // off. The log is cleared earlier still, so the warning stays in this run's log.
  log.LogLinesOn = true;
  NoteBootSectorOddity();
  err.abort = false;
  program.StopRequested = false;
  Text[0]->Cls();
  RunAndRepeat();
}

void MainWindow::NoteBootSectorOddity() {
  const std::string& drive = volume_->current_letter;
  platform::BootSector boot;
  std::string error;
  if (drive.empty() || !machine_.ReadBootSector(drive[0], &boot, &error) || boot.oddity.empty())
    return;
  log.AddLogLine("Warning: " + boot.oddity);
}

void MainWindow::RunAndRepeat() {
  RunOperation();
  program.MapShown = true;
  while (program.RepeatRun && !terminated_) {
    // Cleared before the rerun, so that the rerun can ask for another. After a failed run only the
    // map scale is set again.
    program.RepeatRun = false;
    SetMapScale();
    if (!last_run_failed_) {
      // The repeat is a silent check: it adds no lines to the log of the run before it and is not
      // appended to the file.
      log.LogLinesOn = false;
      program.InteractiveRun = false;
      program.RunKind = -1;
      RunOperation();
    }
  }
  program.InteractiveRun = false;
}

std::string MainWindow::RunTitle() const {
  // The titles end in a space because `AppendRunToLog` joins the drive directly to them.
  if (program.RunKind > 0) return Scheduled ? "Scheduled defrag Defrag " : "Defrag ";
  return "Check ";
}

void MainWindow::RunOperation() {
  program.RunInProgress = true;
  Busy = true;
  Desk().SetMousePointer(program.SwapStage != 0 ? toolkit::MousePointer::kHourglass
                                                : toolkit::MousePointer::kArrowHourglass);
  if (program.InteractiveRun) {
    EnableMainMenus(false);
    TxtLog->SetVisible(false);
    lstInuse->SetVisible(false);
    Text[0]->SetVisible(true);
    strip_.Reset();
  } else {
    EnableMenus(false);
  }
  ApplySettingsToEngine();
  // Remembered, so that attaching and detaching stay paired even if `SwapStage` changes during the
  // run.
  const bool swap_stage = program.SwapStage != 0;
  if (swap_stage) SwapStages().AttachRun();
  sequence_->RunDriveOperation();
  if (swap_stage) SwapStages().DetachRun();
  disk_->ReleaseVolume();

  // Scrolls to the last line: 12 lines give index 11, and an empty list gives 0 instead of -1.
  TxtLog->SetTopIndex(std::max(TxtLog->ListCount() - 1, 0));
  program.BatchStopped = err.abort;
  if (program.InteractiveRun) {
    SetListFragmentsButton(lstInuse->ListCount() > 0 && !err.abort);
    Text[0]->SetVisible(false);
    TxtLog->SetVisible(true);
    EnableMainMenus(true);
    if (program.SwapStage != 0 && program.SwapStage != -1) {
      // A stage's run goes on with the next stage; its result is reported there.
      EnableMenus(true);
      Desk().SetMousePointer(toolkit::MousePointer::kDefault);
      // Both flags drop before the next stage is started, as a check or defrag is refused while
      // they are set.
      Busy = false;
      program.RunInProgress = false;
      SwapStages().AdvanceSwapStage();
      return;
    }
    // Nobody will see the result's box: the log file keeps it with the run.
    if (program.NoUser) {
      names_.wrong_size_file = analysis_ ? analysis_->totals.wrong_size_name : "";
      const std::string text = ComposeResult(err, names_).text;
      size_t from = 0;
      // Splits at CR or LF and skips empty pieces: "ab\r\ncd" gives "* ab", an empty piece between
      // CR and LF, then "* cd".
      while (from < text.size()) {
        size_t end = text.find_first_of("\r\n", from);
        if (end == std::string::npos) end = text.size();
        if (end > from) log.AddLogLine("* " + text.substr(from, end - from));
        from = end + 1;
      }
    }
    if (!log.AppendRunToLog(fs_, RunTitle(), volume_->current_letter)) disk_->NoteHostRoomError();
  }
  EnableMenus(true);
  Desk().SetMousePointer(toolkit::MousePointer::kDefault);
  Busy = false;
  program.RunInProgress = false;
  ReportResult();
}

void MainWindow::ReportResult() {
  // `RunAndRepeat` reads this to decide whether the operation may be repeated.
  last_run_failed_ = err.failed != 0;
  names_.wrong_size_file = analysis_ ? analysis_->totals.wrong_size_name : "";
  last_report_ = ui::ReportResult(err, names_, messages_, host_);
  if (program.NoUser && last_report_.row != 12) exit_code_ = 1;
  if (!last_report_.terminated) program.StopRequested = false;
}

void MainWindow::RequestStop() {
  if (program.ClosingApps) {
    Busy = true;
    return;
  }
  // Set even when nothing is running; the next `StartRun` clears it.
  err.abort = true;
  if (!Busy) return;
  sequence_->RequestStop();
  // A run in progress clears `Busy` itself when it ends. Otherwise `Busy` lasts as long as the
  // level 3 lock is held.
  if (program.RunInProgress) return;
  Busy = disk_->State().level3_held;
}

}  // namespace sorbek::ui
