/*
 * Runs the window that shows one cleaner list at a time and carries out the commands on its rows.
 * Open picks the category, LoadWindow fits menus and controls to it, and the first activation
 * builds the list and publishes it into the list boxes. Commands then work from what the boxes
 * hold: targets are read back out of the row text, the item data and the hidden third list, so row
 * layout and parsing must change together. CleanerBusy and the shared abort flag decide whether a
 * close request ends the window or only stops the work under way.
 */
#include "cleaner/cleaner_window.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "cleaner/deleting.h"
#include "cleaner/row_format.h"
#include "cleaner/shell_open.h"
#include "platform/shell/url_cache.h"

namespace sorbek::cleaner {

using toolkit::Answer;
using toolkit::Control;
using toolkit::ListBox;
using toolkit::MenuItem;
namespace mb = toolkit::mb;

namespace {

constexpr int kTwips = 15;  // twips per pixel
// In pixels the smallest window is 400 x 320, and 314 x 192 for the memory and processor view.
constexpr int kMinWidth = 6000 / kTwips, kMinHeight = 4800 / kTwips;
constexpr int kMinResWidth = 4710 / kTwips, kMinResHeight = 2880 / kTwips;
constexpr int kHeaderTop = 4, kListTop = 22, kListLeft = 3, kGaugeHeight = 14;
constexpr int kPopupOpen = 7000, kPopupProperties = 7001, kPopupDelete = 7002;
// The item data of a file row whose name no file may have (see FileRow::plain).
constexpr int32_t kNotAName = -2;
constexpr size_t kRowLimit = kListLimit;
constexpr int kKeyF3 = 114;

const char* const kListLimitText =
    "The number of list items exceeds the\rdisplayable limit of 32766 files. A\rpartial list "
    "will be displayed.";

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The comparison is exact, so the key must have the table's spelling; Open stores the table's own
// key for this reason.
bool In(const std::string& key, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

}  // namespace

CleanerWindow::CleanerWindow(CleanerServices services) : s_(std::move(services)) {
  form_.SetHost(s_.forms);
  Build();
}

CleanerWindow::~CleanerWindow() {
  // The host was given a reference to the form, which dies with this object, so the host must drop
  // it first.
  if (s_.forms) s_.forms->ForgetForm(form_);
}

// --- building the form --------------------------------------------------------------------

void CleanerWindow::Build() {
  form_.SetKeyPreview(true);
  // List1(0) is sorted and List1(1) keeps the order of adding. List1(2) is never shown: it holds
  // the full names of similar files or the clients of network sessions that belong to the visible
  // rows.
  for (int i = 0; i < 3; ++i) {
    ListBox& l = form_.Add<ListBox>("List1", i);
    l.SetMultiSelect(i == 2 ? toolkit::MultiSelect::kNone : toolkit::MultiSelect::kExtended);
    l.SetSorted(i == 0);
    l.SetVisible(i == 1);
    List1[size_t(i)] = &l;
  }
  List1[2]->SetVisible(false);
  const char* headers[] = {" Name", " Date", " Size", " File", "Computer name:  user name"};
  const int lefts[] = {4, 170, 240, 310, 4};
  for (int i = 0; i < 5; ++i) {
    toolkit::Label& l = form_.Add<toolkit::Label>("Label2", i);
    l.SetCaption(headers[i]);
    l.Move(lefts[i], kHeaderTop, i == 4 ? 300 : i == 0 ? lefts[1] - lefts[0] : 64, 16);
    l.SetVisible(i >= 1 && i <= 3);
    Label2[size_t(i)] = &l;
  }
  toolkit::PictureBox& gauge = form_.Add<toolkit::PictureBox>("ProgressBar", 0);
  gauge.SetVisible(false);
  gauge.SetTextRenderer(s_.text);

  // The size prompt of the large-files list.
  toolkit::Frame& prompt = form_.Add<toolkit::Frame>("Frame1", 3);
  prompt.Move(40, 40, 260, 90);
  prompt.SetVisible(false);
  auto put = [&](Control& c, Control* container, int l, int t, int w, int h, const char* text) {
    c.SetContainer(container);
    c.Move(l, t, w, h);
    if (text) c.SetCaption(text);
  };
  put(form_.Add<toolkit::Label>("Label1", 11), &prompt, 10, 20, 140, 16, "Find files larger than");
  put(form_.Add<toolkit::TextBox>("Text1", 1), &prompt, 150, 18, 50, 20, nullptr);
  put(form_.Add<toolkit::Label>("lbl"), &prompt, 205, 20, 30, 16, "MB");
  put(form_.Add<toolkit::CommandButton>("LrgCmd", 0), &prompt, 60, 55, 70, 24, "Ok");
  put(form_.Add<toolkit::CommandButton>("LrgCmd", 1), &prompt, 140, 55, 70, 24, "Cancel");
  form_.FindAs<toolkit::CommandButton>("LrgCmd", 0)->SetDefault(true);
  form_.FindAs<toolkit::CommandButton>("LrgCmd", 1)->SetCancel(true);

  // The find panel.
  toolkit::PictureBox& panel = form_.Add<toolkit::PictureBox>("FindPanel");
  panel.Move(300, 40, 260, 60);
  panel.SetVisible(false);
  put(form_.Add<toolkit::Label>("Label1", 9), &panel, 6, 8, 60, 16, "Find what");
  put(form_.Add<toolkit::TextBox>("Text1", 0), &panel, 70, 6, 180, 20, nullptr);
  put(form_.Add<toolkit::CommandButton>("FindCmd", 0), &panel, 70, 32, 80, 22, "Find");
  put(form_.Add<toolkit::CommandButton>("FindCmd", 1), &panel, 160, 32, 80, 22, "Cancel");

  // The tip with a full name, and the gauges of the memory and processor view.
  toolkit::Frame& tip = form_.Add<toolkit::Frame>("Frame1", 2);
  tip.SetVisible(false);
  put(form_.Add<toolkit::Label>("Label1", 6), &tip, 2, 2, 100, 16, "");
  toolkit::Frame& memory = form_.Add<toolkit::Frame>("Frame1", 0);
  memory.SetCaption("Memory usage");
  memory.Move(8, 8, 290, 150);
  memory.SetVisible(false);
  toolkit::Frame& cpu = form_.Add<toolkit::Frame>("Frame1", 1);
  cpu.SetCaption("CPU usage");
  cpu.Move(8, 162, 290, 50);
  cpu.SetVisible(false);
  put(form_.Add<toolkit::PictureBox>("ProgressBar", 1), &memory, 10, 20, 270, 14, nullptr);
  put(form_.Add<toolkit::Label>("Label1", 0), &memory, 10, 38, 270, 16, "");
  // These lines stand at 56, 74, 92 and 110; Label1(12) at 128 carries on the same spacing as the
  // fifth line.
  for (int i = 1; i <= 4; ++i)
    put(form_.Add<toolkit::Label>("Label1", i), &memory, 10, 38 + 18 * i, 270, 16, "");
  put(form_.Add<toolkit::Label>("Label1", 12), &memory, 10, 128, 270, 16, "");
  put(form_.Add<toolkit::PictureBox>("ProgressBar", 2), &cpu, 10, 18, 200, 14, nullptr);
  put(form_.Add<toolkit::Label>("Label1", 7), &cpu, 215, 18, 70, 16, "");
  BuildMenus();

  // Events.
  form_.Activate.Connect([this] { FirstActivation(); });
  form_.Resize.Connect([this] { Layout(); });
  form_.KeyDown.Connect([this](int key, int shift) { KeyDown(key, shift); });
  // QueryClose returns true when the form may go, and the event wants the opposite.
  form_.QueryUnload.Connect([this](toolkit::CloseReason, bool& cancel) { cancel = !QueryClose(); });
  // Only the two lists that can be visible get handlers.
  for (int i = 0; i < 2; ++i) {
    ListBox* l = List1[size_t(i)];
    l->DblClick.Connect([this, i] { RowDoubleClick(i, List1[size_t(i)]->ListIndex()); });
    l->Click.Connect([this, i] { RowClick(i, List1[size_t(i)]->ListIndex()); });
    l->MouseDown.Connect([this, i](toolkit::MouseButton b, int, int, int y) {
      if (b != toolkit::MouseButton::kRight) return;
      // Rows are taken as 16 pixels high: a click at y = 40 with row 10 on top gives 2 + 10 = row
      // 12. The result can lie past the last row, which RowRightClick checks.
      RowRightClick(i, y / 16 + List1[size_t(i)]->TopIndex());
    });
  }
  for (int i = 0; i < 2; ++i) {
    form_.Find("FindCmd", i)->Click.Connect([this, i] { FindButton(i); });
    form_.Find("LrgCmd", i)->Click.Connect([this, i] { SizePrompt(i); });
  }
  // New search text starts a new search: LastFind goes back to -1, so the next one begins at the
  // first row. Text of blanks only cannot be searched for.
  form_.FindAs<toolkit::TextBox>("Text1", 0)->Change.Connect([this] {
    Control* find = form_.Find("FindCmd", 0);
    find->SetCaption("Find");
    const std::string t = form_.FindAs<toolkit::TextBox>("Text1", 0)->Text();
    find->SetEnabled(t.find_first_not_of(' ') != std::string::npos);
    LastFind = -1;
  });
  for (int i = 0; i < 5; ++i)
    Label2[size_t(i)]->Click.Connect([this] { form_.Find("Frame1", 2)->SetVisible(false); });
}

void CleanerWindow::BuildMenus() {
  auto add = [this](const std::string& name, int index, const std::string& caption,
                    MenuItem* parent) -> MenuItem& {
    MenuItem& m = form_.Add<MenuItem>(name, index);
    m.SetCaption(caption);
    if (parent) m.SetParentMenu(parent);
    return m;
  };
  MenuItem& file = add("File_Menu", -1, "&File", nullptr);
  const char* files[] = {"&Open",         "-", "&Delete", "P&roperties", "-", "Print &list",
                         "&Save list...", "-", "E&xit"};
  // The index is the command number that FileCommand switches on and LoadWindow hides by, so
  // separators count too: Delete is 2, Exit is 8. Moving an entry means changing all three places.
  for (int i = 0; i < 9; ++i) {
    MenuItem& m = add("File_", i, files[i], &file);
    m.Click.Connect([this, i] { FileCommand(i); });
  }
  MenuItem& edit = add("Edit_Menu", -1, "&Edit", nullptr);
  const char* edits[] = {"&Find...", "Find &Next", "-", "Select &all", "&Invert selection"};
  const char* keys[] = {"Ctrl+F", "F3", "", "Ctrl+A", ""};
  for (int i = 0; i < 5; ++i) {
    MenuItem& m = add("Edit_", i, edits[i], &edit);
    m.SetShortcut(keys[i]);
    m.Click.Connect([this, i] { EditCommand(i); });
  }
  // Find Next becomes available once a search has hit a row; F3 looks at this state to choose
  // between searching on and opening the panel.
  form_.Find("Edit_", 1)->SetEnabled(false);
  MenuItem& help = add("Help_", -1, "&Help", nullptr);
  help.Click.Connect([this] { Help(); });
  // The popup menu: what the File menu shows of Open, Properties and Delete.
  MenuItem& popup = add("Popup_Menu", -1, "", nullptr);
  popup.SetVisible(false);
  const std::pair<int, const char*> items[] = {{kPopupOpen, "&Open"},
                                               {0, "-"},
                                               {kPopupProperties, "P&roperties"},
                                               {kPopupDelete, "&Delete"}};
  int index = 0;
  for (const auto& [command, caption] : items) {
    MenuItem& m = add("Popup_", index++, caption, &popup);
    // A plain copy, because a lambda cannot capture a structured binding in C++17. Command 0 marks
    // the separator, which gets no handler.
    const int c = command;
    if (c) m.Click.Connect([this, c] { PopupCommand(c); });
  }
}

// Gathers what the list builders and deleters need for one run. The callbacks hold this window and
// the abort pointer leads into its services, so the result must not outlive the window. Without a
// clock service the time is 0.
CleanerEnv CleanerWindow::Env() {
  CleanerEnv env;
  env.machine = s_.machine;
  env.fs = s_.fs;
  env.registry = s_.registry;
  env.now = s_.now ? s_.now() : platform::FileTime(0);
  env.abort = &s_.err->abort;
  env.pump = [this] { s_.pump->DoEvents(); };
  env.progress = [this](int v) { SetProgress(v); };
  env.letters = s_.letters;
  env.big_megs = big_megs_;
  env.group = GroupName(group_caption_);
  env.fragments = s_.fragments;
  env.fragment_folders = s_.fragment_folders;
  env.current_drive = s_.current_drive;
  env.log_file = s_.log_file;
  env.host_stats = s_.host_stats;
  // One row more than the list shows: the list itself meets its limit (ListFull).
  env.list_limit = kRowLimit + 1;
  return env;
}

// --- opening --------------------------------------------------------------------------------

void CleanerWindow::Open(const std::string& category, const std::string& group_caption) {
  const Category* c = FindCategory(category);
  if (!c) return;
  category_ = c->key;
  group_caption_ = group_caption;
  first_activation_done_ = false;
  closing_ = false;
  partial_ = false;
  ClosingApps = false;
  WindowsToClose.clear();
  LoadWindow();
  form_.ShowModal();
}

void CleanerWindow::LoadWindow() {
  const std::string& k = category_;
  const bool resources = k == "Resources";
  // The window stands 20 pixels right of and 28 below the main window's corner.
  form_.Move(s_.main_left + 300 / kTwips, s_.main_top + 420 / kTwips,
             resources ? kMinResWidth : 620, resources ? kMinResHeight : 420);
  // All entries are shown first, since the same form may have been opened before with a category
  // that hid others.
  for (int i = 0; i < 9; ++i) form_.Find("File_", i)->SetVisible(true);
  for (int i = 0; i < 5; ++i) form_.Find("Edit_", i)->SetVisible(true);
  auto hide_file = [this](std::initializer_list<int> items) {
    for (int i : items) form_.Find("File_", i)->SetVisible(false);
  };
  if (k == "Cookies") hide_file({0, 1, 3});
  if (In(k, {"Frags", "Locked", "Opened", "TaskList"})) hide_file({0, 1, 2});
  if (k == "Log") hide_file({0, 1, 2, 3, 4});
  if (k == "URLcache") hide_file({3});
  if (In(k, {"Windows", "Users"})) hide_file({0, 1, 3});
  if (In(k, {"Locked", "Opened", "TaskList", "Log", "Windows", "Duplicates"}))
    for (int i : {2, 3, 4}) form_.Find("Edit_", i)->SetVisible(false);
  for (const char* menu : {"File_Menu", "Edit_Menu", "Help_"})
    form_.Find(menu)->SetVisible(!resources);
  const bool headers =
      !In(k, {"Locked", "Opened", "TaskList", "URLcache", "Resources", "Log", "Windows", "Users"});
  // Only the similar-files list has a name column, so the name header shows there alone.
  for (int i = 0; i < 4; ++i)
    Label2[size_t(i)]->SetVisible(headers && (i > 0 || k == "Duplicates"));
  Label2[3]->SetCaption(k == "Duplicates" ? " Folder" : " File");
  PlaceHeaders();
  Label2[4]->SetVisible(k == "Users");
  form_.Find("Frame1", 0)->SetVisible(resources);
  form_.Find("Frame1", 1)->SetVisible(resources);
  // The gauge's visibility must be settled before Layout runs, which takes the gauge's height from
  // the lists only when it shows.
  form_.Find("ProgressBar", 0)
      ->SetVisible(In(k, {"BigFiles", "OldFiles", "TempInternet", "Duplicates"}));
  List1[0]->SetVisible(false);
  List1[1]->SetVisible(!resources);
  Layout();
}

void CleanerWindow::Layout() {
  const bool resources = category_ == "Resources";
  const int min_w = resources ? kMinResWidth : kMinWidth;
  const int min_h = resources ? kMinResHeight : kMinHeight;
  if (form_.Width() < min_w || form_.Height() < min_h) {
    // Each side is raised to at least its minimum, so the layout pass that follows from the move
    // gets past this test and does not move the form again.
    form_.Move(form_.Left(), form_.Top(), std::max(form_.Width(), min_w),
               std::max(form_.Height(), min_h));
    return;  // the resize event of the move lays it out
  }
  Control* gauge = form_.Find("ProgressBar", 0);
  const int w = form_.ScaleWidth() - 6;
  // 660 twips are 44 pixels kept free below the list. With a client height of 400 the list gets
  // 400 - 22 - 44 = 334 pixels, or 320 when the gauge shows; it never drops below 20.
  int h = form_.ScaleHeight() - kListTop - 660 / kTwips;
  if (gauge->Visible()) h -= kGaugeHeight;
  for (int i = 0; i < 3; ++i) List1[size_t(i)]->Move(kListLeft, kListTop, w, std::max(h, 20));
  gauge->Move(kListLeft, kListTop + std::max(h, 20), w, kGaugeHeight);
}

// The columns of a file row: the date at the list's left (after the name column in the
// similar-files list), the size after the date and two spaces, the path last. The size
// header stands where a number narrower than 196 twips and its unit end, so that the second
// tab of such a row (FormatSizeColumn) reaches the path column as the first tab of a wider
// one does.
void CleanerWindow::PlaceHeaders() {
  // The widths are measured in the list's font, so the headers follow it. SetTabStops reads these
  // left edges, so this has to run before any rows are published.
  const int date = kListLeft + (category_ == "Duplicates" ? Label2[0]->Width() : 0);
  const int size = date + TextPixels("00/00/00  ") + 196 / kTwips + TextPixels("KB ");
  const int path = date + TextPixels("00/00/00  99.9MB ") + 12;
  Label2[1]->SetLeft(date);
  Label2[2]->SetLeft(size);
  Label2[3]->SetLeft(path);
  Label2[1]->SetWidth(size - date);
  Label2[2]->SetWidth(path - size);
}

void CleanerWindow::FirstActivation() {
  // Activation can come again, for instance after a message box, and must not build the list a
  // second time.
  if (first_activation_done_) return;
  first_activation_done_ = true;
  if (s_.unattended) form_.SetTopmost(true);
  List1[0]->Clear();
  List1[1]->Clear();
  const Category* c = FindCategory(category_);
  ListMode = c->list_mode;
  form_.SetCaption(c->caption);
  // The large-files list needs a size first, so this stops at the prompt and SizePrompt does the
  // building and the clean-up below.
  if (category_ == "BigFiles") {
    form_.Find("Edit_Menu")->SetEnabled(false);
    form_.FindAs<toolkit::TextBox>("Text1", 1)
        ->SetText(std::to_string(s_.get_big_megs ? s_.get_big_megs() : 1));
    form_.Find("Frame1", 3)->SetVisible(true);
    return;
  }
  if (category_ == "Duplicates")
    form_.SetCaption(std::string(c->caption) + GroupName(group_caption_));
  BuildList();
  form_.Find("Help_")->SetEnabled(true);
  // BuildList leaves the flag set. It has to be cleared before the close below, as QueryClose
  // refuses while it is on.
  CleanerBusy = false;
  if (category_ == "Duplicates" && Abort()) form_.Close(toolkit::CloseReason::kCode);
}

// --- the lists --------------------------------------------------------------------------

int CleanerWindow::TextPixels(const std::string& text) const {
  // Every list is measured in the font of List1(1), with the built-in renderer when no other was
  // supplied.
  toolkit::TextRenderer& r = s_.text ? *s_.text : toolkit::BuiltinTextRenderer();
  return r.TextWidth(text, List1[1]->GetFont());
}

std::string CleanerWindow::SizeColumn(uint32_t bytes) const {
  // FormatSizeColumn compares widths in twips, so the pixel width is multiplied by 15.
  return FormatSizeColumn(bytes, [this](const std::string& t) { return TextPixels(t) * kTwips; });
}

void CleanerWindow::NoteWidth(const std::string& row) {
  // Kept in twips; the publishers divide by 15 again when they set the horizontal scroll extent.
  RowWidthMax = std::max(RowWidthMax, TextPixels(row) * kTwips);
}

void CleanerWindow::SetProgress(int value) {
  // Values outside 0 to 100 are cut to the range. The bar is drawn from nothing each time: 25 on a
  // 400-pixel gauge fills 100 pixels.
  ProgressValue = std::clamp(value, 0, 100);
  auto* gauge = form_.FindAs<toolkit::PictureBox>("ProgressBar", 0);
  if (!gauge || gauge->Width() <= 0) return;
  gauge->Cls();
  gauge->FillRect(0, 0, gauge->Width() * ProgressValue / 100, gauge->Height(),
                  toolkit::Rgb(0, 0, 128));
}

// LB_SETTABSTOPS as the original sends it: the header labels' left edges, from the list's
// left edge, in dialog units of a quarter of the font's average character width.
void CleanerWindow::SetTabStops(int list) {
  RowWidthMax = 0;
  const int average = std::max(
      1, TextPixels("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") / 52);
  // With an average letter of 6 pixels, a header 60 pixels from the list's edge gives 60 * 4 / 6 =
  // 40 units. The average is at least 1, so the division cannot fail.
  auto units = [average](int px) { return px * 4 / average; };
  std::vector<int> stops;
  // The similar-files list begins with a stop at 135 twips (at 15 twips per pixel).
  if (category_ == "Duplicates") stops.push_back(units((135 - (15 - kTwips) * 10) / kTwips));
  for (int i = 1; i < 4; ++i) stops.push_back(units(Label2[size_t(i)]->Left() - kListLeft));
  List1[size_t(list)]->SetTabStops(stops);
}

// Disables the menus for the length of the run; the publishing step enables them again once there
// are rows to act on. CleanerBusy stays set on return from a finished list, and the caller clears
// it.
void CleanerWindow::BuildList() {
  CleanerBusy = true;
  s_.desktop->SetMousePointer(toolkit::MousePointer::kHourglass);
  form_.Find("File_Menu")->SetEnabled(false);
  form_.Find("Edit_Menu")->SetEnabled(false);
  SetProgress(0);
  if (category_ == "Resources") {
    // This view has no rows to build: RunResources stays in its loop until it is stopped and
    // closes the form itself.
    s_.desktop->SetMousePointer(toolkit::MousePointer::kDefault);
    RunResources();
    return;
  }
  CleanerEnv env = Env();
  CleanerList list;
  std::string error;
  const bool ok = BuildCleanerList(*FindCategory(category_), env, &list, &error);
  s_.desktop->SetMousePointer(toolkit::MousePointer::kDefault);
  if (!ok) {
    Say(error, mb::kOk);
    form_.Close(toolkit::CloseReason::kCode);
    return;
  }
  // What the builder left out, in one box: a damaged index, a folder that loops.
  std::string notes;
  for (const std::string& note : list.notes) notes += (notes.empty() ? "" : "\r") + note;
  if (!notes.empty()) Say(notes, mb::kIconExclamation);
  const std::string& k = category_;
  if (In(k, {"BigFiles", "OldFiles", "Temps", "Cookies", "TempInternet", "Frags"})) {
    // A stopped search of these two publishes nothing, so the menus stay disabled. For the other
    // file lists the rows that came back are still shown.
    if (Abort() && In(k, {"BigFiles", "OldFiles"})) return;
    PublishFiles(list);
  } else if (k == "Duplicates") {
    PublishSimilar(list);
  } else if (In(k, {"Opened", "Locked", "TaskList", "Windows"})) {
    PublishText(list, 0, k == "Windows");
    if (k == "Opened" && List1[0]->ListCount() == 0) {
      // With no open files neither list is left visible.
      List1[0]->SetVisible(false);
      List1[1]->SetVisible(false);
    }
  } else if (k == "Users") {
    PublishText(list, 1, true);
    form_.SetCaption(list.caption);
  } else if (k == "URLcache") {
    List1[1]->Clear();
    int added = 0;
    for (const ListRow& r : list.rows) {
      if (ListFull()) break;
      List1[0]->AddItem(r.target.substr(0, 1024));
      const int at = List1[0]->NewIndex();
      // A row shows at most 1024 characters. The rest goes to List1(1) and its index plus one into
      // the item data, so that 0 can mean "no rest": a URL of 1500 characters leaves 476 there.
      // DeleteUrls joins the parts again. NewIndex is needed because List1(0) sorts rows into
      // place.
      if (r.target.size() > 1024) {
        List1[1]->AddItem(r.target.substr(1024));
        List1[0]->SetItemData(at, List1[1]->NewIndex() + 1);
      }
      NoteWidth(r.target.substr(0, 1024));
      // The running count is shown every 256 rows, not for each one.
      if (++added % 256 == 0) form_.SetCaption("URL cache (" + std::to_string(added) + ")");
    }
    if (!Abort()) {
      form_.SetCaption("URL cache (" + std::to_string(List1[0]->ListCount()) + ")" +
                       (partial_ ? " (partial)" : ""));
      List1[1]->SetVisible(false);
      // Making List1(0) the visible one also makes it the list the commands work on, while
      // List1(1) keeps the long URLs' rests out of sight.
      List1[0]->SetVisible(true);
      List1[0]->SetHorizontalExtent(RowWidthMax / kTwips);
      form_.Find("File_Menu")->SetEnabled(true);
      form_.Find("Edit_Menu")->SetEnabled(true);
    }
  } else if (k == "Log") {
    PublishText(list, 1, false);
  }
  SetProgress(100);
}

// A row is the date, the size column and the path, and the path is later read back from that text.
// The item data holds the size, -1 for a folder, or kNotAName for a row that may be looked at but
// neither opened nor deleted.
void CleanerWindow::PublishFiles(const CleanerList& list) {
  SetTabStops(1);
  ListBox& l = *List1[1];
  l.Clear();
  for (const ListRow& r : list.rows) {
    std::string path = r.target;
    // Cookies show the bare file name; DeleteFiles puts the cookies folder back in front. A path
    // without a backslash stays whole, since npos + 1 is 0.
    if (category_ == "Cookies") path = path.substr(path.rfind('\\') + 1);
    const std::string date = PadDate(FormatFileDate(r.time));
    std::string row = date + (r.folder ? std::string("  (folder)\t") : SizeColumn(r.size)) + path;
    if (category_ == "Frags") {
      // The count follows the path after one more tab, which TargetOf cuts off again.
      for (const auto& [name, value] : r.fields)
        if (name == "fragments") row += "\t" + value;
    }
    l.AddItem(row);
    l.SetItemData(l.NewIndex(), !r.plain ? kNotAName : r.folder ? -1 : int32_t(r.size));
    NoteWidth(row);
  }
  l.SetHorizontalExtent(RowWidthMax / kTwips);
  l.SetVisible(true);
  List1[0]->SetVisible(false);
  form_.Find("File_Menu")->SetEnabled(true);
  form_.Find("Edit_Menu")->SetEnabled(true);
  // Drops the count at the end, so "Files larger than 10MB (25)" is kept as "Files larger than
  // 10MB" and DeleteFiles can add the new count. A caption without " (" is kept whole.
  published_caption_ = list.caption.substr(0, list.caption.rfind(" ("));
  form_.SetCaption(list.caption);
}

// AddCappedRow's test before each row of the similar-files and URL-cache lists: List1(0)
// holds as many rows as a list box shows. The first time, the caption says so and the
// message tells why; the row is not added.
bool CleanerWindow::ListFull() {
  if (List1[0]->ListCount() < int(kRowLimit)) return false;
  if (!partial_) {
    partial_ = true;
    form_.SetCaption(form_.Caption() + " (partial)");
    Say(kListLimitText, mb::kIconExclamation);
  }
  return true;
}

void CleanerWindow::PublishSimilar(const CleanerList& list) {
  ListBox& l = *List1[0];
  l.Clear();
  List1[2]->Clear();
  SetTabStops(0);
  const int name_width = Label2[0]->Width() - 3;
  for (const ListRow& r : list.rows) {
    if (ListFull()) break;
    // Name and folder are taken by position, so the builder must supply at least five fields with
    // the name first and the folder fifth.
    const std::string name = r.fields[0].second;
    const std::string folder = r.fields[4].second;
    const std::string shown =
        ShortenToWidth(name, name_width, [this](const std::string& t) { return TextPixels(t); });
    // The full name is kept in the hidden list because the shown one may be shortened. Its index
    // travels in the item data, since sorting puts the visible rows in another order.
    List1[2]->AddItem(name);
    const std::string row = shown + "\t" + FormatFileDate(r.time) + SizeColumn(r.size) + folder;
    l.AddItem(row);
    l.SetItemData(l.NewIndex(), List1[2]->NewIndex());
    NoteWidth(row);
  }
  l.SetHorizontalExtent(RowWidthMax / kTwips);
  SetProgress(100);
  if (l.ListCount() == 0) l.AddItem("(None)");
  l.SetVisible(true);
  List1[1]->SetVisible(false);
  form_.Find("File_Menu")->SetEnabled(true);
  form_.Find("Edit_Menu")->SetEnabled(true);
}

void CleanerWindow::PublishText(const CleanerList& list, int which, bool with_keys) {
  ListBox& l = *List1[size_t(which)];
  l.Clear();
  // For network sessions row i of List1(2) is the client of row i of List1(1). This holds because
  // List1(1) does not sort, and it needs both lists to be emptied together.
  if (which == 1) List1[2]->Clear();
  for (const ListRow& r : list.rows) {
    l.AddItem(category_ == "Users" ? r.target : r.target);
    if (with_keys) l.SetItemData(l.NewIndex(), int32_t(r.key));
    if (category_ == "Users") List1[2]->AddItem(r.client);
    NoteWidth(r.target);
  }
  if (l.ListCount() > 0) l.SetHorizontalExtent(RowWidthMax / kTwips);
  l.SetVisible(true);
  // Turns 0 into 1 and 1 into 0, so exactly the list just filled is visible.
  List1[size_t(1 - which)]->SetVisible(false);
  form_.Find("File_Menu")->SetEnabled(true);
  form_.Find("Edit_Menu")->SetEnabled(true);
}

// Keeps the live view running inside the call that opened it. The memory part is refreshed once
// per round and the processor gauge once a second, five times a round. The loop ends on the abort
// flag, which Escape or a refused close sets, and then the form is closed from here.
void CleanerWindow::RunResources() {
  CleanerBusy = true;
  HostStats* stats = s_.host_stats;
  if (stats) stats->Start();
  auto* memory_gauge = form_.FindAs<toolkit::PictureBox>("ProgressBar", 1);
  auto* cpu_gauge = form_.FindAs<toolkit::PictureBox>("ProgressBar", 2);
  auto draw = [](toolkit::PictureBox* g, int value) {
    g->Cls();
    g->FillRect(0, 0, g->Width() * std::clamp(value, 0, 100) / 100, g->Height(),
                toolkit::Rgb(0, 0, 128));
  };
  while (!Abort()) {
    std::string error;
    // Read anew each round, so changes in the machine's running state show up.
    const platform::RunningState state = LoadRunningState(*s_.machine, &error);
    const MemoryView m = DescribeMemory(MachineMemory(s_.machine->MemoryMb(), state),
                                        s_.machine->MemoryMb(), stats ? stats->CachePages() : -1);
    MemoryGauge = m.used_percent;
    draw(memory_gauge, MemoryGauge);
    form_.Find("Label1", 0)->SetCaption(m.free_text);
    for (int i = 1; i <= 4; ++i) form_.Find("Label1", i)->SetCaption(m.lines[size_t(i - 1)]);
    form_.Find("Label1", 12)->SetCaption(m.lines[4]);
    for (int i = 0; i < 5 && !Abort(); ++i) {
      CpuGauge = stats ? stats->CpuPercent() : -1;
      draw(cpu_gauge, CpuGauge);
      form_.Find("Label1", 7)->SetCaption(std::to_string(CpuGauge) + "% usage");
      // Events are handled on both sides of the sleep, so a key or a close request sets the abort
      // flag before the loop tests it; at worst it waits out one second.
      s_.pump->DoEvents();
      s_.clock->Sleep(1000);
      s_.pump->DoEvents();
    }
  }
  if (stats) stats->Stop();
  // With the category gone, Help falls back to the text for this view. The busy flag must be off
  // before Close, or QueryClose would refuse it.
  category_.clear();
  CleanerBusy = false;
  form_.Close(toolkit::CloseReason::kCode);
}

// --- commands -------------------------------------------------------------------------------

Answer CleanerWindow::Say(const std::string& text, int style, const std::string& title) {
  return toolkit::ShowMessageBox(*s_.boxes, &form_, text, style, title);
}

// The visible list is the one commands mean. Call this before anything that uses ActiveList, as
// the categories differ in which list they fill.
void CleanerWindow::WorkOutActiveList() { ActiveList = List1[0]->Visible() ? 0 : 1; }

// The rows come in ascending order, which lets DeleteFiles remove them from the end without
// shifting those still to come.
std::vector<int> CleanerWindow::SelectedRows() const {
  std::vector<int> rows;
  const ListBox& l = *List1[size_t(ActiveList)];
  for (int i = 0; i < l.ListCount(); ++i)
    if (l.Selected(i)) rows.push_back(i);
  return rows;
}

// Turns a row back into the path or URL it stands for, by the layout its publisher gave it.
// ActiveList must be current.
std::string CleanerWindow::TargetOf(int row) const {
  const ListBox& l = *List1[size_t(ActiveList)];
  const std::string text = l.List(row);
  const std::string& k = category_;
  if (In(k, {"Locked", "Opened", "TaskList"})) return text;
  if (In(k, {"BigFiles", "OldFiles", "Temps", "TempInternet"})) return LastLeaf(text);
  if (k == "Duplicates") {
    // The folder ends the row, but the name comes from the hidden list because the shown one may
    // be cut short. A root such as "C:\" already ends in a backslash and gets no second one.
    const std::string folder = LastLeaf(text);
    return folder + (folder.size() && folder.back() == '\\' ? "" : "\\") +
           List1[2]->List(l.ItemData(row));
  }
  if (k == "Frags") {
    // The last column is the fragment count, so the path is the last part of what stands before
    // it.
    const size_t last = text.rfind('\t');
    const std::string head = last == std::string::npos ? text : text.substr(0, last);
    return LastLeaf(head);
  }
  if (k == "URLcache") {
    const size_t at = text.find('@');
    const size_t p = at == std::string::npos ? 0 : at + 1;
    size_t start = text.find("http:/", p);
    if (start == std::string::npos) start = text.find("file:///", p);
    if (start == std::string::npos) start = p;
    return text.substr(start).substr(0, 1024);
  }
  return text;
}

void CleanerWindow::OpenRow(const std::string& verb) {
  WorkOutActiveList();
  ListBox& l = *List1[size_t(ActiveList)];
  int row = -1;
  // Open takes the first selected row and says so when there is none. Properties takes the row
  // with the focus and does nothing without one.
  if (verb == "open") {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
      Say("No file selected.", mb::kIconInformation, form_.Caption());
      return;
    }
    row = rows[0];
  } else {
    row = l.ListIndex();
    if (row < 0) return;
  }
  std::string message;
  // In the two lists left out here the item data is an index into another list, so it must not be
  // compared with the marker.
  if (category_ != "Duplicates" && category_ != "URLcache" && l.ItemData(row) == kNotAName) {
    Say("The item '" + TargetOf(row) +
            "' has a name no file may have; it is shown only, never opened.",
        mb::kIconExclamation, form_.Caption());
    return;
  }
  ShellOpen(*s_.fs, *s_.machine, verb, TargetOf(row), &message);
  if (!message.empty())
    Say(message, verb == "open" ? mb::kIconExclamation : mb::kOk,
        verb == "open" ? "" : "Properties");
}

// The numbers are the places in the File menu as BuildMenus lays it out; 1, 4 and 7 are separators
// and do nothing. The popup menu, the keys and the double click come through here too.
void CleanerWindow::FileCommand(int index) {
  switch (index) {
    case 0:
      OpenRow("open");
      break;
    case 2:
      DeleteCommand();
      break;
    case 3:
      OpenRow("properties");
      break;
    case 5:
      PrintList();
      break;
    case 6:
      SaveList();
      break;
    case 8:
      Exit();
      break;
    default:
      break;
  }
}

void CleanerWindow::EditCommand(int index) {
  WorkOutActiveList();
  ListBox& l = *List1[size_t(ActiveList)];
  switch (index) {
    case 0:
      Find();
      break;
    case 1:
      FindNext();
      break;
    case 3:
      l.SetAllSelected(true);
      break;
    case 4:
      // Each row is turned over by itself, so with nothing selected this selects everything.
      for (int i = 0; i < l.ListCount(); ++i) l.SetSelected(i, !l.Selected(i));
      break;
    default:
      break;
  }
}

void CleanerWindow::KeyDown(int key, int shift) {
  // The form sees keys ahead of its controls, as key preview is on. Most shortcuts test whether
  // their menu entry is visible, because LoadWindow hides what the category does not allow.
  const bool ctrl = (shift & toolkit::kCtrlMask) != 0;
  Control* edit = form_.Find("Edit_Menu");
  Control* file = form_.Find("File_Menu");
  if (ctrl && (key == 'A' || key == 'a')) {
    if (edit->Visible() && form_.Find("Edit_", 3)->Visible()) EditCommand(3);
  } else if (ctrl && (key == 'F' || key == 'f')) {
    if (edit->Visible()) EditCommand(0);
  } else if (key == kKeyF3) {
    // F3 searches on after a hit, and otherwise opens the find panel.
    EditCommand(form_.Find("Edit_", 1)->Enabled() ? 1 : 0);
  } else if (key == toolkit::kKeyDelete) {
    if (file->Visible() && file->Enabled() && form_.Find("File_", 2)->Visible()) FileCommand(2);
  } else if (key == toolkit::kKeyEscape) {
    // While work is running, Escape only raises the flag and the work stops itself; the form
    // closes at once only when nothing is running.
    s_.err->abort = true;
    if (!CleanerBusy) form_.Close(toolkit::CloseReason::kCode);
  } else if (key == toolkit::kKeyF1) {
    Help();
  }
}

void CleanerWindow::PopupCommand(int command) {
  if (command == kPopupOpen) FileCommand(0);
  if (command == kPopupProperties) FileCommand(3);
  if (command == kPopupDelete) FileCommand(2);
}

void CleanerWindow::RowRightClick(int list, int row) {
  ListBox& l = *List1[size_t(list)];
  if (row < 0 || row >= l.ListCount()) return;
  // The clicked row becomes the whole selection, so a command from the popup menu acts on that row
  // and not on rows picked earlier.
  l.SetAllSelected(false);
  l.SetSelected(row, true);
  l.SetListIndex(row);
  // Maps popup entries to File entries. Properties and Delete stand in the other order there,
  // hence 3 before 2.
  const int file_items[] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i) {
    MenuItem* item = form_.FindAs<MenuItem>("Popup_", i);
    MenuItem* file = form_.FindAs<MenuItem>("File_", file_items[i]);
    item->SetVisible(file->Visible());
  }
  form_.PopupMenu(*form_.FindAs<MenuItem>("Popup_Menu"));
}

