#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/analysis/volume_analysis.h"
#include "engine/disk/program_state.h"
#include "engine/disk/volume.h"
#include "ui/map/summary.h"

namespace sorbek::platform {
class FileSystem;
}

namespace sorbek::engine {

// What the drive operation sequence needs from the main window and the stores above it:
// the run log (through RunLogSink), message boxes, the last-optimize record, and the
// window pieces it updates. Every window call has a quiet default.
class SequenceHost : public map::RunLogSink {
 public:
  // Switches the run log's lines on (LogLinesOn).
  virtual void SetLogLinesOn(bool on) = 0;
  // A message box owned by the main window; answers 1 OK, 6 Yes, 7 No.
  virtual int ShowMessage(const std::string& text, int style, const std::string& title) = 0;
  // The drive's last-optimize record ("March 05 2024"), and storing today's.
  virtual std::string ReadLastOptimize(const std::string& /*drive*/) { return ""; }
  virtual void WriteLastOptimize(const std::string& /*drive*/) {}

  virtual void PumpMessages() {}
  virtual void BringToForeground() {}
  virtual bool MainWindowVisible() { return true; }
  virtual void ShowStatusPanel(const std::string& /*caption*/, const std::string& /*name1*/,
                               const std::string& /*name2*/) {}
  virtual void ResetProgressStrip() {}
  // The notice label ("Another program or Windows itself\rhas written to the drive.").
  virtual void ShowWriteNotice(const std::string& /*text*/) {}
  virtual void HideWriteNotice() {}
  // Clears the picture box Text(0) / the map picture.
  virtual void ClearNoticePicture() {}
  virtual void ClearMapPicture() {}
  virtual void SetMapScale() {}
  virtual void DrawLegend(bool /*defrag_categories*/) {}
  virtual void DrawFreeSpaceChart() {}
  // Label(4), "(shared)": other programs may write while the drive is worked on.
  virtual void ShowSharedLabel() {}
  // `lstInuse`.
  virtual void ClearInuseList() {}
  virtual int InuseCount() { return 0; }
  virtual void AddInuseLine(const std::string& /*text*/) {}
  virtual void MarkFragCell(uint32_t /*cluster*/) {}
};

// The defrag pass as the sequence runs it; the optimizer plugs in here.
class DefragStep {
 public:
  virtual ~DefragStep() = default;
  // Moved files and clusters back to 0 for a new pass.
  virtual void ResetPass() = 0;
  virtual void RunDefragPass() = 0;
  virtual int32_t FragmentsLeft() const = 0;
  // The records of the fragment list, in order.
  virtual std::vector<uint32_t> FragmentFiles() const = 0;
  // The full path of a record's directory entry; false when the entry is not found.
  virtual bool FindEntryPath(uint32_t file, std::string* path) = 0;
  virtual void ClearTables() = 0;
};

// The steps of a swapfile-setup stage that the sequence calls (SwapStage not 0).
struct SwapStageSteps {
  uint32_t stage_boundary = 0;              // set by the setup
  std::u16string special_file;              // first cluster looked up while the FAT is loaded
  std::function<bool()> prepare_stage_one;  // false: the run ends
  std::function<void()> recalculate_swap_space;
};

// The counts of the finished pass, kept after the run's tables are freed.
struct RunTotals {
  int32_t files = 0;
  int32_t folders = 0;
  int32_t empty_files = 0;
  int32_t fragmented_files = 0;
  int32_t fragmented_clusters = 0;
  int32_t chain_count = 0;
  int32_t clusters_in_chains = 0;
  int32_t lost_chains = 0;
  int32_t lost_clusters = 0;
  uint32_t free_clusters = 0;
  uint32_t cluster_count = 0;
  bool complete = false;  // the summary was reached
};

inline constexpr const char* kWrittenNotice =
    "Another program or Windows itself\rhas written to the drive.";
inline constexpr const char* kSignatureQuestion =
    "The File Allocation Table has an incorrect signature.\rRewrite the signature?";
inline constexpr const char* kPlaceholderFile = "VMFILE1.TMP";

// The one routine that analyses, checks or defragments the current drive: a loop of passes
// (open, read, prepare, analyse, act), each thrown away and started again when another
// program wrote to the volume, always ending in `FinishRun`.
class DriveSequence {
 public:
  DriveSequence(Volume& volume, VolumeAnalysis& analysis, ProgramState& program,
                SequenceHost& host);

  void SetDefragStep(DefragStep* step) { defrag_ = step; }
  void SetFileSystem(platform::FileSystem* fs) { fs_ = fs; }
  void SetSwapStageSteps(SwapStageSteps* steps) { swap_steps_ = steps; }

  bool IgSig = true;  // setting: ignore an incorrect FAT signature

  void RunDriveOperation();
  void FinishRun();
  void ListRemainingFragments();
  void LogErrorLine(const std::string& text);
  // Stops the run at its next safe point (the stop flag, tested at every pass).
  void RequestStop() { stop_flag_ = true; }

  bool StopFlag() const { return stop_flag_; }
  int PassCount() const { return pass_count_; }
  int PassesRun() const { return passes_run_; }
  bool Prepared() const { return prepared_; }
  const RunTotals& Totals() const { return totals_; }

 private:
  enum class Exit { kEnd, kErrorExit, kNextPass };
  Exit RunPasses();
  Exit Failure();
  Exit Pass();
  Exit OpenAndRead();
  Exit CheckSignature();
  Exit AnalyseAndAct();
  Exit PreparePlaceholder();
  // Deletes the placeholder when it is there and empty: no run, stopped, failed or
  // finished, leaves one behind (a plug holding holes is kept, as the pass made it).
  void RemoveEmptyPlaceholder();
  void ResetForPass();
  void ShowSummary();
  void ErrorExit(int number, const std::string& description, const std::string& source);
  ErrorState& Err() { return volume_.Errors(); }
  DiskAccess& Disk() { return volume_.Disk(); }
  bool HeldWithoutLevelLocks() { return Disk().State().held_without_level_locks; }

  Volume& volume_;
  VolumeAnalysis& analysis_;
  ProgramState& program_;
  SequenceHost& host_;
  DefragStep* defrag_ = nullptr;
  platform::FileSystem* fs_ = nullptr;
  SwapStageSteps* swap_steps_ = nullptr;

  int16_t pass_count_ = 0;
  int passes_run_ = 0;
  bool stop_flag_ = false;
  bool prepared_ = false;
  // The swap file's first cluster, once found, for the rest of the process.
  bool swap_cluster_known_ = false;
  bool placeholder_made_ = false;  // this run made or kept an empty placeholder
  uint32_t swap_first_cluster_ = 0;
  std::string last_defrag_;
  RunTotals totals_;
};

}  // namespace sorbek::engine
