#include <algorithm>
#include <utility>
#include <vector>

#include "engine/disk/chains.h"
#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

// A file moved whole into a free run gives its old runs back as holes. The fill sweep
// closes a hole with files that lie behind it; when none but the moved file does (the
// file was split only by clusters that never move, such as a FAT32 root's), the holes
// stay and the free space ends in more pieces than it began.
bool Optimizer::StrandsFreeSpace(uint32_t file, uint32_t run_index, uint32_t n) {
  const FreeRunList& fr = volume_.free_runs;
  ErrorState quiet;
  ChainWalker walker(volume_.fat, Geo().highest_cluster, quiet);
  RunList source;
  if (walker.GetChainRuns(analysis_.files[file].first_cluster, source) == 0 || quiet.abort)
    return false;

  std::vector<std::pair<uint32_t, uint32_t>> after;  // start, length
  size_t before = 0;
  for (uint32_t i = 1; i <= fr.count; ++i) {
    if (fr.length[i] == 0) continue;
    ++before;
    uint32_t start = fr.start[i], length = fr.length[i];
    if (i == run_index) {  // the move takes the run's first n clusters
      start += n;
      length -= std::min(length, n);
    }
    if (length > 0) after.emplace_back(start, length);
  }
  uint32_t lowest = source.start[1];
  for (uint32_t r = 1; r <= source.count; ++r) {
    after.emplace_back(source.start[r], source.length[r]);
    lowest = std::min(lowest, source.start[r]);
  }
  std::sort(after.begin(), after.end());
  size_t runs = 0;
  uint32_t end = 0;
  for (const auto& [start, length] : after) {
    if (runs == 0 || start != end) ++runs;
    end = start + length;
  }
  if (runs <= before) return false;
  for (uint32_t f = 1; f < analysis_.files.size(); ++f) {
    const FileRecord& r = analysis_.files[f];
    if (f != file && Movable(r) && r.first_cluster > lowest) return false;
  }
  return true;
}

}  // namespace sorbek::engine
