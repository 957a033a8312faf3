/*
 * Opens the pages of the options dialog from a started main window, plays the user in a callback,
 * and checks where each choice ends up: in the settings in memory, in the registry and, for pages
 * that act at once, on the map or the drive. The callback is queued before the page opens, runs
 * while it is modal and has to leave it closed; a file dialog opened from a page is queued inside
 * that callback in the same way. The fixture replaces the window that WindowTest made, so that
 * requests for help land in a recorder. The last test covers the file dialog's wildcard matching
 * without any window.
 */
#include "tests/mainwindow/window_fixture.h"
#include "ui/main/file_dialog.h"
#include "ui/main/help_window.h"

namespace sorbek::testkit {
namespace {

using toolkit::CheckBox;
using toolkit::ComboBox;
using toolkit::Form;
using toolkit::ListBox;
using toolkit::OptionButton;
using toolkit::TextBox;

// Stands in for the help viewer and keeps the command and the topic number of each request in
// order; the file name is dropped.
struct HelpRecorder : ui::HelpViewer {
  std::vector<std::pair<int, int>> shown;
  void ShowHelpTopic(const std::string&, int command, int data) override {
    shown.emplace_back(command, data);
  }
};

// The main window on a machine with C: and E:, help recorded.
struct OptionsTest : ::testing::Test {
  // Declared before the window's fixture, so it is destroyed after it and the images outlast the
  // window that uses them.
  TestMachine m;
  WindowTest t;
  HelpRecorder help;

