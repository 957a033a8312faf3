// sorbek-cli swapfile --show: where the Windows swap file of a drive lies, read from the FAT
// as it is on the volume; nothing is written.
#include "app/cli/swapfile_show.h"

#include <cstdio>
#include <iostream>

#include "app/cli/cli_target.h"
#include "app/cli/json_output.h"
#include "engine/analysis/volume_analysis.h"
#include "engine/disk/chains.h"
#include "engine/disk/volume.h"
#include "engine/optimizer/swap_params.h"
#include "platform/display_text.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::cli {

namespace {

// A missing file leaves found false, with path, in_use and bytes_per_cluster still filled in. An
// empty file is found but keeps first_cluster, clusters and runs at zero.
struct SwapFileFacts {
  bool found = false;
  bool in_use = false;  // the machine names it as the swap file Windows uses
  std::string path;
  uint32_t size = 0;
  uint32_t first_cluster = 0;
  uint32_t clusters = 0;
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // first cluster, cluster count
  bool contiguous = false;
  uint32_t bytes_per_cluster = 0;
};

// The swap file the machine uses on this drive, else the root's WIN386.SWP.
bool ReadSwapFile(const Target& target, SwapFileFacts* out) {
  // False means the volume could not be loaded or a chain read was aborted. A missing swap file is
  // a normal answer, returned as true with found still false.
  TargetVolume t(target);
  if (!t.Load()) return false;
  engine::Volume& volume = t.volume;
  engine::ErrorState& err = t.err;
  const engine::VolumeGeometry& g = volume.geometry;
  out->bytes_per_cluster = g.bytes_per_cluster;
  const int here = engine::DriveIndexOf(target.letter);
  out->in_use = !g.no_swap_file && !g.swap_path.empty() && g.swap_drive_index == here;
  out->path = out->in_use ? g.swap_path
                          : std::string(1, target.letter) + ":\\" + engine::kSwapFileName;
  platform::FileSystem fs(*target.machine);
  platform::FindData d;
  platform::Handle h = fs.FindFirstFile(out->path, &d);
  if (h == platform::kInvalidHandleValue) return true;  // no swap file
  fs.FindClose(h);
  out->found = true;
  out->size = d.size;
  const std::u16string path16(out->path.begin(), out->path.end());
  out->first_cluster = fs.FirstClusterOf(path16);
  // In a FAT directory entry, first cluster 0 means no data is allocated, so there is no chain to
  // walk.
  if (out->first_cluster == 0) return true;
  engine::ChainWalker walker(volume);
  engine::RunList runs;
  out->clusters = walker.GetChainRuns(out->first_cluster, runs);
  // RunList is read from index 1 up to and including count, so slot 0 is not a run.
  for (uint32_t r = 1; r <= runs.count; ++r) out->runs.emplace_back(runs.start[r], runs.length[r]);
  // The root folder's first cluster goes in because its clusters may lie between the runs without
  // breaking contiguity, so a file with two runs can still come out true.
  out->contiguous = engine::SwapChainContiguous(walker, out->first_cluster, g.root_first_cluster);
  // Tested after both chain reads, so an abort in either one drops the partly filled facts.
  if (err.abort) {
    std::cerr << "sorbek-cli: " << target.letter << ": " << err.message << "\n";
    return false;
  }
  return true;
}

}  // namespace

int ShowSwapFile(const Args& args) {
  Target target;
  target.read_only = true;
  // Starts as a failure, so a refused target gives a failing exit code unless ResolveTargetOrSay
  // sets another.
  int code = kExitFailed;
  if (!ResolveTargetOrSay(args.positional[0], args, &target, &code)) return code;
  SwapFileFacts s;
  if (!ReadSwapFile(target, &s)) return kExitFailed;
  if (args.Has("json")) {
    Json j = JsonHeader("swapfile", &target);
    if (!s.found) {
      j["swap_file"] = nullptr;
    } else {
      Json runs = Json::array();
      for (const auto& [start, length] : s.runs) runs.push_back({start, length});
      // The cluster count is widened before multiplying: 131072 clusters of 32768 bytes make
      // 4294967296, one more than the largest 32-bit value.
      j["swap_file"] = {{"path", JsonName(s.path)},
                        {"in_use", s.in_use},
                        {"size", s.size},
                        {"clusters", s.clusters},
                        {"bytes_on_disk", uint64_t(s.clusters) * s.bytes_per_cluster},
                        {"first_cluster", s.first_cluster},
                        {"runs", runs},
                        {"contiguous", s.contiguous}};
    }
    PrintJson(j);
    return kExitOk;
  }
  if (!s.found) {
    std::printf("No swap file on %c:\n", target.letter);
    return kExitOk;
  }
  std::printf("Swap file %s%s\n", platform::DisplayName(s.path).c_str(),
              s.in_use ? " (in use by Windows)" : " (not in use)");
  std::printf("  Size           %u bytes (%u MB)\n", s.size, s.size >> 20);
  std::printf("  Clusters       %u of %u bytes\n", s.clusters, s.bytes_per_cluster);
  std::printf("  First cluster  %u\n", s.first_cluster);
  std::printf("  Runs           %zu\n", s.runs.size());
  // The printed end is inclusive: start 100 and length 50 prints 100-149.
  for (const auto& [start, length] : s.runs)
    std::printf("                 %u-%u (%u clusters)\n", start, start + length - 1, length);
  // Emptiness is tested first because contiguous is not worked out for a file without clusters.
  std::printf("  Contiguous     %s\n",
              s.first_cluster == 0 ? "yes (empty)"
              : s.contiguous       ? (s.runs.size() > 1 ? "yes (only root-folder clusters between its runs)"
                                                        : "yes")
                                   : "no");
  return kExitOk;
}

}  // namespace sorbek::cli
