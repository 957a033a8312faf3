#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/disk/volume.h"

namespace sorbek::platform {
class FileSystem;
}

namespace sorbek::engine {

// One file or folder of a drive with where its clusters lie.
struct FileExtents {
  std::string path;        // long form, "C:\GAMES\Some game.iso"
  std::string short_path;  // 8.3 form, "C:\GAMES\SOMEGA~1.ISO"
  bool folder = false;
  uint32_t size = 0;  // bytes; 0 for a folder
  uint32_t first_cluster = 0;
  uint32_t clusters = 0;
  // The runs of the chain in chain order: (first cluster, length).
  std::vector<std::pair<uint32_t, uint32_t>> extents;
};

// Walks every folder of the drive `root` ("C:\") through the machine's file system and
// charts each entry's chain over `volume`'s in-memory FAT (loaded by the caller). Files
// come in folder order, a folder before what it holds. False with `error` when a folder
// cannot be read or a chain is damaged.
bool ListFileExtents(platform::FileSystem& fs, const std::string& root, Volume& volume,
                     std::vector<FileExtents>* out, std::string* error);

// The runs of the chain starting at `first` over `fat`; false when the chain is damaged
// (leaves the FAT's area, loops, or ends in a free cluster).
bool ChainExtents(const FatTable& fat, uint32_t highest_cluster, uint32_t first,
                  std::vector<std::pair<uint32_t, uint32_t>>* extents, uint32_t* clusters);

// Windows-style matching of a path against a pattern: case-insensitive, "*" and "?" within
// one component, "*.*" matching every name.
bool PathMatches(const std::string& pattern, const std::string& path);

}  // namespace sorbek::engine
