/*
 * Parses the bytes of an index.dat into URL entries, builds new indexes, and computes the
 * successive images a removal must write. Parsing walks the chain of hash tables and follows their
 * items to the records, checking table and record offsets against the block range and the bitmap
 * before following them. The offsets it stores in the entries are what removal later edits, so
 * removal must get the same bytes that were parsed. Everything works on strings in memory; writing
 * to disk is left to the caller.
 */
#include "platform/shell/url_cache_file.h"

#include <cctype>
#include <cstring>
#include <set>

#include "platform/le.h"

namespace sorbek::platform {

using namespace url_cache;

namespace {

// There is no bounds check here: the caller must know that four bytes exist at `at`.
uint32_t Get32(const std::string& b, size_t at) {
  return Le32(reinterpret_cast<const uint8_t*>(b.data() + at));
}
uint64_t Get64(const std::string& b, size_t at) {
  return uint64_t(Get32(b, at)) | uint64_t(Get32(b, at + 4)) << 32;
}
void Set32(std::string& b, size_t at, uint32_t v) {
  PutLe32(reinterpret_cast<uint8_t*>(&b[at]), v);
}
void Set64(std::string& b, size_t at, uint64_t v) {
  Set32(b, at, uint32_t(v));
  Set32(b, at + 4, uint32_t(v >> 32));
}

// A NUL-ended string at `at`, within `end`; false when it has no end there.
bool CString(const std::string& b, size_t at, size_t end, std::string* out) {
  if (at >= end) return false;
  const size_t nul = b.find('\0', at);
  // A NUL at or past `end` counts as missing, so a string cannot run on into the next record.
  if (nul == std::string::npos || nul >= end) return false;
  *out = b.substr(at, nul - at);
  return true;
}

// Bits count from the lowest upward: block 10 is bit 2 of the byte at 251h.
bool Allocated(const std::string& b, uint32_t block) {
  return (uint8_t(b[kBitmapStart + block / 8]) >> (block % 8)) & 1;
}
void SetAllocated(std::string& b, uint32_t block, bool on) {
  uint8_t& byte = reinterpret_cast<uint8_t&>(b[kBitmapStart + block / 8]);
  byte = on ? uint8_t(byte | (1u << (block % 8))) : uint8_t(byte & ~(1u << (block % 8)));
}

// The hash of a URL as this index keeps it: the low six bits stay free for the flags.
uint32_t UrlHash(const std::string& url) {
  // This is FNV-1a over lower-cased bytes, so URLs differing only in letter case hash alike.
  uint32_t h = 2166136261u;
  for (char c : url) {
    h ^= static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c)));
    h *= 16777619u;
  }
  h &= ~0x3Fu;
  // The parser skips an item whose hash is 0, and the unused mark must stay distinct, so both
  // results are replaced by 40h, which also has its low six bits clear.
  return h == 0 || h == (kUnusedHash & ~0x3Fu) ? 0x40 : h;
}

bool Fail(std::string* error, const std::string& what) {
  *error = "the URL cache index is damaged (" + what + ")";
  return false;
}

}  // namespace