void CleanerWindow::RowClick(int list, int row) {
  form_.Find("Frame1", 2)->SetVisible(false);
  if (category_ != "Duplicates" || list != 0 || row < 0) return;
  const std::string text = List1[0]->List(row);
  const size_t tab = text.find('\t');
  // A dot right before the first tab is taken as the sign of a shortened name, and only then is
  // the full name shown.
  if (tab != std::string::npos && tab > 0 && text[tab - 1] == '.') ShowTip(row);
}

void CleanerWindow::ShowTip(int row) {
  const std::string name = List1[2]->List(List1[0]->ItemData(row));
  Control* label = form_.Find("Label1", 6);
  label->SetCaption(name);
  const int w = TextPixels(name) + 60 / kTwips;
  label->Move(1, 1, w, 16);
  // Puts the tip just above its row: row 5 with row 2 on top starts at 22 + 3 * 16 = 70, so the
  // tip goes to 52. For the top rows it is held at 0 or below it in the form.
  const int top = kListTop + (row - List1[0]->TopIndex()) * 16 - 18;
  form_.Find("Frame1", 2)->Move(List1[0]->Left() + 2, std::max(0, top), w + 30 / kTwips, 18);
  form_.Find("Frame1", 2)->SetVisible(true);
}

void CleanerWindow::RowDoubleClick(int list, int row) {
  (void)list;
  (void)row;
  form_.Find("Frame1", 2)->SetVisible(false);
  Control* file = form_.Find("File_Menu");
  Control* open = form_.Find("File_", 0);
  // A double click is the same as Open and works on the selection, so it is refused wherever the
  // menu entry is hidden or disabled.
  if (file->Visible() && file->Enabled() && open->Visible() && open->Enabled()) FileCommand(0);
}

