// File menu "Make contiguous...": the files are chosen through the machine's file dialog and
// made contiguous by a run of the drive sequence that the window shows as it shows a defrag;
// a file that could not be is named with the reason; a cancelled choice writes nothing.
#include <gtest/gtest.h>

#include "tests/mainwindow/window_fixture.h"

namespace sorbek::testkit {
namespace {

using toolkit::Answer;
using toolkit::Form;
using toolkit::ListBox;

// mshowfat prints one "<a-b>" group per run of adjacent clusters.
int Extents(const std::string& image, const std::string& path) {
  const CommandResult r = Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " + Quote(image) + " " + path);
  int n = 0;
  for (char c : r.output) n += c == '<';
  return n;
}

uint32_t FirstCluster(const std::string& image, const std::string& path) {
  const CommandResult r = Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " + Quote(image) + " " + path);
  const size_t at = r.output.find('<');
  return at == std::string::npos ? 0 : std::stoul(r.output.substr(at + 1));
}

// Answers the file dialog's next showings, one name of the root's files for each (an empty
// name: Cancel).
void ChooseInTurn(WindowTest& t, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    t.forms.OnModal("FileDialog", [name](Form& d) {
      auto* entries = d.FindAs<ListBox>("Entries");
      for (int i = 0; i < entries->ListCount(); ++i)
        if (entries->List(i) == name) entries->UserClickItem(i);
      d.Find("DialogCmd", name.empty() ? 1 : 0)->Click.Raise();
    });
  }
}

TEST(MakeContiguous, ChosenFilesEndInOnePieceWhileTheWindowShowsTheRun) {
  TestMachine m;
  const std::string img = m.Image('C');
  ASSERT_GT(Extents(img, "::/BIG0.BIN"), 1);
  ASSERT_GT(Extents(img, "::/BIG1.BIN"), 1);
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  ui::MainWindow& w = *t.window;
  ChooseInTurn(t, {"BIG0.BIN", "BIG1.BIN"});
  t.boxes.Expect(Answer::kYes);  // another file
  t.boxes.Expect(Answer::kNo);   // no more
  bool panel = false, menus_off = false;
  t.window->RunHost().on_pump = [&] {
    panel = panel || (w.Text[0]->Visible() && w.Progress->Caption() == "Defragmenting");
    menus_off = menus_off || !w.GetForm().Find("File_Menu")->Enabled();
  };
  t.Click("File_", 10);
  EXPECT_TRUE(panel);
  EXPECT_TRUE(menus_off);
  ASSERT_EQ(t.boxes.Shown().size(), 2u) << t.BoxTexts().back();
  EXPECT_EQ(t.boxes.Shown()[0].text, "C:\\BIG0.BIN\r\rChoose another file to make contiguous?");
  EXPECT_EQ(w.ContigFolder, "C:");
  EXPECT_TRUE(t.LogHas("C:\\BIG0.BIN: made contiguous (")) << ::testing::PrintToString(t.Log());
  EXPECT_TRUE(t.LogHas("C:\\BIG1.BIN: made contiguous ("));
  EXPECT_TRUE(w.GetForm().Find("File_Menu")->Enabled());
  EXPECT_TRUE(t.forms.Faults().empty());
  // The map's cells follow: the files' new places are drawn as files.
  const uint32_t first = FirstCluster(img, "::/BIG1.BIN");
  const int state = w.Map().StoredState(w.Map().CellOfCluster(first));
  EXPECT_TRUE(state == map::CellState::Files || state == map::CellState::Partial) << state;
  t.window.reset();

  EXPECT_EQ(Extents(img, "::/BIG0.BIN"), 1);
  EXPECT_EQ(Extents(img, "::/BIG1.BIN"), 1);
  const CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CheckFiles(img, m.c_files), "");
}

TEST(MakeContiguous, AFileThatCannotBeIsNamedWithTheReason) {
  TestMachine m;
  ASSERT_GT(Extents(m.Image('C'), "::/BIG1.BIN"), 1);
  WindowTest t;
  ASSERT_TRUE(t.Start(m.dir.Path()));
  t.window->GetSettings().StoreExcludedList({"C:\\BIG1.BIN"});
  t.window->GetSettings().LoadExcludedList(true);
  ChooseInTurn(t, {"BIG1.BIN"});
  t.boxes.Expect(Answer::kNo);
  t.boxes.Expect(Answer::kOk);
  t.Click("File_", 10);
  ASSERT_EQ(t.boxes.Shown().size(), 2u) << ::testing::PrintToString(t.Log());
  EXPECT_EQ(t.boxes.Shown()[1].text,
            "Not every file was made contiguous:\r\rC:\\BIG1.BIN: it is excluded from "
            "defragmenting");
  EXPECT_TRUE(t.LogHas("C:\\BIG1.BIN: not made contiguous: it is excluded"));
}

TEST(MakeContiguous, CancelledChoiceWritesNothing) {
  TestMachine m;
  const std::string before = ReadFile(m.Image('C'));
  {
    WindowTest t;
    ASSERT_TRUE(t.Start(m.dir.Path()));
    ChooseInTurn(t, {""});
    t.Click("File_", 10);
    EXPECT_TRUE(t.boxes.Shown().empty());
    EXPECT_TRUE(t.forms.Faults().empty());
    EXPECT_FALSE(t.window->program.RunInProgress);
  }
  EXPECT_EQ(ReadFile(m.Image('C')), before);
}

}  // namespace
}  // namespace sorbek::testkit
