/*
 * Reads a FAT image straight from its bytes, so that tests can check the engine against an
 * independent count. The constructor loads the whole file and derives the geometry that later
 * lookups rest on. Folder walks turn FAT chains into byte offsets within the loaded copy. Edits
 * stay in that copy until it is saved.
 */
#include <fstream>

#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {

namespace {
uint16_t L16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t L32(const uint8_t* p) { return uint32_t(L16(p)) | (uint32_t(L16(p + 2)) << 16); }
}  // namespace

RawVolume::RawVolume(const std::string& image) {
  std::string s = ReadFile(image);
  bytes.assign(s.begin(), s.end());
  const uint8_t* b = bytes.data();
  bytes_per_sector = L16(b + 11);
  sectors_per_cluster = b[13];
  reserved = L16(b + 14);
  fats = b[16];
  root_entries = L16(b + 17);
  const uint32_t total = L16(b + 19) ? L16(b + 19) : L32(b + 32);
  sectors_per_fat = L16(b + 22) ? L16(b + 22) : L32(b + 36);
  const uint32_t root_sectors = (root_entries * 32 + bytes_per_sector - 1) / bytes_per_sector;
  first_data = reserved + fats * sectors_per_fat + root_sectors;
  clusters = (total - first_data) / sectors_per_cluster;
  // The cluster count alone decides the type: 4084 gives FAT12, 4085 gives FAT16 and 65525 gives
  // FAT32.
  fat_bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  root_cluster = fat_bits == 32 ? L32(b + 44) : 0;
}

uint32_t RawVolume::Next(uint32_t c, int fat_copy) const {
  const uint8_t* fat =
      bytes.data() + uint64_t(reserved + fat_copy * sectors_per_fat) * bytes_per_sector;
  if (fat_bits == 12) {
    // FAT12 entries take a byte and a half: cluster 2 is the low 12 bits of the word at byte 3,
    // cluster 3 the high 12 bits of the word at byte 4.
    uint16_t w = L16(fat + c + c / 2);
    return (c & 1) ? w >> 4 : w & 0xFFF;
  }
  if (fat_bits == 16) return L16(fat + 2 * c);
  return L32(fat + 4 * c) & 0x0FFFFFFF;
}

void RawVolume::SetNext(uint32_t c, uint32_t v) {
  for (uint32_t k = 0; k < fats; ++k) {
    uint8_t* fat = bytes.data() + uint64_t(reserved + k * sectors_per_fat) * bytes_per_sector;
    if (fat_bits == 12) {
      uint8_t* p = fat + c + c / 2;
      if (c & 1) {
        // The low half of this byte belongs to the entry before and must survive. Storing 0xABC
        // puts C in the high half and AB in the next byte.
        p[0] = uint8_t((p[0] & 0x0F) | ((v & 0x0F) << 4));
        p[1] = uint8_t(v >> 4);
      } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t((p[1] & 0xF0) | ((v >> 8) & 0x0F));
      }
    } else if (fat_bits == 16) {
      fat[2 * c] = uint8_t(v);
      fat[2 * c + 1] = uint8_t(v >> 8);
    } else {
      for (int i = 0; i < 4; ++i) fat[4 * c + i] = uint8_t(v >> (8 * i));
    }
  }
}

bool RawVolume::IsEnd(uint32_t v) const {
  return fat_bits == 12 ? v >= 0xFF8 : fat_bits == 16 ? v >= 0xFFF8 : v >= 0x0FFFFFF8;
}

std::vector<uint32_t> RawVolume::Chain(uint32_t first) const {
  std::vector<uint32_t> out;
  // Data clusters are numbered from 2 to clusters + 1, so a free or out-of-range link ends the
  // walk. The size limit stops a chain that loops back on itself.
  for (uint32_t c = first; c >= 2 && c < clusters + 2 && out.size() <= clusters; c = Next(c)) {
    out.push_back(c);
    if (IsEnd(Next(c))) break;
  }
  return out;
}

std::vector<uint64_t> RawVolume::FolderEntries(uint32_t first) const {
  std::vector<uint64_t> out;
  if (first == 0) {
    for (uint32_t i = 0; i < root_entries; ++i) out.push_back(RootOffset() + 32 * i);
    return out;
  }
  for (uint32_t c : Chain(first))
    for (uint32_t i = 0; i < BytesPerCluster() / 32; ++i) out.push_back(ClusterOffset(c) + 32 * i);
  return out;
}

// Compares the 11-byte form on disk, so "KEEP.TXT" is sought as "KEEP    TXT" and case matters. A
// miss records a failure without stopping the test, and the caller goes on with offset 0.
uint64_t RawVolume::FindEntry(uint32_t folder_first, const std::string& name) const {
  std::string padded(11, ' ');
  const size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  padded.replace(0, base.size(), base);
  padded.replace(8, ext.size(), ext);
  for (uint64_t at : FolderEntries(folder_first)) {
    if (bytes[at] == 0) break;
    if (bytes[at + 11] == 0x0F) continue;
    if (std::string(reinterpret_cast<const char*>(&bytes[at]), 11) == padded) return at;
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

void RawVolume::Save(const std::string& image) const {
  std::ofstream out(image, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A FAT32 root is a cluster chain, so it counts as a folder with clusters; the fixed root of FAT12
// and FAT16 adds neither.
RawVolume::Counts RawVolume::Count() const {
  Counts n;
  if (fat_bits == 32) {
    n.folders = 1;
    n.clusters_in_files = static_cast<int>(Chain(root_cluster).size());
  }
  CountFolder(fat_bits == 32 ? root_cluster : 0, n, 0);
  return n;
}

void RawVolume::CountFolder(uint32_t first, Counts& n, int depth) const {
  for (uint64_t at : FolderEntries(first)) {
    const uint8_t* e = &bytes[at];
    if (e[0] == 0) return;
    // Tested before the attributes, so deleted long-name slots are counted too.
    if (e[0] == 0xE5) {
      ++n.deleted;
      continue;
    }
    if (e[0] == '.' || (e[11] & 0x08)) continue;
    uint32_t c = L16(e + 26) | (fat_bits == 32 ? uint32_t(L16(e + 20)) << 16 : 0);
    if (c == 0) {
      ++n.empty_files;
      continue;
    }
    std::vector<uint32_t> chain = Chain(c);
    ++n.records;
    n.clusters_in_files += static_cast<int>(chain.size());
    bool fragmented = false;
    // One break in the sequence is enough: 5, 6, 9 is fragmented because 9 is not 6 + 1, and all
    // three clusters count.
    for (size_t i = 1; i < chain.size(); ++i) fragmented |= chain[i] != chain[i - 1] + 1;
    if (fragmented) {
      ++n.fragmented;
      n.fragmented_clusters += static_cast<int>(chain.size());
    }
    if (e[11] & 0x10) {
      ++n.folders;
      CountFolder(c, n, depth + 1);
    }
  }
}

}  // namespace sorbek::testkit
