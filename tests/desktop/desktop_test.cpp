/*
 * Drives the whole desktop program through its Qt windows and checks what a user would see: drawn
 * pixels, menu and toolbar actions, the log, a stop during a run, and lines printed to a PDF file.
 * The fixture starts the program on a machine in a temporary folder. Tests then reach a control in
 * two ways, as a toolkit object from the main window and as the Qt widget that the form window
 * finds for it. Checks in the middle of a defragmentation run inside the on_pump hook, because
 * DefragDrive returns only when the run is over.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QTest>
#include <cstdlib>

#include "app/gui/desktop_program.h"
#include "app/gui/form_window.h"
#include "app/gui/qt_print.h"
#include "platform/running_state.h"
#include "tests/testkit/fat_tools.h"
#include "tests/testkit/qt_environment.h"
#include "ui/map/palette.h"

namespace sorbek::gui {
namespace {

using testkit::TempDir;

// The desktop program on a default machine made in a folder of the test's own.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must come before Open, so that the machine is made under the test's folder. The 1
    // replaces a value already in the environment.
    setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
    std::string error;
    ASSERT_TRUE(program_.Open("", &error)) << error;
    // Set before Start, so that a request to end the process is only counted and the test goes on.
    program_.end_process = [this](int) { ++ended_; };
    ASSERT_TRUE(program_.Start(""));
    // A fatal failure in SetUp keeps the test body from running, so the tests use window_ without
    // a null check.
    window_ = program_.Qt().forms.WindowOf(program_.Window().GetForm());
    ASSERT_NE(window_, nullptr);
    QCoreApplication::processEvents();
  }
  // The client area as drawn, in the model's coordinates.
  QImage Client() {
    return window_->Client()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // pixel() gives 0xAARRGGBB and the mask drops the alpha byte: opaque yellow 0xFFFFFF00 becomes
  // 0xFFFF00, which compares equal to a toolkit colour.
  static toolkit::Colour At(const QImage& image, int x, int y) {
    return static_cast<toolkit::Colour>(image.pixel(x, y) & 0xFFFFFF);
  }

  // Declared before program_, so it is destroyed after it and the folder outlives the program that
  // uses it.
  TempDir data_;
  DesktopProgram program_;
  FormWindow* window_ = nullptr;
  int ended_ = 0;
};

TEST_F(DesktopTest, ScreenshotShowsTheMapOfTheWindowsDrive) {
  ui::MainWindow& w = program_.Window();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(w.GetVolume().current_letter, "C:");
  const QImage shot = Client();
  ASSERT_FALSE(shot.isNull());
  // SORBEK_SCREENSHOT=FILE keeps the picture (docs/main-window.png is one).
  const char* out = std::getenv("SORBEK_SCREENSHOT");
  if (out) shot.save(out);

  map::DriveMap& m = w.Map();
  ASSERT_GT(m.CellCount(), 0);
  const int x0 = w.picMap->Left(), y0 = w.picMap->Top();
  // Cell 0 stands for the start of the drive, full of the boot files and folders.
  const auto files = map::CellColours(map::CellState::Files, false);
  // Cell positions are relative to picMap, so its corner is added. The extra 1 moves the sample
  // off the cell's edge.
  const toolkit::Colour first = At(shot, x0 + m.CellX(0) + 1, y0 + m.CellY(0) + 1);
  EXPECT_TRUE(first == files.first || first == files.second) << std::hex << first;
  // The last cell of the drive is free space, drawn as free.
  const int last = std::min<int>(m.CellCount(), static_cast<int>(m.CellStates.size())) - 2;
  // The index is the smaller of the two sizes less 2, which keeps it inside both: 1000 cells and
  // 1001 states give 998.
  ASSERT_GT(last, 0);
  // The stored state is checked before the pixel, so a failure shows whether the model or the
  // drawing is wrong.
  EXPECT_EQ(m.StoredState(last), map::CellState::Empty);
  const auto empty = map::CellColours(map::CellState::Empty, false);
  const toolkit::Colour end = At(shot, x0 + m.CellX(last) + 1, y0 + m.CellY(last) + 1);
  EXPECT_TRUE(end == empty.first || end == empty.second) << std::hex << end;
  // Somewhere the fragmented sample files show in red.
  const auto frag = map::CellColours(map::CellState::Frag, false);
  int frag_pixels = 0;
  // Looks at every pixel of the map, since the place of the fragmented files is not fixed here;
  // one match is enough.
  for (int y = y0; y < y0 + w.picMap->Height(); ++y)
    for (int x = x0; x < x0 + w.picMap->Width(); ++x)
      if (At(shot, x, y) == frag.first) ++frag_pixels;
  EXPECT_GT(frag_pixels, 0);
  // The legend sits under the map with its first tile in the files' colours.
  const toolkit::Colour tile = At(shot, w.legend->Left() + 4, w.legend->Top() + 4);
  EXPECT_TRUE(tile == files.first || tile == files.second) << std::hex << tile;
}

TEST_F(DesktopTest, MenuCheckRunsAndTheLogShowsInTheWindow) {
  ui::MainWindow& w = program_.Window();
  toolkit::MenuItem* check = w.GetForm().FindAs<toolkit::MenuItem>("File_", 0);
  ASSERT_NE(check, nullptr);
  QAction* action = window_->ActionOf(*check);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), "&Check disk");
  action->trigger();
  QCoreApplication::processEvents();
  // The cast also checks that the log is drawn by a QListWidget; another widget class gives null.
  auto* log = dynamic_cast<QListWidget*>(window_->WidgetOf(*w.TxtLog));
  ASSERT_NE(log, nullptr);
  EXPECT_GT(log->count(), 0);
  // One row for each line of the model's log: a line missing from the widget or shown twice fails
  // here.
  EXPECT_EQ(log->count(), static_cast<int>(w.log.TxtLog.size()));
  EXPECT_TRUE(log->isVisible());
  EXPECT_EQ(ended_, 0);
  // The toolbar shows its drawn pictures with their tooltips.
  QWidget* defrag = window_->WidgetOf(*w.Image1[ui::toolbar::kDefrag]);
  ASSERT_NE(defrag, nullptr);
  EXPECT_EQ(defrag->toolTip(), "Defragment disk");
  EXPECT_TRUE(defrag->isVisible());
}

TEST_F(DesktopTest, AStopClickDuringADefragReachesTheRun) {
  ui::MainWindow& w = program_.Window();
  bool clicked = false;
  int yields = 0;
  w.RunHost().on_pump = [&] {
    // The counter goes up on every call, and only the twentieth goes past this line, when the run
    // is well under way.
    if (++yields != 20 || clicked) return;
    clicked = true;
    QWidget* stop = window_->WidgetOf(*w.Image1[ui::toolbar::kStop]);
    // A failed ASSERT leaves only this lambda, and the run goes on without a click.
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->isVisible());
    QTest::mouseClick(stop, Qt::LeftButton);
  };
  w.DefragDrive();
  // This proves only that the twentieth call came. The "Stopped" line in the log proves that the
  // click had its effect.
  EXPECT_TRUE(clicked);
  bool stopped = false;
  for (const std::string& line : w.log.TxtLog) stopped = stopped || line == "Stopped";
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(window_->isVisible());
}

}  // namespace
}  // namespace sorbek::gui

namespace sorbek::gui {
namespace {

TEST_F(DesktopTest, CleanerEntriesAndTheShellFoldersOpenOnTheMachine) {
  toolkit::Form& f = program_.Window().GetForm();
  for (int i : {0, 1, 2, 3, 4, 7}) EXPECT_TRUE(f.Find("Spy_", i)->Visible()) << i;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(f.Find("Internet_", i)->Visible()) << i;
  EXPECT_TRUE(f.Find("DeleteTemps_")->Visible());
  // Reads the state from the machine's folder anew on each call, so it counts what has been saved
  // there and not what the window holds in memory.
  auto explorers = [this] {
    platform::RunningState state;
    std::string error;
    EXPECT_TRUE(
        platform::RunningState::Load(program_.Window().GetMachine().Folder(), &state, &error))
        << error;
    int n = 0;
    for (const auto& p : state.processes) n += p.path == "C:\\WINDOWS\\EXPLORER.EXE";
    return n;
  };
  // Explorer may already be running, so the test compares two counts instead of expecting exactly
  // one.
  const int before = explorers();
  f.Find("Internet_", 2)->Click.Raise();  // History: Explorer starts on the machine
  EXPECT_EQ(explorers(), before + 1);
}

TEST(QtPrint, ListLinesGoIntoAPdfFile) {
  TempDir dir;
  const std::string pdf = dir.File("list.pdf");
  std::vector<std::string> lines = {"--- Cookies (2) ---", "03/14/99  1KB \t\tuser@a[1].txt"};
  for (int i = 0; i < 200; ++i) lines.push_back("row " + std::to_string(i));
  ASSERT_TRUE(PrintLinesToPdf(lines, pdf));
  EXPECT_EQ(testkit::ReadFile(pdf).substr(0, 5), "%PDF-");
  // The folders on this path don't exist, so the file can't be opened and the call must return
  // false.
  EXPECT_FALSE(PrintLinesToPdf(lines, dir.File("no/such/folder/list.pdf")));
}

}  // namespace
}  // namespace sorbek::gui

namespace sorbek::gui {
namespace {

// A swapfile stage's run: the checklist beside the status panel, the running step in yellow.
TEST_F(DesktopTest, SwapfileStageChecklistShowsDuringTheRun) {
  ui::MainWindow& w = program_.Window();
  w.ShowSwapChecklist(1);
  QImage shot;
  // Both start at the opposite of the expected value, so they fail the test if the hook never gets
  // to its thirtieth call.
  bool done_mark = false, next_mark = true;
  int yields = 0;
  w.RunHost().on_pump = [&] {
    // The checks must happen here, during the run. Pending events go first, so that the picture
    // shows the current step.
    if (++yields == 30) {
      QCoreApplication::processEvents();
      shot = Client();
      done_mark = window_->WidgetOf(*w.Image2[1])->isVisible();
      next_mark = window_->WidgetOf(*w.Image2[2])->isVisible();
    }
  };
  w.DefragDrive();
  ASSERT_FALSE(shot.isNull());
  // SORBEK_SCREENSHOT_SWAP=FILE keeps the picture (docs/swapfile-setup.png is one).
  if (const char* out = std::getenv("SORBEK_SCREENSHOT_SWAP")) shot.save(out);
  // Adds up the offsets through all containers: a label at (10, 5) in an outermost panel at (100,
  // 40) gives (110, 45).
  auto origin = [&](toolkit::Control* c) {
    int x = 0, y = 0;
    for (toolkit::Control* p = c; p; p = p->Container()) {
      x += p->Left();
      y += p->Top();
    }
    return std::pair{x, y};
  };
  const auto [rx, ry] = origin(w.Label[22]);
  EXPECT_EQ(At(shot, rx + w.Label[22]->Width() - 4, ry + 2), toolkit::Rgb(255, 255, 0));
  const auto [dx, dy] = origin(w.Label[23]);
  EXPECT_NE(At(shot, dx + w.Label[23]->Width() - 4, dy + 2), toolkit::Rgb(255, 255, 0));
  EXPECT_TRUE(done_mark);
  EXPECT_FALSE(next_mark);
}

}  // namespace
}  // namespace sorbek::gui
