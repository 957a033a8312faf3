/*
 * Checks how the outcome of an operation becomes one message to the user, and how the message
 * boxes behave in full screen and with nobody there. The table test fills an ErrorState and
 * ResultNames, passes them through ReportResult with scripted boxes and a recording host, then
 * compares the returned row, the text, the box and the state left behind. The Messages tests drive
 * the box layer directly through its style, help, status and unattended paths. Boxes, program
 * state and error state are built anew for each table row and each test, so no outcome depends on
 * an earlier one.
 */
#include "ui/main/report_result.h"

#include <gtest/gtest.h>

#include <functional>

namespace sorbek::ui {
namespace {

using engine::ErrorState;

// Keeps the two host calls apart, so that a row that ends the program can be told from one that
// shows a box and lets it go on.
struct RecordingHost : ResultHost {
  std::vector<std::string> terminated;
  int made_visible = 0;
  void Terminate(const std::string& text) override { terminated.push_back(text); }
  void MakeVisible() override { ++made_visible; }
};

// One expected outcome. The text must match both the report and the box or Terminate call. The row
// number is what ReportResult returns, not an index: two entries share 15 and none has 14.
struct Row {
  int row;
  std::function<void(ErrorState&, ResultNames&)> set;
  std::string text;
};

TEST(ReportResult, EveryRowGivesItsTextInOneMessage) {
  const std::string scandisk = "\r\nPlease shutdown all applications and run ScanDisk.\r\n";
  const std::string internal =
      "An internal error has occurred. Copy down the error\r\ncode below and contact Technical "
      "Support.\r\n";
  // Rows 7, 9, 10 and 13 end with this: "Err=" and the message, then "Source=" and the code, both
  // as set by failed() below.
  const std::string suffix = "\r\nErr=Bad link,  Source=MarkC";
  // The state common to nearly all rows. With no further flag it falls through to row 13, the
  // plain internal error; the flags added after it pick a more specific row.
  auto failed = [](ErrorState& e) {
    e.failed = 1;
    e.abort = true;
    e.message = "Bad link";
    e.code = "MarkC";
  };
  // Several entries also set the flag of a later row to pin the order of the checks. Row 6, for
  // example, sets drive_busy and system_error; if the system error were tested first, the result
  // would be row 7.
  const Row rows[] = {
      {1,
       [&](ErrorState& e, ResultNames&) {
         // Both flags are set and row 1 is expected, so a disk error outranks a lack of memory.
         failed(e), e.disk_error = true, e.not_enough_memory = true;
       },
       "A serious disk error has been detected on this drive." + scandisk},
      {2,
       [&](ErrorState& e, ResultNames&) {
         // Memory is tested before the busy drive: row 2 wins over row 6.
         failed(e), e.not_enough_memory = true, e.drive_busy = true;
       },
       "There is insufficient memory to run this application\rClose one or more other "
       "applications and try again."},
      {3,
       [&](ErrorState& e, ResultNames& n) {
         // This row needs the flag and the name together, since the name becomes part of the text.
         failed(e), e.program_to_close = true, n.program_to_close = "WORD.EXE";
       },
       "Please shutdown WORD.EXE before continuing."},
      {4, [&](ErrorState& e, ResultNames&) { failed(e), e.not_enough_free_space = true; },
       "There is insufficient free space on this drive\r\nto complete this operation."},
      {5, [&](ErrorState& e, ResultNames&) { failed(e), e.registry_error = true; },
       "Error accessing registry"},
      {6,
       [&](ErrorState& e, ResultNames&) { failed(e), e.drive_busy = true, e.system_error = true; },
       "The drive is busy. Another application has locked it\ror is accessing it "
       "intensively.\r\rShutdown your other applications or try again later."},
      {7, [&](ErrorState& e, ResultNames&) { failed(e), e.system_error = true; },
       "A system error has terminated this operation" + suffix},
      {8,
       [&](ErrorState& e, ResultNames&) {
         // The foreign write wins over the internal error, and its text carries no "Err=" ending.
         failed(e), e.written_by_other = true, e.internal_error = true;
       },
       "Another program or Windows itself\rhas written to the drive."},
      {9,
       [&](ErrorState& e, ResultNames&) {
         // Internal error wins over structural error. With its flag set, the text also gains the
         // ScanDisk advice, which row 13 leaves out.
         failed(e), e.internal_error = true, e.structural_error = true;
       },
       internal + scandisk + suffix},
      {10, [&](ErrorState& e, ResultNames&) { failed(e), e.structural_error = true; },
       "Structural errors have been detected on this drive.\r\nPlease run ScanDisk to correct "
       "this problem." +
           suffix},
      {11,
       [&](ErrorState& e, ResultNames& n) {
         failed(e), e.wrong_size_file = true, n.wrong_size_file = "C:\\A.TXT";
       },
       "An incorrect file size was detected for C:\\A.TXT\r\nPlease run ScanDisk to correct this "
       "problem."},
      {12, [&](ErrorState& e, ResultNames&) { e.abort = true; }, ""},
      {13, [&](ErrorState& e, ResultNames&) { failed(e); }, internal + suffix},
      // The host's lack of room comes before everything else, a disk error included: the
      // drive is not at fault and the program does not end.
      {15,
       [&](ErrorState& e, ResultNames&) {
         failed(e), e.host_disk_full = true, e.disk_error = true;
       },
       "Writing this drive's image failed: the disk that holds the image is full.\r\nThe "
       "volume is intact: every file is whole at its old or its new place.\r\nFree some "
       "space on that disk and try again."},
      {15, [&](ErrorState& e, ResultNames&) { failed(e), e.host_file_size_limit = true; },
       "Writing this drive's image failed: the file size limit was reached (see ulimit "
       "-f).\r\nThe volume is intact: every file is whole at its old or its new "
       "place.\r\nRaise the limit and try again."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    ErrorState err;
    ResultNames names;
    r.set(err, names);
    engine::ProgramState program;
    toolkit::ScriptedMessageBoxes boxes;
    Messages messages(boxes, program);
    int releases = 0;
    // Counts the runs of the callback that must come before an error box. It is expected once for
    // a row with a box and not at all for row 12.
    messages.SetBeforeErrorBox([&] { ++releases; });
    RecordingHost host;
    ResultReport report = ReportResult(err, names, messages, host);
    EXPECT_EQ(report.row, r.row);
    EXPECT_EQ(report.text, r.text);
    // Rows 1 and 5 hand their text to Terminate in place of a box. The checks below on cleared
    // state and boxes do not apply to them.
    if (r.row == 1 || r.row == 5) {
      EXPECT_EQ(host.terminated, std::vector<std::string>{r.text});
      EXPECT_TRUE(boxes.Shown().empty());
      continue;
    }
    EXPECT_TRUE(host.terminated.empty());
    // When the program goes on, ReportResult must leave the error state and the names empty, or
    // the next operation would report this failure again.
    EXPECT_FALSE(err.failed || err.abort || err.structural_error || !err.message.empty());
    EXPECT_TRUE(names.program_to_close.empty() && names.wrong_size_file.empty());
    // An abort without a failure is a plain stop: the text is empty, no box appears and the
    // callback does not run.
    if (r.row == 12) {
      EXPECT_TRUE(boxes.Shown().empty());
      EXPECT_EQ(releases, 0);
      continue;
    }
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, r.text);
    EXPECT_EQ(boxes.Shown()[0].title, "Sorbek");
    // Row 8 is the only box without the stop icon, so its style is kSetForeground alone.
    const int icon = r.row == 8 ? 0 : toolkit::mb::kIconStop;
    EXPECT_EQ(boxes.Shown()[0].style, icon + toolkit::mb::kSetForeground);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(host.made_visible, 1);
    // The code is still available in the report after the error's message has been cleared.
    EXPECT_EQ(report.code, "MarkC");
  }
}

// The scan names the file without recording any failure: the name alone gives the row.
TEST(ReportResult, WrongSizeRowNeedsOnlyTheName) {
  ErrorState err;
  ResultNames names;
  names.wrong_size_file = "BIG.BIN";
  engine::ProgramState program;
  toolkit::ScriptedMessageBoxes boxes;
  Messages messages(boxes, program);
  RecordingHost host;
  ResultReport report = ReportResult(err, names, messages, host);
  EXPECT_EQ(report.row, 11);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text,
            "An incorrect file size was detected for BIG.BIN\r\nPlease run ScanDisk to correct "
            "this problem.");
  // Since the name alone selects row 11, a name left in place would bring the same message up at
  // the next report.
  EXPECT_TRUE(names.wrong_size_file.empty());
}

TEST(Messages, FullScreenBoxesStayOnTopAndHelpIsRefused) {
  engine::ProgramState program;
  program.FullScreenMode = true;
  toolkit::ScriptedMessageBoxes boxes;
  // The scripted reply to the first box; it comes back from ShowMessage as the number 7.
  boxes.Expect(toolkit::Answer::kNo);
  Messages messages(boxes, program);
  struct Viewer : HelpViewer {
    int shown = 0;
    void ShowHelpTopic(const std::string&, int, int) override { ++shown; }
  } viewer;
  messages.SetHelp(&viewer, "C:\\PROGRA~1\\SORBEK\\Sorbek.HLP");
  EXPECT_EQ(messages.ShowMessage("Rewrite?", 36, "Title"), 7);
  // Full screen adds 0x40000 + 0x1000 to the caller's style, in Win32 terms topmost and system
  // modal. Outside full screen the addition is 0x10000, as the status report test shows.
  EXPECT_EQ(boxes.Shown()[0].style, 36 + 0x41000);
  EXPECT_EQ(boxes.Shown()[0].title, "Title");
  // In full screen the viewer is not called; a box with the refusal takes its place.
  messages.ShowHelp(kHelpContents, 0);
  EXPECT_EQ(viewer.shown, 0);
  EXPECT_EQ(boxes.Shown().back().text, "Help is not available at this time");
  // Messages was built while the flag was set, yet help works now: it looks at the program state
  // at each call and keeps no copy, so program must outlive it.
  program.FullScreenMode = false;
  messages.ShowHelp(kHelpContext, 12);
  EXPECT_EQ(viewer.shown, 1);
}

TEST(Messages, FailedStatusReport) {
  engine::ProgramState program;
  toolkit::ScriptedMessageBoxes boxes;
  Messages messages(boxes, program);
  ErrorState err;
  // Nothing has failed yet, so this call must stay silent.
  messages.ReportFailedStatus(err);
  EXPECT_TRUE(boxes.Shown().empty());
  err.failed = 1;
  err.message = "Out of memory";
  messages.ReportFailedStatus(err);
  err.code = "GDR";
  // Only the code was added since the last call. The message is still there because, unlike
  // ReportResult, this report does not clear the error state.
  messages.ReportFailedStatus(err);
  // Three calls give two boxes. Without a code the text stops after the message, with no empty
  // "Source=" part.
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[0].text, "An error has been detected\r\nErr=Out of memory");
  EXPECT_EQ(boxes.Shown()[1].text, "An error has been detected\r\nErr=Out of memory,  Source=GDR");
  EXPECT_EQ(boxes.Shown()[1].style, 16 + 0x10000);
}

