/*
 * Measures how fast a drive can be read, by reading its sectors in order and dividing the amount
 * by the elapsed time. MeasureTransferRate opens the volume, and after each good read it refreshes
 * the figures through the line helpers before calling `after_read`.
 */
#include "ui/main/transfer_rate.h"

#include <cstdio>

namespace sorbek::ui {

std::string MegabytesReadLine(uint64_t megabytes) {
  return "   " + std::to_string(megabytes) + " Megabytes read";
}

std::string RateLine(uint64_t megabytes, uint32_t elapsed_ms) {
  char rate[32];
  // `elapsed_ms` must not be 0; MeasureTransferRate tests that before it calls. 120 megabytes in
  // 8000 ms give 15.00.
  std::snprintf(rate, sizeof rate, "%.2f",
                static_cast<double>(megabytes) * 1000.0 / static_cast<double>(elapsed_ms));
  return "   " + std::string(rate) + " Megabytes per second";
}

TransferRateResult MeasureTransferRate(engine::Volume& volume, platform::Clock& clock,
                                       std::vector<std::string>& lines,
                                       const std::function<void()>& after_read) {
  TransferRateResult result;
  engine::DiskAccess& disk = volume.Disk();
  engine::ErrorState& err = volume.Errors();
  err.ResetErrorState();
  if (disk.OpenVolume(true) && volume.ReadVolumeGeometry(true)) {
    result.opened = true;
    lines = {kTransferRateTitle, "", ""};
    const engine::VolumeGeometry& g = volume.geometry;
    // A sector size of 0 falls back to 512, since the next step divides by it.
    const uint32_t bytes_per_sector = g.bytes_per_sector ? g.bytes_per_sector : 512;
    const uint64_t buffer_bytes = disk.SectorBufferBytes();
    const uint32_t per_read = static_cast<uint32_t>(buffer_bytes / bytes_per_sector);
    result.sectors_per_read = per_read;
    // The reads stop one buffer short of the highest cluster's first sector.
    result.last_start_sector = int64_t(g.first_data_sector) +
                               (int64_t(g.highest_cluster) - 2) * g.sectors_per_cluster - per_read;
    const uint32_t started = clock.TickCount();
    // A `per_read` of 0 would never advance `start`. The sums are signed, so a tiny volume gives a
    // negative limit and no reads.
    for (int64_t start = 0; per_read > 0 && start <= result.last_start_sector; start += per_read) {
      ++result.reads;
      if (!disk.ReadSectorsDirect(static_cast<uint32_t>(start), disk.SectorBuffer(), per_read)) {
        // Takes back the count made above, so `reads` holds completed reads only.
        --result.reads;
        break;
      }
      const uint32_t elapsed = clock.TickCount() - started;
      const uint64_t megabytes = uint64_t(result.reads) * buffer_bytes / 1048576;
      lines[1] = MegabytesReadLine(megabytes);
      // Within the first timer tick there is no rate to show yet.
      if (elapsed > 0) lines[2] = RateLine(megabytes, elapsed);
      if (after_read) after_read();
      if (err.abort) break;
    }
  }
  disk.ReleaseVolume();
  return result;
}

}  // namespace sorbek::ui
