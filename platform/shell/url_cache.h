#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fatfs/file_system.h"
#include "platform/shell/url_cache_file.h"

namespace sorbek::platform {

// The browser's URL cache functions over the machine's cache indexes (the index.dat of the
// temporary internet files, the cookies and the history): enumeration of every entry and
// deletion of one by its URL name.
//
// An index that is damaged is never written: enumeration leaves it out and reports it,
// deletion refuses to touch it.
class UrlCache {
 public:
  // `containers`: the folders holding an index.dat, each ending in "\".
  UrlCache(FileSystem& fs, std::vector<std::string> containers);

  // FindFirstUrlCacheEntry / FindNextUrlCacheEntry / FindCloseUrlCache. The search
  // pattern is empty (every entry). kInvalidHandleValue when there is no entry.
  Handle FindFirstEntry(UrlCacheEntry* entry);
  bool FindNextEntry(Handle h, UrlCacheEntry* entry);
  bool FindClose(Handle h);

  // DeleteUrlCacheEntry: the entry leaves its index and its cached file is deleted.
  // False when no readable index holds the name, or the index cannot be written.
  bool DeleteEntry(const std::string& url);

  // Deletes many entries at once: each index holding some of them is read once and written
  // once (in the three stages of a removal), then their cached files are deleted.
  // `gone[i]` tells whether `urls[i]` left its index; `reasons` gets one line per entry
  // that stayed. An entry whose cached file is held open by a program of the machine, or
  // whose cache folder or file name leads outside its container, is left as it is.
  void DeleteEntries(const std::vector<std::string>& urls, std::vector<bool>* gone,
                     std::vector<std::string>* reasons);

  // Files a program of the machine holds open (the running state): their entries stay.
  void SetInUseCheck(std::function<bool(const std::string&)> in_use) {
    in_use_ = std::move(in_use);
  }

  // What went wrong last: damaged indexes met by the enumeration, or why a deletion
  // failed. Empty when all went well.
  const std::vector<std::string>& Problems() const { return problems_; }

  static std::string IndexPath(const std::string& container) { return container + "index.dat"; }

 private:
  bool ReadIndex(const std::string& container, std::string* bytes, UrlCacheFile* index);
  bool WriteStages(const std::string& path, const std::string& old,
                   const std::vector<std::string>& stages);

  // Where an entry's cached file lies: "" with `why` set when its names leave the container.
  static std::string CachedFile(const std::string& container, const UrlCacheEntry& e,
                                std::string* why);

  FileSystem& fs_;
  std::vector<std::string> containers_;
  std::function<bool(const std::string&)> in_use_;
  std::vector<std::string> problems_;
  std::map<Handle, std::pair<std::vector<UrlCacheEntry>, size_t>> searches_;
  Handle next_handle_ = 0x5000;
};

}  // namespace sorbek::platform
