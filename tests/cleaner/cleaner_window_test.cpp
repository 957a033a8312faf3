// The cleaner window on a machine made by `sorbek-cli machine init`, its window system
// played by the test.
#include "cleaner/cleaner_window.h"

#include <gtest/gtest.h>

#include <memory>

#include "cleaner/row_format.h"
#include "platform/fatfs/fat_time.h"
#include "platform/registry/registry.h"
#include "platform/shell/recycle_bin.h"
#include "platform/shell/url_cache_file.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::cleaner {
namespace {

using toolkit::Answer;
using toolkit::MessageBoxRequest;

// Constant readings make the captions of the resource view predictable, and the two flags show
// whether sampling was begun and ended.
class FixedStats : public HostStats {
 public:
  void Start() override { started = true; }
  int32_t CpuPercent() override { return 37; }
  // With 4 KB pages, 2560 * 4096 is 10,485,760 bytes, which the window shows as 10.0 MB.
  int32_t CachePages() override { return 2560; }  // 10 MB
  void Stop() override { stopped = true; }
  bool started = false, stopped = false;
};

// Owns a fresh machine and everything the cleaner window is given to work with. The order of
// members matters: folder is derived from dir, and w comes last so that it is destroyed before the
// services it points to.
struct Window {
  testkit::TempDir dir;
  std::string folder = dir.File("m");
  std::unique_ptr<platform::Machine> machine;
  std::unique_ptr<platform::Registry> registry;
  std::unique_ptr<platform::FileSystem> fs;
  toolkit::ScriptedMessageBoxes boxes;
  toolkit::HeadlessDesktop desktop;
  toolkit::ScriptedEventPump pump;
  platform::ManualClock clock;
  engine::ErrorState err;
  FixedStats stats;
  int32_t big_megs = 1;
  std::vector<std::vector<std::string>> printed;
  bool printer_works = true;
  std::string save_path;
  std::vector<int> help;
  std::unique_ptr<CleanerWindow> w;

