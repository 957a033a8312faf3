// The options window's "Swap" page: the drive and the sizes of a new swap file.
#include <algorithm>
#include <cstdlib>

#include "engine/optimizer/free_space.h"
#include "engine/optimizer/swap_stages.h"
#include "platform/ini/fatfs_ini_store.h"
#include "platform/ini/profile.h"
#include "ui/main/main_window.h"
#include "ui/main/options_window.h"
#include "ui/main/swap_stage_machine.h"

namespace sorbek::ui {

using toolkit::ComboBox;
using toolkit::CommandButton;
using toolkit::TextBox;

namespace {

constexpr int kPageWidth = 380;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr const char* kDriveLocked =
    "The drive is locked. Please close\rthis program and then reopen it.";
constexpr const char* kNoRoomOnDrive =
    "There is insufficient free space on this drive\r\nto complete this operation.";
constexpr const char* kSmallClusters =
    "This drive has an unusually small allocation unit size.\rThe new swapfile may have minor "
    "fragmentation.             '+05/20/01";

// Creates a control inside a container and sets its caption only if one is given. T needs a
// SetCaption in either case, because the call is compiled for every type.
template <typename T>
T& Place(toolkit::Form& form, const std::string& name, int index, toolkit::Control* container,
         int left, int top, int width, int height, const std::string& caption = "") {
  T& c = form.Add<T>(name, index);
  c.SetContainer(container);
  c.Move(left, top, width, height);
  if (!caption.empty()) c.SetCaption(caption);
  return c;
}

// The number a size box holds ("" reads as 0), as the page reads it.
long long BoxNumber(const std::string& text) {
  const char* s = text.c_str();
  while (*s == ' ') ++s;
  // Reading stops at the first character that is not part of a number: "64 MB" gives 64 and "abc"
  // gives 0.
  return std::strtoll(s, nullptr, 10);
}

}  // namespace

// The other methods find these controls by name and index: Combo 1 is the drive, Txt 3 the
// minimum, Txt 4 the maximum, and SwapCmd 0 to 2 are OK, Cancel and Help.
void OptionsWindow::BuildSwapPage() {
  toolkit::Frame& f = AddFrame(7, kPageWidth, 200);
  Place<toolkit::Label>(form_, "SwapDriveTitle", -1, &f, 16, 14, 150, 16, "Drive:");
  Place<ComboBox>(form_, "Combo", 1, &f, 170, 10, 190, 22)
      .SetStyle(toolkit::ComboStyle::kDropDownList);
  Place<toolkit::Label>(form_, "SwapMinTitle", -1, &f, 16, 48, 150, 16, "Minimum size (MB):");
  Place<TextBox>(form_, "Txt", 3, &f, 170, 44, 80, 20);
  Place<toolkit::Label>(form_, "SwapMaxTitle", -1, &f, 16, 78, 150, 16, "Maximum size (MB):");
  Place<TextBox>(form_, "Txt", 4, &f, 170, 74, 80, 20);
  Place<toolkit::Label>(form_, "SwapNote", -1, &f, 16, 106, 344, 40,
                        "The new swapfile is placed at the start of the drive. Setup restarts "
                        "the system several times.");
  Place<CommandButton>(form_, "SwapCmd", 0, &f, 20, 156, kButtonWidth, kButtonHeight, "OK");
  Place<CommandButton>(form_, "SwapCmd", 1, &f, 150, 156, kButtonWidth, kButtonHeight, "Cancel");
  Place<CommandButton>(form_, "SwapCmd", 2, &f, 280, 156, kButtonWidth, kButtonHeight, "Help");
}

void OptionsWindow::ConnectSwapEvents() {
  for (int button = 0; button <= 2; ++button)
    Get<CommandButton>("SwapCmd", button)->Click.Connect([this, button] {
      ConfirmSwapPage(button);
    });
  ComboBox* drives = Get<ComboBox>("Combo", 1);
  drives->Click.Connect([this, drives] {
    // Choosing another drive measures it again and overwrites both size boxes, including what the
    // user typed.
    if (drives->ListIndex() >= 0) TestSwapDrive(drives->ItemData(drives->ListIndex()));
  });
  for (int box : {3, 4}) {
    TextBox* t = Get<TextBox>("Txt", box);
    // Only warns with a beep and leaves the text alone. It checks characters, not form, so "1-2"
    // passes; the values are checked when OK is pressed.
    t->Change.Connect([this, t] {
      const std::string& text = t->Text();
      const bool number =
          !text.empty() && text.find_first_not_of("0123456789- ") == std::string::npos;
      if (!text.empty() && !number) main_.Beep();
    });
  }
}

// Reads the present paging settings, then tests each visible drive and lists those that can be
// read. The settings come first because TestSwapDrive uses them to fill the size boxes.
void OptionsWindow::ShowSwapPage() {
  engine::SwapParams& p = main_.SwapStages().params;
  platform::FatFsIniStore store(main_.FileSystem());
  platform::ProfileStrings ini(store, main_.program.WindowsDir);
  auto read = [&](const char* key) {
    char buffer[260] = {};
    ini.GetPrivateProfileString("386Enh", key, "", buffer, sizeof buffer, main_.SystemIni);
    return std::string(buffer);
  };
  p.paging = read("Paging");
  // The file holds kilobytes and the page works in megabytes, rounding down: 65000 becomes 63. A
  // missing entry reads as 0, and a negative one is raised to 0.
  p.paging_max_mb =
      static_cast<uint32_t>(std::max<long long>(BoxNumber(read("MaxPagingFileSize")) / 1024, 0));
  p.paging_min_mb =
      static_cast<uint32_t>(std::max<long long>(BoxNumber(read("MinPagingFileSize")) / 1024, 0));
  p.paging_file = read("PagingFile");

  ComboBox* drives = Get<ComboBox>("Combo", 1);
  drives->Clear();
  swap_tests.clear();
  int select = -1;
  for (int i = 1; i <= 24; ++i) {
    if (!main_.DriveVisible(i)) continue;
    if (!TestSwapDrive(i)) {
      // If the first drive is busy the whole page is given up, while any other drive that fails is
      // just left out of the list.
      if (i == 1 && main_.err.drive_busy) {
        main_.GetMessages().ShowMessage(kDriveLocked, 0);
        main_.err.abort = true;
        abandoned_ = true;
        return;
      }
      continue;
    }
    const std::string letter(1, engine::DriveLetterOf(i));
    drives->AddItem(letter + ": " + std::to_string(swap_tests[i].drive_maximum_mb) + " free");
    // Skipped drives make row numbers differ from drive indexes, so each row carries its own
    // index.
    drives->SetItemData(drives->NewIndex(), i);
    // The swap file's place is noted during TestSwapDrive, so this comparison has to come after
    // it.
    if (!p.swap_path.empty() && i == p.swap_drive_index) select = drives->NewIndex();
  }
  if (select < 0 && drives->ListCount() > 0) select = 0;
  if (select >= 0) {
    drives->SetListIndex(select);
    // The loop left the boxes with the values of the last drive tested; testing the selected one
    // again makes them match the selection.
    TestSwapDrive(drives->ItemData(select));
  }
}

// Measures one drive, fills the size boxes with suggestions for it and records the figures in
// swap_tests for the OK button. Returns false if the drive cannot be opened or its geometry cannot
// be read. It also changes the volume's current drive.
bool OptionsWindow::TestSwapDrive(int drive_index) {
  SwapDriveTest test;
  engine::Volume& volume = main_.GetVolume();
  engine::DiskAccess& disk = main_.Disk();
  SwapStageMachine& swap = main_.SwapStages();
  engine::SwapParams& p = swap.params;
  volume.SetCurrentDrive(drive_index);
  bool result = false;
  if (disk.OpenVolume(false)) {
    if (volume.ReadVolumeGeometry(false)) {
      result = true;
    } else {
      // The volume was opened, so it must be released on this path as well.
      disk.ReleaseVolume();
    }
  }
  if (result) {
    const engine::VolumeGeometry& g = volume.geometry;
    // Refreshes the swap file's path, drive and size, which the lines below read.
    swap.NoteSwapFile();
    const bool swap_here = !p.swap_path.empty() && p.swap_drive_index == drive_index;
    const std::string root = std::string(1, engine::DriveLetterOf(drive_index)) + ":\\";
    const bool boot_drive = root == main_.BootDir;
    int32_t drive_max = static_cast<int32_t>(engine::ClustersToMB(g, g.free_clusters));
    int32_t suggested = drive_max;
    // An existing swap file here counts as room, since the new one replaces it. With 500 MB free
    // and a 100 MB swap file the drive maximum is 600; the suggestion is 600 - 24 - 8 = 568, or
    // 590 on the boot drive. Without a swap file here it is 492.
    if (swap_here) {
      drive_max += static_cast<int32_t>(p.swap_size_mb);
      suggested = drive_max - (boot_drive ? 2 : 24);
    }
    suggested -= 8;
    int32_t minimum = engine::RecommendedSwapMB(main_.InstalledMemoryMB);
    std::string max_text = std::to_string(suggested);
    // With no Paging entry, the drive that holds the swap file shows the sizes already set. A
    // maximum of 0 is shown as an empty box, which reads back as 0.
    if (swap_here && p.paging.empty()) {
      minimum = static_cast<int32_t>(p.paging_min_mb);
      max_text = p.paging_max_mb == 0 ? "" : std::to_string(p.paging_max_mb);
    }
    // First raised to the least size allowed, then lowered to the suggestion if the drive has less
    // room, so the minimum can still end below SwapMinimumMB. The OK button checks for that.
    minimum = std::max(minimum, main_.SwapMinimumMB);
    if (suggested >= 0) {
      if (suggested < minimum) minimum = suggested;
    } else {
      // The room is less than the reserve taken off above. The drive stays in the list, but OK
      // refuses it.
      test.unusable = true;
      if (!swap_here) {
        minimum = 0;
        max_text = "0";
      }
    }
    Get<TextBox>("Txt", 3)->SetText(std::to_string(minimum));
    Get<TextBox>("Txt", 4)->SetText(max_text);
    test.drive_maximum_mb = drive_max;
    test.suggested_maximum_mb = suggested;
    test.bytes_per_cluster = g.bytes_per_cluster;
    test.fat32 = g.fat32;
    disk.ReleaseVolume();
  } else {
    // Clears the traces of the failed attempt, so one unreadable drive does not count as a failure
    // of the whole setup. The busy flag is not touched, because ShowSwapPage looks at it.
    main_.TxtLog->Clear();
    main_.err.abort = false;
    main_.err.failed = 0;
  }
  swap_tests[drive_index] = test;
  main_.Pump();
  return result;
}

// Checks the entries in order and closes the page only if all of them pass; each refusal leaves it
// open for another try. Nothing is written to the setup parameters before that.
void OptionsWindow::ConfirmSwapPage(int button) {
  MainWindow& m = main_;
  if (button == 1) {
    // StartSwapfileSetup sees this flag and does not go on to its question.
    m.err.abort = true;
    Close();
    return;
  }
  if (button == 2) {
    PageHelp(7);
    return;
  }
  ComboBox* drives = Get<ComboBox>("Combo", 1);
  if (drives->ListIndex() < 0) {
    m.GetMessages().ShowMessage(kNoRoomOnDrive, 0);
    return;
  }
  const int drive = drives->ItemData(drives->ListIndex());
  const SwapDriveTest& test = swap_tests[drive];
  // 1.
  if (test.unusable || test.drive_maximum_mb <= m.SwapMinimumMB) {
    m.GetMessages().ShowMessage(kNoRoomOnDrive, 0);
    return;
  }
  // 2.
  TextBox* min_box = Get<TextBox>("Txt", 3);
  const long long minimum = BoxNumber(min_box->Text());
  if (minimum < 0) {
    m.Beep();
    return;
  }
  if (minimum < m.SwapMinimumMB) {
    m.GetMessages().ShowMessage(
        "The swapfile size must be at least " + std::to_string(m.SwapMinimumMB) + "MB", 0);
    return;
  }
  if (minimum > test.suggested_maximum_mb) {
    m.GetMessages().ShowMessage(
        "There is insufficient free space on this drive.\rThe swapfile size may not exceed " +
            std::to_string(test.suggested_maximum_mb) + "MB",
        0);
    // The largest allowed size is put in the box, but the user has to press OK again to accept it.
    min_box->SetText(std::to_string(test.suggested_maximum_mb));
    return;
  }
  // 3.
  TextBox* max_box = Get<TextBox>("Txt", 4);
  const long long maximum = BoxNumber(max_box->Text());
  if (maximum < 0) {
    m.Beep();
    return;
  }
  // The maximum may not be below the minimum or below 32. With a minimum of 20, a maximum of 25 is
  // replaced by 32; with a minimum of 100, by 100. Zero or an empty box is accepted as it is.
  const long long least = std::max<long long>(32, minimum);
  if (maximum != 0 && maximum < least) {
    max_box->SetText(std::to_string(least));
    m.Beep();
    return;
  }
  // 4.
  if (test.fat32 && test.bytes_per_cluster < 4096) m.GetMessages().ShowMessage(kSmallClusters, 0);
  // 5.
  engine::SwapParams& p = m.SwapStages().params;
  // A drive letter here is also the sign that OK was pressed: StartSwapfileSetup takes 0 as no
  // choice.
  p.drive = engine::DriveLetterOf(drive);
  // Negative numbers were turned away above, so the casts cannot wrap on a minus sign.
  p.minimum_mb = static_cast<uint32_t>(minimum);
  p.maximum_mb = static_cast<uint32_t>(maximum);
  p.bytes_per_cluster = test.bytes_per_cluster;
  p.boot_drive = p.Root() == m.BootDir;
  p.area_end = 0;
  Close();
}

}  // namespace sorbek::ui