  void SetUp() override {
    ASSERT_TRUE(t.Open(m.dir.Path()));
    // The services are handed over at construction, so the help recorder can only be put in by
    // building a new window. The machine and the registry that Open made are kept and used again.
    t.window.reset();
    std::string error;
    ui::WindowServices s;
    s.boxes = &t.boxes;
    s.desktop = &t.desktop;
    s.pump = &t.pump;
    s.forms = &t.forms;
    s.clock = &t.clock;
    s.help = &help;
    // Counts the request instead of ending the test program.
    s.end_process = [this](int) { ++t.ended; };
    t.window = std::make_unique<ui::MainWindow>(*t.machine, t.registry.get(), s);
    ASSERT_TRUE(t.window->Start(""));
  }
  ui::Settings& S() { return t.window->GetSettings(); }
  uint32_t Stored(const std::string& name) {
    ui::RegistryBackend backend(*t.registry);
    // A value that no test expects, so a missing entry cannot pass for a stored 0 or 1.
    uint32_t v = 0xDEAD;
    EXPECT_TRUE(backend.QueryDword(ui::kSettingsKey, name, &v)) << name;
    return v;
  }
  std::string StoredText(const std::string& name) {
    ui::RegistryBackend backend(*t.registry);
    // Keeps an entry that is missing apart from one stored as an empty text; several tests expect
    // the empty one.
    std::string v = "<missing>";
    backend.QueryString(ui::kSettingsKey, name, &v);
    return v;
  }
  // Shows `page` with the user's part played by `user`; the page must end closed.
  void Page(const std::string& page, std::function<void(Form&)> user) {
    // ShowOptionsPage returns only after the page has closed, so the callback has to be waiting
    // already.
    t.forms.OnModal("Settings", std::move(user));
    t.window->ShowOptionsPage(page);
    EXPECT_TRUE(t.forms.Faults().empty()) << t.forms.Faults().front();
  }
  static void Press(Form& f, const std::string& name, int index) {
    toolkit::Control* c = f.Find(name, index);
    // A failed assertion leaves Press alone and not the callback that called it; the steps after
    // it still run.
    ASSERT_NE(c, nullptr) << name << index;
    c->Click.Raise();
  }
};

TEST_F(OptionsTest, CheckPageStoresItsBoxesOnOkOnly) {
  Page("Check", [](Form& f) {
    EXPECT_EQ(f.Caption(), "Check disk");
    EXPECT_TRUE(f.Find("Frame1", 18)->Visible());
    EXPECT_TRUE(f.FindAs<CheckBox>("DefragChk", 2)->Checked());
    EXPECT_TRUE(f.FindAs<CheckBox>("DefragChk", 3)->Checked());
    // The Check page's buttons are neither default nor cancel.
    EXPECT_FALSE(f.FindAs<toolkit::CommandButton>("DefragCmd", 6)->IsDefault());
    // Changed and then cancelled: neither the settings nor the registry may follow the box.
    f.FindAs<CheckBox>("DefragChk", 2)->UserToggle();
    Press(f, "DefragCmd", 7);
  });
  EXPECT_TRUE(S().values.Ignore);
  EXPECT_EQ(Stored("Ignore"), 1u);
  Page("Check", [](Form& f) {
    // The page was filled again from the settings, so this toggle clears a ticked box despite the
    // cancelled change before.
    f.FindAs<CheckBox>("DefragChk", 2)->UserToggle();
    f.FindAs<CheckBox>("DefragChk", 3)->UserToggle();
    Press(f, "DefragCmd", 6);
  });
  EXPECT_FALSE(S().values.Ignore);
  EXPECT_FALSE(S().values.IgSig);
  EXPECT_EQ(Stored("Ignore"), 0u);
  EXPECT_EQ(Stored("IgSig"), 0u);
}

TEST_F(OptionsTest, DefragPageLimits) {
  struct Case {
    const char* typed;
    bool closes;
    const char* box_after;
    int32_t stored;  // -1: nothing stored
    int beeps;       // typing and OK together
  };
  // Below 1, or not a number, the limit is refused: the box is set to 1 and the page stays open.
  // Above the range it is cut down without a beep, so 1500 closes the page and stores 999.
  const Case cases[] = {
      {"0", false, "1", -1, 1},      {"abc", false, "1", -1, 2}, {"-3", false, "1", -1, 1},
      {"1500", true, "999", 999, 0}, {"25", true, "25", 25, 0},  {"1", true, "1", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The desktop's counter runs on through all cases, so each case compares with its own starting
    // value.
    const int beeps = t.desktop.Beeps();
    bool still_open = false;
    std::string box_after;
    Page("Defrag", [&](Form& f) {
      auto* box = f.FindAs<TextBox>("Txt", 5);
      box->UserSetText(c.typed);
      Press(f, "DefragCmd", 0);
      still_open = f.Visible();
      box_after = box->Text();
      // A refused page is still modal and has to be cancelled, or it would not end closed as Page
      // demands.
      if (still_open) Press(f, "DefragCmd", 1);
    });
    EXPECT_EQ(still_open, !c.closes);
    EXPECT_EQ(box_after, c.box_after);
    EXPECT_EQ(t.desktop.Beeps() - beeps, c.beeps);
    if (c.stored >= 0) {
      EXPECT_EQ(Stored("DefragLim"), static_cast<uint32_t>(c.stored));
      EXPECT_EQ(S().values.DefragLim, c.stored);
    }
  }
}

TEST_F(OptionsTest, DefragPageBrowsesTheMachinesDrivesAndStoresExclusions) {
  Page("Defrag", [&](Form& f) {
    // Queued from inside the page's callback, before the button that opens the file dialog is
    // pressed.
    t.forms.OnModal("FileDialog", [](Form& d) {
      auto* entries = d.FindAs<ListBox>("Entries");
      int docs = -1;
      for (int i = 0; i < entries->ListCount(); ++i)
        if (entries->List(i) == "[DOCS]") docs = i;
      ASSERT_GE(docs, 0);
      // Folders are listed in brackets and entered by a double click. The same list box is then
      // filled with the folder's contents, so indexes found earlier no longer apply and the file
      // is searched for anew.
      entries->UserDoubleClickItem(docs);
      EXPECT_EQ(entries->List(0), "..");
      int file = -1;
      for (int i = 0; i < entries->ListCount(); ++i)
        if (entries->List(i) == "S1.TXT") file = i;
      ASSERT_GE(file, 0);
      entries->UserClickItem(file);
      d.Find("DialogCmd", 0)->Click.Raise();
    });
    // Returns when the nested dialog has closed, by which time the chosen path is in the text box.
    Press(f, "DefragCmd", 3);
    auto* path = f.FindAs<TextBox>("Txt", 6);
    EXPECT_EQ(path->Text(), "C:\\DOCS\\S1.TXT");
    EXPECT_TRUE(f.Find("DefragCmd", 4)->Enabled());
    Press(f, "DefragCmd", 4);
    EXPECT_FALSE(f.Find("DefragCmd", 4)->Enabled());
    // Already listed, or not on the drive: not added.
    path->UserSetText("C:\\DOCS\\S1.TXT");
    Press(f, "DefragCmd", 4);
    path->UserSetText("   C:\\NOWHERE.TXT");
    // Blanks in front of a typed path are dropped as it is entered.
    EXPECT_EQ(path->Text(), "C:\\NOWHERE.TXT");
    Press(f, "DefragCmd", 4);
    path->UserSetText("C:\\BIG1.BIN");
    Press(f, "DefragCmd", 4);
    auto* list = f.FindAs<ListBox>("List", 2);
    // Four attempts to add leave two lines, S1.TXT and BIG1.BIN: the repeated path and the one
    // that does not exist were turned down.
    ASSERT_EQ(list->ListCount(), 2);
    // Remove works on a clicked line only.
    list->UserClickItem(1);
    EXPECT_TRUE(f.Find("DefragCmd", 5)->Enabled());
    Press(f, "DefragCmd", 5);
    EXPECT_EQ(list->ListCount(), 1);
    // The stored limit 0 is refused first and replaced by 1.
    Press(f, "DefragCmd", 0);
    EXPECT_TRUE(f.Visible());
    // The refusal has put 1 in the box, so the same button now succeeds and stores the list.
    Press(f, "DefragCmd", 0);
  });
  // The folder of the chosen file is remembered as the starting point for the next browse.
  EXPECT_EQ(t.window->BrowseFolder, "C:\\DOCS");
  EXPECT_EQ(S().ExcludedList, std::vector<std::string>{"C:\\DOCS\\S1.TXT"});
  std::string name, data;
  ui::RegistryBackend backend(*t.registry);
  ASSERT_TRUE(backend.EnumStringValue(ui::kExcludedKey, 0, 4, 260, &name, &data));
  // The values are named by their position in the list, counted from 0.
  EXPECT_EQ(name, "0");
  EXPECT_EQ(data, "C:\\DOCS\\S1.TXT");
  // BIG1.BIN was removed before OK, so no second value may exist.
  EXPECT_FALSE(backend.EnumStringValue(ui::kExcludedKey, 1, 4, 260, &name, &data));
  // Cancelled, the dialog leaves the folder and the box as they were.
  Page("Defrag", [&](Form& f) {
    EXPECT_EQ(f.FindAs<ListBox>("List", 2)->ListCount(), 1);
    t.forms.OnModal("FileDialog", [](Form& d) { d.Find("DialogCmd", 1)->Click.Raise(); });
    Press(f, "DefragCmd", 3);
    EXPECT_EQ(f.FindAs<TextBox>("Txt", 6)->Text(), "");
    Press(f, "DefragCmd", 1);
  });
  EXPECT_EQ(t.window->BrowseFolder, "C:\\DOCS");
}

TEST_F(OptionsTest, AutoPageSchedulesTheChosenDrives) {
  ui::RegistryBackend backend(*t.registry);
  S().values.Interval = 14;
  // Only E can be shown as selected: X is not on the machine and A: is not offered.
  S().values.AutoDefrag = "E,X,A";
  Page("Auto", [](Form& f) {
    EXPECT_TRUE(f.FindAs<OptionButton>("Sched", 2)->Value());  // 14: "Never"
    auto* list = f.FindAs<ListBox>("List", 0);
    ASSERT_EQ(list->ListCount(), 2);  // C: and E:, never A:
    EXPECT_FALSE(list->Selected(0));
    EXPECT_TRUE(list->Selected(1));
    // The list takes several selections, so this click adds C: and E: stays chosen.
    list->UserClickItem(0);
    f.FindAs<OptionButton>("Sched", 0)->UserSelect();
    Press(f, "AutoCmd", 0);
  });
  EXPECT_EQ(S().values.Interval, 1);
  // Written in the order of the list box; the X and A of the old text are gone.
  EXPECT_EQ(S().values.AutoDefrag, "C,E");
  EXPECT_EQ(Stored("Interval"), 1u);
  EXPECT_EQ(StoredText("AutoDefrag"), "C,E");
  // The date is stored as an empty text, not left out, or StoredText would give its marker.
  EXPECT_EQ(StoredText("Date"), "");
  // No drive chosen: "Never" and an empty list, whatever was ticked.
  Page("Auto", [](Form& f) {
    auto* list = f.FindAs<ListBox>("List", 0);
    list->SetAllSelected(false);
    f.FindAs<OptionButton>("Sched", 1)->UserSelect();
    Press(f, "AutoCmd", 0);
  });
  // With no drive to run on, the schedule just ticked is overruled and -1 is stored.
  EXPECT_EQ(S().values.Interval, -1);
  EXPECT_EQ(Stored("Interval"), 0xFFFFFFFFu);
  EXPECT_EQ(StoredText("AutoDefrag"), "");
}

TEST_F(OptionsTest, BatchPageNeedsApplyAndRunsNowFromTheFileMenu) {
  // Close: nothing stored, nothing run.
  t.forms.OnModal("Settings", [](Form& f) {
    f.FindAs<ListBox>("List", 1)->UserClickItem(1);
    Press(f, "BatchCmd", 1);
  });
  // Opened from the File menu and not through Page, because the menu handler is what runs the list
  // once the page has closed.
  t.Click("File_", 6);
  EXPECT_EQ(StoredText("BatchDefrag"), "");
  EXPECT_FALSE(t.window->err.abort);
  EXPECT_EQ(t.desktop.Beeps(), 0);
  // A change disables OK until Apply stores it; OK then runs the list at once.
  t.forms.OnModal("Settings", [](Form& f) {
    EXPECT_TRUE(f.Find("BatchCmd", 0)->Enabled());
    EXPECT_FALSE(f.Find("BatchCmd", 3)->Enabled());
    f.FindAs<ListBox>("List", 1)->UserClickItem(1);
    f.FindAs<OptionButton>("BatchOpt", 0)->UserSelect();
    EXPECT_FALSE(f.Find("BatchCmd", 0)->Enabled());
    EXPECT_TRUE(f.Find("BatchCmd", 3)->Enabled());
    Press(f, "BatchCmd", 3);
    EXPECT_TRUE(f.Find("BatchCmd", 0)->Enabled());
    EXPECT_FALSE(f.Find("BatchCmd", 3)->Enabled());
    Press(f, "BatchCmd", 0);
  });
  t.Click("File_", 6);
  // Apply stored the choice while the page was still open; OK itself only starts the run.
  EXPECT_EQ(StoredText("BatchDefrag"), "E");
  EXPECT_EQ(Stored("BatchNow"), 1u);
  EXPECT_EQ(Stored("BatchOff"), 0u);
  // The batch left its own drive current, which shows that the run really took place.
  EXPECT_EQ(t.window->GetVolume().current_letter, "E:");
  EXPECT_EQ(t.desktop.Beeps(), 1);  // the list's one beep
  std::string log;
  ASSERT_TRUE(t.window->FileSystem().ReadWholeFile("C:\\SORBEK\\Sorbek.LOG", &log));
  EXPECT_NE(log.find("\r\nDefrag E:  "), std::string::npos);
  // C: was the current drive before, yet only the drives of the list are defragmented.
  EXPECT_EQ(log.find("Defrag C:"), std::string::npos);
  // "After clean restart" needs a restart this program cannot arrange: it says so.
  t.forms.OnModal("Settings", [](Form& f) {
    f.FindAs<OptionButton>("BatchOpt", 1)->UserSelect();
    Press(f, "BatchCmd", 3);
    Press(f, "BatchCmd", 0);
  });
  t.Click("File_", 6);
  EXPECT_EQ(Stored("BatchNow"), 0u);
  ASSERT_EQ(t.boxes.Shown().size(), 1u);
  EXPECT_EQ(
      t.boxes.Shown()[0].text.rfind("Defragmenting after a clean restart is not available", 0), 0u);
  // Still the beep of the earlier run, so this time no list was run.
  EXPECT_EQ(t.desktop.Beeps(), 1);
  t.window.reset();
  EXPECT_EQ(Fsck(m.Image('E')).status, 0);
  EXPECT_EQ(CheckFiles(m.Image('E'), m.e_files), "");
}

TEST_F(OptionsTest, ShareAndViewPagesStoreTheirChoices) {
  Page("Share", [](Form& f) {
    auto* combo = f.FindAs<ComboBox>("Combo", 4);
    EXPECT_EQ(combo->Text(), "Allow writes");
    combo->UserChooseItem(0);
    Press(f, "ShareCmd", 0);
  });
  EXPECT_TRUE(S().values.BlockWrites);
  EXPECT_EQ(Stored("BlockWrites"), 1u);
  Page("Share", [](Form& f) {
    f.FindAs<ComboBox>("Combo", 4)->UserChooseItem(1);
    // Cancelled after choosing to allow writes: the stored block has to stay.
    Press(f, "ShareCmd", 1);
  });
  EXPECT_TRUE(S().values.BlockWrites);

  // Taken before the page opens, because OK redraws the map with the new cell distance at once.
  const int pitch_before = t.window->Map().CellPitch;
  t.forms.OnModal("Settings", [](Form& f) {
    EXPECT_EQ(f.FindAs<ComboBox>("Combo", 3)->Text(), "Boxes");
    EXPECT_EQ(f.FindAs<ComboBox>("Combo", 2)->Text(), "Normal");
    f.FindAs<ComboBox>("Combo", 3)->UserChooseItem(1);
    Press(f, "DisplayCmd", 0);
  });
  t.Click("Preferences_", 4);
  EXPECT_EQ(S().values.MapType, 1);
  EXPECT_EQ(Stored("MapType"), 1u);
  EXPECT_EQ(Stored("WindowType"), 0u);
  // Continuous cells sit closer together; the drive was shown again at once.
  EXPECT_LT(t.window->Map().CellPitch, pitch_before);
  EXPECT_TRUE(t.window->program.MapShown);
  t.forms.OnModal("Settings", [](Form& f) {
    f.FindAs<ComboBox>("Combo", 2)->UserChooseItem(1);
    Press(f, "DisplayCmd", 0);
  });
  t.Click("Preferences_", 4);
  // The stored number is not the position in the combo box: item 1 is stored as 2 and shown as a
  // maximized window.
  EXPECT_EQ(Stored("WindowType"), 2u);
  EXPECT_EQ(t.window->GetForm().GetWindowState(), toolkit::WindowState::kMaximized);
}

TEST_F(OptionsTest, HelpButtonsShowTheirPagesTopics) {
  struct Case {
    const char* page;
    const char* button;
    int index;
    int context;
  };
  const Case cases[] = {
      {"Check", "DefragCmd", 8, 1140}, {"Defrag", "DefragCmd", 2, 491},
      {"Auto", "AutoCmd", 2, 680},     {"Share", "ShareCmd", 2, 1130},
      {"View", "DisplayCmd", 2, 720},  {"Batch", "BatchCmd", 2, 1120},
      {"Erase", "DrvCmd", 2, 1490},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // The recorder is shared by the cases; cleared here, it holds just the button's request and
    // then the one from F1.
    help.shown.clear();
    Page(c.page, [&](Form& f) {
      EXPECT_EQ(f.Caption(), ui::OptionsWindow::CaptionOf(c.page));
      Press(f, c.button, c.index);
      f.KeyDown.Raise(toolkit::kKeyF1, 0);
      // Ends the modal page without OK or Cancel, since the help button leaves it open.
      f.Hide();
    });
    ASSERT_EQ(help.shown.size(), 2u);
    EXPECT_EQ(help.shown[0], std::make_pair(ui::kHelpContext, c.context));
    // F1 shows the visible page's topic; the Check page (not among frames 0 to 12) the
    // contents.
    const auto f1 = std::string(c.page) == "Check" ? std::make_pair(ui::kHelpContents, 0)
                                                   : std::make_pair(ui::kHelpContext, c.context);
    EXPECT_EQ(help.shown[1], f1);
  }
  // Every context a page can ask for has a topic of its own.
  for (int context : {1140, 491, 680, 1130, 720, 1120, 1490, 1200, 0})
    EXPECT_NE(ui::FindHelpTopic(context), nullptr) << context;
}

TEST_F(OptionsTest, LostPageConvertsLostChainsIntoFiles) {
  // The image must not be altered under an open window, and the new window built below has to read
  // the changed FAT from the start.
  t.window.reset();
  // Two clusters that the FAT marks as one chain and no entry reaches.
  const std::string c = m.Image('C');
  const std::vector<uint8_t> b = ReadBytes(c, 0, 512);
  const uint32_t reserved = b[14] | b[15] << 8, spf = b[22] | b[23] << 8;
  for (uint32_t fat = 0; fat < 2; ++fat) {
    // The entry of cluster 3000 lies 6000 bytes into each FAT16 copy; both copies are changed
    // alike, so that they do not disagree with each other.
    const uint64_t at = (reserved + fat * spf) * 512ull + 2 * 3000;
    // B9 0B is 0BB9h, cluster 3001, and FFFFh in the next entry ends the chain: 3000, 3001, end.
    WriteBytes(c, at, {0xB9, 0x0B, 0xFF, 0xFF});
  }
  // Makes sure that the lost chain counts as damage beforehand; otherwise the status of 0 at the
  // end would prove nothing.
  ASSERT_NE(Fsck(c).status, 0);
  ui::WindowServices s;
  s.boxes = &t.boxes;
  s.desktop = &t.desktop;
  s.pump = &t.pump;
  s.forms = &t.forms;
  s.clock = &t.clock;
  s.help = &help;
  s.end_process = [this](int) { ++t.ended; };
  t.window = std::make_unique<ui::MainWindow>(*t.machine, t.registry.get(), s);
  ASSERT_TRUE(t.window->Start(""));
  // Ignore is on by default and is turned off here in memory alone; the registry keeps its value.
  S().values.Ignore = false;
  std::string text;
  t.forms.OnModal("Settings", [&](Form& f) {
    EXPECT_EQ(f.Caption(), "Check disk");
    // Copied out because the form's controls are not at hand once the page has closed.
    text = f.Find("LostText")->Caption();
    EXPECT_TRUE(f.FindAs<OptionButton>("LostChk", 0)->Value());
    f.FindAs<OptionButton>("LostChk", 1)->UserSelect();
    // The help button comes first, since it leaves the page open; button 0 then closes it and lets
    // the conversion go on.
    Press(f, "LostCmd", 1);
    Press(f, "LostCmd", 0);
  });
  t.window->CheckDrive();
  EXPECT_EQ(text.rfind("Check disk found 4KB of data in 1 lost file fragment(s).", 0), 0u) << text;
  EXPECT_EQ(help.shown.back(), std::make_pair(ui::kHelpContext, 1200));
  EXPECT_TRUE(t.boxes.Shown().empty());
  t.window.reset();
  CommandResult fsck = Fsck(c);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // One file for the one chain: two clusters of 2048 bytes make the 4 KB that the page announced.
  EXPECT_EQ(Mtype(c, "::/FILE0001.CHK").size(), 4096u);
  EXPECT_EQ(CheckFiles(c, m.c_files), "");
}

TEST(FileDialogPattern, MatchesWildcards) {
  // Letter case does not count.
  EXPECT_TRUE(ui::MatchesPattern("README.TXT", "*.txt"));
  // An empty pattern lets every name through.
  EXPECT_TRUE(ui::MatchesPattern("a.b", ""));
  // The question mark stands for exactly one character, here the 1; the next line differs only in
  // the digit after it.
  EXPECT_TRUE(ui::MatchesPattern("S12.TXT", "S?2.*"));
  EXPECT_FALSE(ui::MatchesPattern("S12.TXT", "S?3.*"));
  EXPECT_FALSE(ui::MatchesPattern("BIG.BIN", "*.TXT"));
}

}  // namespace
}  // namespace sorbek::testkit