void CleanerWindow::SizePrompt(int index) {
  if (index == 1) {
    form_.Close(toolkit::CloseReason::kCode);
    return;
  }
  const std::string text = form_.FindAs<toolkit::TextBox>("Text1", 1)->Text();
  // At most four digits pass, so the value is no more than 9999 and stoi can neither throw nor
  // overflow.
  const bool numeric =
      !text.empty() && text.size() <= 4 && std::all_of(text.begin(), text.end(), ::isdigit);
  if (!numeric) {
    s_.desktop->Beep();
    return;
  }
  const int32_t megs = std::stoi(text);
  if (s_.set_big_megs) s_.set_big_megs(megs);
  big_megs_ = uint32_t(megs);
  // 10 MB becomes 10 << 20 = 10485760 bytes. From 2048 MB on the result would pass the largest
  // signed 32-bit number, so it is held at that.
  BigFileThreshold = megs >= 2048 ? 0x7FFFFFFFu : uint32_t(megs) << 20;
  form_.SetCaption("Files larger than " + text + "MB");
  form_.Find("Frame1", 3)->SetVisible(false);
  BuildList();
  form_.Find("Help_")->SetEnabled(true);
  // As after the first activation, the flag must be off before the close, or QueryClose would
  // refuse it.
  CleanerBusy = false;
  if (Abort()) form_.Close(toolkit::CloseReason::kCode);
}

