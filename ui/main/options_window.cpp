/*
 * Runs the option pages as one modal form in which a page is one frame, hidden until it is wanted.
 * The constructor builds the controls and then connects their handlers; Show loads the page from
 * the settings, fits the form to its frame and runs it. Controls are found by name and index, so
 * these pairs tie the building, loading and handling code together. The handlers leave their
 * outcome in the settings, in fields of the main window or in `lost_choice`, and then hide the
 * form.
 */
#include "ui/main/options_window.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ui/main/file_dialog.h"
#include "ui/main/main_window.h"
#include "ui/map/format_size.h"

namespace sorbek::ui {

using toolkit::CheckBox;
using toolkit::ComboBox;
using toolkit::CommandButton;
using toolkit::Control;
using toolkit::Frame;
using toolkit::ListBox;
using toolkit::OptionButton;
using toolkit::TextBox;

namespace {

constexpr int kPageWidth = 380;
// Height of the form until ShowPage fits it to the page's frame, so a page may be taller, as the
// Defrag page is with 386.
constexpr int kPageHeight = 270;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;

// Ties a page name, as passed to Show, to the index of its `Frame1` and to the form's title. The
// frame number must agree with the AddFrame call that builds the page and with HelpContextOfFrame.
struct PageInfo {
  const char* name;
  int frame;
  const char* caption;
};

// "Lost" and "Check" share a caption but have their own frames, 8 and 18, so a page is identified
// by its name or frame and not by its title.
const PageInfo kPages[] = {
    {"About", 0, "About Sorbek"},
    {"Defrag", 3, "Defrag"},
    {"Auto", 4, "Scheduled defrag"},
    {"Share", 5, "Sharing"},
    {"View", 6, "View"},
    {"Swap", 7, "Swapfile setup"},
    {"Lost", 8, "Check disk"},
    {"Batch", 9, "Batch defrag"},
    {"Erase", 10, "Erase free space"},
    {"Check", 18, "Check disk"},
    {"Tuneup", 11, "System tuneup"},
    {"Internet tuneup", 12, "Internet tuneup"},
};

// The number at the start of a text, as the toolkit's value of a text box reads it.
long long LeadingNumber(const std::string& text) {
  const char* s = text.c_str();
  while (*s == ' ') ++s;
  // Parsing stops at the first character that is no digit: "12 MB" gives 12, while an empty text
  // or "abc" gives 0.
  return std::strtoll(s, nullptr, 10);
}

// A whole number, optionally signed, with blanks around it.
bool IsNumber(const std::string& text) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
  // Nothing is left after the blanks and the sign, so "", "  " and "-" are no numbers. " -5 " goes
  // on to the digit check and passes.
  if (i >= n) return false;
  // The cast in the test keeps bytes above 127 from becoming negative arguments, for which isdigit
  // is undefined.
  for (; i < n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

// An unknown name gives -1, for which ShowPage finds no frame and stops after setting the caption.
int OptionsWindow::FrameOf(const std::string& page) {
  for (const PageInfo& p : kPages)
    if (page == p.name) return p.frame;
  return -1;
}

std::string OptionsWindow::CaptionOf(const std::string& page) {
  for (const PageInfo& p : kPages)
    if (page == p.name) return p.caption;
  return "";
}

// 0 means that the frame has no topic of its own; PageHelp then opens the help contents instead.
int OptionsWindow::HelpContextOfFrame(int frame) {
  switch (frame) {
    case 2:
      return 340;
    case 3:
      return 491;
    case 4:
      return 680;
    case 5:
      return 1130;
    case 6:
      return 720;
    case 7:
      return 1160;
    case 8:
      return 1200;
    case 9:
      return 1120;
    case 10:
      return 1490;
    case 11:
      return 1490;
    case 12:
      return 1500;
    case 18:
      return 1140;
    default:
      return 0;
  }
}

// Build must run before ConnectEvents, which uses several controls without a null check, among
// them the text boxes `Txt` 5 and 6.
OptionsWindow::OptionsWindow(MainWindow& main) : main_(main) {
  Build();
  ConnectEvents();
  if (main_.Services().forms) form_.SetHost(main_.Services().forms);
}

OptionsWindow::~OptionsWindow() = default;

// Frames lie on top of one another at the same origin, so they must start hidden; ShowPage reveals
// the one that is wanted.
Frame& OptionsWindow::AddFrame(int index, int width, int height) {
  Frame& f = form_.Add<Frame>("Frame1", index);
  f.Move(0, 0, width, height);
  f.SetVisible(false);
  return f;
}

// Left and top count from the container's corner, not the form's. An index of -1 is used for a
// control that stands alone under its name, and an empty caption leaves the control's caption
// untouched.
template <typename T>
T& OptionsWindow::Put(const std::string& name, int index, Control* container, int left, int top,
                      int width, int height, const std::string& caption) {
  T& c = form_.Add<T>(name, index);
  c.SetContainer(container);
  c.Move(left, top, width, height);
  if (!caption.empty()) c.SetCaption(caption);
  return c;
}

void OptionsWindow::Build() {
  BuildAboutPage();
  BuildDefragPage();
  BuildAutoPage();
  BuildSharePage();
  BuildViewPage();
  BuildLostPage();
  BuildSwapPage();
  BuildBatchPage();
  BuildErasePage();
  BuildCheckPage();
  BuildTuningPages();
}

// The check boxes and buttons continue the `DefragChk` and `DefragCmd` arrays of the Defrag page,
// at 2 and 3 and at 6 to 8. A control added to either page needs an index that the other does not
// use.
void OptionsWindow::BuildCheckPage() {
  Frame& f = AddFrame(18, kPageWidth, 170);
  Put<CheckBox>("DefragChk", 2, &f, 16, 16, 340, 20, "Ignore minor errors.");
  Put<toolkit::Label>("CheckNote", -1, &f, 36, 38, 330, 32,
                      "This setting determines whether minor errors (file size, etc.) are "
                      "ignored.");
  Put<CheckBox>("DefragChk", 3, &f, 16, 80, 340, 20, "Ignore FAT signature.");
  Put<CommandButton>("DefragCmd", 6, &f, 20, 126, kButtonWidth, kButtonHeight, "OK");
  Put<CommandButton>("DefragCmd", 7, &f, 150, 126, kButtonWidth, kButtonHeight, "Cancel");
  Put<CommandButton>("DefragCmd", 8, &f, 280, 126, kButtonWidth, kButtonHeight, "Help");
}

// Three inner frames group the controls, whose positions are relative to their group: the list at
// top 34 in the frame at top 152 stands at 186 on the page.
void OptionsWindow::BuildDefragPage() {
  Frame& f = AddFrame(3, kPageWidth, 386);
  Frame& placement = Put<Frame>("DefragFrame", 0, &f, 8, 4, 364, 92, "Placement");
  Put<CheckBox>("DefragChk", 0, &placement, 10, 18, 344, 20,
                "Check here to allow strategic placement at the bottom.");
  Put<toolkit::Label>("PlacementNote", -1, &placement, 28, 40, 326, 46,
                      "In some cases, selective placement of larger files at the bottom of the "
                      "disk can minimize day-to-day fragmentation.");
  Frame& size = Put<Frame>("DefragFrame", 1, &f, 8, 100, 364, 48, "Exclusions by size");
  Put<CheckBox>("DefragChk", 1, &size, 10, 18, 220, 20, "Do not move files larger than");
  Put<TextBox>("Txt", 5, &size, 236, 18, 50, 20);
  Put<toolkit::Label>("SizeUnit", -1, &size, 292, 20, 60, 18, "MB");
  Frame& path = Put<Frame>("DefragFrame", 2, &f, 8, 152, 364, 190, "Exclusions by path");
  Put<toolkit::Label>("ExcludedTitle", -1, &path, 10, 16, 200, 16, "Excluded files");
  Put<ListBox>("List", 2, &path, 10, 34, 344, 90);
  Put<toolkit::Label>("NewTitle", -1, &path, 10, 128, 200, 16, "New exclusion");
  Put<TextBox>("Txt", 6, &path, 10, 146, 344, 20);
  Put<CommandButton>("DefragCmd", 3, &path, 10, 168, 70, 20, "Browse");
  // Add waits for text in `Txt` 6 and Remove for a click in the list; the handlers in
  // ConnectEvents switch both.
  Put<CommandButton>("DefragCmd", 4, &path, 90, 168, 70, 20, "Add").SetEnabled(false);
  Put<CommandButton>("DefragCmd", 5, &path, 170, 168, 70, 20, "Remove").SetEnabled(false);
  Put<CommandButton>("DefragCmd", 0, &f, 20, 352, kButtonWidth, kButtonHeight, "OK");
  Put<CommandButton>("DefragCmd", 1, &f, 150, 352, kButtonWidth, kButtonHeight, "Cancel");
  Put<CommandButton>("DefragCmd", 2, &f, 280, 352, kButtonWidth, kButtonHeight, "Help");
}

void OptionsWindow::BuildAutoPage() {
  Frame& f = AddFrame(4, kPageWidth, 220);
  Put<toolkit::Label>("AutoDefragTitle", -1, &f, 16, 10, 100, 16, "Defrag:");
  // The OK handler stores button 0 as an interval of 1, button 1 as 7 and button 2 as -1, so these
  // three cannot be reordered here alone.
  Put<OptionButton>("Sched", 0, &f, 16, 30, 100, 20, "Daily");
  Put<OptionButton>("Sched", 1, &f, 16, 52, 100, 20, "Weekly");
  Put<OptionButton>("Sched", 2, &f, 16, 74, 100, 20, "Never");
  Put<toolkit::Label>("AutoDrivesTitle", -1, &f, 150, 10, 100, 16, "Drives:");
  Put<ListBox>("List", 0, &f, 150, 30, 210, 130).SetMultiSelect(toolkit::MultiSelect::kSimple);
  Put<CommandButton>("AutoCmd", 0, &f, 20, 180, kButtonWidth, kButtonHeight, "OK");
  Put<CommandButton>("AutoCmd", 1, &f, 150, 180, kButtonWidth, kButtonHeight, "Cancel");
  Put<CommandButton>("AutoCmd", 2, &f, 280, 180, kButtonWidth, kButtonHeight, "Help");
}

// OK saves nothing here, unlike on the Auto page. Apply, button 3, stores the settings, and OK
// then closes a page whose settings are already stored.
void OptionsWindow::BuildBatchPage() {
  Frame& f = AddFrame(9, 460, 230);
  Put<toolkit::Label>("BatchDrivesTitle", -1, &f, 16, 10, 100, 16, "Drives:");
  Put<ListBox>("List", 1, &f, 16, 30, 200, 140).SetMultiSelect(toolkit::MultiSelect::kSimple);
  Put<toolkit::Label>("BatchWhenTitle", -1, &f, 240, 10, 100, 16, "When:");
  Put<OptionButton>("BatchOpt", 0, &f, 240, 30, 200, 20, "Now");
  Put<OptionButton>("BatchOpt", 1, &f, 240, 52, 200, 20, "After clean restart");
  Put<CheckBox>("BatchChk", -1, &f, 240, 90, 210, 20, "Shutdown after defragmenting");
  Put<CommandButton>("BatchCmd", 0, &f, 16, 190, kButtonWidth, kButtonHeight, "OK");
  Put<CommandButton>("BatchCmd", 1, &f, 126, 190, kButtonWidth, kButtonHeight, "Close");
  Put<CommandButton>("BatchCmd", 2, &f, 236, 190, kButtonWidth, kButtonHeight, "Help");
  Put<CommandButton>("BatchCmd", 3, &f, 346, 190, kButtonWidth, kButtonHeight, "Apply");
}

void OptionsWindow::BuildErasePage() {
  Frame& f = AddFrame(10, kPageWidth, 170);
  Put<toolkit::Label>("EraseDriveTitle", -1, &f, 16, 14, 60, 16, "Drive:");
  Put<ComboBox>("Combo", 0, &f, 80, 10, 280, 22).SetStyle(toolkit::ComboStyle::kDropDownList);
  Put<toolkit::Label>("EraseNote", -1, &f, 16, 46, 344, 60,
                      "We recommend closing other applications while the free space is being "
                      "cleared. Otherwise, they may stop or behave strangely.");
  Put<CommandButton>("DrvCmd", 0, &f, 20, 126, kButtonWidth, kButtonHeight, "OK");
  Put<CommandButton>("DrvCmd", 1, &f, 150, 126, kButtonWidth, kButtonHeight, "Cancel");
  Put<CommandButton>("DrvCmd", 2, &f, 280, 126, kButtonWidth, kButtonHeight, "Help");
}

void OptionsWindow::BuildSharePage() {
  Frame& f = AddFrame(5, kPageWidth, 160);
  Put<toolkit::Label>("ShareTitle", -1, &f, 16, 14, 100, 16, "Disk access:");
  ComboBox& c = Put<ComboBox>("Combo", 4, &f, 120, 10, 240, 22);
  c.SetStyle(toolkit::ComboStyle::kDropDownList);
  // Row 0 stands for `BlockWrites` being true, both in LoadPage and in the OK handler, so the two
  // rows must keep their order.
  c.AddItem("Disallow writes");
  c.AddItem("Allow writes");
  Put<toolkit::Label>("ShareNote", -1, &f, 16, 46, 344, 48,
                      "This setting determines the type of disk access that other applications "
                      "have to a drive while it is being defragmented.");
  Put<CommandButton>("ShareCmd", 0, &f, 20, 116, kButtonWidth, kButtonHeight, "OK");
  Put<CommandButton>("ShareCmd", 1, &f, 150, 116, kButtonWidth, kButtonHeight, "Cancel");
  Put<CommandButton>("ShareCmd", 2, &f, 280, 116, kButtonWidth, kButtonHeight, "Help");
}

void OptionsWindow::BuildViewPage() {
  Frame& f = AddFrame(6, kPageWidth, 170);
  Put<toolkit::Label>("MapTitle", -1, &f, 16, 14, 80, 16, "Map:");
  ComboBox& map = Put<ComboBox>("Combo", 3, &f, 100, 10, 200, 22);
  map.SetStyle(toolkit::ComboStyle::kDropDownList);
  // The row number itself is stored as `MapType`. A new map style belongs at the end, or settings
  // already stored would select another style.
  map.AddItem("Boxes");
  map.AddItem("Continuous");
  Put<toolkit::Label>("DisplayTitle", -1, &f, 16, 44, 80, 16, "Display:");
  ComboBox& display = Put<ComboBox>("Combo", 2, &f, 100, 40, 200, 22);
  display.SetStyle(toolkit::ComboStyle::kDropDownList);
  display.AddItem("Normal");
  display.AddItem("Maximized");
  Put<toolkit::Label>("ViewNote", -1, &f, 16, 76, 344, 32,
                      "This setting determines the window size and map style.");
  Put<CommandButton>("DisplayCmd", 0, &f, 20, 126, kButtonWidth, kButtonHeight, "OK");
  Put<CommandButton>("DisplayCmd", 1, &f, 150, 126, kButtonWidth, kButtonHeight, "Cancel");
  Put<CommandButton>("DisplayCmd", 2, &f, 280, 126, kButtonWidth, kButtonHeight, "Help");
}

void OptionsWindow::BuildAboutPage() {
  Frame& f = AddFrame(0, kPageWidth, 160);
  toolkit::Font bold;
  bold.bold = true;
  bold.size = 12;
  // Both labels stay without a caption until LoadPage fills them in.
  Put<toolkit::Label>("About", 0, &f, 16, 16, 344, 24).SetFont(bold);
  Put<toolkit::Label>("About", 1, &f, 16, 48, 344, 60);
  Put<CommandButton>("AboutOK", -1, &f, 150, 120, kButtonWidth, kButtonHeight, "OK");
}

void OptionsWindow::BuildLostPage() {
  Frame& f = AddFrame(8, kPageWidth, 210);
  Put<toolkit::Label>("LostText", -1, &f, 16, 12, 344, 64);
  Put<OptionButton>("LostChk", 0, &f, 16, 84, 344, 20,
                    "Discard lost file fragment(s) and recover disk space");
  Put<OptionButton>("LostChk", 1, &f, 16, 108, 344, 20,
                    "Convert the lost file fragment(s) into file(s)");
  Put<CommandButton>("LostCmd", 0, &f, 60, 160, kButtonWidth, kButtonHeight, "OK");
  Put<CommandButton>("LostCmd", 1, &f, 240, 160, kButtonWidth, kButtonHeight, "Help");
}

// The form is hidden and not destroyed, so the fields that a handler has just set can still be
// read after the modal run ends.
void OptionsWindow::Close() { form_.Hide(); }

void OptionsWindow::Show(const std::string& page) {
  page_ = page;
  toolkit::Form& owner = main_.GetForm();
  form_.Move(owner.Left() + 10, owner.Top() + 30, kPageWidth, kPageHeight);
  // Loading happens once in the life of the object. A second Show brings the controls back as the
  // user left them and does not read the settings again.
  if (first_activation_) {
    first_activation_ = false;
    if (main_.program.FullScreenMode) form_.SetTopmost(true);
    main_.program.BatchStopped = false;
    // The reset comes before the page is loaded, so that what loading or a button puts into `err`,
    // such as the Batch page's abort, is still there when Show returns.
    main_.err.ResetErrorState();
    LoadPage(page);
    // Loading can end with the page abandoned; Show then returns without running the form.
    if (abandoned_) return;
    ShowPage(FrameOf(page), CaptionOf(page));
  }
  form_.ShowModal();
}

// No other frame is hidden here. Show calls this once, and a second call with another page would
// leave both frames visible.
void OptionsWindow::ShowPage(int frame, const std::string& caption) {
  form_.SetCaption(caption);
  Frame* f = Get<Frame>("Frame1", frame);
  if (!f) return;
  f->Move(0, 0, f->Width(), f->Height());
  form_.Move(form_.Left(), form_.Top(), f->Width(), f->Height());
  // Enter and Esc press the page's first two buttons (the Check page's are neither).
  for (const auto& c : form_.Controls()) {
    if (c->Kind() != toolkit::ControlKind::kCommandButton) continue;
    auto& b = static_cast<CommandButton&>(*c);
    bool inside = false;
    // The walk up the containers also finds buttons in inner frames, such as Browse on the Defrag
    // page. Buttons of other pages fail the test and are cleared, which matters because several of
    // them have index 0 or 1 as well.
    for (Control* k = b.Container(); k; k = k->Container())
      if (k == f) inside = true;
    b.SetDefault(inside && frame != 18 && b.Index() == 0);
    b.SetCancel(inside && frame != 18 && b.Index() == 1);
  }
  f->SetVisible(true);
}

void OptionsWindow::LoadPage(const std::string& page) {
  Settings& settings = main_.GetSettings();
  const SettingsValues& v = settings.values;
  if (page == "Check") {
    Get<CheckBox>("DefragChk", 2)->SetChecked(v.Ignore);
    Get<CheckBox>("DefragChk", 3)->SetChecked(v.IgSig);
  } else if (page == "Defrag") {
    Get<CheckBox>("DefragChk", 0)->SetChecked(v.TB);
    Get<CheckBox>("DefragChk", 1)->SetChecked(v.NoHugeDefrag);
    Get<TextBox>("Txt", 5)->SetText(std::to_string(v.DefragLim));
    settings.LoadExcludedList(false);
    // The rows go in through AddExclusion so that the list's scroll range grows with the longest
    // path.
    for (const std::string& path : settings.ExcludedList) AddExclusion(path);
  } else if (page == "Auto") {
    FillDriveList(0);
    // An interval of 1 picks Daily and 7 picks Weekly. Any other value, including the -1 that the
    // page stores, picks Never.
    const int pick = v.Interval == 1 ? 0 : v.Interval == 7 ? 1 : 2;
    Get<OptionButton>("Sched", pick)->SetValue(true);
  } else if (page == "Batch") {
    FillDriveList(1);
    Get<OptionButton>("BatchOpt", v.BatchNow ? 0 : 1)->SetValue(true);
    Get<CheckBox>("BatchChk")->SetChecked(v.BatchOff);
    // These two come last, so the page opens with OK enabled and Apply disabled whatever the lines
    // above caused through BatchChanged.
    Get<CommandButton>("BatchCmd", 0)->SetEnabled(true);
    Get<CommandButton>("BatchCmd", 3)->SetEnabled(false);
  } else if (page == "Swap") {
    ShowSwapPage();
  } else if (page == "Erase") {
    // Cleared first, so that leaving the page by the window's close box means no drive was chosen.
    main_.EraseDrive = -1;
    ComboBox* combo = Get<ComboBox>("Combo", 0);
    for (int i = 1; i <= 24; ++i) {
      if (!main_.DriveVisible(i)) continue;
      combo->AddItem(main_.DriveName(i));
      // Hidden drives are skipped, so rows and drive indices drift apart: with drives 1 and 3
      // visible, row 1 carries 3. The OK handler reads this number and not the row.
      combo->SetItemData(combo->NewIndex(), i);
      if (i == main_.CurrentDrive()) combo->SetListIndex(combo->NewIndex());
    }
  } else if (page == "Share") {
    Get<ComboBox>("Combo", 4)->SetListIndex(v.BlockWrites ? 0 : 1);
  } else if (page == "View") {
    Get<ComboBox>("Combo", 2)->SetListIndex(v.WindowType == 2 ? 1 : 0);
    Get<ComboBox>("Combo", 3)->SetListIndex(v.MapType);
  } else if (page == "About") {
    // Without a title from the start-up, one is made here from the product name: "Sorbek version
    // 6.2" becomes "Sorbek v6.2".
    Get<toolkit::Label>("About", 0)
        ->SetCaption(main_.ProgramTitle.empty() ? MakeProgramTitle(kProductName)
                                                : main_.ProgramTitle);
    Get<toolkit::Label>("About", 1)
        ->SetCaption(std::string(kProductName) +
                     "\r\nCopyright (C) Quillmark. Sorbek for Linux analyses, checks and "
                     "defragments FAT volumes.");
  } else if (page == "Lost") {
    // Leave stands until OK is pressed, so closing the window in another way reports Leave to the
    // caller. `lost_sectors` and `lost_chain_count` are read just below and must be set before
    // Show.
    lost_choice = engine::LostChoice::Leave;
    Get<toolkit::Label>("LostText")
        ->SetCaption(engine::LostPageText(map::FormatSize(lost_sectors), lost_chain_count));
    Get<OptionButton>("LostChk", 0)->SetValue(true);
  } else if (page == "Tuneup" || page == "Internet tuneup") {
    LoadTuningPage(page);
  }
}

// `which` is both the index of the `List` control and the choice of setting: 0 is the Auto page
// with `AutoDefrag`, 1 the Batch page with `BatchDefrag`.
void OptionsWindow::FillDriveList(int which) {
  ListBox* list = Get<ListBox>("List", which);
  list->Clear();
  for (int i = 1; i <= 24; ++i)
    if (main_.DriveVisible(i)) list->AddItem(main_.DriveName(i));
  const std::string& stored =
      which == 0 ? main_.GetSettings().values.AutoDefrag : main_.GetSettings().values.BatchDefrag;
  // Rows are matched by their first character, since a drive name looks like "C:  Label": a stored
  // "C,d" selects the rows of C and D. A stored letter without a visible drive selects nothing,
  // and so it is dropped the next time the page is saved.
  for (char letter : ParseDriveList(stored)) {
    for (int line = 0; line < list->ListCount(); ++line)
      if (!list->List(line).empty() && list->List(line)[0] == letter) list->SetSelected(line, true);
  }
}

// Makes the text that FillDriveList reads back. With the rows of C and E selected the loop builds
// "C,E,", and the last comma is then cut to give "C,E". No selection gives an empty text.
std::string OptionsWindow::StoreDriveList(int which) {
  ListBox* list = Get<ListBox>("List", which);
  std::string out;
  for (int line = 0; line < list->ListCount(); ++line) {
    // The comma has to be a std::string in the sum, because a char added to a bare literal would
    // be pointer arithmetic.
    if (list->Selected(line) && !list->List(line).empty())
      out += list->List(line)[0] + std::string(",");
  }
  if (!out.empty()) out.pop_back();
  return out;
}

void OptionsWindow::PageHelp(int frame) {
  const int context = HelpContextOfFrame(frame);
  if (context > 0)
    main_.GetMessages().ShowHelp(kHelpContext, context);
  else
    main_.GetMessages().ShowHelp(kHelpContents, 0);
}

// The current page is found by its visible frame among 0 to 12; when none of these is visible, the
// help contents open.
void OptionsWindow::HelpKey() {
  for (int frame = 0; frame <= 12; ++frame) {
    Frame* f = Get<Frame>("Frame1", frame);
    if (f && f->Visible()) {
      PageHelp(frame);
      return;
    }
  }
  main_.GetMessages().ShowHelp(kHelpContents, 0);
}

void OptionsWindow::AddExclusion(const std::string& path) {
  ListBox* list = Get<ListBox>("List", 2);
  list->AddItem(path);
  // The width is an estimate of 7 for each byte of the path plus 8. A path of 60 bytes gives 428,
  // more than the list's width of 344, so the list can be scrolled. The extent does not shrink
  // when a row is removed.
  const int width = 8 + static_cast<int>(path.size()) * 7;
  if (width > list->HorizontalExtent()) list->SetHorizontalExtent(width);
}

// Serves the Batch page's controls and the three drive and path lists together. OK is locked until
// Apply has stored the change, because OK itself just closes the page. The last line is for the
// Defrag page: a click in its list arrives here too and makes Remove available.
void OptionsWindow::BatchChanged() {
  Get<CommandButton>("BatchCmd", 0)->SetEnabled(false);
  Get<CommandButton>("BatchCmd", 3)->SetEnabled(true);
  Get<CommandButton>("DefragCmd", 5)->SetEnabled(true);
}

void OptionsWindow::ConnectEvents() {
  MainWindow& m = main_;
  Settings& s = m.GetSettings();
  // A name and index that match no control are passed over in silence, so a mistyped pair shows up
  // as a button that does nothing.
  auto click = [this](const std::string& name, int index, std::function<void()> action) {
    if (Control* c = form_.Find(name, index)) c->Click.Connect(std::move(action));
  };
  // The handlers below hold a copy of this lambda, because they run long after ConnectEvents has
  // returned.
  auto disable_remove = [this] { Get<CommandButton>("DefragCmd", 5)->SetEnabled(false); };

  // Check page.
  click("DefragCmd", 6, [this, &s, disable_remove] {
    disable_remove();
    s.SaveCheckBox("Ignore", Get<CheckBox>("DefragChk", 2)->Checked(), s.values.Ignore);
    s.SaveCheckBox("IgSig", Get<CheckBox>("DefragChk", 3)->Checked(), s.values.IgSig);
    Close();
  });
  click("DefragCmd", 7, [this, &s, disable_remove] {
    disable_remove();
    s.LoadExcludedList(true);
    Close();
  });
  // The page's own topic (the button of the Check page names this page's context).
  click("DefragCmd", 8, [this, &m, disable_remove] {
    disable_remove();
    m.GetMessages().ShowHelp(kHelpContext, HelpContextOfFrame(18));
  });

  // Defrag page.
  click("DefragCmd", 0, [this, &m, &s, disable_remove] {
    disable_remove();
    TextBox* limit = Get<TextBox>("Txt", 5);
    // The limit is tested even when its check box is off. An empty text, "0" or "abc" counts as
    // less than 1: the box becomes "1" and the page stays open. The test stands before the first
    // save, so a refused limit leaves the other settings unsaved too.
    if (LeadingNumber(limit->Text()) < 1) {
      limit->SetText("1");
      m.Beep();
      return;
    }
    s.SaveCheckBox("TB", Get<CheckBox>("DefragChk", 0)->Checked(), s.values.TB);
    s.SaveCheckBox("NoHugeDefrag", Get<CheckBox>("DefragChk", 1)->Checked(), s.values.NoHugeDefrag);
    std::string text = limit->Text();
    s.values.DefragLim = s.SaveNumberBox("DefragLim", text);
    // The box gets `text` back after the call, so it shows the number as SaveNumberBox left it.
    limit->SetText(text);
    ListBox* list = Get<ListBox>("List", 2);
    std::vector<std::string> lines;
    // Until this point added and removed rows exist in the list box alone, which is why Cancel has
    // nothing to store.
    for (int i = 0; i < list->ListCount(); ++i) lines.push_back(list->List(i));
    s.StoreExcludedList(lines);
    s.LoadExcludedList(true);
    Close();
  });
  click("DefragCmd", 1, [this, &s, disable_remove] {
    disable_remove();
    s.LoadExcludedList(true);
    Close();
  });
  click("DefragCmd", 2, [this, disable_remove] {
    disable_remove();
    PageHelp(3);
  });
  click("DefragCmd", 3, [this, &m, disable_remove] {
    disable_remove();
    ListBox* list = Get<ListBox>("List", 2);
    list->SetListIndex(-1);
    // The chosen path goes into the text box and not into the list, because Add still has to test
    // it. An empty result clears the box and leaves Add disabled.
    const std::string path =
        ShowFileDialog(m, m.BrowseFolder, "", "", "", "Exclude", &form_, 0x1000);
    Get<TextBox>("Txt", 6)->SetText(path);
    Get<CommandButton>("DefragCmd", 4)->SetEnabled(!path.empty());
  });
  click("DefragCmd", 4, [this, &m, disable_remove] {
    disable_remove();
    ListBox* list = Get<ListBox>("List", 2);
    list->SetListIndex(-1);
    const std::string path = Get<TextBox>("Txt", 6)->Text();
    // A path has to exist to be excluded. One that does not is refused without a message, and the
    // text stays in the box for correction.
    if (path.empty() ||
        m.FileSystem().GetFileAttributes(path) == platform::win32::kInvalidFileAttributes)
      return;
    // The comparison is exact, so the same path in different letter case is accepted as another
    // row.
    for (int i = 0; i < list->ListCount(); ++i)
      if (list->List(i) == path) return;
    AddExclusion(path);
    // The focus moves to Browse before Add is disabled, so that it does not stay on a button that
    // can no longer be used.
    Get<CommandButton>("DefragCmd", 3)->SetFocus();
    Get<CommandButton>("DefragCmd", 4)->SetEnabled(false);
  });
  click("DefragCmd", 5, [this] {
    ListBox* list = Get<ListBox>("List", 2);
    // The index is negative when no row is selected, and there is then nothing to remove.
    if (list->ListIndex() >= 0) list->RemoveItem(list->ListIndex());
    Get<CommandButton>("DefragCmd", 5)->SetEnabled(false);
  });
  TextBox* limit = Get<TextBox>("Txt", 5);
  limit->Change.Connect([this, &m] {
    // The beep is a hint and blocks nothing. The test in OK is looser: "1.5" beeps here, yet its
    // leading 1 is accepted there.
    if (!IsNumber(Get<TextBox>("Txt", 5)->Text())) m.Beep();
  });
  TextBox* exclusion = Get<TextBox>("Txt", 6);
  exclusion->Change.Connect([this] {
    TextBox* box = Get<TextBox>("Txt", 6);
    std::string text = box->Text();
    const size_t first = text.find_first_not_of(' ');
    text = first == std::string::npos ? "" : text.substr(first);
    // The text is written back only when leading blanks were cut. A Change raised by SetText then
    // finds nothing more to cut, and the handler does not call itself without end.
    if (text != box->Text()) box->SetText(text);
    Get<CommandButton>("DefragCmd", 4)->SetEnabled(!text.empty());
  });
  exclusion->GotFocus.Connect([this] {
    // Entering a new exclusion gives up the selected row, and Remove goes with it because it acts
    // on that row.
    Get<ListBox>("List", 2)->SetListIndex(-1);
    Get<CommandButton>("DefragCmd", 5)->SetEnabled(false);
  });
  for (int i = 0; i <= 2; ++i) Get<ListBox>("List", i)->Click.Connect([this] { BatchChanged(); });

  // Auto page.
  click("AutoCmd", 0, [this, &s] {
    const std::string list = StoreDriveList(0);
    // Never is forced before the buttons are read, so Weekly without a drive is stored as -1 and
    // not as 7. This relies on SetValue clearing the other buttons of the group.
    if (list.empty()) Get<OptionButton>("Sched", 2)->SetValue(true);
    int16_t interval = -1;
    if (Get<OptionButton>("Sched", 0)->Value()) interval = 1;
    if (Get<OptionButton>("Sched", 1)->Value()) interval = 7;
    s.values.Interval = interval;
    s.values.AutoDefrag = list;
    s.SetSetting("Interval", interval);
    s.SetSetting("AutoDefrag", list);
    s.SetSetting("Date", "");
    Close();
  });
  click("AutoCmd", 1, [this] { Close(); });
  click("AutoCmd", 2, [this] { PageHelp(4); });

  // Batch page.
  click("BatchCmd", 0, [this] { Close(); });
  click("BatchCmd", 1, [this, &m] {
    // The abort tells the caller not to run the batch job. Settings already stored by Apply stay
    // stored.
    m.err.abort = true;
    Close();
  });
  click("BatchCmd", 2, [this] { PageHelp(9); });
  click("BatchCmd", 3, [this, &s] {
    s.values.BatchDefrag = StoreDriveList(1);
    s.SetSetting("BatchDefrag", s.values.BatchDefrag);
    s.values.BatchNow = Get<OptionButton>("BatchOpt", 0)->Value();
    s.SetSetting("BatchNow", s.values.BatchNow);
    s.SaveCheckBox("BatchOff", Get<CheckBox>("BatchChk")->Checked(), s.values.BatchOff);
    // The page's list, options and check box are stored by now, so OK is released and Apply waits
    // for the next change.
    Get<CommandButton>("BatchCmd", 0)->SetEnabled(true);
    Get<CommandButton>("BatchCmd", 3)->SetEnabled(false);
  });
  click("BatchOpt", 0, [this] { BatchChanged(); });
  click("BatchOpt", 1, [this] { BatchChanged(); });
  click("BatchChk", -1, [this] { BatchChanged(); });

  // Erase page.
  click("DrvCmd", 0, [this, &m] {
    ComboBox* combo = Get<ComboBox>("Combo", 0);
    // The drive index comes from the item data that LoadPage attached to the row; without a
    // selected row it is -1, for no drive.
    m.EraseDrive = combo->ListIndex() >= 0 ? combo->ItemData(combo->ListIndex()) : -1;
    Close();
  });
  click("DrvCmd", 1, [this, &m] {
    m.EraseDrive = -1;
    Close();
  });
  click("DrvCmd", 2, [this] { PageHelp(10); });

  // Share page.
  click("ShareCmd", 0, [this, &s] {
    // A missing selection gives -1 and so counts as "Allow writes".
    s.values.BlockWrites = Get<ComboBox>("Combo", 4)->ListIndex() == 0;
    s.SetSetting("BlockWrites", s.values.BlockWrites);
    Close();
  });
  click("ShareCmd", 1, [this] { Close(); });
  click("ShareCmd", 2, [this] { PageHelp(5); });

  // View page.
  click("DisplayCmd", 0, [this, &s] {
    // The reverse of LoadPage: row 0 is stored as 0 and row 1 as 2.
    s.values.WindowType = Get<ComboBox>("Combo", 2)->ListIndex() == 0 ? 0 : 2;
    s.SetSetting("WindowType", s.values.WindowType);
    // A combo box without a selection gives -1, which is raised to 0, the row of "Boxes".
    s.values.MapType = static_cast<int16_t>(std::max(Get<ComboBox>("Combo", 3)->ListIndex(), 0));
    s.SetSetting("MapType", s.values.MapType);
    Close();
  });
  click("DisplayCmd", 1, [this] { Close(); });
  click("DisplayCmd", 2, [this] { PageHelp(6); });

  // About and Lost pages.
  click("AboutOK", -1, [this] { Close(); });
  click("LostCmd", 0, [this] {
    // LoadPage preselects button 0, so pressing OK without touching the page means Discard.
    lost_choice = Get<OptionButton>("LostChk", 0)->Value() ? engine::LostChoice::Discard
                                                           : engine::LostChoice::Convert;
    Close();
  });
  click("LostCmd", 1, [this] { PageHelp(8); });

  // The form has to see keys before the focused control does, so that F1 also works while a text
  // box is being edited.
  form_.SetKeyPreview(true);
  form_.KeyDown.Connect([this](int key, int) {
    if (key == toolkit::kKeyF1) HelpKey();
  });
  // Closing the Batch page by the window's own close box is its "Close": the job is not
  // started with settings the user did not confirm.
  form_.QueryUnload.Connect([this, &m](toolkit::CloseReason, bool&) {
    // One handler serves the whole form, so `page_`, set by Show, decides at closing time whether
    // an abort is due.
    if (page_ == "Batch") m.err.abort = true;
  });
  ConnectTuningEvents();
  ConnectSwapEvents();
}

}  // namespace sorbek::ui
