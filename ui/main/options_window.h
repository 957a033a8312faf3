#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "engine/analysis/analysis_host.h"
#include "platform/toolkit/toolkit.h"
#include "tuning/internet_tuning.h"
#include "tuning/system_tuning.h"

namespace sorbek::ui {

class MainWindow;

// The options window `Settings`: one modal window holding every options page as a frame
// of `Frame1`; the page asked for is shown alone. The window lives while one page is shown.
class OptionsWindow {
 public:
  explicit OptionsWindow(MainWindow& main);
  ~OptionsWindow();
  OptionsWindow(const OptionsWindow&) = delete;
  OptionsWindow& operator=(const OptionsWindow&) = delete;

  // Shows `page` ("About", "Check", "Defrag", "Auto", "Share", "View", "Lost", "Batch",
  // "Erase", "Tuneup", "Internet tuneup") modally and returns when it is closed.
  void Show(const std::string& page);

  toolkit::Form& GetForm() { return form_; }

  // The frame of a page, its caption and the help context of its Help button (0: none).
  static int FrameOf(const std::string& page);
  static std::string CaptionOf(const std::string& page);
  static int HelpContextOfFrame(int frame);

  void ShowPage(int frame, const std::string& caption);
  void LoadPage(const std::string& page);
  void FillDriveList(int which);
  std::string StoreDriveList(int which);
  void PageHelp(int frame);
  // F1 on the window.
  void HelpKey();

  // The "Swap" page (swap_page.cpp): the drive list with what each drive allows, the size
  // boxes `Txt`(3) (minimum) and `Txt`(4) (maximum). OK fills the stage machine's parameters.
  void ShowSwapPage();
  bool TestSwapDrive(int drive_index);
  void ConfirmSwapPage(int button);
  struct SwapDriveTest {
    bool unusable = false;
    int32_t drive_maximum_mb = 0;
    int32_t suggested_maximum_mb = 0;
    uint32_t bytes_per_cluster = 0;
    bool fat32 = false;
  };
  // The drive test of the drive last tested, by drive index.
  std::map<int, SwapDriveTest> swap_tests;

  // The "Lost" page: what it shows, and what was chosen.
  int32_t lost_sectors = 0;
  int32_t lost_chain_count = 0;
  engine::LostChoice lost_choice = engine::LostChoice::Leave;

 private:
  void Build();
  void BuildCheckPage();
  void BuildDefragPage();
  void BuildAutoPage();
  void BuildBatchPage();
  void BuildErasePage();
  void BuildSharePage();
  void BuildViewPage();
  void BuildAboutPage();
  void BuildLostPage();
  void BuildSwapPage();
  void ConnectSwapEvents();
  // The system and internet tuneup pages (tuning_pages.cpp).
  void BuildTuningPages();
  void LoadTuningPage(const std::string& page);
  void ConnectTuningEvents();
  void ShowCacheProfile();
  void ApplySystemPage();
  void ConnectEvents();
  void Close();
  void AddExclusion(const std::string& path);
  void BatchChanged();
  toolkit::Frame& AddFrame(int index, int width, int height);
  template <typename T>
  T& Put(const std::string& name, int index, toolkit::Control* container, int left, int top,
         int width, int height, const std::string& caption = "");
  template <typename T>
  T* Get(const std::string& name, int index = -1) const {
    return form_.FindAs<T>(name, index);
  }

  MainWindow& main_;
  toolkit::Form form_{"Settings"};
  std::string page_;
  bool first_activation_ = true;
  // The page gave up before it was shown (the Swap page on a locked drive).
  bool abandoned_ = false;
  std::vector<tuning::NetTransEntry> net_trans_;
  tuning::SystemTuning system_tuning_;
  bool tuning_applied_ = false;
};

}  // namespace sorbek::ui