// --- find -----------------------------------------------------------------------------------

void CleanerWindow::Find() {
  WorkOutActiveList();
  List1[size_t(ActiveList)]->SetAllSelected(false);
  LastFind = -1;
  Control* panel = form_.Find("FindPanel");
  const int left = Label2[3]->Visible() ? Label2[3]->Left() : form_.ScaleWidth() - panel->Width();
  // The panel stands at the path column, or at the right edge when there are no headers, but not
  // further right than 160 pixels and not left of the form.
  panel->SetLeft(std::min(std::max(0, left), 2400 / kTwips));
  Control* find = form_.Find("FindCmd", 0);
  find->SetCaption("Find");
  const std::string t = form_.FindAs<toolkit::TextBox>("Text1", 0)->Text();
  find->SetEnabled(t.find_first_not_of(' ') != std::string::npos);
  // Cancel in the panel takes over the cancel role that Build gave to the size prompt's button.
  form_.FindAs<toolkit::CommandButton>("FindCmd", 1)->SetCancel(true);
  panel->SetVisible(true);
  form_.Find("Text1", 0)->SetFocus();
}

void CleanerWindow::FindButton(int index) {
  if (index == 1) {
    form_.Find("FindPanel")->SetVisible(false);
    return;
  }
  FindNext();
}

