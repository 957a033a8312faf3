#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fatfs/file_system.h"

namespace sorbek::platform::fatfs {

// What every handle of one open file shares: where its entry is and its chain.
struct FileNode {
  char drive = 0;
  std::string path;         // full long path, to find the entry again after a refresh
  uint64_t generation = 0;  // of the drive's mount the fields below belong to
  bool lost = false;        // the file could not be found again
  uint32_t dir_key = 0;
  uint32_t slot = 0;
  uint32_t first_cluster = 0;
  uint32_t size = 0;
  std::vector<uint32_t> chain;
  bool touched = false;  // written since the last time stamp
};

struct OpenFile {
  std::shared_ptr<FileNode> node;
  uint32_t access = 0;
  uint32_t share = 0;
  uint32_t position = 0;
};

struct Search {
  std::vector<FindData> found;
  size_t next = 0;
};

}  // namespace sorbek::platform::fatfs

#include "platform/fatfs/paths.h"
#include "platform/fatfs/volume.h"

namespace sorbek::platform::fatfs {

// Where a path leads: its folder and, when it exists, its entry.
struct Located {
  Mount* mount = nullptr;
  WinPath path;
  bool is_root = false;  // the path names the drive's root folder
  uint32_t dir_key = 0;  // the folder holding the last component
  std::string dir_long;  // that folder's long path ("C:\A")
  std::string dir_short;
  bool found = false;
  DirEntry entry;
  std::string Name() const { return path.parts.empty() ? "" : path.parts.back(); }
  std::string LongPath() const {
    return dir_long + (dir_long.back() == '\\' ? "" : "\\") + (found ? entry.Name() : Name());
  }
};

}  // namespace sorbek::platform::fatfs
