#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorbek::toolkit {
class ListBox;
}
namespace sorbek::map {
class StatusPanel;
class ProgressStrip;
class StatsDisplay;
}  // namespace sorbek::map

namespace sorbek::engine {

// The main window's controls and displays the analysis writes to. The window fills them
// in; one left null is simply not shown (the command line has no list, for example).
struct AnalysisControls {
  toolkit::ListBox* lstInuse = nullptr;  // fragmented files, with their record as item data
  map::StatusPanel* status = nullptr;    // the folder and item counts of the scan
  map::ProgressStrip* progress = nullptr;
  map::StatsDisplay* stats = nullptr;  // the fragmentation bar
};

// What the analysis needs from the window around it. Every call has a quiet default so
// that a run without a window (the command line, a benchmark) needs nothing.
class AnalysisHost {
 public:
  virtual ~AnalysisHost() = default;
  virtual void BringToForeground() {}
  // Hides the "written by another program" notice once it has been shown for 3 s.
  virtual void HideWriteNoticeWhenOld() {}
  // A question with Yes and No (a message box titled "Sorbek"); true for Yes.
  virtual bool AskYesNo(const std::string& /*text*/) { return true; }
};

// The choice made on the "Lost" page of the options window.
enum class LostChoice { Discard, Convert, Leave };

// Shows the "Lost" page and waits for it to close. The desktop program shows the page;
// the command line asks on the terminal or follows its option.
class LostChainsPage {
 public:
  virtual ~LostChainsPage() = default;
  // `lost_sectors` is the lost data in 512-byte sectors (for FormatSize).
  virtual LostChoice ShowLostPage(int32_t lost_sectors, int32_t lost_chain_count) = 0;
};

// A page that always gives the same answer: a choice named on the command line, or a test.
class FixedLostChoice : public LostChainsPage {
 public:
  explicit FixedLostChoice(LostChoice choice) : choice_(choice) {}
  LostChoice ShowLostPage(int32_t sectors, int32_t count) override {
    ++shown;
    last_sectors = sectors;
    last_count = count;
    return choice_;
  }
  int shown = 0;
  int32_t last_sectors = 0;
  int32_t last_count = 0;

 private:
  LostChoice choice_;
};

// The text of the "Lost" page; `size_text` is FormatSize of the lost sectors.
std::string LostPageText(const std::string& size_text, int32_t lost_chain_count);
extern const char* const kDiscardLostText;
extern const char* const kConvertLostText;
extern const char* const kSwapSetupLostQuestion;

// Settings the analysis reads, from the settings store.
struct AnalysisSettings {
  bool Ignore = true;
  std::vector<std::string> ExcludedList;  // full short paths, compared exactly
};

// Folders of the category totals, as Windows short paths without a trailing "\"; an
// empty path matches nothing.
struct CategoryFolders {
  std::string cookies;
  std::string downloaded_program_files;
  std::string temporary_internet_files;
  std::string temp;
  std::string recycled;  // the drive root followed by "RECYCLED"
};

// What the drive operation sequence decides for each pass.
struct PassInputs {
  bool open_file_checks = false;      // interactive run, volume held with level locks
  uint32_t vmfile_first_cluster = 0;  // root file "VMFILE1.TMP" in a run that does not defragment
  uint32_t swap_first_cluster = 0;    // 0 when unknown or none
  bool defrag_pass_running = false;   // set by the defrag pass
  int32_t* defrag_fragmented_files = nullptr;  // the defrag pass's count, while it runs
  int32_t today = -1;                          // days since 1970-01-01; -1 takes the clock's date
  // A swapfile-setup stage (SwapStage not 0).
  uint32_t special_cluster = 0;   // first cluster of the stage's special file
  uint32_t stage_boundary = 0;    // the boundary cluster the scan uses
  std::string stage_file;         // full short path of the file the stage names
  std::string stage_work_folder;  // full short path of the setup's work folder
};

}  // namespace sorbek::engine
