#pragma once
#include <cstdint>
#include <string>

namespace sorbek::map {

// The run log the summary writes to; the main window's log implements it.
class RunLogSink {
 public:
  virtual ~RunLogSink() = default;
  virtual void AddLogLine(const std::string& line) = 0;
};

// The totals of a finished pass, filled in by the drive operation sequence from the
// geometry, the scan and the chain charting. Every size, the sectors per cluster
// included, counts 512-byte units, whatever the volume's sector size.
struct SummaryInput {
  // Volume geometry.
  int64_t cluster_count = 0;
  int64_t sectors_per_cluster = 0;
  int64_t total_data_sectors = 0;
  // Folder scan.
  int64_t files = 0;
  int64_t folders = 0;
  int64_t cookies_sectors = 0;
  int64_t downloaded_sectors = 0;
  int64_t internet_temp_sectors = 0;
  int64_t recycle_bin_sectors = 0;
  int64_t temp_files_sectors = 0;
  int64_t restore_data_clusters = 0;
  // Chain charting.
  int64_t chain_count = 0;
  int64_t clusters_in_chains = 0;
  int64_t fragmented_files = 0;
  // The run.
  bool InteractiveRun = false;
  int RunKind = -1;  // -1 check or analyse, 1 defragment
  bool windows_me = false;
  std::string last_defrag;  // empty when there is none
};

// Adds `caption` followed by the formatted size to the log.
void AddSizeLine(RunLogSink& log, const std::string& caption, int64_t sectors);
// The summary lines of a pass: counts, sizes, and for a check the space categories.
void ShowSummary(const SummaryInput& in, RunLogSink& log);

}  // namespace sorbek::map
