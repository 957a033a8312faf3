/*
 * Turns the flags a finished run left in its error state into one numbered row and one message,
 * then decides how that message reaches the user. The order of the tests in ComposeResult ranks
 * the causes, so a run with several flags set reports only the first match. ReportResult composes
 * the text before it clears the flags, then ends the program, stays silent or shows the message,
 * depending on the row.
 */
#include "ui/main/report_result.h"

namespace sorbek::ui {

namespace {

const char* const kRunScanDisk = "\r\nPlease shutdown all applications and run ScanDisk.\r\n";
const char* const kVolumeIntact =
    "\r\nThe volume is intact: every file is whole at its old or its new place.";
// Shared by row 9, an internal error that was flagged, and row 13, a failure with no flag of its
// own.
const char* const kInternal =
    "An internal error has occurred. Copy down the error\r\ncode below and contact Technical "
    "Support.\r\n";

}  // namespace

ResultReport ComposeResult(const engine::ErrorState& err, const ResultNames& names) {
  ResultReport r;
  r.code = err.code;
  // Built once up front, though only rows 7, 9, 10 and 13 append it.
  const std::string suffix = ErrorSuffix(err);
  // The host's lack of room is no fault of the drive: said first, and never as a disk error.
  // A dry run's writes go to a scratch copy in the temporary folder, never to the image.
  const std::string& scratch = err.host_room_scratch_folder;
  // A scratch folder name alone is not a failure: one of the two host flags must be set too. With
  // both set the full disk wins, here as in the two image branches that follow.
  if (!scratch.empty() && (err.host_disk_full || err.host_file_size_limit)) {
    r.row = 15;
    r.text = "Writing the dry run's scratch copy of this drive in " + scratch + " failed: " +
             (err.host_disk_full ? "the disk that holds the temporary folder " + scratch +
                                       " is full."
                                 : std::string("the file size limit was reached (see ulimit -f).")) +
             "\r\nThe image is untouched: a dry run writes nothing to it.\r\n" +
             (err.host_disk_full
                  ? "Free some space on that disk, or set TMPDIR to a folder on a disk with room, "
                    "and try again."
                  : "Raise the limit and try again.");
  } else if (err.host_disk_full) {
    r.row = 15;
    r.text =
        std::string("Writing this drive's image failed: the disk that holds the image is full.") +
        kVolumeIntact + "\r\nFree some space on that disk and try again.";
  } else if (err.host_file_size_limit) {
    r.row = 15;
    r.text = std::string(
                 "Writing this drive's image failed: the file size limit was reached (see "
                 "ulimit -f).") +
             kVolumeIntact + "\r\nRaise the limit and try again.";
  } else if (err.disk_error) {
    r.row = 1;
    r.text = std::string("A serious disk error has been detected on this drive.") + kRunScanDisk;
  } else if (err.not_enough_memory) {
    r.row = 2;
    r.text =
        "There is insufficient memory to run this application\rClose one or more other "
        "applications and try again.";
  } else if (err.program_to_close) {
    r.row = 3;
    r.text = "Please shutdown " + names.program_to_close + " before continuing.";
  } else if (err.not_enough_free_space) {
    r.row = 4;
    r.text = "There is insufficient free space on this drive\r\nto complete this operation.";
  } else if (err.registry_error) {
    r.row = 5;
    r.text = "Error accessing registry";
  } else if (err.drive_busy) {
    r.row = 6;
    r.text =
        "The drive is busy. Another application has locked it\ror is accessing it "
        "intensively.\r\rShutdown your other applications or try again later.";
  } else if (err.system_error) {
    r.row = 7;
    r.text = "A system error has terminated this operation" + suffix;
  } else if (err.written_by_other) {
    r.row = 8;
    r.text = "Another program or Windows itself\rhas written to the drive.";
  } else if (err.internal_error) {
    r.row = 9;
    // The first operand must be a std::string, since two character pointers cannot be added. One
    // constant ends in a line break and the other begins with one, which leaves an empty line
    // between them.
    r.text = std::string(kInternal) + kRunScanDisk + suffix;
  } else if (err.structural_error) {
    r.row = 10;
    r.text = "Structural errors have been detected on this drive." +
             std::string("\r\nPlease run ScanDisk to correct this problem.") + suffix;
  } else if (err.wrong_size_file || !names.wrong_size_file.empty()) {
    // The scan names the file; naming it is what makes this row apply.
    r.row = 11;
    r.text = "An incorrect file size was detected for " + names.wrong_size_file +
             "\r\nPlease run ScanDisk to correct this problem.";
  } else if (err.root_folder_full) {
    r.row = 14;
    r.text =
        "The root folder of this drive is full, so the lost file fragments could not all be "
        "converted into files.\r\nDiscard them instead, or move some files out of the root "
        "folder and try again.";
  } else if (!err.failed) {
    // Needs both that no cause above matched and that the run is not marked as failed; the text
    // stays empty.
    r.row = 12;
  } else {
    r.row = 13;
    r.text = kInternal + suffix;
  }
  return r;
}

ResultReport ReportResult(engine::ErrorState& err, ResultNames& names, Messages& messages,
                          ResultHost& host) {
  // Must come before ResetErrorState below, because the row and the text are worked out from the
  // flags.
  ResultReport r = ComposeResult(err, names);
  if (r.row == 3) names.program_to_close.clear();
  // A name left here would select row 11 again after the next run, even one that did not fail.
  if (r.row == 11) names.wrong_size_file.clear();
  // These two rows return before the reset, so `err` still holds its flags if Terminate returns.
  if (r.row == 1 || r.row == 5) {
    r.terminated = true;
    host.Terminate(r.text);
    return r;
  }
  err.ResetErrorState();
  // A run without failure still gets its state cleared, but neither raises the window nor shows a
  // message.
  if (r.row == 12) return r;
  host.MakeVisible();
  if (r.row == 8) {
    messages.ReleaseForReport();
    messages.ShowMessage(r.text, 0, "");
  } else {
    messages.ReportError(r.text);
  }
  return r;
}

}  // namespace sorbek::ui