void CleanerWindow::FindNext() {
  WorkOutActiveList();
  ListBox& l = *List1[size_t(ActiveList)];
  const std::string what = Upper(form_.FindAs<toolkit::TextBox>("Text1", 0)->Text());
  // Goes on after the last hit, or from row 0 when LastFind is -1. The whole row text is searched
  // without regard to case, so dates and sizes match as well as names.
  for (int i = LastFind + 1; i < l.ListCount(); ++i) {
    if (Upper(l.List(i)).find(what) == std::string::npos) continue;
    l.SetListIndex(i);
    l.SetFocus();
    LastFind = i;
    form_.Find("FindCmd", 0)->SetCaption("Find next");
    form_.Find("Edit_", 1)->SetEnabled(true);
    Control* panel = form_.Find("FindPanel");
    const int row_top = kListTop + (i - l.TopIndex()) * 16;
    // Moves the panel when it covers the hit. With the panel at 40 and 60 high, a hit at 70 in a
    // form 380 high sends it to 90, below the row; a covered hit in the lower half sends it to the
    // top of the list.
    if (row_top >= panel->Top() && row_top < panel->Top() + panel->Height())
      panel->SetTop(row_top > form_.ScaleHeight() / 2 ? kListTop : row_top + 20);
    return;
  }
  // At the end of the list Find Next is switched off and the position reset, so F3 opens the panel
  // and another search starts from the top. LastFind still below 0 means no row has matched at
  // all.
  form_.Find("Edit_", 1)->SetEnabled(false);
  if (LastFind < 0) {
    Say("Search text not found", mb::kOk);
  } else {
    LastFind = -1;
    Say("The list has been searched", mb::kOk);
  }
}