// With nobody there, no box is shown: the sink gets the text and the answer taken, which
// changes nothing and goes no further.
TEST(Messages, NobodyThereTakesTheAnswerThatChangesNothing) {
  engine::ProgramState program;
  program.NoUser = true;
  toolkit::ScriptedMessageBoxes boxes;
  Messages messages(boxes, program);
  std::vector<std::pair<std::string, std::string>> said;
  messages.SetUnattendedSink(
      [&](const std::string& text, const std::string& answer) { said.emplace_back(text, answer); });
  // The answer is what ShowMessage returns; said_answer is the label given to the sink, empty
  // where OK is the only choice.
  struct Case {
    const char* text;
    int style;
    toolkit::Answer answer;
    const char* said_answer;
  };
  // The style alone does not decide. Style 4 gives No for rewriting the signature but Yes for
  // "Cancel this operation?", because there Yes is the reply that goes no further.
  const Case cases[] = {
      {"Error reading drive", 0, toolkit::Answer::kOk, ""},
      {"The drive is busy.", 16, toolkit::Answer::kOk, ""},
      {"The File Allocation Table has an incorrect signature.\rRewrite the signature?", 4,
       toolkit::Answer::kNo, "No"},
      {"The system must be restarted to restore\rsystem settings. Reboot now?", 1,
       toolkit::Answer::kCancel, "Cancel"},
      {"Save?", 3 + 32, toolkit::Answer::kCancel, "Cancel"},
      {"Cancel this operation?", 36, toolkit::Answer::kYes, "Yes"},
      {"Swapfile setup cannot proceed while\rthere are lost file fragments.\r\rCancel this "
       "operation?",
       4, toolkit::Answer::kYes, "Yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(messages.ShowMessage(c.text, c.style), static_cast<int>(c.answer));
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), std::make_pair(std::string(c.text), std::string(c.said_answer)));
  }
  // ReportError has to reach the sink as well, not just ShowMessage.
  messages.ReportError("Unlock failed");
  EXPECT_EQ(said.back().first, "Unlock failed");
  EXPECT_TRUE(boxes.Shown().empty());
  // Somebody there again: boxes as usual.
  program.NoUser = false;
  messages.ShowMessage("Error reading drive", 0);
  EXPECT_EQ(boxes.Shown().size(), 1u);
}

}  // namespace
}  // namespace sorbek::ui
