#pragma once
#include <cstdint>
#include <string>

#include "platform/volume_image.h"

namespace sorbek::platform {

struct FormatOptions {
  int fat_bits = 0;                  // 12, 16 or 32; 0 picks by size
  uint32_t sectors_per_cluster = 0;  // 1..128, a power of two; 0 picks by size
  std::string label;                 // up to 11 characters; empty: no label
  uint32_t serial = 0x12345678;
  uint8_t media = 0xF8;
};

// Writes a new, empty FAT volume over the whole of `image`. Fails with a plain message in
// `error` when the size and cluster size give a cluster count outside the range of the
// FAT width.
bool FormatVolume(VolumeImage& image, const FormatOptions& options, std::string* error);

// Creates (or replaces) the image file `host_path` of `bytes` bytes and formats it.
bool FormatImageFile(const std::string& host_path, uint64_t bytes, const FormatOptions& options,
                     std::string* error);

}  // namespace sorbek::platform