// `out` is reset first and filled along the way, so after a false answer it may hold part of the
// entries and must be dropped.
bool ParseUrlCache(const std::string& b, UrlCacheFile* out, std::string* error) {
  *out = UrlCacheFile();
  static const char kSignature[] = "Client UrlCache MMF Ver ";
  if (b.size() < kRecordsStart) return Fail(error, "shorter than its header");
  if (std::memcmp(b.data(), kSignature, 24) != 0 || b[25] != '.' || b[27] != '\0' ||
      !std::isdigit(uint8_t(b[24])) || !std::isdigit(uint8_t(b[26])))
    return Fail(error, "no signature");
  out->major = unsigned(b[24] - '0');
  out->minor = unsigned(b[26] - '0');
  if (!((out->major == 5 && out->minor == 2) || (out->major == 4 && out->minor == 7)))
    return Fail(error, "version " + std::to_string(out->major) + "." + std::to_string(out->minor) +
                           " is not known");
  const uint32_t file_size = Get32(b, 28);
  if (file_size != b.size()) return Fail(error, "its size does not match its header");
  const uint32_t blocks = Get32(b, 36);
  // The size check above keeps the subtraction from wrapping. The second limit is the bitmap's
  // capacity, (4000h - 250h) * 8 = 126336 blocks; it keeps bitmap lookups inside the header and
  // the offset arithmetic within 32 bits.
  if ((file_size - kRecordsStart) / kBlock < blocks || blocks > (kRecordsStart - kBitmapStart) * 8)
    return Fail(error, "more blocks than the file holds");
  const uint32_t folders = Get32(b, 72);
  // 32 slots of 12 bytes from offset 76 end at 460, before the bitmap at 592.
  if (folders > 32) return Fail(error, "too many cache folders");
  for (uint32_t i = 0; i < folders; ++i) {
    // A slot is a 4-byte file count followed by the name. A name filling all 8 characters has no
    // NUL and is kept whole.
    std::string name = b.substr(76 + 12 * i + 4, 8);
    out->folders.push_back(name.substr(0, name.find('\0')));
  }
  const uint32_t end = kRecordsStart + blocks * kBlock;
  auto block_of = [&](uint32_t offset) { return (offset - kRecordsStart) / kBlock; };
  // The count may come straight from the file, so it is compared by division; offset + n * kBlock
  // could overflow. The test against `end` comes first so that `end - offset` cannot wrap.
  auto record_ok = [&](uint32_t offset, uint32_t n) {
    if (offset < kRecordsStart || offset % kBlock || n == 0 || offset >= end ||
        n > (end - offset) / kBlock)
      return false;
    for (uint32_t i = 0; i < n; ++i)
      if (!Allocated(b, block_of(offset) + i)) return false;
    return true;
  };

  std::set<uint32_t> tables, records;
  // The link at +8 is read after the loop body has accepted the table, so it lies inside the file.
  // Zero ends the chain.
  for (uint32_t table = Get32(b, 32); table != 0; table = Get32(b, table + 8)) {
    if (!tables.insert(table).second) return Fail(error, "its hash tables form a loop");
    if (!record_ok(table, kHashTableBlocks) || b.compare(table, 4, "HASH") != 0 ||
        Get32(b, table + 4) != kHashTableBlocks)
      return Fail(error, "a hash table lies outside its blocks");
    // The first 16 bytes hold the tag, block count and link, which leaves (4096 - 16) / 8 = 510
    // items per table.
    for (uint32_t item = table + 16; item + 8 <= table + kHashTableBlocks * kBlock; item += 8) {
      const uint32_t hash = Get32(b, item), offset = Get32(b, item + 4);
      // A freed item carries the same mark in both words, which the first comparison catches.
      if (hash == offset || (hash & 0x0F) != 0 || hash == 0) continue;  // unused or not a URL
      // One block is enough to read the tag and the length; the whole record is checked once its
      // length is known.
      if (!record_ok(offset, 1)) return Fail(error, "a hash item points outside the records");
      if (b.compare(offset, 4, "URL ") != 0) continue;
      const uint32_t n = Get32(b, offset + 4);
      if (!record_ok(offset, n)) return Fail(error, "a URL record runs past its blocks");
      // With two items on one record, removing one entry would leave the other pointing at
      // released blocks.
      if (!records.insert(offset).second) return Fail(error, "a record is listed twice");
      const uint32_t record_end = offset + n * kBlock;
      UrlCacheEntry e;
      e.record_offset = offset;
      e.hash_item_offset = item;
      e.last_modified = Get64(b, offset + 8);
      e.last_access = Get64(b, offset + 16);
      e.size = Get32(b, offset + 32);
      // String offsets are relative to the record, and the text must end inside it.
      const uint32_t location = Get32(b, offset + 52);
      if (location >= n * kBlock || !CString(b, offset + location, record_end, &e.url) ||
          e.url.empty())
        return Fail(error, "a URL record without its URL");
      const uint32_t file = Get32(b, offset + 60);
      if (file != 0) {
        if (file >= n * kBlock || !CString(b, offset + file, record_end, &e.local_file))
          return Fail(error, "a URL record with a broken file name");
        const uint8_t folder = uint8_t(b[offset + 56]);
        // A folder number outside the list, such as FFh, leaves the folder name empty without
        // failing the index.
        if (folder < out->folders.size()) e.cache_folder = out->folders[folder];
      }
      const uint32_t data = Get32(b, offset + 68), data_size = Get32(b, offset + 72);
      // Headers that do not fit the record are dropped and the entry is kept. Subtracting first
      // avoids an overflow of data + data_size.
      if (data != 0 && data < n * kBlock && data_size <= n * kBlock - data)
        e.headers = b.substr(offset + data, data_size);
      out->entries.push_back(e);
    }
  }
  return true;
}

