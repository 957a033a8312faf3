#include "platform/shell/url_cache.h"

namespace sorbek::platform {

using namespace win32;

UrlCache::UrlCache(FileSystem& fs, std::vector<std::string> containers)
    : fs_(fs), containers_(std::move(containers)) {}

bool UrlCache::ReadIndex(const std::string& container, std::string* bytes, UrlCacheFile* index) {
  const std::string path = IndexPath(container);
  if (fs_.GetFileAttributes(path) == kInvalidFileAttributes) return false;
  std::string error;
  if (!fs_.ReadWholeFile(path, bytes)) {
    problems_.push_back(path + " cannot be read (Windows error " +
                        std::to_string(fs_.GetLastError()) + ")");
    return false;
  }
  if (!ParseUrlCache(*bytes, index, &error)) {
    problems_.push_back(path + ": " + error + "; it is left as it is");
    return false;
  }
  return true;
}

Handle UrlCache::FindFirstEntry(UrlCacheEntry* entry) {
  problems_.clear();
  std::vector<UrlCacheEntry> all;
  for (const std::string& c : containers_) {
    std::string bytes;
    UrlCacheFile index;
    if (ReadIndex(c, &bytes, &index))
      all.insert(all.end(), index.entries.begin(), index.entries.end());
  }
  if (all.empty()) return kInvalidHandleValue;
  const Handle h = next_handle_++;
  *entry = all[0];
  searches_[h] = {std::move(all), 1};
  return h;
}

bool UrlCache::FindNextEntry(Handle h, UrlCacheEntry* entry) {
  auto it = searches_.find(h);
  if (it == searches_.end() || it->second.second >= it->second.first.size()) return false;
  *entry = it->second.first[it->second.second++];
  return true;
}

bool UrlCache::FindClose(Handle h) { return searches_.erase(h) > 0; }

bool UrlCache::WriteStages(const std::string& path, const std::string& old,
                           const std::vector<std::string>& stages) {
  const Handle h = fs_.CreateFile(path, kGenericRead | kGenericWrite, 0, kOpenExisting);
  if (h == kInvalidHandleValue) {
    problems_.push_back(path + " cannot be opened for writing (Windows error " +
                        std::to_string(fs_.GetLastError()) + ")");
    return false;
  }
  std::string current = old;
  bool ok = true;
  for (const std::string& stage : stages) {
    // Only the bytes that change are written; each stage reaches the disk before the next.
    for (size_t at = 0; ok && at < stage.size();) {
      if (stage[at] == current[at]) {
        ++at;
        continue;
      }
      size_t end = at;
      while (end < stage.size() && (stage[end] != current[end] || end - at < 512)) ++end;
      uint32_t written = 0;
      ok = fs_.SetFilePointer(h, static_cast<int32_t>(at), nullptr, kFileBegin) == at &&
           fs_.WriteFile(h, stage.data() + at, static_cast<uint32_t>(end - at), &written) &&
           written == end - at;
      at = end;
    }
    ok = ok && fs_.FlushFileBuffers(h);
    if (!ok) break;
    current = stage;
  }
  if (!ok)
    problems_.push_back(path + " could not be written (Windows error " +
                        std::to_string(fs_.GetLastError()) + ")");
  fs_.CloseHandle(h);
  return ok;
}

bool UrlCache::DeleteEntry(const std::string& url) {
  problems_.clear();
  for (const std::string& c : containers_) {
    std::string bytes;
    UrlCacheFile index;
    if (!ReadIndex(c, &bytes, &index)) continue;
    for (size_t i = 0; i < index.entries.size(); ++i) {
      const UrlCacheEntry& e = index.entries[i];
      if (e.url != url) continue;
      if (!WriteStages(IndexPath(c), bytes, RemoveUrlCacheEntry(bytes, index, i))) return false;
      if (!e.local_file.empty() && !e.cache_folder.empty()) {
        const std::string file = c + e.cache_folder + "\\" + e.local_file;
        if (fs_.GetFileAttributes(file) != kInvalidFileAttributes && !fs_.DeleteFile(file))
          problems_.push_back(file + " stays: it is in use (Windows error " +
                              std::to_string(fs_.GetLastError()) + ")");
      }
      return true;
    }
  }
  if (problems_.empty()) problems_.push_back(url + " is not in the URL cache");
  return false;
}

}  // namespace sorbek::platform