// --- print, save, help, exit -------------------------------------------------------------------

void CleanerWindow::PrintList() {
  WorkOutActiveList();
  const ListBox& l = *List1[size_t(ActiveList)];
  s_.desktop->SetMousePointer(toolkit::MousePointer::kHourglass);
  std::vector<std::string> lines{"--- " + form_.Caption() + " ---"};
  // A stop ends the collecting, but the lines gathered so far are still handed to the printer. A
  // missing print service is reported like a failed one.
  for (int i = 0; i < l.ListCount() && !Abort(); ++i) lines.push_back(l.List(i));
  const bool ok = s_.print_lines && s_.print_lines(lines);
  s_.desktop->SetMousePointer(toolkit::MousePointer::kDefault);
  if (!ok) Say("Printer error", mb::kOk);
}

void CleanerWindow::SaveList() {
  WorkOutActiveList();
  if (!s_.ask_save_path) return;
  const std::string path = s_.ask_save_path("Save as");
  if (path.empty()) return;
  s_.desktop->SetMousePointer(toolkit::MousePointer::kHourglass);
  const ListBox& l = *List1[size_t(ActiveList)];
  std::string text = "--- " + form_.Caption() + " ---\r\n";
  for (int i = 0; i < l.ListCount(); ++i) text += l.List(i) + "\r\n";
  // A file of the user's own choosing on the host: the one place a list leaves the machine.
  const std::string temp = path + ".sorbek-tmp";
  bool ok = false;
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    ok = static_cast<bool>(out.write(text.data(), std::streamsize(text.size())));
  }
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  s_.desktop->SetMousePointer(toolkit::MousePointer::kDefault);
  if (!ok) Say("The list could not be saved as " + path, mb::kIconExclamation);
}

