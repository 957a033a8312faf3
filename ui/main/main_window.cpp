/*
 * Builds the main window from toolkit controls, lays it out and turns clicks, keys and window
 * events into commands. The constructor wires settings, messages and log, creates the controls,
 * then connects handlers that find them by name and index. Drive, preference and toolbar commands
 * are held back by Busy and program.RunInProgress, while Stop and Esc lead through StopButton to
 * RequestStop. A resize brings a new layout and, when the window is idle with a map shown, a new
 * map scale and a fresh pass over the drive. Closing goes through QueryClose and then CloseOut.
 */
#include "ui/main/main_window.h"
#include "ui/main/swap_stage_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/display_text.h"
#include "platform/registry/registry.h"
#include "ui/main/help_window.h"
#include "ui/main/options_window.h"
#include "ui/main/toolbar_pictures.h"

namespace sorbek::ui {

using toolkit::Control;
using toolkit::Image;
using toolkit::MenuItem;
using toolkit::PictureBox;

namespace {

// Designed client size of the window and the height of the log area under the map.
constexpr int kDesignedWidth = 640;
constexpr int kDesignedHeight = 480;
constexpr int kToolbarHeight = 56;
constexpr int kRightColumn = 156;
constexpr int kLegendHeight = 16;
constexpr int kRightPanelHeight = 84;  // the chart, the bar and its text
constexpr int kLogHeight = 120;
constexpr int kSlotWidth = 64;

// One toolbar button. icon, caption, disabled and pressed are indexes into Image1; slot counts
// 64-pixel places from the left, so slot 3 starts at 4 + 3 * 64 = 196.
struct ToolbarButton {
  int slot;
  int icon;
  int caption;
  int disabled;
  int pressed;
  ToolbarIcon picture;
  const char* tip;
  const char* text;
};

// Slots 0 to 4 are taken here; BuildToolbar puts Stop in slot 5 and LayoutControls starts Label[0]
// at slot 6, so a further button means moving both.
const ToolbarButton kButtons[] = {
    {0, toolbar::kDefrag, toolbar::kDefragCaption, toolbar::kDefragDisabled,
     toolbar::kDefragPressed, ToolbarIcon::kDefrag, "Defragment disk", "Defrag"},
    {1, toolbar::kListActive, toolbar::kListCaption, toolbar::kListInactive, toolbar::kListPressed,
     ToolbarIcon::kListFragments, "List fragments", "Fragments"},
    {2, toolbar::kPrevious, toolbar::kPreviousCaption, toolbar::kPreviousDisabled,
     toolbar::kPreviousPressed, ToolbarIcon::kPrevious, "Previous disk", "Previous"},
    {3, toolbar::kNext, toolbar::kNextCaption, toolbar::kNextDisabled, toolbar::kNextPressed,
     ToolbarIcon::kNext, "Next disk", "Next"},
    {4, toolbar::kCheck, toolbar::kCheckCaption, toolbar::kCheckDisabled, toolbar::kCheckPressed,
     ToolbarIcon::kCheck, "Check disk", "Check"},
};

}  // namespace

// Joins the first eight characters with the version number at the end, whose length is judged by
// the place of its point. "Program Suite 3.1" has the point second from the end, so three
// characters are kept and the title is "Program 3.1"; "Program Suite 3.14" keeps four and gives
// "Program 3.14". A name under four characters is returned unchanged.
std::string MakeProgramTitle(const std::string& product_name) {
  const size_t n = product_name.size();
  if (n < 4) return product_name;
  const size_t version_length = product_name[n - 2] == '.' ? 3 : 4;
  return product_name.substr(0, 8) + product_name.substr(n - version_length);
}

// Collects the drive letters of a loosely written list in their order, duplicates included. "c:,
// d:" becomes "/C:, D:"; each turn drops one character (first the "/", later the letter just
// taken), skips those below 'A' such as digits, colon, comma and space, and keeps the next, giving
// C and D. No separator is needed: "cd" gives the same.
std::vector<char> ParseDriveList(const std::string& list) {
  std::string s = "/";
  for (char c : list) s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<char> letters;
  while (s.size() >= 2) {
    s.erase(0, 1);
    while (!s.empty() && s[0] < 'A') s.erase(0, 1);
    if (s.empty()) break;
    letters.push_back(s[0]);
  }
  return letters;
}

// backend_ has to be initialised before settings_, which is built from *backend_. Without a
// registry the settings go to a MemoryBackend. BuildForm must come before ConnectEvents, whose
// lookups by name would otherwise find no controls.
MainWindow::MainWindow(platform::Machine& machine, platform::Registry* registry,
                       WindowServices services)
    : machine_(machine),
      registry_(registry),
      services_(std::move(services)),
      backend_(registry ? std::unique_ptr<SettingsBackend>(new RegistryBackend(*registry))
                        : std::unique_ptr<SettingsBackend>(new MemoryBackend())),
      fs_(machine),
      settings_(*backend_),
      messages_(*services_.boxes, program),
      host_(*this) {
  settings_.SetFileSystem(&fs_);
  messages_.SetOwner(&form_);
  // The drive is let go and the hourglass removed before an error box waits for its answer. disk_
  // is tested because an error can come while there is none.
  messages_.SetBeforeErrorBox([this] {
    if (disk_) disk_->ReleaseVolume();
    Desk().SetMousePointer(toolkit::MousePointer::kDefault);
  });
  messages_.SetUnattendedSink(
      [this](const std::string& text, const std::string& answer) { SayUnattended(text, answer); });
  log.SetObserver([this](const std::string& line) { AddLogLineToList(line); });
  BuildForm();
  ConnectEvents();
  if (services_.forms) form_.SetHost(services_.forms);
}

MainWindow::~MainWindow() {
  // The help window's form goes before the host forgets about it.
  help_window_.reset();
}

// A viewer supplied in the services takes precedence. Otherwise the window's own help is built at
// the first request and kept, so later requests reuse the same form.
HelpViewer& MainWindow::Help() {
  if (services_.help) return *services_.help;
  if (!help_window_)
    help_window_ = std::make_unique<HelpWindow>(services_.forms, services_.text, &form_);
  return *help_window_;
}

MenuItem& MainWindow::AddMenu(const std::string& name, int index, const std::string& caption,
                              MenuItem* parent) {
  MenuItem& item = form_.Add<MenuItem>(name, index);
  item.SetCaption(caption);
  if (parent) item.SetParentMenu(parent);
  return item;
}

// Containers must exist before the controls put into them: Text[0] before Progress, Progress
// before Label[6] to Label[11], Text[4] before Label[5]. LayoutControls comes last, as it places
// these controls and also calls stats_, which is made near the end.
void MainWindow::BuildForm() {
  form_.SetCaption(MakeProgramTitle(kProductName));
  form_.Move(0, 0, kDesignedWidth, kDesignedHeight);
  form_.SetKeyPreview(true);
  BuildMenus();
  BuildToolbar();

  Label[0] = &form_.Add<toolkit::Label>("Label", 0);
  toolkit::Font bold;
  bold.bold = true;
  bold.size = 10;
  Label[0]->SetFont(bold);
  Label[4] = &form_.Add<toolkit::Label>("Label", 4);
  Label[4]->SetCaption("(shared)");
  Label[4]->SetVisible(false);

  picMap = &form_.Add<PictureBox>("picMap");
  picMap->SetBackColour(toolkit::kButtonFace);
  legend = &form_.Add<PictureBox>("legend");
  legend->SetBackColour(toolkit::Rgb(224, 224, 224));
  for (int i = 0; i < 5; ++i) {
    if (i == 2) continue;
    Text[i] = &form_.Add<PictureBox>("Text", i);
    Text[i]->SetBackColour(toolkit::kButtonFace);
  }
  // The chart's caption fits inside its 54-pixel disc ("Free 100%").
  toolkit::Font chart_font;
  chart_font.size = 7;
  Text[1]->SetFont(chart_font);
  FragBar[0] = &form_.Add<toolkit::Label>("FragBar", 0);
  FragBar[0]->SetBackColour(toolkit::kWhite);
  FragBar[1] = &form_.Add<toolkit::Label>("FragBar", 1);
  FragBar[1]->SetBackColour(toolkit::Rgb(255, 0, 0));
  FragBar[0]->SetVisible(false);
  FragBar[1]->SetVisible(false);
  Label[2] = &form_.Add<toolkit::Label>("Label", 2);
  Label[2]->SetBackColour(toolkit::Rgb(224, 224, 224));

  TxtLog = &form_.Add<toolkit::ListBox>("TxtLog");
  lstInuse = &form_.Add<toolkit::ListBox>("lstInuse");
  lstInuse->SetVisible(false);

  // The run area: the status panel with the progress strip, the status message and the
  // notice that another program wrote.
  Text[0]->SetVisible(false);
  Progress = &form_.Add<toolkit::Frame>("Progress");
  Progress->SetContainer(Text[0]);
  for (int i = 6; i <= 11; ++i) {
    Label[i] = &form_.Add<toolkit::Label>("Label", i);
    Label[i]->SetContainer(Progress);
  }
  Text[3]->SetContainer(Progress);
  Text[3]->SetBackColour(toolkit::kWhite);
  Label[13] = &form_.Add<toolkit::Label>("Label", 13);
  Label[13]->SetContainer(Text[0]);
  Label[13]->SetVisible(false);
  Text[4]->SetContainer(Text[0]);
  Text[4]->SetVisible(false);
  Label[5] = &form_.Add<toolkit::Label>("Label", 5);
  Label[5]->SetContainer(Text[4]);
  Label[5]->SetForeColour(toolkit::Rgb(128, 0, 0));
  BuildSwapChecklist();

  if (services_.text) {
    for (PictureBox* box : {picMap, legend, Text[0], Text[1], Text[3], Text[4]})
      box->SetTextRenderer(services_.text);
  }

  // These are copies of the control pointers, so they have to be taken after the controls are
  // created. The length of map_controls_.Label decides how many labels go along.
  map_controls_.picMap = picMap;
  map_controls_.legend = legend;
  map_controls_.FragBar = FragBar;
  std::copy_n(Label.begin(), map_controls_.Label.size(), map_controls_.Label.begin());
  map_controls_.Progress = Progress;
  map_controls_.Text = Text;
  strip_.SetStrip(Text[3]);
  status_ = std::make_unique<map::StatusPanel>(map_controls_, strip_);
  stats_ = std::make_unique<map::StatsDisplay>(map_controls_, map_, program);
  surface_ = std::make_unique<map::PictureBoxSurface>(*picMap);
  map_.SetSurface(surface_.get());
  LayoutControls();
}

void MainWindow::BuildMenus() {
  MenuItem& file = AddMenu("File_Menu", -1, "&File", nullptr);
  const char* file_items[] = {
      "&Check disk", "&Defragment",      "-",     "C&heck all", "Defrag &All",
      "-",           "&Batch defrag...", "Clean &restart...", "-", "E&xit"};
  for (int i = 0; i < 10; ++i) {
    if (file_items[i]) AddMenu("File_", i, file_items[i], &file);
    // Index 10 is added right after index 4, which puts the command beside the other defragment
    // commands while 5 to 9 keep the meaning ConnectEvents gives them.
    if (i == 4) AddMenu("File_", 10, "&Make contiguous...", &file);
  }

  MenuItem& drives = AddMenu("Disk_Menu", -1, "&Drive", nullptr);
  for (int i = 0; i < engine::kDriveEntries; ++i) {
    MenuItem& item = AddMenu("Drv_", i, std::string("&") + engine::DriveLetterOf(i) + ":", &drives);
    // Items exist for the full range of drives but start hidden; StepDrive passes over those that
    // remain so.
    item.SetVisible(false);
  }

  MenuItem& prefs = AddMenu("PreferenceMenu", -1, "&Preferences", nullptr);
  const char* pref_items[] = {"&Check disk...", "&Defrag...", "&Schedule...", "S&haring...",
                              "&View..."};
  for (int i = 0; i < 5; ++i) AddMenu("Preferences_", i, pref_items[i], &prefs);

  MenuItem& tools = AddMenu("Tools_Menu", -1, "&Tools", nullptr);
  AddMenu("Tools_", 0, "&Close applications", &tools);
  AddMenu("Tools_", 1, "&Erase free space...", &tools);
  AddMenu("Tools_", 2, "&Swapfile setup...", &tools);
  AddMenu("Tools_", 3, "&View log", &tools);

  MenuItem& cleanup = AddMenu("CleanupMenu_", -1, "&Drive cleanup", nullptr);
  MenuItem& internet = AddMenu("InternetMenu_", -1, "&Internet files", &cleanup);
  const char* internet_items[] = {"&Cookies...", "&Downloaded program files...", "&History...",
                                  "&Temporary files...", "&URL cache..."};
  for (int i = 0; i < 5; ++i) AddMenu("Internet_", i, internet_items[i], &internet);
  AddMenu("DeleteTemps_", -1, "&Temporary files...", &cleanup);
  MenuItem& find = AddMenu("FindMenu_", -1, "&Find files", &cleanup);
  AddMenu("Find_", 0, "&Large files...", &find);
  AddMenu("Find_", 1, "&Old files...", &find);
  MenuItem& similar = AddMenu("DupsMenu_", -1, "&Similar files", &find);
  const char* groups[] = {"&Documents...", "&Executable...", "&Graphics...", "&Internet...",
                          "&Office...",    "&Project...",    "&Sound...",    "&Video..."};
  for (int i = 0; i < 8; ++i) AddMenu("Dups_", i, groups[i], &similar).SetEnabled(i != 1);

  MenuItem& spy = AddMenu("SpyMenu_", -1, "S&napshot", nullptr);
  const char* spy_items[] = {"Active &files...", "Active &tasks...", "Active &windows...",
                             "&Connections...",  "&Locked files..."};
  for (int i = 0; i < 5; ++i) AddMenu("Spy_", i, spy_items[i], &spy);
  AddMenu("Spy_", 6, "&Disk performance", &spy);
  AddMenu("Spy_", 7, "&Memory && CPU use", &spy);

  MenuItem& tune = AddMenu("TuneupMenu", -1, "&Tuneup", nullptr);
  AddMenu("Tune_", 0, "&Internet", &tune);
  AddMenu("Tune_", 1, "&System", &tune);
  BuildSysToolsMenu();

  MenuItem& help = AddMenu("Help_Menu", -1, "&Help", nullptr);
  MenuItem& topics = AddMenu("Help_", 0, "&Topics", &help);
  topics.SetShortcut("F1");
  AddMenu("Help_", 1, "&About Sorbek", &help);
}

// The icon, disabled and pressed pictures of a button lie on the same spot, and switching Visible
// picks the one seen. Captions are drawn with the supplied renderer or, without one, the built-in
// one.
void MainWindow::BuildToolbar() {
  toolkit::TextRenderer& renderer =
      services_.text ? *services_.text : toolkit::BuiltinTextRenderer();
  for (const ToolbarButton& b : kButtons) {
    const int left = 4 + b.slot * kSlotWidth;
    const int icon_left = left + (kSlotWidth - kIconSide) / 2;
    Image& icon = form_.Add<Image>("Image1", b.icon);
    icon.Move(icon_left, 2, kIconSide, kIconSide);
    icon.SetPicture(DrawToolbarIcon(b.picture, IconLook::kEnabled));
    icon.SetToolTipText(b.tip);
    Image1[b.icon] = &icon;
    Image& disabled = form_.Add<Image>("Image1", b.disabled);
    disabled.Move(icon_left, 2, kIconSide, kIconSide);
    disabled.SetPicture(DrawToolbarIcon(b.picture, IconLook::kDisabled));
    disabled.SetVisible(false);
    Image1[b.disabled] = &disabled;
    Image& pressed = form_.Add<Image>("Image1", b.pressed);
    pressed.Move(icon_left, 2, kIconSide, kIconSide);
    pressed.SetPicture(DrawToolbarIcon(b.picture, IconLook::kPressed));
    pressed.SetVisible(false);
    Image1[b.pressed] = &pressed;
    Image& caption = form_.Add<Image>("Image1", b.caption);
    caption.Move(left, 36, kSlotWidth, 16);
    caption.SetPicture(DrawToolbarCaption(b.text, kSlotWidth, 16, renderer));
    caption.SetToolTipText(b.tip);
    Image1[b.caption] = &caption;
  }
  Image1[toolbar::kListInactive]->SetToolTipText("List fragments (inactive)");
  // Stop takes slot 5, whose left edge is 4 + 5 * 64 = 324. It starts hidden;
  // EnableMainMenus(false) brings it into view.
  const int stop_left = 4 + 5 * kSlotWidth + (kSlotWidth - kIconSide) / 2;
  Image& stop = form_.Add<Image>("Image1", toolbar::kStop);
  stop.Move(stop_left, 2, kIconSide, kIconSide);
  stop.SetPicture(DrawToolbarIcon(ToolbarIcon::kStop, IconLook::kEnabled));
  stop.SetToolTipText("Stop");
  stop.SetVisible(false);
  Image1[toolbar::kStop] = &stop;
  Image& stop_pressed = form_.Add<Image>("Image1", toolbar::kStopPressed);
  stop_pressed.Move(stop_left, 2, kIconSide, kIconSide);
  stop_pressed.SetPicture(DrawToolbarIcon(ToolbarIcon::kStop, IconLook::kPressed));
  stop_pressed.SetVisible(false);
  Image1[toolbar::kStopPressed] = &stop_pressed;
  // Has to follow the creation of the images, because it reads the visibility of Defrag and Stop.
  SetListFragmentsButton(false);
}

void MainWindow::ConnectEvents() {
  // Passes over a missing control silently, so a wrong name or index shows up as a menu item that
  // does nothing, not as an error.
  auto on = [this](const std::string& name, int index, std::function<void()> action) {
    if (Control* c = form_.Find(name, index)) c->Click.Connect(std::move(action));
  };
  on("File_", 0, [this] { CheckDrive(); });
  on("File_", 1, [this] { DefragDrive(); });
  on("File_", 3, [this] { CheckAll(); });
  on("File_", 4, [this] { DefragAll(); });
  on("File_", 10, [this] { MakeContiguousCommand(); });
  on("File_", 6, [this] { BatchDefragCommand(); });
  on("File_", 7, [this] { CleanRestartCommand(); });
  on("File_", 9, [this] { form_.Close(toolkit::CloseReason::kUser); });
  for (int i = 0; i < engine::kDriveEntries; ++i) {
    on("Drv_", i, [this, i] {
      if (Busy || program.RunInProgress) return;
      SelectDriveAndShow(i);
    });
  }
  const char* pages[] = {"Check", "Defrag", "Auto", "Share", "View"};
  for (int i = 0; i < 5; ++i) {
    std::string page = pages[i];
    on("Preferences_", i, [this, page] { OpenPreferencesPage(page); });
  }
  on("Tools_", 0, [this] { CloseApplicationsCommand(); });
  on("Tools_", 1, [this] { EraseFreeSpaceCommand(); });
  on("Tools_", 2, [this] { StartSwapfileSetup(); });
  on("Spy_", 6, [this] { MeasureTransferRate(); });
  on("Tools_", 3, [this] { OpenCleanerWindow("Log"); });
  const char* internet_lists[] = {"Cookies", "Downloaded", "History", "TempInternet", "URLcache"};
  for (int i = 0; i < 5; ++i) {
    std::string list = internet_lists[i];
    on("Internet_", i, [this, list] { OpenCleanerWindow(list); });
  }
  on("DeleteTemps_", -1, [this] { OpenCleanerWindow("Temps"); });
  on("Find_", 0, [this] { OpenCleanerWindow("BigFiles"); });
  on("Find_", 1, [this] { OpenCleanerWindow("OldFiles"); });
  for (int i = 0; i < 8; ++i) {
    if (i == 1) continue;  // the executable group is not offered
    on("Dups_", i, [this, i] {
      OpenCleanerWindow("Duplicates", form_.Find("Dups_", i)->Caption());
    });
  }
  const char* spy_lists[] = {"Opened", "TaskList", "Windows", "Users", "Locked"};
  for (int i = 0; i < 5; ++i) {
    std::string list = spy_lists[i];
    on("Spy_", i, [this, list] { OpenCleanerWindow(list); });
  }
  on("Spy_", 7, [this] { OpenCleanerWindow("Resources"); });
  on("Tune_", 0, [this] { TuneCommand("Internet tuneup"); });
  on("Tune_", 1, [this] { TuneCommand("Tuneup"); });
  for (int i = 0; i <= 10; ++i) on("SysTools_", i, [this, i] { RunSysTool(i); });
  on("Help_", 0, [this] { messages_.ShowHelp(kHelpContents, 0); });
  on("Help_", 1, [this] {
    if (!program.RunInProgress) ShowOptionsPage("About");
  });
  for (int i = 0; i < toolbar::kCount; ++i) {
    if (Image1[i]) Image1[i]->Click.Connect([this, i] { ToolbarClick(i); });
  }
  form_.QueryUnload.Connect([this](toolkit::CloseReason, bool& cancel) { cancel = !QueryClose(); });
  form_.Unload.Connect([this] { CloseOut(); });
  form_.Resize.Connect([this] { OnResize(); });
  form_.KeyDown.Connect([this](int key, int shift) { OnKeyDown(key, shift); });
  form_.KeyPress.Connect([](int& ch) {
    if (ch == 5) ch = 0;  // Ctrl+E
  });
  TxtLog->Click.Connect([this] {
    TxtLog->SetListIndex(-1);
    if (form_.Visible()) form_.SetFocus();
  });
}

// With a client area of 640 x 480, map_top is 56 + 2 = 58, log_top is 480 - 124 = 356 and the map
// height 356 - 4 - 16 - 2 - 58 = 276; the legend then runs from 336 to 352 and the log from 356 to
// 476. It uses stats_, so it must not be called before BuildForm has made it.
void MainWindow::LayoutControls() {
  // A narrower window is laid out as if 276 wide, which leaves the map 276 - 8 - 156 = 112 pixels.
  const int w = std::max(form_.ScaleWidth(), kRightColumn + 120);
  const int h = form_.ScaleHeight();
  const int map_top = kToolbarHeight + 2;
  const int map_width = w - 8 - kRightColumn;
  // The log never climbs over the chart and the fragmentation text of the right column.
  const int log_top = std::max(h - kLogHeight - 4, map_top + kRightPanelHeight + 4);
  const int map_height = std::max(log_top - 4 - kLegendHeight - 2 - map_top, 0);
  // 58 + 16 + 2 + 4 + 120 + 4 + 3 = 207: toolbar, legend and log with their gaps, no height being
  // counted for the map itself.
  MinimumHeight = map_top + kLegendHeight + 2 + 4 + kLogHeight + 4 + 3;

  Label[0]->Move(4 + 6 * kSlotWidth, 8, std::max(w - 8 - 6 * kSlotWidth, 40), 20);
  Label[4]->Move(SharedLabelLeft(), 10, 70, 16);
  picMap->Move(4, map_top, map_width, map_height);
  legend->Move(4, map_top + map_height + 2, map_width, kLegendHeight);

  // The drive panel as designed in twips at 15 per pixel: the bar 9 x 58 at (80, 20), its
  // fill 5 wide 2 in from the frame's left edge, the text at (94, 61) beside the bar's foot,
  // as wide as the column allows so that "100% frag." fits.
  const int right = w - kRightColumn;
  Text[1]->Move(right, map_top, kRightColumn - 4, kRightPanelHeight - 4);
  FragBar[0]->Move(right + 80, map_top + 20, 9, 58);
  FragBar[1]->SetLeft(right + 82);
  FragBar[1]->SetWidth(5);
  Label[2]->Move(right + 94, map_top + 61, kRightColumn - 98, 15);
  stats_->LayoutChart();

  TxtLog->Move(4, log_top, w - 8, kLogHeight);
  lstInuse->Move(4, log_top, w - 8, kLogHeight);
  Text[0]->Move(4, log_top, w - 8, kLogHeight);
  Progress->Move(4, 2, 300, kLogHeight - 8);
  for (int pair = 0; pair < 3; ++pair) {
    Label[6 + 2 * pair]->Move(10, 20 + pair * 20, 80, 16);
    Label[7 + 2 * pair]->Move(92, 20 + pair * 20, 200, 16);
  }
  Text[3]->Move(10, kLogHeight - 32, 280, 10);
  Label[13]->Move(10, 10, w - 30, 40);
  Text[4]->Move(312, 8, std::max(w - 8 - 320, 40), SwapChecklistShown() ? kLogHeight - 16 : 56);
  Label[5]->Move(4, 4, std::max(w - 8 - 330, 30), 46);
}

void MainWindow::SetMapScale() {
  map_.SetTwipsPerPixel(Desk().Screen().twips_per_pixel_x);
  map_.SetColourDepth(Desk().Screen().bits_per_pixel);
  map_.UpdateCellPitch(settings_.values.MapType);
  map_.SetMapScale();
}

// Remembers the wish apart from the picture. While Defrag is hidden and Stop shown, the inactive
// picture stays in view; EnableMainMenus(true) later shows the active one from
// list_fragments_active_.
void MainWindow::SetListFragmentsButton(bool active) {
  list_fragments_active_ = active;
  const bool on = Image1[toolbar::kDefrag]->Visible() || !Image1[toolbar::kStop]->Visible();
  Image1[toolbar::kListActive]->SetVisible(active && on);
  Image1[toolbar::kListInactive]->SetVisible(!(active && on));
}

// Sets Enabled on items found by control name, which reaches the elements of a control array
// without knowing their indexes. Unlike EnableMainMenus it does not swap pictures, which is why
// ToolbarClick tests Enabled besides Visible.
void MainWindow::EnableMenus(bool on) {
  for (const auto& c : form_.Controls()) {
    const std::string& n = c->Name();
    if (n == "File_" || n == "Drv_" || n == "Preferences_" || n == "Tools_" || n == "Help_" ||
        n == "SpyMenu_" || n == "Spy_" || n == "Tune_" || n == "SysTools_")
      c->SetEnabled(on);
  }
  for (int i = 0; i <= 9; ++i)
    if (Image1[i]) Image1[i]->SetEnabled(on);
}

void MainWindow::EnableMainMenus(bool on) {
  // The Snapshot menu goes too: its disk test must not open the drive a run holds.
  for (const char* name :
       {"File_Menu", "Disk_Menu", "PreferenceMenu", "Tools_Menu", "Help_Menu", "SpyMenu_",
        "CleanupMenu_"})
    if (Control* c = form_.Find(name)) c->SetEnabled(on);
  // The list button is left out because its picture also depends on list_fragments_active_; it is
  // set on its own below.
  for (const ToolbarButton& b : kButtons) {
    if (b.icon == toolbar::kListActive) continue;
    Image1[b.icon]->SetVisible(on);
    Image1[b.disabled]->SetVisible(!on);
  }
  Image1[toolbar::kStop]->SetVisible(!on);
  Image1[toolbar::kListActive]->SetVisible(on && list_fragments_active_);
  Image1[toolbar::kListInactive]->SetVisible(!(on && list_fragments_active_));
}

// EnableMainMenus(false) brings Stop into view, so hiding it has to come afterwards. Restoring the
// pointer and the menus is left to the caller.
void MainWindow::ShowBusy() {
  Desk().SetMousePointer(toolkit::MousePointer::kHourglass);
  EnableMainMenus(false);
  Image1[toolbar::kStop]->SetVisible(false);
}

// A text puts the panel Text[0] with Label[13] in the place of the log and turns the menus off; an
// empty text brings both back. Calls therefore come in pairs: without the closing empty one the
// message keeps covering the log.
void MainWindow::ShowStatusMessage(const std::string& text) {
  if (!text.empty()) {
    Label[13]->SetCaption(text);
    Label[13]->SetVisible(true);
    Text[0]->SetVisible(true);
    Progress->SetVisible(false);
    TxtLog->SetVisible(false);
    EnableMainMenus(false);
  } else {
    Label[13]->SetVisible(false);
    Text[0]->SetVisible(false);
    Progress->SetVisible(true);
    TxtLog->SetVisible(true);
    EnableMainMenus(true);
  }
}

void MainWindow::ShowToolbarPressed(int pressed, bool on) {
  if (Image1[pressed]) Image1[pressed]->SetVisible(on);
}

void MainWindow::ToolbarClick(int index) {
  using namespace toolbar;
  // Stop is handled ahead of the Busy test, since it has to work while a run is going on.
  if (index == kStop) {
    ShowToolbarPressed(kStopPressed, true);
    StopButton();
    ShowToolbarPressed(kStopPressed, false);
    return;
  }
  // A button acts only while its active picture shows (the pictures swap during runs).
  auto active = [this](int icon) { return Image1[icon]->Visible() && Image1[icon]->Enabled(); };
  // The action runs to its end inside the click, so the pressed picture stays in view for as long
  // as the command takes.
  auto press = [this](int pressed, const std::function<void()>& action) {
    ShowToolbarPressed(pressed, true);
    action();
    ShowToolbarPressed(pressed, false);
  };
  if (Busy || program.RunInProgress) return;
  switch (index) {
    case kDefrag:
    case kDefragCaption:
      if (active(kDefrag)) press(kDefragPressed, [this] { DefragDrive(); });
      break;
    case kListCaption:
    case kListActive:
      if (Image1[kListActive]->Visible()) press(kListPressed, [this] { ListFragments(); });
      break;
    case kPrevious:
    case kPreviousCaption:
      if (active(kPrevious)) press(kPreviousPressed, [this] { StepDrive(-1); });
      break;
    case kNext:
    case kNextCaption:
      if (active(kNext)) press(kNextPressed, [this] { StepDrive(1); });
      break;
    case kCheck:
    case kCheckCaption:
      if (active(kCheck)) press(kCheckPressed, [this] { CheckDrive(); });
      break;
    default:
      break;
  }
}

// Walks through indexes 1 to 24 in a ring, 24 being followed by 1 and, backwards, 1 by 24, until a
// visible drive turns up. From a start inside that range the 24th try is the starting drive
// itself, which is selected again if it is the sole visible one. With none visible nothing
// happens.
void MainWindow::StepDrive(int direction) {
  int index = CurrentDrive();
  for (int tries = 0; tries < 24; ++tries) {
    index += direction;
    if (index < 1) index = 24;
    if (index > 24) index = 1;
    if (DriveVisible(index)) {
      SelectDriveAndShow(index);
      return;
    }
  }
}

void MainWindow::ListFragments() {
  // The fragmented files the last run found, in the cleaner window; without one, in place
  // of the log (a second press goes back).
  if (services_.open_cleaner) {
    OpenCleanerWindow("Frags");
    return;
  }
  const bool show = !lstInuse->Visible();
  lstInuse->SetVisible(show);
  TxtLog->SetVisible(!show);
}

void MainWindow::OpenCleanerWindow(const std::string& category, const std::string& group_caption) {
  if (!services_.open_cleaner || program.RunInProgress || Busy) return;
  services_.open_cleaner(category, group_caption);
}

MenuItem* MainWindow::DriveItem(int index) const { return form_.FindAs<MenuItem>("Drv_", index); }

std::string MainWindow::DriveName(int index) const {
  if (!volume_ || index < 0 || index >= engine::kDriveEntries) return "";
  std::string caption = volume_->drives[index].caption;
  caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
  return caption;
}

bool MainWindow::DriveVisible(int index) const {
  MenuItem* item = DriveItem(index);
  return item && item->Visible();
}

void MainWindow::AddLogLineToList(const std::string& line) {
  TxtLog->AddItem(line);
  // Makes the newest line the top one, which keeps the end of the log in view.
  TxtLog->SetTopIndex(std::max(TxtLog->ListCount() - 1, 0));
}

// Reports a message that was answered without a user. A text of the two lines "Disk full" and
// "Retry?" with the answer "No" gives "sorbek: Disk full" and "sorbek: Retry? -> No (unattended)".
// During a run the lines that are not empty also go to the log, led by "* ". The list starts with
// one element so that lines.back() is valid from the first character.
void MainWindow::SayUnattended(const std::string& text, const std::string& answer) {
  std::vector<std::string> lines(1);
  for (char c : toolkit::NormaliseLineBreaks(text)) {
    if (c == '\n')
      lines.emplace_back();
    else
      lines.back() += c;
  }
  if (!answer.empty()) lines.back() += " -> " + answer + " (unattended)";
  std::string said;
  for (const std::string& line : lines) {
    said += "sorbek: " + platform::DisplayText(line) + "\n";
    if (program.RunInProgress && !line.empty()) log.AddLogLine("* " + line);
  }
  if (services_.unattended_output) {
    services_.unattended_output(said);
  } else {
    std::fputs(said.c_str(), stderr);
    std::fflush(stderr);
  }
}

void MainWindow::OnKeyDown(int key, int /*shift*/) {
  if (key == toolkit::kKeyEscape) {
    if (form_.Visible() && program.SwapStage == 0) StopButton();
  } else if (key == toolkit::kKeyF1) {
    messages_.ShowHelp(kHelpContents, 0);
  }
}

void MainWindow::StopButton() {
  // Somebody pressed Stop or Esc: from now on there is a user to ask.
  program.NoUser = false;
  if (!err.abort) program.StopRequested = true;
  RequestStop();
}

// Answers whether the window may close; the order of the tests matters. Exiting, set by Terminate,
// lets one close through. While applications are being closed or loading is not finished, the
// close becomes an abort and is refused; a swap stage refuses it outright. Otherwise a stop is
// requested, but with Busy still set the window stays open for now.
bool MainWindow::QueryClose() {
  if (Exiting) {
    Exiting = false;
    return true;
  }
  if (program.ClosingApps || !Loaded) {
    err.abort = true;
    return false;
  }
  if (program.SwapStage != 0) return false;
  if (!err.abort) program.StopRequested = true;
  RequestStop();
  if (Busy) return false;
  if (program.MapShown) settings_.SaveWindowSize(program.Unattended, form_.Height(), form_.Width());
  if (restart_) restart_->RestoreStartupsAndClose();
  return true;
}

void MainWindow::OnResize() {
  // A resize that arrives while one is handled (its re-analysis yields) is handled once
  // more afterwards, so that the last size of a drag is the one laid out.
  if (resizing_) {
    resize_pending_ = true;
    return;
  }
  resizing_ = true;
  // terminated_ ends the loop, so that no further layout follows when Terminate has run and a
  // supplied end_process has returned.
  do {
    resize_pending_ = false;
    HandleResize();
  } while (resize_pending_ && !terminated_);
  resizing_ = false;
}

// A window coming back from minimized takes the last branch: minimizing stores kMinimized, the
// restore finds it there and just stores the new state, and layout starts again with the next
// resize. That resize event thus sets off no new pass over the drive.
void MainWindow::HandleResize() {
  const toolkit::WindowState state = form_.GetWindowState();
  if (program.FullScreenMode) {
    form_.SetWindowState(toolkit::WindowState::kNormal);
  } else if (state != toolkit::WindowState::kMinimized &&
             last_state_ != toolkit::WindowState::kMinimized) {
    last_state_ = state;
    LayoutControls();
    if (!program.RunInProgress && !Busy) {
      SetMapScale();
      if (program.MapShown && Loaded) {
        // These three are set before RunAndRepeat, so that the pass a resize sets off runs with
        // log lines off and is not marked as interactive.
        program.RunKind = -1;
        log.LogLinesOn = false;
        program.InteractiveRun = false;
        RunAndRepeat();
      }
    } else if (program.RunInProgress && program.InteractiveRun && program.SwapStage == 0) {
      // The pass starts again from disk and re-scales the map there.
      disk_->State().written_by_other = true;
    }
    // Read after the branches above, so it tells whether a run is going on at this point,
    // whichever of them was taken.
    program.RepeatRun = program.RunInProgress;
  } else {
    last_state_ = state;
  }
}

void MainWindow::CloseOut() {
  if (disk_) disk_->ReleaseVolume();
  program.FullScreenMode = false;
  program.SwapStage = 0;
  Busy = false;
  Pump();
}

// Ends the program after a fatal error. The drive is let go before the message is shown, startups
// are restored if loading was done, and Exiting is set so that QueryClose no longer objects. A
// supplied end_process may return, and control then comes back to the caller; std::exit does not
// return.
void MainWindow::Terminate(const std::string& message) {
  settings_.values.Interval = -1;
  if (disk_) disk_->ReleaseVolume();
  terminated_ = true;
  terminate_text_ = message;
  if (!message.empty()) messages_.ReportError(message);
  if (restart_ && Loaded) restart_->RestoreStartupsAndClose();
  Exiting = true;
  if (services_.end_process)
    services_.end_process(1);
  else
    std::exit(1);
}

void MainWindow::ShowOptionsPage(const std::string& page) {
  OptionsWindow window(*this);
  window.Show(page);
}

void MainWindow::OpenPreferencesPage(const std::string& page) {
  if (Busy || program.RunInProgress) return;
  // Taken before the page opens, because the page can change the setting and AfterPreferences
  // needs the old value to compare with.
  const int16_t old_map_type = settings_.values.MapType;
  ShowOptionsPage(page);
  AfterPreferences(old_map_type);
}

// WindowType 2 asks for a maximized window, other values for a normal one. If the window already
// has that state, a new map type is applied here by scaling the map and showing the drive again.
// If not, the change of state brings a resize whose handler does that work, so doing it here too
// would read the drive twice.
void MainWindow::AfterPreferences(int16_t old_map_type) {
  const bool map_changed = settings_.values.MapType != old_map_type;
  if (map_changed) map_.UpdateCellPitch(settings_.values.MapType);
  const auto wanted = settings_.values.WindowType == 2 ? toolkit::WindowState::kMaximized
                                                       : toolkit::WindowState::kNormal;
  if (form_.GetWindowState() == wanted) {
    if (map_changed) {
      SetMapScale();
      SelectDriveAndShow(CurrentDrive());
    }
  } else {
    // The window system resizes the window; the resize handler re-scales the map.
    form_.SetWindowState(wanted);
  }
}

}  // namespace sorbek::ui
