#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fatfs/file_system.h"

namespace sorbek::platform {

// The Recycle Bin's index `RECYCLED\INFO2` as Windows 98 (version 4) and Me (version 5)
// keep it: a 20-byte header and one 280-byte record per recycled item.
//
// Header: version, items kept, items ever recycled, record size, total size (the last
// three written as 0, as these versions leave them). Record: the original path (260 bytes,
// Windows-1252, NUL-padded; a first byte of 0 marks an item restored or purged), the
// record number (the number in the recycled file's name `D<drive><number>.<extension>`),
// the drive number (0 = A:), the deletion time (FILETIME, UTC) and the size on disk
// (rounded up to whole clusters).
namespace info2 {
constexpr size_t kHeaderSize = 20;
constexpr size_t kRecordSize = 280;
constexpr size_t kPathBytes = 260;
}  // namespace info2

struct Info2Record {
  std::string original_path;  // empty for an item no longer in the bin
  char first_char = 0;        // the path's first character, kept for a purged item
  uint32_t number = 0;
  uint32_t drive = 0;
  FileTime deleted = 0;
  uint32_t size = 0;
};

struct Info2File {
  uint32_t version = 4;
  std::vector<Info2Record> records;
};

// Parses an INFO2 file. A file that is not one (wrong version or record size, a partial
// record, a path without its end) gives false and a message naming what is wrong.
bool ParseInfo2(const std::string& bytes, Info2File* out, std::string* error);
std::string FormatInfo2Header(uint32_t version);
std::string FormatInfo2Record(const Info2Record& r);

}  // namespace sorbek::platform