void CleanerWindow::Help() {
  if (s_.unattended) {
    Say("Help is not available at this time", mb::kOk);
    return;
  }
  const Category* c = FindCategory(category_.empty() ? "Resources" : category_);
  if (s_.show_help && c) s_.show_help(c->help_context);
}

void CleanerWindow::Exit() {
  // The flag is raised in either case. While a device is open the form stays, so the work using it
  // can stop first.
  s_.err->abort = true;
  if (s_.device_open && s_.device_open()) return;
  form_.Close(toolkit::CloseReason::kCode);
}

bool CleanerWindow::QueryClose() {
  // A form whose list is being built must not go, as the running code still uses its controls. The
  // request is turned into a stop instead, and the form stays open until a later close.
  if (CleanerBusy) {
    s_.err->abort = true;
    return false;
  }
  s_.err->abort = true;
  s_.desktop->SetMousePointer(toolkit::MousePointer::kDefault);
  return true;
}

// --- delete ---------------------------------------------------------------------------------

void CleanerWindow::DeleteCommand() {
  WorkOutActiveList();
  const int count = int(SelectedRows().size());
  if (count == 0) {
    Say("No file selected.", mb::kIconInformation, form_.Caption());
    return;
  }
  const std::string& k = category_;
  auto confirm = [&] {
    return Say(RecycleQuestion(count), mb::kYesNo | mb::kIconQuestion, "Confirm file delete") ==
           Answer::kYes;
  };
  if (k == "BigFiles" || k == "OldFiles" || k == "Cookies" || k == "TempInternet") {
    if (!confirm()) return;
    const std::string caption = k == "BigFiles"   ? published_caption_
                                : k == "OldFiles" ? "Files not accessed in the last year"
                                : k == "Cookies"  ? "Cookies"
                                                  : "Internet temporary files";
    DeleteFiles(caption, false, false);
  } else if (k == "Temps") {
    if (!confirm()) return;
    DeleteFiles("Temporary files folder", true, false);
  } else if (k == "Duplicates") {
    std::vector<std::string> rows;
    std::vector<bool> selected;
    // The whole list is passed on, not just the selection, because the test has to see which rows
    // are left unselected. Its yes leads to one extra question before the usual one.
    for (int i = 0; i < List1[0]->ListCount(); ++i) {
      rows.push_back(List1[0]->List(i));
      selected.push_back(List1[0]->Selected(i));
    }
    if (AllCopiesSelected(rows, selected, &s_.err->abort) &&
        Say("Are you sure you want to do this?", 52) != Answer::kYes)
      return;
    if (!confirm()) return;
    DeleteFiles("", false, true);
  } else if (k == "URLcache") {
    if (Say(UrlDeleteQuestion(count), mb::kYesNo | mb::kIconQuestion, "Confirm file delete") !=
        Answer::kYes)
      return;
    DeleteUrls();
  } else if (k == "Users") {
    DeleteSessions();
  } else if (k == "Windows") {
    DeleteWindows();
  }
  s_.desktop->SetMousePointer(toolkit::MousePointer::kDefault);
}

