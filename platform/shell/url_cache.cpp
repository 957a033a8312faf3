/*
 * Lists and deletes entries across the index.dat files of several cache folders. Enumeration and
 * deletion both load an index through ReadIndex and pass over one that fails there. A search
 * copies the entries into a snapshot kept under its handle, so later changes on disk do not show
 * in it. Deletion picks entries, writes the index back through WriteStages, and then deletes the
 * cached files, so a failed index write leaves those files in place. The problem list is shared
 * state: opening a search or starting a deletion clears it.
 */
#include "platform/shell/url_cache.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/fatfs/contained_path.h"

namespace sorbek::platform {

using namespace win32;

UrlCache::UrlCache(FileSystem& fs, std::vector<std::string> containers)
    : fs_(fs), containers_(std::move(containers)) {}

// A missing index gives false without a problem line, since a container need not have one; a read
// or parse failure adds a line. The raw bytes are handed back with the parsed form because a
// deletion builds its stages from them.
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
  // The stored position starts at 1 because entry 0 has just been handed out.
  searches_[h] = {std::move(all), 1};
  return h;
}

bool UrlCache::FindNextEntry(Handle h, UrlCacheEntry* entry) {
  auto it = searches_.find(h);
  // An unknown handle and an exhausted search both answer false. An exhausted search keeps its
  // snapshot until FindClose.
  if (it == searches_.end() || it->second.second >= it->second.first.size()) return false;
  *entry = it->second.first[it->second.second++];
  return true;
}

bool UrlCache::FindClose(Handle h) { return searches_.erase(h) > 0; }

// `old` must equal what the file holds now, and the stages must have its length: bytes are
// compared position by position and the file is never resized.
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
      // Equal bytes within 512 of the start are taken along, so nearby changes share one write.
      // With changes at 100 and 300 alone, the run covers 100 to 611 and ends at 612.
      size_t end = at;
      while (end < stage.size() && (stage[end] != current[end] || end - at < 512)) ++end;
      uint32_t written = 0;
      ok = fs_.SetFilePointer(h, static_cast<int32_t>(at), nullptr, kFileBegin) == at &&
           fs_.WriteFile(h, stage.data() + at, static_cast<uint32_t>(end - at), &written) &&
           written == end - at;
      at = end;
    }
    ok = ok && fs_.FlushFileBuffers(h);
    // Stopping here keeps the order of the stages: a later one must not reach the disk when an
    // earlier one failed.
    if (!ok) break;
    current = stage;
  }
  if (!ok)
    problems_.push_back(path + " could not be written (Windows error " +
                        std::to_string(fs_.GetLastError()) + ")");
  fs_.CloseHandle(h);
  return ok;
}

std::string UrlCache::CachedFile(const std::string& container, const UrlCacheEntry& e,
                                 std::string* why) {
  // The index names a folder of the container and a file in it, nothing else.
  std::string path;
  if (!fatfs::IsPlainEntryName(e.cache_folder)) {
    *why = "its cache folder \"" + e.cache_folder + "\" is not a folder of " + container;
    return "";
  }
  // Containers end in a backslash, so appending the folder name gives a full path.
  if (!fatfs::IsPlainEntryName(e.local_file) ||
      !fatfs::ResolveInFolder(container + e.cache_folder, e.local_file, &path, why)) {
    *why = "its file name \"" + e.local_file + "\" is not a file of " + container +
           e.cache_folder;
    return "";
  }
  return path;
}

// A batch of one, so single and bulk deletion pass the same checks.
bool UrlCache::DeleteEntry(const std::string& url) {
  std::vector<bool> gone;
  std::vector<std::string> reasons;
  DeleteEntries({url}, &gone, &reasons);
  problems_ = reasons;
  return gone[0];
}

// `gone` is reset, but `reasons` is appended to, so lines the caller already had there stay and
// are copied into the problem list too.
void UrlCache::DeleteEntries(const std::vector<std::string>& urls, std::vector<bool>* gone,
                             std::vector<std::string>* reasons) {
  problems_.clear();
  gone->assign(urls.size(), false);
  // Each URL names the first entry of that name, in container order, as a single
  // deletion would; the same URL asked for twice is one deletion.
  std::unordered_map<std::string, std::vector<size_t>> requests;
  for (size_t i = 0; i < urls.size(); ++i) requests[urls[i]].push_back(i);
  std::unordered_set<std::string> settled;
  for (const std::string& c : containers_) {
    if (settled.size() == requests.size()) break;
    std::string bytes;
    UrlCacheFile index;
    // Cleared per container, so that a read failure copies just this container's lines into
    // `reasons`.
    problems_.clear();
    if (!ReadIndex(c, &bytes, &index)) {
      reasons->insert(reasons->end(), problems_.begin(), problems_.end());
      continue;
    }
    std::vector<size_t> chosen;
    std::vector<std::pair<const std::string*, std::string>> removed;  // URL, cached file
    for (size_t k = 0; k < index.entries.size(); ++k) {
      const UrlCacheEntry& e = index.entries[k];
      // The URL counts as settled at its first match, even if a check below then keeps that entry.
      // A second entry of the same name, here or in a later container, is therefore left alone.
      if (!requests.count(e.url) || !settled.insert(e.url).second) continue;
      std::string file, why;
      // An entry lacking either name has no file to resolve; it leaves the index with `file` empty
      // and nothing is deleted from disk.
      if (!e.local_file.empty() && !e.cache_folder.empty()) {
        file = CachedFile(c, e, &why);
        if (file.empty()) {
          reasons->push_back(e.url + ": left as it is; " + why);
          continue;
        }
        if (in_use_ && in_use_(file)) {
          reasons->push_back(e.url + ": left as it is; its file " + file + " is in use");
          continue;
        }
      }
      chosen.push_back(k);
      // The stored pointer refers into `index.entries`, which must not change while `removed` is
      // in use.
      removed.emplace_back(&e.url, file);
    }
    if (chosen.empty()) continue;
    problems_.clear();
    if (!WriteStages(IndexPath(c), bytes, RemoveUrlCacheEntries(bytes, index, chosen))) {
      for (const auto& [url, file] : removed)
        reasons->push_back(*url + ": " + (problems_.empty() ? "" : problems_.back()));
      continue;
    }
    for (const auto& [url, file] : removed) {
      for (size_t r : requests[*url]) (*gone)[r] = true;
      // A file that is already missing is no error. A failed deletion adds a reason but leaves
      // `gone` true, as the entry has left its index.
      if (!file.empty() && fs_.GetFileAttributes(file) != kInvalidFileAttributes &&
          !fs_.DeleteFile(file))
        reasons->push_back(file + " stays: it is in use (Windows error " +
                           std::to_string(fs_.GetLastError()) + ")");
    }
  }
  // The test on the first position reports a URL that was asked for twice just once.
  for (size_t i = 0; i < urls.size(); ++i)
    if (!settled.count(urls[i]) && requests[urls[i]].front() == i)
      reasons->push_back(urls[i] + " is not in the URL cache");
  problems_ = *reasons;
}

}  // namespace sorbek::platform
