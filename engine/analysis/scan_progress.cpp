/*
 * Lets a running scan show its counts, keep the window responsive and notice that the volume has
 * changed, and translates cluster runs into sectors for the folder readers. Tick calls
 * ReportScanProgress at intervals, and that calls ProbeVolume less often still, because a probe
 * takes the write lock.
 */
#include "engine/analysis/volume_analysis.h"
#include "ui/map/status_panel.h"

namespace sorbek::engine {

// A lock that cannot be taken counts as a change, so the caller stops either way.
bool VolumeAnalysis::ProbeVolume(bool keep_open_files) {
  if (!pass.open_file_checks) return false;
  DiskAccess& disk = volume_.Disk();
  if (!disk.AcquireWriteLock(true)) return true;
  if (!keep_open_files && disk.State().last_lock_flags == 0) disk.BuildOpenFileList();
  disk.ReleaseWriteLock();
  return disk.State().written_by_other;
}

bool VolumeAnalysis::ReportScanProgress(const std::string& folder_name, int32_t folder_count,
                                        int32_t items) {
  (void)folder_name;
  if (controls_.status) {
    controls_.status->SetStatusValue(1, map::StatusValueText(folder_count));
    controls_.status->SetStatusValue(2, map::StatusValueText(items));
  }
  // Tick comes here at multiples of 256, so this branch runs on every fourth report.
  if (totals.ticker % 1024 == 0) {
    host_->HideWriteNoticeWhenOld();
    if (controls_.progress) controls_.progress->TickProgress();
    if (ProbeVolume(true)) return false;
  }
  volume_.Disk().Host().PumpMessages();
  return !Err().abort;
}

bool VolumeAnalysis::RunToSectors(uint32_t start, uint32_t length, uint32_t* first_sector,
                                  uint32_t* sectors) {
  const VolumeGeometry& g = Geo();
  if (start != 0) {
    *first_sector = volume_.ClusterToSector(start);
    *sectors = length * g.sectors_per_cluster;
    return true;
  }
  // Start 0 stands for the fixed root area, which has no clusters; on FAT32 it can only be a bad
  // number.
  if (g.root_first_cluster == 0) {
    *first_sector = g.root_first_sector;
    *sectors = g.root_sectors;
    return true;
  }
  Err().RecordFatalError("Bad cluster #", "GDR");
  return false;
}

}  // namespace sorbek::engine
