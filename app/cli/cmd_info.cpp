/*
 * Prints the geometry and the free space of one FAT volume, as text or as a JSON object. RunInfo
 * resolves the operand to a read-only target, loads the volume, and finds the longest free run
 * before it chooses the output form, so both forms report the same figures. InfoCommand describes
 * the operand and options and names RunInfo as the function to run.
 */
#include <cstdio>
#include <iostream>

#include "app/cli/cli_target.h"
#include "app/cli/commands.h"
#include "app/cli/json_output.h"
#include "engine/disk/volume.h"
#include "platform/display_text.h"

namespace sorbek::cli {

// Opens the volume as a reader, reads the geometry and the FAT, and prints them.
int RunInfo(const Args& args) {
  Target target;
  // Has to precede the resolving, which receives the target with this flag already in it.
  target.read_only = true;
  int code = kExitFailed;
  if (!ResolveTargetOrSay(args.positional[0], args, &target, &code)) return code;
  TargetVolume t(target);
  // The geometry and the free runs used below are read from the volume this fills, so nothing may
  // be printed from it before the load succeeds.
  if (!t.Load(true)) return kExitFailed;
  engine::Volume& volume = t.volume;
  const engine::VolumeGeometry& g = volume.geometry;
  uint32_t largest = 0;
  // The runs are numbered from 1 to count inclusive, so slot 0 is not read as a run. Lengths 12,
  // 300 and 45 give 300; a full volume has a count of 0, the loop is skipped and the largest stays
  // 0.
  for (uint32_t i = 1; i <= volume.free_runs.count; ++i)
    largest = std::max(largest, volume.free_runs.length[i]);
  const char* type = platform::FatTypeName(g.type);
  if (args.Has("json")) {
    Json j = JsonHeader("info", &target);
    Json v;
    v["caption"] = JsonName(volume.current_caption);
    v["fat_type"] = type;
    v["bytes_per_sector"] = g.bytes_per_sector;
    v["sectors_per_cluster"] = g.sectors_per_cluster;
    v["bytes_per_cluster"] = g.bytes_per_cluster;
    v["reserved_sectors"] = g.reserved_sectors;
    v["fat_count"] = g.fat_count;
    v["sectors_per_fat"] = g.sectors_per_fat;
    // FAT32 keeps its root folder in a cluster chain, while FAT12 and FAT16 have a fixed table of
    // entries. Both keys are written for either kind, and the one that does not apply is null, so
    // a reader of the JSON finds the same keys on every volume.
    v["root_entries"] = g.fat32 ? Json(nullptr) : Json(g.root_entries);
    v["root_first_cluster"] = g.fat32 ? Json(g.root_first_cluster) : Json(nullptr);
    v["first_data_sector"] = g.first_data_sector;
    v["cluster_count"] = g.cluster_count;
    v["highest_cluster"] = g.highest_cluster;
    // Widened before multiplying, as are the other byte totals here: 262144 clusters of 16384
    // bytes are 4294967296 bytes, one more than 32 bits can hold.
    v["data_bytes"] = uint64_t(g.cluster_count) * g.bytes_per_cluster;
    // Counted once, so the cluster and byte figures cannot differ.
    const uint32_t free_clusters = volume.CountFreeClusters();
    v["free_clusters"] = free_clusters;
    v["free_bytes"] = uint64_t(free_clusters) * g.bytes_per_cluster;
    v["free_runs"] = volume.free_runs.count;
    v["largest_free_run"] = largest;
    v["largest_free_run_bytes"] = uint64_t(largest) * g.bytes_per_cluster;
    j["volume"] = v;
    PrintJson(j);
  } else {
    std::printf("Drive %s\n", platform::DisplayName(volume.current_caption).c_str());
    std::printf("  File system          %s\n", type);
    std::printf("  Bytes per sector     %u\n", g.bytes_per_sector);
    std::printf("  Sectors per cluster  %u (%u bytes per cluster)\n", g.sectors_per_cluster,
                g.bytes_per_cluster);
    std::printf("  Reserved sectors     %u\n", g.reserved_sectors);
    std::printf("  FATs                 %u of %u sectors\n", g.fat_count, g.sectors_per_fat);
    if (g.fat32)
      std::printf("  Root folder cluster  %u\n", g.root_first_cluster);
    else
      std::printf("  Root entries         %u\n", g.root_entries);
    std::printf("  First data sector    %u\n", g.first_data_sector);
    // FAT numbers its data clusters from 2, so a volume of 1000 clusters shows as 2 .. 1001.
    std::printf("  Clusters             %u (2 .. %u)\n", g.cluster_count, g.highest_cluster);
    std::printf("  Free clusters        %u in %u runs, the largest %u\n",
                volume.CountFreeClusters(), volume.free_runs.count, largest);
  }
  return kExitOk;
}

CommandSpec InfoCommand() {
  CommandSpec c;
  c.name = "info";
  c.operands = "TARGET";
  // Exactly one operand, because RunInfo uses positional[0] unchecked.
  c.min_operands = c.max_operands = 1;
  c.summary = "the geometry and free space of a FAT volume";
  c.description =
      "Reads the boot sector and the FAT of the volume and prints its geometry and free\n"
      "space. Nothing is written.";
  c.options = TargetOptions();
  c.options.push_back(JsonOption());
  c.run = RunInfo;
  return c;
}

}  // namespace sorbek::cli
