/*
 * Lists the files and folders below a root with the clusters each one occupies, and matches paths
 * against wildcard patterns. The walk takes names and first clusters from the file system, then
 * follows each chain through the volume's FAT to get its extents. The first failure ends the whole
 * listing with a message, and entries already appended stay in the output. Pattern matching works
 * on the strings alone.
 */
#include "engine/optimizer/file_extents.h"

#include <cctype>

#include "engine/disk/chains.h"
#include "platform/fatfs/file_system.h"
#include "platform/fatfs/names.h"

namespace sorbek::engine {

namespace {

struct Walk {
  platform::FileSystem& fs;
  Volume& volume;
  std::vector<FileExtents>* out;
  std::string* error;

  bool Folder(const std::string& path, const std::string& short_path) {
    platform::FindData data;
    const std::string base = path.back() == '\\' ? path : path + "\\";
    const std::string short_base = short_path.back() == '\\' ? short_path : short_path + "\\";
    platform::Handle h = fs.FindFirstFile(base + "*", &data);
    if (h == platform::kInvalidHandleValue) {
      // An empty root lists nothing; anything else is a folder we could not read.
      if (fs.GetLastError() == platform::win32::kErrorFileNotFound ||
          fs.GetLastError() == platform::win32::kErrorNoMoreFiles)
        return true;
      *error = path + ": the folder cannot be read";
      return false;
    }
    // Subfolders wait here until this folder's search handle is closed, so the recursion holds one
    // handle at a time whatever the depth.
    std::vector<std::pair<std::string, std::string>> folders;
    bool ok = true;
    do {
      if (data.name == "." || data.name == "..") continue;
      FileExtents f;
      f.path = base + data.name;
      f.short_path = short_base + (data.short_name.empty() ? data.name : data.short_name);
      f.folder = (data.attributes & platform::win32::kAttributeDirectory) != 0;
      f.size = f.folder ? 0 : data.size;
      f.first_cluster = fs.FirstClusterOf(platform::fatfs::ToUnicode(f.path));
      if (f.first_cluster != 0 && !ChainExtents(volume.fat, volume.HighestCluster(),
                                                f.first_cluster, &f.extents, &f.clusters)) {
        *error = f.path + ": its cluster chain is damaged (run sorbek-cli check)";
        // Leaves the loop instead of returning, so that the search handle is still closed.
        ok = false;
        break;
      }
      // The paths must be copied before the record is moved into the output.
      if (f.folder) folders.emplace_back(f.path, f.short_path);
      out->push_back(std::move(f));
    } while (fs.FindNextFile(h, &data));
    fs.FindClose(h);
    if (!ok) return false;
    for (const auto& [p, s] : folders)
      if (!Folder(p, s)) return false;
    return true;
  }
};

// Case is folded as Windows folds it, accented letters too.
char Upper(char c) { return platform::fatfs::UpperAnsi(c); }

// One component, "*" and "?" as wildcards.
bool NameMatches(const char* p, const char* pe, const char* s, const char* se) {
  const char* star = nullptr;
  const char* retry = nullptr;
  while (s < se) {
    if (p < pe && (*p == '?' || Upper(*p) == Upper(*s))) {
      ++p;
      ++s;
    } else if (p < pe && *p == '*') {
      // Lets the star match nothing at first; each later mismatch returns here and gives it one
      // more character. For "a*bc" against "abbc", "c" fails on the second "b", the star takes the
      // first "b", and the rest matches.
      star = ++p;
      retry = s;
    } else if (star) {
      p = star;
      s = ++retry;
    } else {
      return false;
    }
  }
  while (p < pe && *p == '*') ++p;
  return p == pe;
}

// Empty parts are dropped, so doubled or trailing separators make no difference.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

}  // namespace

bool ChainExtents(const FatTable& fat, uint32_t highest_cluster, uint32_t first,
                  std::vector<std::pair<uint32_t, uint32_t>>* extents, uint32_t* clusters) {
  // Cleared first, so a failure leaves no extents and a count of zero.
  extents->clear();
  *clusters = 0;
  if (first == 0) return true;
  // A private error state keeps a damaged chain from being recorded as an error of the volume.
  ErrorState scratch;
  RunList runs;
  const uint32_t n = ChainWalker(fat, highest_cluster, scratch).GetChainRuns(first, runs);
  if (scratch.abort || scratch.failed || n == 0) return false;
  for (uint32_t r = 1; r <= runs.count; ++r) extents->emplace_back(runs.start[r], runs.length[r]);
  *clusters = n;
  return true;
}

bool ListFileExtents(platform::FileSystem& fs, const std::string& root, Volume& volume,
                     std::vector<FileExtents>* out, std::string* error) {
  out->clear();
  Walk walk{fs, volume, out, error};
  return walk.Folder(root, root);
}

bool PathMatches(const std::string& pattern, const std::string& path) {
  const std::vector<std::string> p = Split(pattern), s = Split(path);
  // A wildcard never crosses a separator: "C:\*" matches "C:\A" but not "C:\A\B".
  if (p.size() != s.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    // As a whole component, "*.*" also matches names without a dot.
    const std::string& pi = p[i] == "*.*" ? std::string("*") : p[i];
    if (!NameMatches(pi.data(), pi.data() + pi.size(), s[i].data(), s[i].data() + s[i].size()))
      return false;
  }
  return true;
}

}  // namespace sorbek::engine
