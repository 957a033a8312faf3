// sorbek-cli files: every file and folder of a drive with its cluster count, extents and
// first cluster, read from the FAT as it is on the volume (nothing is written).
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "app/cli/commands.h"
#include "app/cli/file_listing.h"
#include "app/cli/json_output.h"
#include "engine/disk/volume.h"
#include "platform/display_text.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::cli {

// Loads the volume of an already resolved target, then walks its files against that loaded FAT.
// The cluster size is written before the walk, so when the walk fails one output is already set; a
// caller may use the two outputs only after a true return.
bool ListTargetFiles(const Target& target, std::vector<engine::FileExtents>* files,
                     uint32_t* bytes_per_cluster) {
  TargetVolume t(target);
  if (!t.Load()) return false;
  engine::Volume& volume = t.volume;
  *bytes_per_cluster = volume.geometry.bytes_per_cluster;
  platform::FileSystem fs(*target.machine);
  std::string error;
  // The walk starts at the root path built from the drive letter: letter C gives "C:\".
  if (!engine::ListFileExtents(fs, std::string(1, target.letter) + ":\\", volume, files, &error)) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return false;
  }
  return true;
}

int RunFiles(const Args& args) {
  Target target;
  // Set before the target is resolved, so that the resolving and the later load both see a
  // reader's target.
  target.read_only = true;
  // Starts as a failure, so a resolve that returns false without choosing a code still ends the
  // command as failed.
  int code = kExitFailed;
  if (!ResolveTargetOrSay(args.positional[0], args, &target, &code)) return code;
  std::vector<engine::FileExtents> files;
  uint32_t bpc = 0;
  if (!ListTargetFiles(target, &files, &bpc)) return kExitFailed;

  size_t fragmented = 0;
  // Adds 0 or 1 per entry. This must come before the filter below, so that the count covers the
  // whole drive; an entry with no extents, or with one, counts as unfragmented.
  for (const auto& f : files) fragmented += f.extents.size() > 1;
  if (args.Has("fragmented")) {
    std::erase_if(files, [](const engine::FileExtents& f) { return f.extents.size() < 2; });
    // More extents come first, and equal counts are ordered by size in clusters. Entries of 3
    // extents and 10 clusters, 5 and 7, 3 and 40 come out as 5/7, 3/40, 3/10. Full ties keep the
    // order of the walk, because the sort is stable.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      if (a.extents.size() != b.extents.size()) return a.extents.size() > b.extents.size();
      return a.clusters > b.clusters;
    });
  }
  if (args.Has("json")) {
    Json j = JsonHeader("files", &target);
    j["bytes_per_cluster"] = bpc;
    j["fragmented_files"] = fragmented;
    Json list = Json::array();
    for (const auto& f : files) {
      Json runs = Json::array();
      // A run becomes a two-element array holding the pair in its stored order.
      for (const auto& run : f.extents) runs.push_back({run.first, run.second});
      // The cluster count is widened before the multiplication: 131072 clusters of 32768 bytes
      // make 4294967296 bytes, which would wrap to 0 in 32 bits.
      list.push_back({{"path", JsonName(f.path)},
                      {"short_path", JsonName(f.short_path)},
                      {"folder", f.folder},
                      {"size", f.size},
                      {"clusters", f.clusters},
                      {"bytes_on_disk", uint64_t(f.clusters) * bpc},
                      {"extents", f.extents.size()},
                      {"first_cluster", f.first_cluster},
                      {"runs", runs}});
    }
    j["files"] = list;
    PrintJson(j);
    return kExitOk;
  }
  std::printf("%10s %8s %10s  %s\n", "Clusters", "Extents", "First", "Path");
  for (const auto& f : files) {
    std::printf("%10u %8zu %10u  %s%s\n", f.clusters, f.extents.size(), f.first_cluster,
                platform::DisplayName(f.path).c_str(), f.folder ? "\\" : "");
  }
  // With --fragmented the two numbers are equal, since the list was cut down to exactly the
  // entries that were counted.
  std::printf("%zu files and folders, %zu in more than one extent\n", files.size(), fragmented);
  return kExitOk;
}

CommandSpec FilesCommand() {
  CommandSpec c;
  c.name = "files";
  c.operands = "TARGET";
  // RunFiles reads positional[0] without checking, so it relies on exactly one operand being
  // required here.
  c.min_operands = c.max_operands = 1;
  c.summary = "every file with its clusters, extents and first cluster";
  c.description =
      "Lists every file and folder with its clusters, extents (runs of adjacent\n"
      "clusters) and first cluster; --fragmented lists only those in more than one\n"
      "extent, the most fragmented first. Nothing is written.";
  c.options = TargetOptions();
  c.options.push_back(JsonOption());
  // The name has to match the one RunFiles asks for with args.Has.
  c.options.push_back({"fragmented", OptionKind::kFlag, "",
                       "only files in more than one extent, the most fragmented first", nullptr});
  c.run = RunFiles;
  return c;
}

}  // namespace sorbek::cli