// `blocks` must cover the hash tables and all records, since blocks are handed out in sequence
// without a limit check. At most 32 folders can be read back, and folder names are cut to 8
// characters.
std::string BuildUrlCache(const std::vector<std::string>& folders,
                          std::vector<UrlCacheEntry>& entries, uint32_t blocks) {
  const uint32_t size = kRecordsStart + blocks * kBlock;
  std::string b(size, '\0');
  // The 28 bytes include the closing NUL, which the parser expects at byte 27.
  std::memcpy(&b[0], "Client UrlCache MMF Ver 5.2", 28);
  Set32(b, 28, size);
  Set32(b, 36, blocks);
  Set32(b, 48, 0x00A00000);  // a 10 MB cache
  Set32(b, 72, uint32_t(folders.size()));
  for (size_t i = 0; i < folders.size(); ++i)
    std::memcpy(&b[76 + 12 * i + 4], folders[i].data(), std::min<size_t>(8, folders[i].size()));

  uint32_t next = kRecordsStart;
  auto take = [&](uint32_t n) {
    const uint32_t at = next;
    for (uint32_t i = 0; i < n; ++i) SetAllocated(b, (at - kRecordsStart) / kBlock + i, true);
    next += n * kBlock;
    return at;
  };
  // Hash tables chained from the header, a new one when the last is full.
  uint32_t table = 0;
  // `link` is the offset of the word that receives the new table's address: 32 in the header, or
  // +8 in the previous table. The result is the offset of the first item.
  auto new_table = [&](uint32_t link) {
    const uint32_t at = take(kHashTableBlocks);
    Set32(b, link, at);
    std::memcpy(&b[at], "HASH", 4);
    Set32(b, at + 4, kHashTableBlocks);
    for (uint32_t i = at + 16; i < at + kHashTableBlocks * kBlock; i += 8) {
      Set32(b, i, kUnusedHash);
      Set32(b, i + 4, kUnusedHash);
    }
    table = at;
    return at + 16;
  };
  uint32_t item = new_table(32), cache_size = 0;
  std::vector<uint32_t> files(folders.size());
  for (UrlCacheEntry& e : entries) {
    const uint32_t location = 0x68;
    // Offsets are rounded up to 8 and leave room for a NUL. A 20-character URL puts the file name
    // at 128, a 10-character name puts the headers at 144, and 50 bytes of headers end at 194, so
    // the record takes 2 blocks.
    const uint32_t file = (location + uint32_t(e.url.size()) + 1 + 7) / 8 * 8;
    const uint32_t data = (file + uint32_t(e.local_file.size()) + 1 + 7) / 8 * 8;
    const uint32_t n = (data + uint32_t(e.headers.size()) + kBlock - 1) / kBlock;
    if (item + 8 > table + kHashTableBlocks * kBlock) item = new_table(table + 8);
    const uint32_t at = take(n);
    std::memcpy(&b[at], "URL ", 4);
    Set32(b, at + 4, n);
    Set64(b, at + 8, e.last_modified);
    Set64(b, at + 16, e.last_access);
    Set32(b, at + 32, e.size);
    Set32(b, at + 52, location);
    std::memcpy(&b[at + location], e.url.data(), e.url.size());
    // FFh stands for no folder; the parser reads it back as an empty folder name.
    uint8_t folder = 0xFF;
    for (size_t i = 0; i < folders.size(); ++i)
      if (folders[i] == e.cache_folder) folder = uint8_t(i);
    b[at + 56] = char(folder);
    if (!e.local_file.empty()) {
      Set32(b, at + 60, file);
      std::memcpy(&b[at + file], e.local_file.data(), e.local_file.size());
      if (folder != 0xFF) ++files[folder];
    }
    if (!e.headers.empty()) {
      Set32(b, at + 68, data);
      Set32(b, at + 72, uint32_t(e.headers.size()));
      std::memcpy(&b[at + data], e.headers.data(), e.headers.size());
    }
    Set32(b, at + 84, 1);  // hits
    Set32(b, item, UrlHash(e.url));
    Set32(b, item + 4, at);
    // The caller's entries get their offsets here, as if they had been parsed from the result.
    e.record_offset = at;
    e.hash_item_offset = item;
    item += 8;
    cache_size += e.size;
  }
  for (size_t i = 0; i < folders.size(); ++i) Set32(b, 76 + 12 * i, files[i]);
  // This count includes the blocks of the hash tables as well as the records.
  Set32(b, 40, (next - kRecordsStart) / kBlock);
  Set32(b, 56, cache_size);
  return b;
}

