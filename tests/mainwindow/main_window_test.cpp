/*
 * Drives a complete main window against disk images and checks what a user would see next to what
 * is left in the registry, the log and the images. A test builds a machine, starts a WindowTest on
 * its folder, and then acts through menus, toolbar pictures, keys or direct calls. Runs are
 * synchronous: a call returns when the run is over, so whatever must happen in the middle is
 * hooked to the message pump beforehand. Modal dialogs are answered the same way, by a callback
 * queued before the click that opens them. Several tests destroy the window before they judge an
 * image with fsck or compare its files.
 */
#include <algorithm>

#include "engine/disk/volume.h"
#include "tests/mainwindow/window_fixture.h"
#include "ui/main/help_window.h"
#include "ui/main/transfer_rate.h"
#include "ui/map/palette.h"

namespace sorbek::testkit {
namespace {

using toolkit::Answer;

int CountColour(const toolkit::RasterPicture& p, toolkit::Colour c) {
  return static_cast<int>(std::count(p.Pixels().begin(), p.Pixels().end(), c));
}

// The fragmented, movable files a fresh check of the drive reports.
int FragmentedAfter(const std::string& folder, char letter) {
  // The window is local and gone at return, so the count comes from the image as it now is and not
  // from what an earlier window remembered.
  WindowTest t;
  // -1 cannot be mistaken for a result: it fails both the "more than 0" test before a defrag and
  // the "equals 0" test after it.
  if (!t.Start(folder)) return -1;
  // The check works on the current drive, so the drive has to be selected first.
  t.window->SelectDrive(engine::DriveIndexOf(letter));
  t.window->CheckDrive();
  return t.window->Sequence().Totals().fragmented_files;
}

TEST(MainWindowStart, ShowsTheWindowsDriveMapAndStoresDefaults) {
  TestMachine m;
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  ui::MainWindow& w = *t.window;
  EXPECT_TRUE(w.GetForm().Visible());
  EXPECT_TRUE(w.Loaded);
  EXPECT_TRUE(w.program.MapShown);
  EXPECT_EQ(w.CurrentDrive(), engine::DriveIndexOf('C'));
  EXPECT_EQ(w.Label[0]->Caption().substr(0, 2), "C:");
  // A:, C: and E: are offered; B: has no item and D: is not on the machine.
  EXPECT_TRUE(w.DriveVisible(0));
  EXPECT_TRUE(w.DriveVisible(engine::DriveIndexOf('C')));
  EXPECT_TRUE(w.DriveVisible(engine::DriveIndexOf('E')));
  EXPECT_FALSE(w.DriveVisible(engine::DriveIndexOf('D')));
  // Two, although three drives are visible: C: and E: are counted and A: is not.
  EXPECT_EQ(w.program.VisibleDriveCount, 2);
  // The map shows files and free space; no message box was needed.
  auto files = map::CellColours(map::CellState::Files, false);
  auto empty = map::CellColours(map::CellState::Empty, false);
  EXPECT_GT(CountColour(w.picMap->Picture(), files.first), 0);
  EXPECT_GT(CountColour(w.picMap->Picture(), empty.first), 0);
  EXPECT_TRUE(t.boxes.Shown().empty());
  // An analysis writes nothing to the log file and leaves the menus enabled.
  EXPECT_TRUE(w.GetForm().Find("File_Menu")->Enabled());
  EXPECT_TRUE(w.Image1[ui::toolbar::kDefrag]->Visible());
  EXPECT_FALSE(w.Image1[ui::toolbar::kStop]->Visible());
  // The first start stored the settings with their defaults.
  uint32_t v = 0;
  ui::RegistryBackend backend(*t.registry);
  ASSERT_TRUE(backend.QueryDword(ui::kSettingsKey, "Interval", &v));
  // Interval is signed and its default is -1; read back as an unsigned registry value, that is
  // 0xFFFFFFFF.
  EXPECT_EQ(v, 0xFFFFFFFFu);
  ASSERT_TRUE(backend.QueryDword(ui::kSettingsKey, "Ignore", &v));
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(w.ProgramTitle, "Sorbek v6.2");
  EXPECT_EQ(w.HelpFile, "C:\\SORBEK\\Sorbek.HLP");
}

TEST(MainWindowStart, RefusesAWindowsVersionNotBeginningWith4) {
  TestMachine m("5.0.2195", false);
  WindowTest t;
  EXPECT_FALSE(t.Start(m.dir.Path()));
  // The refusal shows in two ways: Start returns false and the end of the process is requested
  // once. The window object still exists, so Loaded can be read below.
  EXPECT_EQ(t.ended, 1);
  ASSERT_EQ(t.boxes.Shown().size(), 1u);
  EXPECT_EQ(t.boxes.Shown()[0].text, "Windows 95, 98, or Me required");
  EXPECT_FALSE(t.window->Loaded);
}

TEST(MainWindowStart, AnyArgumentStartsInteractivelyWithTheStoredSize) {
  TestMachine m("4.90.3000", false);
  {
    WindowTest t;
    // Open prepares the registry and the window but does not start it, which leaves room to plant
    // a stored size before Start reads the settings.
    ASSERT_TRUE(t.Open(m.dir.Path()));
    ui::RegistryBackend backend(*t.registry);
    backend.SetDword(ui::kSettingsKey, "Height", 400);
    backend.SetDword(ui::kSettingsKey, "Width", 5000);  // wider than the screen: ignored
    ASSERT_TRUE(t.window->Start("whatever"));
    EXPECT_EQ(t.window->GetForm().Height(), 400);
    // Width and height are judged separately: 5000 is dropped and the width stays 640, while the
    // height of 400 is still taken.
    EXPECT_EQ(t.window->GetForm().Width(), 640);
    EXPECT_TRUE(t.window->program.CommandArgument.empty());
    EXPECT_TRUE(t.window->program.RestoreStartupsOnExit);
  }
}

TEST(MainWindowRun, CheckFromTheMenuLogsTheRunToTheLogFile) {
  TestMachine m;
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  t.Click("File_", 0);
  ui::MainWindow& w = *t.window;
  EXPECT_FALSE(w.program.RunInProgress);
  EXPECT_FALSE(w.Busy);
  // The text after << is evaluated only when the expectation fails, and then there is at least one
  // box, so index 0 exists.
  EXPECT_TRUE(t.boxes.Shown().empty()) << t.BoxTexts()[0];
  EXPECT_FALSE(w.log.TxtLog.empty());
  // The list on the form mirrors the log's lines one for one.
  EXPECT_EQ(w.TxtLog->ListCount(), static_cast<int>(w.log.TxtLog.size()));
  EXPECT_TRUE(w.TxtLog->Visible());
  EXPECT_FALSE(w.Text[0]->Visible());
  // The check listed the fragmented files, so "List fragments" is active.
  EXPECT_GT(w.lstInuse->ListCount(), 0);
  EXPECT_TRUE(w.Image1[ui::toolbar::kListActive]->Visible());
  EXPECT_FALSE(w.Image1[ui::toolbar::kListInactive]->Visible());
  // The two lists take turns: showing the fragments hides the log.
  t.Click("Image1", ui::toolbar::kListActive);
  EXPECT_TRUE(w.lstInuse->Visible());
  EXPECT_FALSE(w.TxtLog->Visible());
  // The log file beside the program holds the run.
  std::string text;
  ASSERT_TRUE(w.FileSystem().ReadWholeFile("C:\\SORBEK\\Sorbek.LOG", &text));
  // rfind with position 0 can match at the very start only, which makes it a prefix test that does
  // not search the rest of the text.
  EXPECT_EQ(text.rfind("New log started", 0), 0u);
  // The leading line break makes sure that the run's entry begins a line of its own.
  EXPECT_NE(text.find("\r\nCheck C:  "), std::string::npos);
  EXPECT_EQ(Fsck(m.Image('C')).status, 0);
}

TEST(MainWindowRun, DefragFromTheMenuLeavesEveryFileWholeAndBeepsOnce) {
  TestMachine m;
  // Without fragmented files to begin with, a defrag that did nothing would pass the final count
  // of 0.
  ASSERT_GT(FragmentedAfter(m.dir.Path(), 'C'), 0);
  {
    // The block ends the window before fsck reads the image and before FragmentedAfter opens a
    // second window on the same folder.
    WindowTest t;
    ASSERT_TRUE(t.Start(m.dir.Path()));
    t.Click("File_", 1);
    EXPECT_TRUE(t.boxes.Shown().empty()) << t.BoxTexts()[0];
    EXPECT_EQ(t.desktop.Beeps(), 1);
    EXPECT_FALSE(t.window->LastRunFailed());
    // A run that did not pump could be neither stopped nor redrawn; the Stop, Esc and resize tests
    // all depend on this.
    EXPECT_GT(t.pumps, 0);
    std::string text;
    ASSERT_TRUE(t.window->FileSystem().ReadWholeFile("C:\\SORBEK\\Sorbek.LOG", &text));
    EXPECT_NE(text.find("\r\nDefrag C:  "), std::string::npos);
  }
  CommandResult fsck = Fsck(m.Image('C'));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CheckFiles(m.Image('C'), m.c_files), "");
  EXPECT_EQ(FragmentedAfter(m.dir.Path(), 'C'), 0);
}

TEST(MainWindowRun, StopDuringADefragEndsTheRunAndKeepsTheFiles) {
  TestMachine m;
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  bool stop_shown = false, menus_off = false;
  // Must be registered before DefragDrive, which returns only after the run has ended. The states
  // are copied inside the callback because they are reset by then, and both flags start false so
  // that a callback that did not run fails the test.
  t.OnPump(40, [&] {
    stop_shown = t.window->Image1[ui::toolbar::kStop]->Visible();
    menus_off = !t.window->GetForm().Find("File_Menu")->Enabled();
    t.Click("Image1", ui::toolbar::kStop);
  });
  t.window->DefragDrive();
  EXPECT_TRUE(stop_shown);
  EXPECT_TRUE(menus_off);
  EXPECT_TRUE(t.LogHas("Stopped"));
  EXPECT_TRUE(t.boxes.Shown().empty());
  // The request is used up by the run it stopped; left set, it would carry over into the next one.
  EXPECT_FALSE(t.window->program.StopRequested);
  EXPECT_FALSE(t.window->err.abort);  // cleared by the report
  EXPECT_TRUE(t.window->GetForm().Find("File_Menu")->Enabled());
  // A stopped run does not offer its fragment list.
  EXPECT_FALSE(t.window->Image1[ui::toolbar::kListActive]->Visible());
  // The window goes first, so that the image is judged in the state the stopped run finally leaves
  // behind.
  t.window.reset();
  EXPECT_EQ(Fsck(m.Image('C')).status, 0);
  EXPECT_EQ(CheckFiles(m.Image('C'), m.c_files), "");
}

TEST(MainWindowRun, ACloseRequestDuringARunBecomesAStop) {
  TestMachine m;
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  // Starts true so that the test fails if the callback does not run; a refused Close returns
  // false.
  bool closed = true;
  t.OnPump(30, [&] { closed = t.window->GetForm().Close(toolkit::CloseReason::kUser); });
  t.window->DefragDrive();
  EXPECT_FALSE(closed);
  EXPECT_TRUE(t.window->GetForm().Visible());
  EXPECT_TRUE(t.LogHas("Stopped"));
  // Idle, the window closes, and stores its size since a map was shown.
  EXPECT_TRUE(t.window->GetForm().Close(toolkit::CloseReason::kUser));
  uint32_t height = 0;
  ui::RegistryBackend backend(*t.registry);
  // Asserted, because the comparison below would otherwise use the 0 that height started with.
  ASSERT_TRUE(backend.QueryDword(ui::kSettingsKey, "Height", &height));
  EXPECT_EQ(static_cast<int>(height), t.window->GetForm().Height());
  t.window.reset();
  EXPECT_EQ(Fsck(m.Image('C')).status, 0);
  EXPECT_EQ(CheckFiles(m.Image('C'), m.c_files), "");
}

TEST(MainWindowRun, ResizeDuringARunRescalesAndAnalysesAgain) {
  TestMachine m;
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  ui::MainWindow& w = *t.window;
  const int columns_before = w.Map().Columns();
  int runs_started = 0;
  // Arrives while the check is running, so the window has to note it, end the current pass and
  // analyse again before CheckDrive returns.
  t.OnPump(5, [&] { w.GetForm().UserResized(900, 600); });
  w.GetForm().Activate.Connect([&] { ++runs_started; });
  w.CheckDrive();
  EXPECT_FALSE(w.program.RepeatRun);
  // A form 900 wide gives a map 736 wide, so the new size was applied within the same call.
  EXPECT_EQ(w.picMap->Width(), 900 - 8 - 156);
  EXPECT_GT(w.Map().Columns(), columns_before);
  // The map was drawn again at the new size: its cells reach past the old right-hand side.
  const auto empty = map::CellColours(map::CellState::Empty, false);
  // At the starting width of 640 the same sum gives a map of 476, while three quarters of the new
  // one lies near 552. A free cell found from there on can therefore only come from drawing at the
  // new size.
  bool far_cell = false;
  for (int y = 0; y < w.picMap->ScaleHeight() && !far_cell; ++y)
    for (int x = w.picMap->ScaleWidth() * 3 / 4; x < w.picMap->ScaleWidth(); ++x)
      if (*w.picMap->Point(x, y) == empty.first) far_cell = true;
  EXPECT_TRUE(far_cell);
  EXPECT_FALSE(w.program.InteractiveRun);
  EXPECT_TRUE(t.boxes.Shown().empty());
}

// Small windows keep the chart and its text clear of the log, and "(shared)" stays beside
// the drive name whatever the size.
TEST(MainWindowRun, LayoutKeepsTheDrivePanelClearAtEverySize) {
  TestMachine m("4.10.2222", false);
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  ui::MainWindow& w = *t.window;
  // Taken once at the starting size; every later size is compared with this same value.
  const int shared_left = w.Label[4]->Left();
  EXPECT_LT(shared_left, w.Label[0]->Left() + 100);
  // The element type is deduced from the first pair, which is why only that one is spelled out.
  // The sizes are one below the default, the default itself and one above it.
  for (auto [width, height] : {std::pair{300, 200}, {640, 480}, {1000, 700}}) {
    w.GetForm().UserResized(width, height);
    // The log may start exactly where the text above it ends, but not higher.
    EXPECT_GE(w.TxtLog->Top(), w.Label[2]->Top() + w.Label[2]->Height()) << width;
    EXPECT_GE(w.TxtLog->Top(), w.Text[1]->Top() + w.Text[1]->Height()) << width;
    EXPECT_EQ(w.Label[4]->Left(), shared_left) << width;
    // The bars have fixed widths and do not scale with the form.
    EXPECT_EQ(w.FragBar[0]->Width(), 9);
    EXPECT_EQ(w.FragBar[1]->Width(), 5);
  }
}

TEST(MainWindowRun, AResizeDuringTheResizeAnalysisIsLaidOutToo) {
  TestMachine m("4.10.2222", false);
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  ui::MainWindow& w = *t.window;
  // Nested on purpose: this resize arrives from the pump of the analysis that the outer resize
  // starts.
  t.OnPump(3, [&] { w.GetForm().UserResized(820, 560); });
  w.GetForm().UserResized(700, 500);  // idle: analysed at once, and resized again meanwhile
  // The inner size wins: 820 - 8 - 156 = 656, where the outer 700 would have left 536.
  EXPECT_EQ(w.picMap->Width(), 820 - 8 - 156);
  EXPECT_EQ(w.TxtLog->Top() + w.TxtLog->Height(), 560 - 4);
  // The map's columns belong to the final width too, (656 - 4) divided by the cell pitch, so the
  // cells were laid out again along with the control.
  EXPECT_EQ(w.Map().Columns(), (w.picMap->Width() - 4) / w.Map().CellPitch);
  EXPECT_FALSE(w.program.RunInProgress);
  EXPECT_TRUE(t.boxes.Shown().empty());
}

TEST(MainWindowRun, CheckAllStopsAfterAnAbortedDriveAndNeverTakesA) {
  TestMachine m;
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  std::vector<std::string> drives_run;
  // Called at each pump, so a letter is added only when it differs from the last one. A drive that
  // pumps hundreds of times gives one entry, while a return to an earlier drive would still show
  // as a new one.
  t.window->RunHost().on_pump = [&] {
    const std::string d = t.window->GetVolume().current_letter;
    if (drives_run.empty() || drives_run.back() != d) drives_run.push_back(d);
  };
  t.window->CheckAll();
  EXPECT_EQ(drives_run, (std::vector<std::string>{"C:", "E:"}));

  drives_run.clear();
  t.OnPump(3, [&] { t.window->StopButton(); });
  t.window->CheckAll();
  // The stopped drive is still the current one, so the batch did not go on to E:.
  EXPECT_EQ(t.window->GetVolume().current_letter, "C:");
  EXPECT_TRUE(t.window->program.BatchStopped);
}

TEST(MainWindowRun, DriveListsSkipMissingLettersAndBeepOnce) {
  TestMachine m;
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  std::vector<std::string> titles;
  // Lower case, a blank and two kinds of separator in one list. X is not on the machine and is
  // passed over without ending the list.
  t.window->RunDriveList("e, x;c");
  EXPECT_EQ(t.desktop.Beeps(), 1);
  std::string text;
  ASSERT_TRUE(t.window->FileSystem().ReadWholeFile("C:\\SORBEK\\Sorbek.LOG", &text));
  const size_t e = text.find("\r\nDefrag E:  "), c = text.find("\r\nDefrag C:  ");
  ASSERT_NE(e, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  // The drives run in the order of the list, not of the alphabet.
  EXPECT_LT(e, c);
  EXPECT_FALSE(t.window->program.QuietRun);
  // An empty list runs nothing and still gives its one beep, which takes the counter from 1 to 2.
  t.window->RunDriveList("");
  EXPECT_EQ(t.desktop.Beeps(), 2);
  t.window.reset();
  EXPECT_EQ(Fsck(m.Image('E')).status, 0);
  EXPECT_EQ(CheckFiles(m.Image('E'), m.e_files), "");
  EXPECT_EQ(ui::ParseDriveList("c,d"), (std::vector<char>{'C', 'D'}));
  // Separators with nothing between them give no entries, not blank ones.
  EXPECT_EQ(ui::ParseDriveList(",,"), std::vector<char>{});
}

TEST(MainWindowRun, PreviousAndNextWrapOverTheVisibleDrives) {
  TestMachine m;
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  t.Click("Image1", ui::toolbar::kNext);
  EXPECT_EQ(t.window->GetVolume().current_letter, "E:");
  // The caption beside the arrow acts like the arrow itself.
  t.Click("Image1", ui::toolbar::kNextCaption);
  EXPECT_EQ(t.window->GetVolume().current_letter, "C:");  // wrapped over Z:, never A:
  t.Click("Image1", ui::toolbar::kPrevious);
  EXPECT_EQ(t.window->GetVolume().current_letter, "E:");
  // The toolbar's disabled pictures do nothing.
  t.Click("Image1", ui::toolbar::kNextDisabled);
  EXPECT_EQ(t.window->GetVolume().current_letter, "E:");
}

TEST(MainWindowRun, AFailedRunShowsOneMessageAndTheWindowStays) {
  TestMachine m;
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  // A FAT link past the last cluster: structural damage.
  const std::string c = m.Image('C');
  // The damage is done after the window has analysed the drive, so the check has to read the FAT
  // again to notice it. Bytes 14 and 15 of the boot sector hold the count of reserved sectors, low
  // byte first, which is also the sector where the first FAT begins.
  std::vector<uint8_t> boot = ReadBytes(c, 0, 512);
  const uint32_t fat = boot[14] | boot[15] << 8;
  // A FAT16 entry takes two bytes, so the link of cluster 40 lies 80 bytes into the table. F0 7F
  // is 7FF0h, cluster 32752.
  WriteBytes(c, fat * 512 + 2 * 40, {0xF0, 0x7F});
  // Bytes 22 and 23 give the sectors per FAT, which leads to the second copy. It gets the same
  // link, so the copies agree and the bad link is the error found, not a difference between them.
  WriteBytes(c, (fat + (boot[22] | boot[23] << 8)) * 512 + 2 * 40, {0xF0, 0x7F});
  t.window->CheckDrive();
  ASSERT_EQ(t.boxes.Shown().size(), 1u);
  EXPECT_EQ(t.boxes.Shown()[0].text.rfind("Structural errors have been detected", 0), 0u);
  EXPECT_EQ(t.boxes.Shown()[0].style & toolkit::mb::kIconMask, toolkit::mb::kIconStop);
  EXPECT_EQ(t.ended, 0);
  // The report clears the error state; otherwise the next run would begin as a failed one.
  EXPECT_FALSE(t.window->err.failed);
  EXPECT_TRUE(t.window->GetForm().Visible());
}

// A boot sector without its jump instruction is taken when its parameter block is sound;
// the window says what was odd in the drive's log list, on every run of that drive.
TEST(MainWindowRun, ABootSectorOddityIsShownInTheLogList) {
  TestMachine m;
  // Written before the window starts, because the analysis at the start is the first run expected
  // to mention it.
  WriteBytes(m.Image('C'), 0, {0x00});
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  ui::MainWindow& w = *t.window;
  auto warnings = [&w] {
    int n = 0;
    for (int i = 0; i < w.TxtLog->ListCount(); ++i)
      if (w.TxtLog->List(i).rfind("Warning: the boot sector begins with 00h", 0) == 0) ++n;
    return n;
  };
  EXPECT_EQ(warnings(), 1);
  w.CheckDrive();
  EXPECT_TRUE(t.boxes.Shown().empty()) << t.BoxTexts()[0];
  // Still one after a second run: the list is filled afresh for a run and not added to.
  EXPECT_EQ(warnings(), 1);
  std::string text;
  ASSERT_TRUE(w.FileSystem().ReadWholeFile("C:\\SORBEK\\Sorbek.LOG", &text));
  EXPECT_NE(text.find("Warning: the boot sector begins with 00h"), std::string::npos);
  // A sound drive has nothing to say.
  w.SelectDriveAndShow(engine::DriveIndexOf('E'));
  // Guards the next line, since an empty list would also contain no warnings.
  EXPECT_GT(w.TxtLog->ListCount(), 0);
  EXPECT_EQ(warnings(), 0);
}

TEST(MainWindowRun, ARegistryErrorEndsTheProgramWithItsMessage) {
  TestMachine m("4.10.2222", false);
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  // Any value other than -1 will do here; it makes the change by Terminate visible at the end.
  t.window->GetSettings().values.Interval = 7;
  // The error state is set by hand and reported directly, so no registry has to fail for this
  // test.
  t.window->err.registry_error = true;
  t.window->err.failed = 1;
  t.window->ReportResult();
  EXPECT_EQ(t.ended, 1);
  EXPECT_TRUE(t.window->Terminated());
  ASSERT_EQ(t.boxes.Shown().size(), 1u);
  EXPECT_EQ(t.boxes.Shown()[0].text, "Error accessing registry");
  // Terminate turned the schedule off so that nothing is arranged for the next start.
  EXPECT_EQ(t.window->GetSettings().values.Interval, -1);
}

TEST(MainWindowKeys, EscStopsF1ShowsTheContentsAndFullScreenRefusesHelp) {
  TestMachine m("4.10.2222", false);
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  // Esc is raised from inside the run; pressed when idle, there would be nothing to stop.
  t.OnPump(3, [&] { t.window->GetForm().KeyDown.Raise(toolkit::kKeyEscape, 0); });
  t.window->CheckDrive();
  EXPECT_TRUE(t.LogHas("Stopped"));

  t.window->GetForm().KeyDown.Raise(toolkit::kKeyF1, 0);
  // Help() gives the general interface; the cast reaches the built-in window, which can tell the
  // topic it shows.
  auto* help = dynamic_cast<ui::HelpWindow*>(&t.window->Help());
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->Shown(), 0);
  EXPECT_TRUE(help->GetForm().Visible());
  t.window->program.FullScreenMode = true;
  t.Click("Help_", 0);
  ASSERT_EQ(t.boxes.Shown().size(), 1u);
  EXPECT_EQ(t.boxes.Shown()[0].text, "Help is not available at this time");
  // The handler gets the key by reference and swallows it by setting it to 0, so the value has to
  // start as something else.
  int ch = 5;
  t.window->GetForm().KeyPress.Raise(ch);
  EXPECT_EQ(ch, 0);
}

TEST(MainWindowTools, DiskPerformanceShowsTheThreeLines) {
  TestMachine m("4.10.2222", false);
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  t.Click("Spy_", 6);
  ui::MainWindow& w = *t.window;
  // Asserted because the three lines are read by index below.
  ASSERT_EQ(w.TxtLog->ListCount(), 3);
  EXPECT_EQ(w.TxtLog->List(0), "Disk transfer rate:");
  // 16 MB with a 1 MB buffer: 15 whole reads stay below the highest cluster.
  EXPECT_EQ(w.TxtLog->List(1), "   15 Megabytes read");
  EXPECT_NE(w.TxtLog->List(2).find(" Megabytes per second"), std::string::npos);
  EXPECT_FALSE(w.Busy);
  EXPECT_TRUE(w.GetForm().Find("File_Menu")->Enabled());
  EXPECT_TRUE(t.boxes.Shown().empty());
}

TEST(TransferRate, ReadsWholeBuffersUpToTheHighestCluster) {
  TempDir dir;
  // 16 MB: reads of 2048 sectors; a 1.44 MB floppy: one read; 720 KB: less than one read.
  const std::string big = dir.File("big.img"), floppy = dir.File("floppy.img"),
                    small = dir.File("small.img");
  MakeFat(big, 16, 16384, 4);
  MakeFat(floppy, 12, 1440);
  MakeFat(small, 12, 720);
  for (const std::string& image : {big, floppy, small}) {
    std::string error;
    auto machine = platform::Machine::ForImage(image, 0, &error);
    ASSERT_TRUE(machine) << error;
    engine::ErrorState err;
    engine::PlainDiskHost host;
    // A buffer of 1 << 20 bytes holds 2048 sectors of 512 bytes, the read size expected below.
    engine::DiskAccess disk(err, host, 1 << 20);
    engine::Volume volume(disk, *machine);
    volume.DescribeDrive(1, true);
    volume.SetCurrentDrive(1);
    std::vector<std::string> lines;
    int calls = 0;
    platform::ManualClock clock;
    // The clock is moved by the callback alone, so the measured time depends on the number of
    // reads and not on the speed of the host.
    ui::TransferRateResult r = ui::MeasureTransferRate(volume, clock, lines, [&] {
      ++calls;
      clock.Advance(100);
    });
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.sectors_per_read, 2048u);
    const engine::VolumeGeometry& g = volume.geometry;
    // The highest start from which a whole buffer ends no later than the start of the highest
    // cluster. Clusters are numbered from 2, hence the subtraction. Signed 64-bit arithmetic is
    // needed because a drive smaller than the buffer gives a negative result.
    const int64_t last = int64_t(g.first_data_sector) +
                         (int64_t(g.highest_cluster) - 2) * g.sectors_per_cluster - 2048;
    EXPECT_EQ(r.last_start_sector, last);
    // Reads start at 0, 2048, 4096 and so on up to last. The 16 MB image has 32768 sectors, so
    // last is below 30720 and 14 + 1 = 15 reads fit. The negative case needs its own branch: for
    // 720 KB, a value near -609 divided by 2048 truncates to 0 and would count one read.
    const uint32_t expected = last < 0 ? 0 : static_cast<uint32_t>(last / 2048 + 1);
    EXPECT_EQ(r.reads, expected);
    EXPECT_EQ(calls, static_cast<int>(expected));
    // There are three lines even when nothing could be read; the ones without a figure stay empty.
    ASSERT_EQ(lines.size(), 3u);
    if (expected == 0)
      EXPECT_EQ(lines[1], "");
    else
      EXPECT_EQ(lines[1], "   " + std::to_string(expected) + " Megabytes read");
    // An average since the start: n MB in (n - 1) x 100 ms, the clock moving between
    // reads; a single read within one tick shows no rate.
    if (expected <= 1)
      EXPECT_EQ(lines[2], "");
    else
      EXPECT_EQ(lines[2], ui::RateLine(expected, (expected - 1) * 100));
    EXPECT_FALSE(disk.State().device_open);
  }
  EXPECT_EQ(ui::MegabytesReadLine(150), "   150 Megabytes read");
  // The time is in milliseconds: 1 MB in 3 ms is 1000 / 3 = 333.33 MB per second.
  EXPECT_EQ(ui::RateLine(1, 3), "   333.33 Megabytes per second");
}

