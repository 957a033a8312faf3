#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/partition.h"

namespace sorbek::platform {

// The partitions of a GPT disk (`host_path`, an image file or a block device), read with
// libblkid, which checks the headers and their checksums and falls back on the backup
// table. Numbered by their slot in the table from 1, as Linux numbers them. False with
// `error` when the disk holds no GPT that can be read.
bool ReadGptPartitions(const std::string& host_path, uint64_t disk_sectors,
                       std::vector<Partition>* out, std::string* error);

}  // namespace sorbek::platform