void CleanerWindow::DeleteFiles(const std::string& caption, bool temps, bool similar) {
  if (s_.err->failed) return;
  PendingDeleteNames.clear();
  s_.desktop->SetMousePointer(toolkit::MousePointer::kHourglass);
  std::string prefix;
  // Cookie rows hold bare names and need their folder in front. The other rows carry full paths,
  // so the prefix stays empty for them.
  if (caption == "Cookies") {
    prefix = FindCleanerFolders(*s_.fs, s_.registry, *s_.machine).cookies;
  }
  ListBox& l = *List1[size_t(ActiveList)];
  std::vector<int> rows;
  int refused = 0;  // rows whose names are shown only: they stay
  for (int r : SelectedRows()) {
    // Similar-files rows use the item data as an index, so the marker test applies only to the
    // other lists.
    if (!similar && l.ItemData(r) == kNotAName)
      ++refused;
    else
      rows.push_back(r);
  }
  std::vector<std::string> paths;
  for (int r : rows) {
    if (similar) {
      const std::string folder = LastLeaf(l.List(r));
      paths.push_back(folder + (folder.size() && folder.back() == '\\' ? "" : "\\") +
                      List1[2]->List(l.ItemData(r)));
    } else {
      paths.push_back(prefix + LastLeaf(l.List(r)));
    }
  }
  CleanerEnv env = Env();
  std::string error;
  const platform::RunningState state = LoadRunningState(*s_.machine, &error);
  FinderContext ctx = MakeFinderContext(env, state);
  platform::RecycleBin bin = MakeRecycleBin(env, state);
  // out.gone is read with the same index as paths and rows, so the three must stay in step. Only
  // rows whose files are reported gone are removed; working from the end keeps the lower row
  // numbers valid.
  const RecycleOutcome out = RecyclePaths(ctx, bin, paths, temps);
  // Verification: rows whose files are gone leave the list, from the last to the first.
  for (size_t i = rows.size(); i-- > 0;)
    if (out.gone[i]) l.RemoveItem(rows[i]);
  s_.desktop->SetMousePointer(toolkit::MousePointer::kDefault);
  const int kept = out.not_deleted + refused;
  if (temps) {
    form_.SetCaption("Temporary files folder (" + std::to_string(l.ListCount()) + ")");
    if (kept != 0) {
      if (!Abort()) {
        Say(std::to_string(kept) + " file(s) were not deleted.", mb::kOk);
      } else {
        CleanerList list;
        BuildCleanerList(*FindCategory("Temps"), env, &list, &error);
        PublishFiles(list);
        Say("Some file(s) were not deleted.", mb::kOk);
      }
    }
  } else {
    if (kept != 0) Say(std::to_string(kept) + " file(s) were not deleted.", mb::kOk);
    if (!similar) form_.SetCaption(caption + " (" + std::to_string(l.ListCount()) + ")");
  }
  // A stop during the deletion ends with it. The window stays open, and a flag left on would cut
  // the next command short.
  s_.err->abort = false;
}

void CleanerWindow::DeleteUrls() {
  s_.desktop->SetMousePointer(toolkit::MousePointer::kHourglass);
  ListBox& l = *List1[0];
  const CleanerFolders folders = FindCleanerFolders(*s_.fs, s_.registry, *s_.machine);
  platform::UrlCache cache(*s_.fs, folders.url_containers);
  std::string error;
  const platform::RunningState state = LoadRunningState(*s_.machine, &error);
  // Gives the cache the same test for files held open that the file lists use.
  cache.SetInUseCheck(MakeFinderContext(Env(), state).held_open);
  // One pass over each index for the whole selection.
  std::vector<int> picked;
  std::vector<std::string> names;
  for (int i = l.ListCount(); i-- > 0;) {
    if (!l.Selected(i)) continue;
    if (Abort()) return;
    std::string name = l.List(i);
    // Puts the rest of a long URL back on. This has to happen before the loop further down, which
    // overwrites the item data with -1.
    if (l.ItemData(i) != 0) name += List1[1]->List(l.ItemData(i) - 1);
    picked.push_back(i);
    names.push_back(name);
  }
  std::vector<bool> gone;
  std::vector<std::string> reasons;
  cache.DeleteEntries(names, &gone, &reasons);
  int failures = 0;
  // Deleted rows are marked first and removed in a second pass from the end, so the numbers in
  // picked stay valid while they are used. The mark cannot be mistaken for a stored index, as
  // those are 0 or more.
  for (size_t k = 0; k < picked.size(); ++k) {
    if (gone[k])
      l.SetItemData(picked[k], -1);
    else
      ++failures;
  }
  for (int i = l.ListCount(); i-- > 0;)
    if (l.ItemData(i) == -1) l.RemoveItem(i);
  if (failures) Say(std::to_string(failures) + " URLs could not be deleted", mb::kOk);
  form_.SetCaption("URL cache (" + std::to_string(l.ListCount()) + ")");
}

void CleanerWindow::DeleteSessions() {
  ListBox& l = *List1[1];
  std::vector<ListRow> rows;
  for (int i = 0; i < l.ListCount(); ++i) {
    if (!l.Selected(i)) continue;
    ListRow r;
    r.target = l.List(i);
    r.key = l.ItemData(i);
    // Read by the row's own number, since PublishText fills both lists side by side.
    r.client = List1[2]->List(i);
    rows.push_back(r);
  }
  CleanerEnv env = Env();
  CleanOutcome out;
  std::string error;
  CleanRows(*FindCategory("Users"), env, rows, &out, &error);
  // The list is built again from the machine, so it shows the sessions that remain and not an
  // assumed result.
  CleanerList list;
  BuildCleanerList(*FindCategory("Users"), env, &list, &error);
  PublishText(list, 1, true);
  form_.SetCaption(list.caption);
}

void CleanerWindow::DeleteWindows() {
  ListBox& l = *List1[0];
  // Closes none of the chosen windows itself. It notes their keys and titles, sets ClosingApps and
  // closes the form, which lets Open return with the choice in place.
  WindowsToClose.clear();
  for (int i = 0; i < l.ListCount(); ++i)
    if (l.Selected(i)) WindowsToClose.push_back(WindowRow{uint32_t(l.ItemData(i)), l.List(i)});
  ClosingApps = true;
  form_.Close(toolkit::CloseReason::kCode);
}

}  // namespace sorbek::cleaner
