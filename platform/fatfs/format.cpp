/*
 * Lays an empty FAT12, FAT16 or FAT32 volume over a whole image. FormatImageFile makes the host
 * file at its final size and hands the opened image to FormatVolume, which checks the options
 * before its first write. PlanLayout walks through candidate cluster sizes; Fit works out the FAT
 * length and cluster count for one, and InRange decides whether the count suits the width. The
 * metadata area is zeroed first, since the later writes fill in just its non-zero parts. A failed
 * write can leave the image partly overwritten.
 */
#include "platform/fatfs/format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fatfs/names.h"
#include "platform/le.h"

namespace sorbek::platform {

namespace {

constexpr uint32_t kSector = 512;

// `root_entries` is 0 on FAT32, whose root folder is a cluster chain in the data area; `clusters`
// leaves out the two reserved FAT entries.
struct Layout {
  int bits = 0;
  uint32_t spc = 0;
  uint32_t reserved = 0;
  uint32_t root_entries = 0;
  uint32_t fat_sectors = 0;
  uint32_t clusters = 0;
};

// FAT drivers tell the width from the cluster count, so 4084 clusters mean FAT12 and 4085 mean
// FAT16; a count outside the band would have its FAT decoded at the wrong width.
bool InRange(int bits, uint32_t clusters) {
  switch (bits) {
    case 12:
      return clusters >= 1 && clusters <= 4084;
    case 16:
      return clusters >= 4085 && clusters <= 65524;
    default:
      return clusters >= 65525 && clusters <= 0x0FFFFFF5;
  }
}

// Sectors per FAT and cluster count, iterated to a fixed point.
bool Fit(uint64_t total, Layout* l) {
  uint32_t root_sectors = (l->root_entries * 32 + kSector - 1) / kSector;
  // The FATs take space from the clusters they map, so the length starts at 1 and is raised to
  // what is needed. For 2880 sectors, FAT12, one sector per cluster: 35 sectors of metadata leave
  // 2845 clusters, which need 9 FAT sectors; with 9 the metadata is 51, 2829 clusters remain and 9
  // still suffice.
  uint32_t fat = 1;
  for (int round = 0; round < 64; ++round) {
    uint64_t meta = uint64_t(l->reserved) + 2ull * fat + root_sectors;
    if (meta >= total) return false;
    uint64_t clusters = (total - meta) / l->spc;
    // Data clusters are numbered from 2, hence two more entries than clusters.
    uint64_t fat_bytes =
        l->bits == 12 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * l->bits / 8;
    uint32_t need = static_cast<uint32_t>((fat_bytes + kSector - 1) / kSector);
    if (need <= fat) {
      l->fat_sectors = fat;
      l->clusters = static_cast<uint32_t>(clusters);
      return true;
    }
    fat = need;
  }
  return false;
}

bool PlanLayout(uint64_t total, const FormatOptions& o, Layout* l, std::string* error) {
  int bits = o.fat_bits;
  if (bits == 0) bits = total < 16ull * 2048 ? 12 : total < 512ull * 2048 ? 16 : 32;
  if (bits != 12 && bits != 16 && bits != 32) {
    *error = "the FAT width must be 12, 16 or 32";
    return false;
  }
  l->bits = bits;
  l->reserved = bits == 32 ? 32 : 1;
  l->root_entries = bits == 32 ? 0 : 512;
  std::vector<uint32_t> tries;
  if (o.sectors_per_cluster) {
    uint32_t s = o.sectors_per_cluster;
    if (s > 128 || (s & (s - 1))) {
      *error = "sectors per cluster must be a power of two from 1 to 128";
      return false;
    }
    tries.push_back(s);
  } else {
    // Smallest clusters that keep the count within the width's range; FAT32 starts from
    // 4 KB clusters as Windows does and goes smaller only for small volumes.
    if (bits == 32) {
      uint32_t start = total <= 16777216ull   ? 8
                       : total <= 33554432ull ? 16
                       : total <= 67108864ull ? 32
                                              : 64;
      for (uint32_t s = start; s >= 1; s /= 2) tries.push_back(s);
    } else {
      // The first size that fits wins, so the order matters. A 500 MB FAT16 volume (1024000
      // sectors) has too many clusters at up to 8 sectors each and settles on 16, with 63966
      // clusters.
      for (uint32_t s = 1; s <= 128; s *= 2) tries.push_back(s);
    }
  }
  for (uint32_t s : tries) {
    l->spc = s;
    if (Fit(total, l) && InRange(bits, l->clusters)) return true;
  }
  *error = "a FAT" + std::to_string(bits) + " volume of " + std::to_string(total / 2) +
           " KB cannot be made with " +
           (o.sectors_per_cluster ? std::to_string(o.sectors_per_cluster) + " sectors per cluster"
                                  : std::string("any cluster size")) +
           " (the cluster count would lie outside the range of the FAT width)";
  return false;
}

}  // namespace

bool FormatVolume(VolumeImage& image, const FormatOptions& o, std::string* error) {
  const uint64_t total64 = image.Size() / kSector;
  if (total64 > 0xFFFFFFFFull) {
    *error = "the volume is too large for FAT";
    return false;
  }
  if (image.ReadOnly()) {
    *error = image.HostPath() + ": opened read-only";
    return false;
  }
  uint8_t label[11];
  std::memset(label, ' ', 11);
  if (!o.label.empty()) {
    std::string up = fatfs::UpperAnsi(o.label);
    if (up.size() > 11) {
      *error = "a volume label holds at most 11 characters";
      return false;
    }
    for (char c : up) {
      // IsShortNameChar admits ASCII only, so an accented letter is refused and the label needs no
      // code page conversion.
      if (c != ' ' && !fatfs::IsShortNameChar(static_cast<uint8_t>(c))) {
        *error = "the volume label holds a character a label cannot have";
        return false;
      }
    }
    std::memcpy(label, up.data(), up.size());
  }
  Layout l;
  if (!PlanLayout(total64, o, &l, error)) return false;
  const uint32_t total = static_cast<uint32_t>(total64);
  const bool f32 = l.bits == 32;
  const uint32_t root_sectors = (l.root_entries * 32 + kSector - 1) / kSector;

  uint8_t bs[kSector] = {};
  bs[0] = 0xEB;
  bs[1] = f32 ? 0x58 : 0x3C;
  bs[2] = 0x90;
  std::memcpy(bs + 3, "MSWIN4.1", 8);
  PutLe16(bs + 11, kSector);
  bs[13] = static_cast<uint8_t>(l.spc);
  PutLe16(bs + 14, static_cast<uint16_t>(l.reserved));
  bs[16] = 2;
  PutLe16(bs + 17, static_cast<uint16_t>(l.root_entries));
  // A count too large for the 16-bit field goes into the 32-bit one, and the 16-bit field stays 0
  // to tell readers so.
  if (!f32 && total < 65536)
    PutLe16(bs + 19, static_cast<uint16_t>(total));
  else
    PutLe32(bs + 32, total);
  bs[21] = o.media;
  if (!f32) PutLe16(bs + 22, static_cast<uint16_t>(l.fat_sectors));
  PutLe16(bs + 24, 32);  // sectors per track
  PutLe16(bs + 26, 64);  // heads
  // The fields from the drive number to the type text have the same order in both layouts, but
  // FAT32 puts 28 bytes of its own before them.
  uint8_t* ext = bs + 36;
  if (f32) {
    PutLe32(bs + 36, l.fat_sectors);
    PutLe16(bs + 40, 0);  // FATs mirrored
    PutLe16(bs + 42, 0);  // version 0.0
    PutLe32(bs + 44, 2);  // root folder
    PutLe16(bs + 48, 1);  // FSInfo
    PutLe16(bs + 50, 6);  // backup boot sector
    ext = bs + 64;
  }
  ext[0] = o.media == 0xF8 ? 0x80 : 0x00;
  ext[2] = 0x29;
  PutLe32(ext + 3, o.serial);
  std::memcpy(ext + 7, o.label.empty() ? reinterpret_cast<const uint8_t*>("NO NAME    ") : label,
              11);
  std::memcpy(ext + 18, l.bits == 12 ? "FAT12   " : l.bits == 16 ? "FAT16   " : "FAT32   ", 8);
  // A boot program that only says so.
  static const char kText[] = "This volume holds no operating system.\r\n";
  // Code starts at byte 62 on FAT12/16 and at 90 on FAT32. The short jump counts from its own end
  // at byte 2, which gives 3Ch and 58h.
  uint8_t* code = ext + 26;
  const uint8_t stub[] = {0xEB, 0xFE};  // jmp $
  std::memcpy(code, stub, sizeof stub);
  std::memcpy(code + 4, kText, sizeof kText - 1);
  // The jump at the start lands on the code.
  bs[1] = static_cast<uint8_t>(code - bs - 2);
  bs[510] = 0x55;
  bs[511] = 0xAA;

  // Everything before the data area, then the first cluster of the root (FAT32).
  const uint64_t meta_sectors = uint64_t(l.reserved) + 2ull * l.fat_sectors + root_sectors;
  std::vector<uint8_t> zeros(1u << 20, 0);
  // A zero FAT entry means a free cluster, so clearing the FATs is what empties the volume; old
  // file data beyond the metadata is left in place.
  for (uint64_t at = 0; at < meta_sectors * kSector;) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(zeros.size(), meta_sectors * kSector - at));
    if (!image.Write(at, zeros.data(), k)) {
      *error = image.HostPath() + ": cannot write the new volume";
      return false;
    }
    at += k;
  }
  const uint64_t data_pos = meta_sectors * kSector;
  const uint32_t bpc = l.spc * kSector;
  // Stale bytes here would show up as root folder entries. A cluster is at most 64 KB, so the 1 MB
  // buffer covers it.
  if (f32 && !image.Write(data_pos, zeros.data(), bpc)) {
    *error = image.HostPath() + ": cannot write the root folder";
    return false;
  }

  bool ok = image.Write(0, bs, kSector);
  if (f32) {
    uint8_t info[kSector] = {};
    PutLe32(info, 0x41615252);
    PutLe32(info + 484, 0x61417272);
    // The root folder already holds cluster 2, so one cluster fewer is free and the search for
    // space starts at 3.
    PutLe32(info + 488, l.clusters - 1);
    PutLe32(info + 492, 3);
    PutLe32(info + 508, 0xAA550000);
    ok = ok && image.Write(kSector, info, kSector) && image.Write(6 * kSector, bs, kSector) &&
         image.Write(7 * kSector, info, kSector);
  }
  // Entries 0 and 1 map no cluster: the first carries the media byte, the second an end mark. On
  // FAT12 both pack into three bytes, F8 FF FF for media F8h.
  uint8_t fat[12] = {};
  size_t fat_len;
  if (l.bits == 12) {
    fat[0] = o.media;
    fat[1] = 0xFF;
    fat[2] = 0xFF;
    fat_len = 3;
  } else if (l.bits == 16) {
    PutLe16(fat, static_cast<uint16_t>(0xFF00 | o.media));
    PutLe16(fat + 2, 0xFFFF);
    fat_len = 4;
  } else {
    PutLe32(fat, 0x0FFFFF00u | o.media);
    PutLe32(fat + 4, 0x0FFFFFFF);
    PutLe32(fat + 8, 0x0FFFFFFF);  // the root folder's one cluster
    fat_len = 12;
  }
  for (uint32_t copy = 0; copy < 2; ++copy)
    ok = ok && image.Write((uint64_t(l.reserved) + uint64_t(copy) * l.fat_sectors) * kSector, fat,
                           fat_len);
  if (!o.label.empty()) {
    // The label is a root folder entry with attribute 08h and neither cluster nor size. The fixed
    // root of FAT12/16 follows the second FAT.
    uint8_t entry[32] = {};
    std::memcpy(entry, label, 11);
    entry[11] = 0x08;
    uint64_t root_pos = f32 ? data_pos : (uint64_t(l.reserved) + 2ull * l.fat_sectors) * kSector;
    ok = ok && image.Write(root_pos, entry, sizeof entry);
  }
  ok = ok && image.Barrier();
  if (!ok) *error = image.HostPath() + ": cannot write the new volume";
  return ok;
}

bool FormatImageFile(const std::string& host_path, uint64_t bytes, const FormatOptions& o,
                     std::string* error) {
  if (bytes < 64 * 1024 || bytes % kSector) {
    *error = "an image must be a whole number of 512-byte sectors, at least 64 KB";
    return false;
  }
  int fd = open(host_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = host_path + ": " + std::strerror(errno);
    return false;
  }
  bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  // close may overwrite errno, so the cause is kept for the message.
  int saved = errno;
  close(fd);
  if (!sized) {
    *error = host_path + ": " + std::strerror(saved);
    return false;
  }
  auto image = VolumeImage::Open(host_path, 0, 0, false, error);
  if (!image) return false;
  return FormatVolume(*image, o, error);
}

}  // namespace sorbek::platform
