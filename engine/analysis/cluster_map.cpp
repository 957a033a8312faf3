/*
 * Reads the FAT in memory to find where chains start, how many there are and which are fragmented,
 * and paints this on the cluster map when there is one. BuildMapFromFat flags each cluster that
 * another links to; ChartChains then treats every used, unflagged cluster as the head of a chain
 * and measures it. The flags and the chain totals stay in the analysis for the later search for
 * lost chains. The map and the fragmentation bar are optional, and the counts do not depend on
 * them.
 */
#include <algorithm>

#include "engine/analysis/volume_analysis.h"
#include "ui/map/stats_display.h"

namespace sorbek::engine {

namespace {
// A lone bad or reserved mark: used, but no chain.
bool IsLoneMark(uint32_t e) { return e >= 0x0FFFFFF0 && e <= 0x0FFFFFF7; }
}  // namespace

uint32_t VolumeAnalysis::TopCluster() const {
  const size_t entries = volume_.fat.entry.size();
  // An answer of 1 keeps loops that start at cluster 2 from running on an empty table.
  if (entries == 0) return 1;
  return std::min<uint32_t>(Geo().highest_cluster, static_cast<uint32_t>(entries - 1));
}

// Tells whether the swap chain counts as contiguous although the root folder may sit inside it.
// The span from first to last minus the chain's own clusters is the gap, which must equal the
// root's count. First 100, last 110 and 10 clusters leave a gap of 1, accepted when the root
// accounts for 1.
bool SwapChainContiguous(ChainWalker& walker, uint32_t first_cluster, uint32_t root_first_cluster) {
  uint32_t n = 0, last = 0;
  if (!walker.GetChainInfo(first_cluster, n, last)) return true;  // one run
  if (n == 0) return false;
  const uint32_t r = walker.CountClustersBelow(root_first_cluster, last);
  return last - first_cluster + 1 - n == r;
}

void VolumeAnalysis::BuildMapFromFat() {
  GuardRoutine(Err(), "F_Marks", false, [&] {
    if (map_) {
      map_->BuildCellsFromFat(volume_);
    }
    const uint32_t highest = Geo().highest_cluster;
    // One flag per cluster number, with slots 0 and 1 included so that a number serves directly as
    // index.
    pointed_to.assign(size_t(highest) + 1, 0);
    const uint32_t top = TopCluster();
    const uint32_t* fat = volume_.fat.entry.data();
    uint8_t* pointed = pointed_to.data();
    for (uint32_t c = 2; c <= top; ++c) {
      const uint32_t e = fat[c] & kFatMask;
      if (e == 0 || e >= 0x0FFFFFF0) continue;
      // Must come before the flag is touched, since a larger number would index past the end of
      // pointed_to.
      if (e > highest) {
        Err().RecordFatalError("Bad cluster #", "F_Marks");
        return false;
      }
      // A second link to the same cluster means two chains run into each other, which ends the
      // analysis.
      if (pointed[e]) {
        Err().RecordFatalError("Crosslinked files", "F_Marks");
        return false;
      }
      pointed[e] = 1;
    }
    // Needs the complete flags: with 2 linking to 3 and 3 ending the chain, only 2 is left as a
    // head.
    chains.chain_count = ChartChains();
    return true;
  });
}

int32_t VolumeAnalysis::ChartChains() {
  return GuardRoutine(Err(), "F_Marks", chains.chain_count, [&]() -> int32_t {
    const VolumeGeometry& g = Geo();
    const uint32_t swap_first = pass.swap_first_cluster;
    const bool swap_here =
        !g.no_swap_file && swap_first != 0 && g.swap_drive_index == volume_.current_drive_index;
    if (swap_here && map_) map_->MarkChainCells(swap_first, CellState::Swap);
    UpdateFragBar();

    int32_t count = 0;
    const uint32_t top = TopCluster();
    ChainWalker walker = Walker();
    RunList runs;
    for (uint32_t c = 2; c <= top; ++c) {
      if (pointed_to[c]) continue;
      const uint32_t e = Entry(c);
      if (e == 0) continue;
      if (IsLoneMark(e)) {
        // Added to both totals, so that bad clusters do not make the chains outnumber the files
        // when lost chains are looked for.
        ++chains.clusters_in_files;
        ++chains.clusters_in_chains;
        continue;
      }
      ++count;
      if (count % 2048 == 0) {
        UpdateFragBar();
        volume_.Disk().Host().PumpMessages();
      }
      const uint32_t total = walker.GetChainRuns(c, runs);
      if (Err().abort) break;
      chains.clusters_in_chains += static_cast<int32_t>(total);
      // The root folder, the placeholder file and a setup stage's special file are left out of the
      // fragmentation counts.
      if (runs.count > 1 && c != g.root_first_cluster && c != pass.vmfile_first_cluster &&
          !(program_.SwapStage != 0 && c == pass.special_cluster)) {
        if (swap_here && c == swap_first) {
          chains.swap_contiguous = SwapChainContiguous(walker, c, g.root_first_cluster);
          if (Err().abort) break;
          chains.swap_fragmented = !chains.swap_contiguous;
          // A fragmented swap file counts as a file, but its clusters stay out of
          // fragmented_clusters and its cells keep the swap marking.
          if (chains.swap_fragmented) ++chains.fragmented_files;
        } else {
          chains.fragmented_clusters += static_cast<int32_t>(total);
          ++chains.fragmented_files;
          if (map_) map_->MarkClusterCell(c, CellState::Frag);
        }
      } else if (swap_here && c == swap_first) {
        chains.swap_contiguous = true;
      }
      // The rest of the first run is linked from c, so nothing there starts a chain.
      c = runs.start[1] + runs.length[1] - 1;
    }
    // Done last, so that it also clears what the loop above may have painted on these cells.
    if (program_.SwapStage != 0 && pass.special_cluster != 0 && map_ && !Err().abort)
      map_->ClearChainCells(pass.special_cluster);
    UpdateFragBar();
    return count;
  });
}

// Paints a chain while checking it; the links are followed even without a map. A start of 0 means
// no clusters and is accepted. A link out of range or to a free entry is recorded as a fatal
// error.
void VolumeAnalysis::MarkChain(uint32_t first_cluster, int state) {
  if (first_cluster == 0) return;
  GuardRoutine(Err(), "MarkC", false, [&] {
    const uint32_t highest = Geo().highest_cluster;
    uint32_t c = first_cluster;
    for (uint64_t steps = 0;; ++steps) {
      // The step limit ends a chain that loops back on itself, as a sound chain cannot have more
      // steps than there are clusters.
      if (c > highest || c < 2 || steps > uint64_t(highest) + 1) break;
      if (map_) map_->MarkClusterCell(c, state);
      const uint32_t next = Entry(c);
      if (next >= kFatEndMin) return true;
      if (next == 0) break;
      c = next;
    }
    Err().RecordFatalError("Bad cluster #", "MarkC");
    return false;
  });
}

void VolumeAnalysis::UpdateFragBar() {
  if (controls_.stats)
    controls_.stats->UpdateFragBar(chains.fragmented_clusters, Geo().cluster_count);
}

void VolumeAnalysis::MarkChainCellsOnMap(uint32_t first_cluster, int state) {
  if (map_) map_->MarkChainCells(first_cluster, state);
}

void VolumeAnalysis::SetCellFrag(uint32_t cluster) {
  if (map_) map_->SetClusterCell(cluster, CellState::Frag);
}

}  // namespace sorbek::engine