TEST(MainWindowTools, EraseFreeSpaceOverwritesOnlyFreeClusters) {
  TestMachine m;
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  // Queued before the menu click, which does not return until the page is closed.
  t.forms.OnModal("Settings", [](toolkit::Form& f) {
    auto* combo = f.FindAs<toolkit::ComboBox>("Combo", 0);
    ASSERT_EQ(combo->ListCount(), 2);  // C: and E:, never A:
    EXPECT_EQ(combo->List(combo->ListIndex()).substr(0, 2), "C:");
    // E: is not the preselected drive, so the result shows that the choice was followed and not
    // the default.
    combo->UserChooseItem(1);
    f.Find("DrvCmd", 0)->Click.Raise();
  });
  t.Click("Tools_", 1);
  EXPECT_TRUE(t.forms.Faults().empty());
  EXPECT_EQ(t.window->GetVolume().current_letter, "E:");
  EXPECT_TRUE(t.boxes.Shown().empty()) << t.BoxTexts()[0];
  EXPECT_FALSE(t.window->Busy);
  // The drive is shown again, with the result under its summary.
  EXPECT_GT(t.window->Map().CellCount(), 0);
  EXPECT_NE(t.window->Map().StoredState(2), 0);
  toolkit::ListBox& shown = *t.window->TxtLog;
  ASSERT_GT(shown.ListCount(), 1);
  EXPECT_EQ(shown.List(shown.ListCount() - 1).rfind("Erased the free space of E: (", 0), 0u)
      << shown.List(shown.ListCount() - 1);
  EXPECT_TRUE(t.LogHas("Volume size = "));
  t.window.reset();
  EXPECT_EQ(Fsck(m.Image('E')).status, 0);
  EXPECT_EQ(CheckFiles(m.Image('E'), m.e_files), "");
  // The last cluster of the FAT12 drive is free: it now holds the pattern.
  const std::vector<uint8_t> b = ReadBytes(m.Image('E'), 0, 512);
  // The layout is worked out from the boot sector itself, independently of the engine: bytes 19
  // and 20 hold the total sectors, 14 and 15 the reserved ones.
  const uint32_t total = b[19] | b[20] << 8, reserved = b[14] | b[15] << 8;
  // The data area follows the reserved sectors, the FATs (their number in byte 16) and the root
  // directory, whose 32-byte entries go 16 to a sector.
  const uint32_t first_data = reserved + b[16] * (b[22] | b[23] << 8) + (b[17] | b[18] << 8) / 16;
  // The division drops a partial cluster at the end. With 2880 sectors, data from sector 33 and
  // one sector per cluster, there are 2847 clusters and the last one is sector 33 + 2846 = 2879.
  const uint32_t last_cluster_sector = first_data + ((total - first_data) / b[13] - 1) * b[13];
  const std::vector<uint8_t> last =
      ReadBytes(m.Image('E'), last_cluster_sector * 512ull, 512ull * b[13]);
  EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](uint8_t b) { return b == 0x55; }));
}

