/*
 * Writes the totals of a pass to the run log, one line per figure, with sizes formatted by
 * FormatSize. Whether the run is interactive and what RunKind holds decide which lines appear.
 */
#include "ui/map/summary.h"

#include "ui/map/format_size.h"

namespace sorbek::map {

void AddSizeLine(RunLogSink& log, const std::string& caption, int64_t sectors) {
  log.AddLogLine(caption + FormatSize(sectors));
}

void ShowSummary(const SummaryInput& in, RunLogSink& log) {
  using std::to_string;
  if (in.InteractiveRun)
    log.AddLogLine("Files = " + to_string(in.files) + ", Folders = " + to_string(in.folders));
  else
    log.AddLogLine("Files and folders = " + to_string(in.chain_count));
  AddSizeLine(log, "Volume size = ", in.total_data_sectors);
  // Free clusters are those in no chain: 1000 clusters, 600 in chains, 8 sectors each give 3200
  // sectors, "1.56MB".
  AddSizeLine(log,
              "Free space = ", (in.cluster_count - in.clusters_in_chains) * in.sectors_per_cluster);
  if (in.InteractiveRun && in.RunKind < 0) {
    if (in.cookies_sectors != 0) AddSizeLine(log, "Cookies = ", in.cookies_sectors);
    if (in.downloaded_sectors != 0) AddSizeLine(log, "Downloaded files = ", in.downloaded_sectors);
    if (in.internet_temp_sectors != 0)
      AddSizeLine(log, "Internet temporary = ", in.internet_temp_sectors);
    if (in.recycle_bin_sectors != 0) AddSizeLine(log, "Recycle bin = ", in.recycle_bin_sectors);
    // Unlike the other categories, this one depends on the system and not on the amount, so zero
    // is logged as ".0KB".
    if (in.windows_me)
      AddSizeLine(log, "Restore data = ", in.restore_data_clusters * in.sectors_per_cluster);
    if (in.temp_files_sectors != 0) AddSizeLine(log, "Temp files = ", in.temp_files_sectors);
  }
  log.AddLogLine("Fragmented files = " + to_string(in.fragmented_files));
  if (in.RunKind < 0 && !in.last_defrag.empty()) log.AddLogLine("Last defrag = " + in.last_defrag);
}

}  // namespace sorbek::map
