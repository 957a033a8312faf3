#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fatfs/file_system.h"

namespace sorbek::platform {

// The browser's cache index `index.dat` in the "Client UrlCache MMF" format of MSIE 4
// (version 4.7) and 5 (version 5.2): a file of 128-byte blocks. The header (signature,
// file size, first hash table offset, block counts, cache sizes, the cache folders with
// their file counts) is followed by the allocation bitmap at 250h (one bit per block from
// 4000h on); from 4000h lie the records: hash tables ("HASH", 4096 bytes, chained) whose
// 8-byte items (hash, record offset) point at the URL records ("URL ": times, cached file
// size, the URL at 68h, the cached file's name, the HTTP headers).
namespace url_cache {
constexpr uint32_t kBlock = 128;
constexpr uint32_t kRecordsStart = 0x4000;
constexpr uint32_t kBitmapStart = 0x250;
constexpr uint32_t kHashTableBlocks = 32;
constexpr uint32_t kUnusedHash = 0x0BADF00D;
}  // namespace url_cache

struct UrlCacheEntry {
  std::string url;           // the source URL name ("http://...", "Visited: user@...")
  std::string local_file;    // the cached file's name; empty when none
  std::string cache_folder;  // the cache folder of the file ("K3J8Q2WX"); empty when none
  FileTime last_modified = 0;
  FileTime last_access = 0;
  uint32_t size = 0;
  std::string headers;
  uint32_t record_offset = 0;
  uint32_t hash_item_offset = 0;  // where the hash item pointing at it lies
};

struct UrlCacheFile {
  unsigned major = 5, minor = 2;
  std::vector<std::string> folders;  // the cache folders, 8 characters each
  std::vector<UrlCacheEntry> entries;
};

// Reads an index and checks it as a whole. A damaged index gives false with a message
// naming the fault; nothing of it is trusted then.
bool ParseUrlCache(const std::string& bytes, UrlCacheFile* out, std::string* error);

// A new version 5.2 index holding `entries` (their offsets are filled in), with room for
// `blocks` blocks.
std::string BuildUrlCache(const std::vector<std::string>& folders,
                          std::vector<UrlCacheEntry>& entries, uint32_t blocks = 512);

// The index without the entry: its hash item freed, its blocks released and cleared, the
// counts lowered. Three stages, in the order they must reach the disk: the entry leaves
// the hash table first, so an interruption leaves at worst blocks kept by nobody.
std::vector<std::string> RemoveUrlCacheEntry(const std::string& bytes, const UrlCacheFile& index,
                                             size_t entry);
// The same for several entries of one index at once (each stage covers all of them).
std::vector<std::string> RemoveUrlCacheEntries(const std::string& bytes,
                                               const UrlCacheFile& index,
                                               const std::vector<size_t>& entries);

}  // namespace sorbek::platform
