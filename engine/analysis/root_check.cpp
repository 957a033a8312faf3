#include <cstring>

#include "engine/analysis/volume_analysis.h"

namespace sorbek::engine {

namespace {

// Whether a slot in use could stand in a folder: known attribute bits only, and a short
// name of characters a short name may hold. File data rarely passes for long.
bool PlausibleSlot(const uint8_t* e) {
  if (dirent::Attributes(e) & 0xC0) return false;
  static const char kForbidden[] = "\"*+,/:;<=>?[\\]|";
  for (int i = 0; i < 11; ++i) {
    const uint8_t b = e[i];
    if (i == 0 && b == 0x05) continue;  // a name whose first byte is E5h
    if (b < 0x20 || std::memchr(kForbidden, b, sizeof kForbidden - 1)) return false;
  }
  return true;
}

}  // namespace

// A FAT32 boot sector may point the root folder at the first cluster of a file or folder
// whose data reads as a sound folder (zeros read as an empty one). Nothing the scan meets
// then looks wrong, but the true root is left as a lost chain: discarding it, or writing
// into the "root", would destroy the volume. Such a lost chain reads as folder clusters in
// which a slot names the root's first cluster (with a size that fits the root's chain,
// unless it is a folder) and every other slot names only clusters the scan did not reach.
// A stale copy of a folder names files that live on; a lost subfolder's ".." is skipped.
bool VolumeAnalysis::CheckRootNotInAFile() {
  const VolumeGeometry& g = Geo();
  const uint32_t root = g.root_first_cluster;
  if (!g.fat32 || lost.count == 0 || root < 2) return true;
  ErrorState quiet;
  ChainWalker walker(volume_.fat, g.highest_cluster, quiet);
  uint32_t root_clusters = 0, last = 0;
  walker.GetChainInfo(root, root_clusters, last);
  if (quiet.abort) return true;

  const uint32_t bpc = g.bytes_per_cluster;
  const uint32_t max_clusters = (65536u * dirent::kSize + bpc - 1) / bpc;  // a folder's limit
  std::vector<uint8_t> cluster(bpc);
  for (size_t i = 1; i < lost.heads.size(); ++i) {
    std::string named_root;
    bool names_other = false;
    uint32_t c = lost.heads[i];
    for (uint32_t n = 0; n < max_clusters && c >= 2 && c <= g.highest_cluster; ++n) {
      if (!volume_.Disk().ReadSectors(volume_.ClusterToSector(c), cluster.data(),
                                      g.sectors_per_cluster))
        return false;
      bool stop = false;
      for (size_t at = 0; at < bpc && !stop; at += dirent::kSize) {
        const uint8_t* e = cluster.data() + at;
        if (e[0] == dirent::kEnd) {
          stop = true;
        } else if (e[0] == dirent::kDeleted || dirent::Attributes(e) == dirent::kAttrLongName) {
          continue;
        } else if (e[0] == '.') {
          stop = std::memcmp(e, ".          ", 11) != 0 && std::memcmp(e, "..         ", 11) != 0;
        } else if (!PlausibleSlot(e)) {
          stop = names_other = true;  // not a folder after all
        } else if (!(dirent::Attributes(e) & dirent::kAttrLabel)) {
          const uint32_t first = dirent::FirstCluster(e, true);
          const uint32_t size = dirent::Size(e);
          const bool folder = dirent::Attributes(e) & dirent::kAttrFolder;
          if (first == root && (folder || (size > 0 && (size - 1) / bpc + 1 == root_clusters))) {
            if (named_root.empty()) named_root = EntryName(e);
          } else if (first != 0 && (first > g.highest_cluster || pointed_to[first])) {
            names_other = true;
          }
        }
      }
      if (stop || names_other) break;
      const uint32_t next = Entry(c);
      if (next >= kFatEndMin) break;
      c = next;
    }
    if (!named_root.empty() && !names_other) {
      Err().RecordFatalError(
          "The root folder lies in the clusters of " + named_root + ", named by a lost folder",
          "Root");
      return false;
    }
  }
  return true;
}

}  // namespace sorbek::engine
