#pragma once
#include <string>
#include <vector>

#include "app/cli/cli_target.h"
#include "engine/optimizer/file_extents.h"

namespace sorbek::cli {

// Reads the geometry and FAT of the target's drive and lists its files and folders with
// their extents. False, with the message printed, when the drive cannot be read.
bool ListTargetFiles(const Target& target, std::vector<engine::FileExtents>* files,
                     uint32_t* bytes_per_cluster);

}  // namespace sorbek::cli
