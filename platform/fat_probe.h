#pragma once
#include <cstdint>
#include <string>

namespace sorbek::platform {

// Whether the `size` bytes at `offset` of `host_path` (an image file or a block device) hold
// a FAT volume by their content, as libblkid recognises one, whatever a partition table
// says of them. False too when the host file cannot be read.
bool HoldsFatVolume(const std::string& host_path, uint64_t offset, uint64_t size);

}  // namespace sorbek::platform
