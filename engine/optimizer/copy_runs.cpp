/*
 * Gathers pieces of the source runs in the sector buffer and writes them out one after another to
 * a contiguous destination, so several short runs can share one write.
 */
#include "engine/optimizer/copy_runs.h"

#include <algorithm>

namespace sorbek::engine {

bool CopyRunsThroughBuffer(Volume& volume, const RunList& source, uint32_t d, uint32_t sectors,
                           bool mapped, const std::function<void(uint32_t)>& written) {
  DiskAccess& disk = volume.Disk();
  const VolumeGeometry& g = volume.geometry;
  const uint32_t capacity =
      mapped ? g.sectors_per_cluster
             : static_cast<uint32_t>(disk.SectorBufferBytes() / g.bytes_per_sector);
  uint8_t* buffer = disk.SectorBuffer();
  uint32_t dest = volume.ClusterToSector(d);
  uint32_t left = sectors, filled = 0, writes = 0;
  for (uint32_t r = 1; r <= source.count && left > 0; ++r) {
    uint32_t s = volume.ClusterToSector(source.start[r]);
    uint32_t avail = std::min(source.length[r] * g.sectors_per_cluster, left);
    while (avail > 0) {
      const uint32_t piece = std::min(avail, capacity - filled);
      if (!disk.ReadSectorsDirect(s, buffer + size_t(filled) * g.bytes_per_sector, piece))
        return false;
      s += piece;
      avail -= piece;
      left -= piece;
      filled += piece;
      // Flushes when the buffer is full or the last sector has been read. With a capacity of 8 and
      // runs of 5 and 6 sectors, it reads 5 and 3, writes 8, then reads and writes the last 3.
      if (filled < capacity && left > 0) continue;
      if (!disk.WriteSectorsDirect(dest, buffer, filled, WriteKind::kFileData)) return false;
      dest += filled;
      written(filled);
      filled = 0;
      ++writes;
      if (writes % 5 == 0 && left > 0 && !mapped && !disk.YieldWriteLock()) return false;
    }
  }
  return true;
}

}  // namespace sorbek::engine