std::vector<std::string> RemoveUrlCacheEntry(const std::string& bytes, const UrlCacheFile& index,
                                             size_t entry) {
  return RemoveUrlCacheEntries(bytes, index, {entry});
}

// `entries` must not repeat an index, or the counts would be lowered twice for one record.
std::vector<std::string> RemoveUrlCacheEntries(const std::string& bytes,
                                               const UrlCacheFile& index,
                                               const std::vector<size_t>& entries) {
  std::vector<std::string> stages;
  std::string b = bytes;
  for (size_t entry : entries) {
    const UrlCacheEntry& e = index.entries[entry];
    Set32(b, e.hash_item_offset, kUnusedHash);
    Set32(b, e.hash_item_offset + 4, kUnusedHash);
  }
  stages.push_back(b);

  for (size_t entry : entries) {
    const UrlCacheEntry& e = index.entries[entry];
    // The length is still readable here because record contents are not cleared until the third
    // stage.
    const uint32_t n = Get32(b, e.record_offset + 4);
    const uint32_t first = (e.record_offset - kRecordsStart) / kBlock;
    for (uint32_t i = 0; i < n; ++i) SetAllocated(b, first + i, false);
    // Parsing does not check this count, so it stops at 0 instead of wrapping: 3 used blocks less
    // 5 gives 0. The cache size below is treated alike.
    Set32(b, 40, Get32(b, 40) >= n ? Get32(b, 40) - n : 0);
    const uint32_t cache_size = Get32(b, 56);
    Set32(b, 56, cache_size >= e.size ? cache_size - e.size : 0);
    if (!e.local_file.empty()) {
      for (size_t i = 0; i < index.folders.size(); ++i) {
        if (index.folders[i] != e.cache_folder) continue;
        const uint32_t count = Get32(b, 76 + 12 * i);
        if (count > 0) Set32(b, 76 + 12 * i, count - 1);
      }
    }
  }
  stages.push_back(b);

  for (size_t entry : entries) {
    const UrlCacheEntry& e = index.entries[entry];
    // Contents are cleared last, when neither a hash item nor a bitmap bit refers to these blocks
    // any more.
    std::memset(&b[e.record_offset], 0, size_t(Get32(bytes, e.record_offset + 4)) * kBlock);
  }
  stages.push_back(b);
  return stages;
}

}  // namespace sorbek::platform
