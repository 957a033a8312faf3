/*
 * Turns a setup's megabyte sizes into the cluster numbers that bound the area.
 */
#include "engine/optimizer/swap_params.h"

namespace sorbek::engine {

uint32_t ClustersOfMB(uint64_t mb, uint32_t bytes_per_cluster) {
  if (bytes_per_cluster == 0) return 0;
  return static_cast<uint32_t>(mb * 1048576 / bytes_per_cluster);
}

uint32_t SwapAreaEnd(uint32_t minimum_mb, bool boot_drive, uint32_t bytes_per_cluster) {
  // Cluster numbers start at 2: 100 MB on the boot drive, at 4096 bytes, gives 26112 + 2 = 26114.
  return ClustersOfMB(uint64_t(minimum_mb) + (boot_drive ? 2 : 0), bytes_per_cluster) + 2;
}

void SwapParams::ComputeArea() {
  area_end = SwapAreaEnd(minimum_mb, boot_drive, bytes_per_cluster);
  boundary = area_end + root_clusters_in_area;
}

}  // namespace sorbek::engine