TEST(MainWindowTools, EraseCancelledDoesNothing) {
  TestMachine m("4.10.2222", false);
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  // Read after the start, so that anything the start itself wrote is already included.
  const std::string before = ReadFile(m.Image('C'));
  t.forms.OnModal("Settings", [](toolkit::Form& f) { f.Find("DrvCmd", 1)->Click.Raise(); });
  t.Click("Tools_", 1);
  // -1 means that no drive was chosen.
  EXPECT_EQ(t.window->EraseDrive, -1);
  EXPECT_EQ(ReadFile(m.Image('C')), before);
}

}  // namespace
}  // namespace sorbek::testkit

namespace sorbek::testkit {
namespace {

TEST(MainWindowCleaner, MenusOpenTheCleanerOnTheirLists) {
  TestMachine m("4.10.2222", false);
  WindowTest w;
  // Has to be set before Start, which decides then whether the cleaner's entries are shown.
  w.with_cleaner = true;
  ASSERT_TRUE(w.Start(m.dir.Path()));
  // An index of -1 names a menu entry that is not part of an indexed group. The order here is the
  // order expected in cleaner_calls, so a new entry needs its name at the same place in both
  // lists.
  const std::pair<const char*, int> items[] = {
      {"Internet_", 0}, {"Internet_", 3}, {"Internet_", 4}, {"DeleteTemps_", -1},
      {"Find_", 0},     {"Find_", 1},     {"Dups_", 0},     {"Dups_", 7},
      {"Spy_", 0},      {"Spy_", 1},      {"Spy_", 2},      {"Spy_", 3},
      {"Spy_", 4},      {"Spy_", 7},      {"Tools_", 3},    {"Internet_", 1}};
  for (const auto& [name, index] : items) w.Menu(name, index).Click.Raise();
  EXPECT_EQ(w.cleaner_calls,
            (std::vector<std::string>{"Cookies", "TempInternet", "URLcache", "Temps", "BigFiles",
                                      "OldFiles", "Duplicates &Documents...",
                                      "Duplicates &Video...", "Opened", "TaskList", "Windows",
                                      "Users", "Locked", "Resources", "Log", "Downloaded"}));
  // A missing folder hides its entry; the executable group is shown but never offered.
  EXPECT_FALSE(w.Menu("Internet_", 2).Visible());
  EXPECT_FALSE(w.Menu("Dups_", 1).Enabled());
  // A doubled ampersand in a caption is drawn as a single one; a lone one marks the access key.
  EXPECT_EQ(w.Menu("Spy_", 7).Caption(), "&Memory && CPU use");
}

TEST(MainWindowCleaner, WithoutACleanerItsEntriesAreHidden) {
  TestMachine m("4.10.2222", false);
  WindowTest w;
  ASSERT_TRUE(w.Start(m.dir.Path()));
  EXPECT_FALSE(w.Menu("CleanupMenu_", -1).Visible());
  EXPECT_FALSE(w.Menu("Spy_", 0).Visible());
  // The transfer rate entry belongs to the main window itself and stays without a cleaner.
  EXPECT_TRUE(w.Menu("Spy_", 6).Visible());
}

}  // namespace
}  // namespace sorbek::testkit
