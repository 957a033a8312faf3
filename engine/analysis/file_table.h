#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorbek::engine {

// The flag bits of a file record; bits 0..25 hold the containing folder's index.
struct FileFlags {
  static constexpr uint32_t FolderIndexMask = 0x03FFFFFF;
  static constexpr uint32_t Excluded = 0x04000000;
  static constexpr uint32_t MappedOpen = 0x08000000;
  static constexpr uint32_t Fragmented = 0x10000000;
  static constexpr uint32_t Folder = 0x20000000;
  static constexpr uint32_t Unmovable = 0x40000000;
  static constexpr uint32_t BootFile = 0x80000000;
};

// One file or folder found by the scan.
struct FileRecord {
  uint32_t first_cluster = 0;
  uint32_t size = 0;
  uint32_t entry_ordinal = 0;  // 32-byte entries from 0 across the folder's clusters
  uint32_t flags = 0;

  uint32_t FolderIndex() const { return flags & FileFlags::FolderIndexMask; }
  bool Has(uint32_t bits) const { return (flags & bits) != 0; }
};
static_assert(sizeof(FileRecord) == 16);

// Record 0 stands for the FAT32 root folder; files are numbered from 1 in the order found.
using FileTable = std::vector<FileRecord>;

struct FolderEntry {
  int32_t record = 0;   // index in the FileTable
  int32_t parent = -1;  // index in the FolderTable
  std::string name;
};

// Entry 0 is the drive itself, named by its letter and colon.
struct FolderTable {
  std::vector<FolderEntry> entries;

  // Names from the drive down to folder i, joined with "\".
  std::string FolderPath(int i) const;
  int Count() const { return static_cast<int>(entries.size()); }
};

// The 32-byte directory entry as the scan reads it.
namespace dirent {
constexpr size_t kSize = 32;
constexpr uint8_t kEnd = 0x00;
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrFolder = 0x10;
constexpr uint8_t kAttrLongName = 0x0F;

uint8_t Attributes(const uint8_t* e);
// The word at 1Ah, or-ed with the word at 14h shifted left 16 on FAT32.
uint32_t FirstCluster(const uint8_t* e, bool fat32);
void SetFirstCluster(uint8_t* e, uint32_t cluster, bool fat32);
uint32_t Size(const uint8_t* e);
void SetSize(uint8_t* e, uint32_t size);
// Days since 1970-01-01 of the last-change date (word at 18h).
int32_t LastChangeDay(const uint8_t* e);
}  // namespace dirent

// The 8-character name right-trimmed, then "." and the extension when it is not empty;
// each field stops at a NUL byte.
std::string EntryName(const uint8_t* entry);

// Days since 1970-01-01 of a calendar date.
int32_t DaysFromCivil(int32_t year, unsigned month, unsigned day);

}  // namespace sorbek::engine