  // A constructor cannot use the ASSERT macros, so a failed setup step is recorded with EXPECT.
  Window() {
    testkit::CommandResult r = testkit::Shell(testkit::Quote(testkit::CliPath()) +
                                              " machine init " + testkit::Quote(folder));
    EXPECT_EQ(r.status, 0) << r.output;
    std::string error;
    machine = platform::Machine::Load(folder, &error);
    EXPECT_TRUE(machine) << error;
    registry = std::make_unique<platform::Registry>(folder + "/registry.reg");
    fs = std::make_unique<platform::FileSystem>(*machine);
    CleanerServices s;
    s.boxes = &boxes;
    s.desktop = &desktop;
    s.pump = &pump;
    s.clock = &clock;
    s.machine = machine.get();
    s.fs = fs.get();
    s.registry = registry.get();
    s.err = &err;
    s.host_stats = &stats;
    s.now = [] { return platform::fatfs::HostNow(); };
    // These callbacks capture this, so a Window has to stay at the address where it was built.
    s.get_big_megs = [this] { return big_megs; };
    s.set_big_megs = [this](int32_t v) { big_megs = v; };
    s.show_help = [this](int context) { help.push_back(context); };
    s.ask_save_path = [this](const std::string&) { return save_path; };
    // The lines are recorded even when the printer is set to fail, so a test sees the attempt as
    // well as the error message.
    s.print_lines = [this](const std::vector<std::string>& lines) {
      printed.push_back(lines);
      return printer_works;
    };
    w = std::make_unique<CleanerWindow>(s);
  }
  toolkit::ListBox& L(int i) { return w->List(i); }
  // Gives the first row that contains the text, or -1. Row numbers shift when rows are deleted, so
  // look a row up again after a command that removes some.
  int Row(int list, const std::string& part) {
    for (int i = 0; i < L(list).ListCount(); ++i)
      if (L(list).List(i).find(part) != std::string::npos) return i;
    return -1;
  }
  std::string Caption() { return w->GetForm().Caption(); }
  const MessageBoxRequest& LastBox() { return boxes.Shown().back(); }
  // Reads the index of drive C from the disk at each call, so it shows what was really written
  // there. New records are appended, so the tests look for the latest deletion at the back.
  std::vector<platform::Info2Record> Recycled() {
    platform::RecycleBin bin(*fs, 4, [] { return platform::FileTime(0); });
    platform::Info2File index;
    std::string error;
    EXPECT_TRUE(bin.Read('C', &index, &error)) << error;
    return index.records;
  }
};

TEST(CleanerWindow, TemporaryFilesOldGoYoungStay) {
  Window t;
  t.w->Open("Temps");
  toolkit::ListBox& l = t.L(1);
  ASSERT_TRUE(l.Visible());
  EXPECT_EQ(t.Caption(), "Temporary files folder (" + std::to_string(l.ListCount()) + ")");
  EXPECT_EQ(t.Row(1, "~DFA91C.TMP"), -1);  // held open by WordPad
  // One file is old enough to delete and the other is too young, so a single command has to give a
  // mixed result.
  const int old = t.Row(1, "SETUP.LOG"), young = t.Row(1, "~WRS0012.TMP");
  ASSERT_GE(old, 0);
  ASSERT_GE(young, 0);
  EXPECT_EQ(LastLeaf(l.List(old)), "C:\\WINDOWS\\TEMP\\SETUP.LOG");
  EXPECT_EQ(l.List(old).substr(0, 12), "03/14/99  1K");
  l.SetSelected(old, true);
  l.SetSelected(young, true);
  // Taken before the command, because the list shrinks while it runs.
  const int before = l.ListCount();
  // No answer was queued, and the deletion goes ahead: the scripted boxes agree to this question
  // by themselves. A test has to queue kNo to refuse.
  t.w->KeyDown(toolkit::kKeyDelete, 0);
  ASSERT_GE(t.boxes.Shown().size(), 2u);
  // Two boxes end the sequence, the question and then the report, so the question is the last but
  // one.
  const MessageBoxRequest& question = t.boxes.Shown()[t.boxes.Shown().size() - 2];
  EXPECT_EQ(question.text, "Are you sure you want to move 2 files to the Recycle bin?");
  EXPECT_EQ(question.title, "Confirm file delete");
  EXPECT_EQ(question.style, 36);
  EXPECT_EQ(t.LastBox().text, "1 file(s) were not deleted.");
  EXPECT_EQ(l.ListCount(), before - 1);
  EXPECT_EQ(t.Row(1, "SETUP.LOG"), -1);
  // The file that stayed keeps its selection, and its row is looked up anew because the one
  // deleted may have stood above it.
  EXPECT_TRUE(l.Selected(t.Row(1, "~WRS0012.TMP")));
  EXPECT_EQ(t.Caption(), "Temporary files folder (" + std::to_string(before - 1) + ")");
  EXPECT_EQ(t.Recycled().back().original_path, "C:\\WINDOWS\\TEMP\\SETUP.LOG");
  EXPECT_FALSE(t.err.abort);

  // A "No" changes nothing; Delete without a selection names the window.
  l.SetAllSelected(false);
  t.w->FileCommand(2);
  EXPECT_EQ(t.LastBox().text, "No file selected.");
  EXPECT_EQ(t.LastBox().title, t.Caption());
  l.SetSelected(0, true);
  // The queued No is used up by the question of the next command.
  t.boxes.Expect(Answer::kNo);
  t.w->FileCommand(2);
  EXPECT_EQ(l.ListCount(), before - 1);
}

TEST(CleanerWindow, SimilarFilesWarnWhenEveryCopyIsChosen) {
  Window t;
  t.w->Open("Duplicates", "&Documents...");
  EXPECT_EQ(t.Caption(), "Similar files - Documents");
  toolkit::ListBox& l = t.L(0);
  ASSERT_TRUE(l.Visible());
  ASSERT_EQ(l.ListCount(), 4);
  EXPECT_TRUE(t.w->GetForm().Find("Label2", 0)->Visible());
  EXPECT_EQ(t.w->GetForm().Find("Label2", 3)->Caption(), " Folder");
  const int a = t.Row(0, "C:\\My Documents\\Old"), b = t.Row(0, "REPORT.DOC");
  ASSERT_GE(a, 0);
  // Both letters: the warning comes first, and No keeps everything.
  for (int i = 0; i < l.ListCount(); ++i) l.SetSelected(i, l.List(i).rfind("LETTER.TXT", 0) == 0);
  // Choosing both copies would leave none, so the extra warning is the box that receives this No.
  t.boxes.Expect(Answer::kNo);
  const size_t shown = t.boxes.Shown().size();
  t.w->FileCommand(2);
  // Exactly one more box: after the No, the usual recycle bin question is not asked at all.
  ASSERT_EQ(t.boxes.Shown().size(), shown + 1);
  EXPECT_EQ(t.LastBox().text, "Are you sure you want to do this?");
  EXPECT_EQ(t.LastBox().style, 52);
  EXPECT_EQ(l.ListCount(), 4);
  // One of two: no warning, the file goes.
  l.SetAllSelected(false);
  l.SetSelected(b, true);
  // The row ends with the folder, and its item data is the index in list 2 of the text that
  // completes the path. This has to be put together before the command, which removes the row.
  const std::string gone = LastLeaf(l.List(b)) + "\\" + t.L(2).List(l.ItemData(b));
  t.w->FileCommand(2);
  // Index shown + 1 is the first box after the warning above. It is the ordinary question, so
  // choosing one of two copies brought no warning.
  EXPECT_EQ(t.boxes.Shown()[shown + 1].text,
            "Are you sure you want to move 1 files to the Recycle bin?");
  EXPECT_EQ(l.ListCount(), 3);
  EXPECT_EQ(t.Recycled().back().original_path, gone);
}

TEST(CleanerWindow, FindSelectInvertSaveAndPrint) {
  Window t;
  t.w->Open("OldFiles");
  toolkit::ListBox& l = t.L(1);
  ASSERT_GT(l.ListCount(), 3);
  toolkit::TextBox* text = t.w->GetForm().FindAs<toolkit::TextBox>("Text1", 0);
  t.w->KeyDown('F', toolkit::kCtrlMask);
  EXPECT_TRUE(t.w->GetForm().Find("FindPanel")->Visible());
  // The button stays disabled until there is text to look for.
  EXPECT_FALSE(t.w->GetForm().Find("FindCmd", 0)->Enabled());
  text->UserSetText("no such text");
  t.w->FindButton(0);
  EXPECT_EQ(t.LastBox().text, "Search text not found");
  // Typed in small letters on purpose: the row holds REPORT.DOC, so the search must ignore case.
  text->UserSetText("report.doc");
  t.w->FindButton(0);
  const int first = l.ListIndex();
  EXPECT_NE(l.List(first).find("REPORT.DOC"), std::string::npos);
  EXPECT_EQ(t.w->GetForm().Find("FindCmd", 0)->Caption(), "Find next");
  // The number of matches is not fixed here, so F3 is repeated until the message for the end of
  // the list appears.
  while (t.boxes.Shown().empty() || t.LastBox().text != "The list has been searched")
    t.w->KeyDown(114, 0);  // F3
  t.w->FindButton(0);
  EXPECT_EQ(l.ListIndex(), first);  // starts again at the top

  t.w->KeyDown('A', toolkit::kCtrlMask);
  EXPECT_EQ(l.SelCount(), l.ListCount());
  l.SetSelected(0, false);
  // Inverts the selection. All rows but row 0 were selected, so row 0 is now the single one.
  t.w->EditCommand(4);
  EXPECT_EQ(l.SelCount(), 1);

  t.save_path = t.dir.File("list.txt");
  // The file starts with the caption as a heading, and its lines end in CR LF.
  t.w->FileCommand(6);
  const std::string saved = testkit::ReadFile(t.save_path);
  EXPECT_EQ(saved.substr(0, saved.find("\r\n")), "--- " + t.Caption() + " ---");
  EXPECT_NE(saved.find(l.List(0) + "\r\n"), std::string::npos);
  t.w->FileCommand(5);
  ASSERT_EQ(t.printed.size(), 1u);
  // One heading line plus all rows: printing takes the whole list although a single row is
  // selected.
  EXPECT_EQ(t.printed[0].size(), size_t(l.ListCount()) + 1);
  t.printer_works = false;
  t.w->FileCommand(5);
  EXPECT_EQ(t.LastBox().text, "Printer error");

  t.w->KeyDown(toolkit::kKeyF1, 0);
  EXPECT_EQ(t.help, std::vector<int>{1410});
  t.w->KeyDown(toolkit::kKeyEscape, 0);
  EXPECT_FALSE(t.w->GetForm().Visible());
}

// Where the text after each tab of a row begins, in pixels from the list's left edge, as a
// list box with the list's tab stops lays the row out; -1 for a tab past the last stop.
std::vector<int> TabPositions(const toolkit::ListBox& l, const std::string& row) {
  // Tab stops are in dialog units, a quarter of the average character width, and that average is
  // taken over the 52 letters. With an average of 6 pixels, a stop at 40 lies at 40 * 6 / 4 = 60
  // pixels. Multiplying before dividing keeps the fraction: 6 / 4 alone would round to 1 and give
  // 40.
  toolkit::TextRenderer& r = toolkit::BuiltinTextRenderer();
  const int average =
      r.TextWidth("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", l.GetFont()) / 52;
  std::vector<int> out;
  int x = 0;
  for (size_t at = 0;;) {
    const size_t tab = row.find('\t', at);
    // For the text after the last tab, tab is npos and the length is huge; substr cuts it off at
    // the end of the row.
    x += r.TextWidth(row.substr(at, tab - at), l.GetFont());
    if (tab == std::string::npos) return out;
    int next = -1;
    // Takes the first stop strictly to the right of the text so far, so the stops have to be in
    // rising order. Text that ends exactly on a stop moves on to the next one.
    for (int units : l.TabStops())
      if (units * average / 4 > x) {
        next = units * average / 4;
        break;
      }
    out.push_back(next);
    // Nothing after a tab without a stop can be placed, so the result ends with this -1.
    if (next < 0) return out;
    x = next;
    at = tab + 1;
  }
}

TEST(CleanerWindow, ColumnsLineUpUnderTheirHeaders) {
  Window t;
  t.w->Open("OldFiles");
  toolkit::ListBox& l = t.L(1);
  ASSERT_FALSE(l.TabStops().empty());
  toolkit::Form& f = t.w->GetForm();
  const int average = toolkit::BuiltinTextRenderer().TextWidth(
                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", l.GetFont()) /
                      52;
  // A stop is a header's left edge in whole dialog units: at most one unit to its left.
  const int unit = average / 4 + 1;
  // Labels are positioned on the form but tabs are counted from the list's edge, so the list's own
  // left edge is subtracted.
  const int path_column = f.Find("Label2", 3)->Left() - l.Left();
  // A narrow size such as 1KB ends before the stop in front of the path and needs a second tab.
  // The counts make sure that rows of both kinds were really checked.
  int one_tab = 0, two_tabs = 0;
  for (int i = 0; i < l.ListCount(); ++i) {
    const std::string row = l.List(i);
    const std::vector<int> tabs = TabPositions(l, row);
    ASSERT_FALSE(tabs.empty()) << row;
    EXPECT_NEAR(tabs.back(), path_column, unit) << row;
    (tabs.size() == 1 ? one_tab : two_tabs)++;
  }
  EXPECT_GT(one_tab, 0);   // "200KB", "8.0MB"
  EXPECT_GT(two_tabs, 0);  // "1KB"

  // Similar files: the name column, then date and size under their headers, the folder last.
  Window d;
  d.w->Open("Duplicates", "&Documents...");
  toolkit::ListBox& s = d.L(0);
  toolkit::Form& g = d.w->GetForm();
  for (int i = 0; i < s.ListCount(); ++i) {
    const std::vector<int> tabs = TabPositions(s, s.List(i));
    // The first tab leads to the date and the last to the folder. Fewer than two would let one tab
    // stand for both columns.
    ASSERT_GE(tabs.size(), 2u) << s.List(i);
    EXPECT_NEAR(tabs.front(), g.Find("Label2", 1)->Left() - s.Left(), unit) << s.List(i);
    EXPECT_NEAR(tabs.back(), g.Find("Label2", 3)->Left() - s.Left(), unit) << s.List(i);
  }
}

TEST(CleanerWindow, AFileThatVanishedBeforeDeleteLeavesTheListAndTheOthersStillGo) {
  Window t;
  t.w->Open("OldFiles");
  toolkit::ListBox& l = t.L(1);
  const int kept = t.Row(1, "C:\\BOOTLOG.TXT"), vanished = t.Row(1, "C:\\SCANDISK.LOG");
  ASSERT_GE(kept, 0);
  ASSERT_GE(vanished, 0);
  l.SetSelected(kept, true);
  l.SetSelected(vanished, true);
  // The bin already holds records, so the test compares against this count instead of expecting a
  // fixed number.
  const size_t records = t.Recycled().size();
  const int rows = l.ListCount();
  ASSERT_TRUE(t.fs->DeleteFile("C:\\SCANDISK.LOG"));  // another program deleted it
  t.w->FileCommand(2);
  // Both rows leave the list, but just one record is added to the bin, since the vanished file had
  // nothing left to move.
  EXPECT_EQ(l.ListCount(), rows - 2);
  const std::vector<platform::Info2Record> bin = t.Recycled();
  ASSERT_EQ(bin.size(), records + 1);
  EXPECT_EQ(bin.back().original_path, "C:\\BOOTLOG.TXT");
  // A file that is already gone is not a failed deletion, so no box may report one.
  for (const MessageBoxRequest& b : t.boxes.Shown())
    EXPECT_EQ(b.text.find("were not deleted"), std::string::npos) << b.text;
  for (const auto& d : t.machine->Drives())
    if (d.letter == 'C') EXPECT_EQ(testkit::Fsck(d.host_path).status, 0);
}

TEST(CleanerWindow, LargeFilesAskForTheirSize) {
  Window t;
  t.w->Open("BigFiles");
  EXPECT_TRUE(t.w->GetForm().Find("Frame1", 3)->Visible());
  toolkit::TextBox* size = t.w->GetForm().FindAs<toolkit::TextBox>("Text1", 1);
  EXPECT_EQ(size->Text(), "1");
  // Text that is not a number gives a beep and leaves the prompt usable, so the next try can
  // succeed.
  size->UserSetText("six");
  t.w->SizePrompt(0);
  EXPECT_EQ(t.desktop.Beeps(), 1);
  size->UserSetText("6");
  t.w->SizePrompt(0);
  // The accepted size goes back through set_big_megs, so the caller's setting changes along with
  // the list.
  EXPECT_EQ(t.big_megs, 6);
  EXPECT_EQ(t.Caption(), "Files larger than 6MB (2)");
  t.L(1).SetSelected(t.Row(1, "HOLIDAY.AVI"), true);
  t.w->FileCommand(2);
  EXPECT_EQ(t.Caption(), "Files larger than 6MB (1)");
  // Open on a document starts its program in the machine's running state.
  t.L(1).SetAllSelected(false);
  // With HOLIDAY.AVI gone, the swap file is the one row left, and its extension has no program.
  t.L(1).SetSelected(0, true);
  t.w->FileCommand(0);
  EXPECT_EQ(t.LastBox().text, "No program is associated with the file 'C:\\WIN386.SWP'.");
}

TEST(CleanerWindow, WindowsSessionsAndUrls) {
  Window t;
  t.w->Open("Windows");
  EXPECT_EQ(t.Row(0, "Program Manager"), -1);
  EXPECT_EQ(t.Row(0, "Active windows"), -1);
  t.w->FileCommand(2);
  EXPECT_EQ(t.LastBox().text, "No file selected.");
  EXPECT_FALSE(t.w->ClosingApps);
  t.L(0).SetSelected(t.Row(0, "README.TXT - Notepad"), true);
  t.w->FileCommand(2);
  // The window does not close the chosen programs itself. It leaves them in WindowsToClose, sets
  // the flag and hides.
  EXPECT_TRUE(t.w->ClosingApps);
  ASSERT_EQ(t.w->WindowsToClose.size(), 1u);
  EXPECT_EQ(t.w->WindowsToClose[0].handle, 0x00000A50u);
  EXPECT_FALSE(t.w->GetForm().Visible());

  Window u;
  u.w->Open("Users");
  EXPECT_EQ(u.Caption(), "Network connections (1)");
  EXPECT_EQ(u.L(1).List(0), "LAPTOP:  ANNA");
  u.L(1).SetSelected(0, true);
  const size_t shown = u.boxes.Shown().size();
  u.w->FileCommand(2);
  EXPECT_EQ(u.boxes.Shown().size(), shown);  // no question
  EXPECT_EQ(u.Caption(), "Network connections (0)");

  Window c;
  c.w->Open("URLcache");
  EXPECT_EQ(c.Caption(), "URL cache (6)");
  EXPECT_TRUE(c.L(0).Visible());
  c.L(0).SetSelected(c.Row(0, "Visited: user@http://news.example/today.html"), true);
  c.w->FileCommand(2);
  EXPECT_EQ(c.boxes.Shown().back().text, "Are you sure you want to delete 1 URLs?");
  EXPECT_EQ(c.Caption(), "URL cache (5)");
  // This command has no use for a URL, so its menu entry is hidden in this list.
  EXPECT_FALSE(c.w->GetForm().Find("File_", 3)->Visible());
}

TEST(CleanerWindow, AListStopsAtItsLimitWithItsMessage) {
  Window t;
  // A history index of 32,737 entries: one more than a list shows.
  std::vector<platform::UrlCacheEntry> entries(kListLimit + 1);
  // The numbers run from 100000 to 132736, all with six digits, so the later search for /100000
  // can match just one entry.
  for (size_t i = 0; i < entries.size(); ++i)
    entries[i].url = "Visited: user@http://h.example/" + std::to_string(100000 + i);
  const std::string index = platform::BuildUrlCache({}, entries, 72000);
  platform::UrlCacheFile parsed;
  std::string error;
  ASSERT_TRUE(platform::ParseUrlCache(index, &parsed, &error)) << error;
  ASSERT_EQ(parsed.entries.size(), kListLimit + 1);
  // Its hash tables are chained as the browser chains them.
  testkit::WriteFile(t.dir.File("index.dat"), index);
  testkit::CommandResult info =
      testkit::Shell("msiecfinfo " + testkit::Quote(t.dir.File("index.dat")));
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("Number of items\t\t\t: 32737\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Number of recovered items\t: 0"), std::string::npos) << info.output;
  ASSERT_TRUE(t.fs->WriteWholeFile("C:\\WINDOWS\\History\\History.IE5\\index.dat", index));

  t.w->Open("URLcache");
  EXPECT_EQ(t.L(0).ListCount(), 32736);
  EXPECT_EQ(t.Caption(), "URL cache (32736) (partial)");
  // Counted because the message must come once for the whole list, not again for further entries
  // over the limit.
  int limit_messages = 0;
  for (const MessageBoxRequest& b : t.boxes.Shown())
    if (b.text ==
        "The number of list items exceeds the\rdisplayable limit of 32766 files. A\r"
        "partial list will be displayed.") {
      ++limit_messages;
      EXPECT_EQ(b.style, toolkit::mb::kIconExclamation);
    }
  EXPECT_EQ(limit_messages, 1);
  // The partial list still works: a chosen entry leaves the index.
  const int row = t.Row(0, "http://h.example/100000");
  ASSERT_GE(row, 0);
  t.L(0).SetSelected(row, true);
  const std::string first = t.L(0).List(row);
  t.w->FileCommand(2);
  EXPECT_EQ(t.L(0).ListCount(), 32735);
  // After one deletion the caption drops "(partial)", although the list is not filled again from
  // the index.
  EXPECT_EQ(t.Caption(), "URL cache (32735)");
  std::string bytes;
  ASSERT_TRUE(t.fs->ReadWholeFile("C:\\WINDOWS\\History\\History.IE5\\index.dat", &bytes));
  ASSERT_TRUE(platform::ParseUrlCache(bytes, &parsed, &error)) << error;
  // The index held 32,737 entries and lost one. The entry that was never shown is therefore still
  // there, which proves that the partial list was not written back as the whole index.
  EXPECT_EQ(parsed.entries.size(), kListLimit);
  for (const auto& e : parsed.entries) ASSERT_NE(e.url, first);
}

TEST(CleanerWindow, MemoryAndProcessorRefreshEverySecondUntilStopped) {
  Window t;
  // Must be queued before Open, which for this view keeps refreshing and returns only once the
  // view is stopped.
  t.pump.PostAfter(6, [&t] { t.w->KeyDown(toolkit::kKeyEscape, 0); });
  t.w->Open("Resources");
  toolkit::Form& f = t.w->GetForm();
  EXPECT_EQ(f.Find("Label1", 7)->Caption(), "37% usage");
  EXPECT_EQ(f.Find("Label1", 1)->Caption(), "Total physical memory:  64.0 MB");
  EXPECT_EQ(f.Find("Label1", 12)->Caption(), "Current file cache size:  10.0 MB");
  EXPECT_EQ(f.Find("Label1", 3)->Caption(), "Maximum swapfile size:  8.0 MB");
  // The stop arrives during the fourth one-second wait and takes effect after it.
  EXPECT_EQ(t.clock.TickCount(), 1000u + 4000u);
  EXPECT_TRUE(t.stats.started);
  EXPECT_TRUE(t.stats.stopped);
  EXPECT_EQ(t.w->CleanerCategory(), "");
  EXPECT_FALSE(f.Visible());
  EXPECT_FALSE(f.Find("File_Menu")->Visible());

  // 24 MB free of 96 MB is 25%, which leaves 75% in use.
  const MemoryView m = DescribeMemory({96u << 20, 24u << 20, 0, 0}, 96, 0);
  EXPECT_EQ(m.free_text, "25% free");
  EXPECT_EQ(m.used_percent, 75);
}

}  // namespace
}  // namespace sorbek::cleaner
