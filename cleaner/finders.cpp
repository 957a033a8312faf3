/*
 * Searches drives and folders and turns directory entries into rows for the cleaner's lists.
 * SearchDrives and ListOneFolder go through FolderLister, which recurses with one WalkedFolders
 * record so that a folder reached twice is listed once. FindSimilarFiles has a walk of its own: it
 * first collects candidates from all drives, then compares their names. DisplayLongPath gives the
 * similar, open and fragmented files their readable paths. The abort flag is polled between steps,
 * and what survives an abort differs: SearchDrives drops its rows, while ListOneFolder keeps those
 * found so far.
 */
#include "cleaner/finders.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "cleaner/row_format.h"
#include "platform/fatfs/contained_path.h"
#include "platform/fatfs/names.h"

namespace sorbek::cleaner {

using namespace platform::win32;
using platform::FindData;
using platform::Handle;
using platform::kInvalidHandleValue;

namespace {

// The cast to unsigned char matters: toupper is undefined for the negative values that characters
// above 127 take where char is signed.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Serves both as the sort order and as the identity test of the set in ListOpenFiles, where two
// paths that differ only in case count as one.
bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

// Windows paths stop at 260 characters; a folder deeper than that is not walked.
bool TooLong(const std::string& path) { return path.size() >= kMaxPath - 1; }

// Decides whether a file belongs in the list of the given mode. Only kUnused touches the file
// itself: it must not be held open and must open with share mode 0, which proves that nobody else
// has it. The other modes judge by the directory entry, and kLarge leaves out a file exactly as
// large as the threshold.
bool Accepts(const FinderContext& ctx, ListerMode mode, const std::string& path, const FindData& d,
             uint32_t threshold) {
  switch (mode) {
    case ListerMode::kOld:
      return DaysBetween(d.last_access_time, ctx.now) >= 365;
    case ListerMode::kLarge:
      return static_cast<int32_t>(d.size) > static_cast<int32_t>(threshold);
    case ListerMode::kUnused: {
      if (ctx.held_open && ctx.held_open(path)) return false;
      const Handle h = ctx.fs->CreateFile(path, kGenericRead, 0, kOpenExisting);
      if (h == kInvalidHandleValue) return false;
      ctx.fs->CloseHandle(h);
      return true;
    }
    case ListerMode::kCookies:
      // The length test comes first because size() - 4 would wrap round for a shorter name and
      // make substr throw.
      return d.name.size() < 4 || Upper(d.name.substr(d.name.size() - 4)) != ".DAT";
  }
  return false;
}

const char* const kDriveLetters = "CDEFGHIJKLMNOPQRSTUVWXYZ";

// Keeps the caller's order, upper-cases, and drops repeats and everything outside C to Z: "cCab"
// becomes "C".
std::string SearchedLetters(const std::string& letters) {
  std::string out;
  for (char c : letters) {
    const char l = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::string(kDriveLetters).find(l) != std::string::npos && out.find(l) == std::string::npos)
      out += l;
  }
  return out;
}

}  // namespace

// Answers whether the folder should be walked. Folders are told apart by drive letter and first
// cluster, not by path, so cross-linked or looping directories are caught even though their paths
// differ. The first path seen stays in the map and is named in the note.
bool WalkedFolders::Enter(const FinderContext& ctx, const std::string& path) {
  if (path.size() < 3) return true;
  std::string folder = path;
  // A root such as "C:\" keeps its backslash; longer paths lose theirs so that the stored text has
  // one form.
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  const uint32_t cluster = ctx.fs->FirstClusterOf(platform::fatfs::ToUnicode(folder));
  // A folder whose place cannot be found is walked: its search finds nothing.
  if (cluster == 0) return true;
  const auto key = std::make_pair(static_cast<char>(std::toupper(uint8_t(folder[0]))), cluster);
  const auto [at, added] = walked_.emplace(key, folder);
  if (added) return true;
  if (ctx.notes) {
    const std::string& first = at->second;
    // It is a loop when the new path lies below the first one. "C:\A\B" lies below "C:\A", but
    // "C:\AB" does not, hence the test for a backslash where the first path ends.
    const bool loops = folder.size() > first.size() &&
                       folder.compare(0, first.size(), first) == 0 &&
                       (first.back() == '\\' || folder[first.size()] == '\\');
    ctx.notes->push_back(
        "The folder " + folder + (loops ? " leads back to " : " is the same as ") + first +
        "; it was skipped" +
        (loops ? " (the folder structure loops)." : " and its files listed once."));
  }
  return false;
}

void SortRows(std::vector<FileRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FileRow& a, const FileRow& b) { return LessNoCase(a.path, b.path); });
}

namespace {

// An empty `rel` marks the top call, the only level that skips RECYCLED and moves the gauge; the
// recursion passes the subfolder's name instead. Subfolders are gathered first and entered after
// FindClose, so search handles do not pile up with the depth.
void ListFolder(const FinderContext& ctx, ListerMode mode, const std::string& base,
                const std::string& rel, uint32_t threshold, std::vector<FileRow>* rows, int share,
                int* gauge, WalkedFolders& walked) {
  const std::string folder = base + rel;
  const std::string prefix = mode == ListerMode::kCookies ? "" : folder;
  std::vector<std::string> subfolders;
  FindData d;
  Handle h = ctx.fs->FindFirstFile(folder + "*.*", &d);
  if (h == kInvalidHandleValue) return;
  for (bool found = true; found && !ctx.Aborted(); found = ctx.fs->FindNextFile(h, &d)) {
    // The name as the entry holds it, NUL and all: it is a path component only when it is
    // one plain name.
    const std::string& name = d.name;
    const bool plain = platform::fatfs::IsPlainEntryName(name);
    if (d.attributes & (kAttributeDirectory | kAttributeSystem)) {
      // System files are left out, but system folders are still walked. Cookies are listed from
      // one level only.
      if (!(d.attributes & kAttributeDirectory) || mode == ListerMode::kCookies || name == "." ||
          name == "..")
        continue;
      if (!plain) {
        if (ctx.notes)
          ctx.notes->push_back("The folder " + folder +
                               platform::fatfs::EscapedEntryName(name) +
                               " has a name no folder may have; it was skipped.");
      } else if (!rel.empty() || Upper(name) != "RECYCLED") {
        subfolders.push_back(name);
      }
      continue;
    }
    // kUnused bypasses Accepts because its test would have to open the file by path; the other
    // modes ignore the path, so an empty one will do.
    if (!plain) {
      // Listed for the user to see, judged by its entry alone, never opened.
      if (mode == ListerMode::kUnused || Accepts(ctx, mode, "", d, threshold))
        rows->push_back(FileRow{prefix + platform::fatfs::EscapedEntryName(name),
                                d.last_write_time, d.size, false, "", false});
      continue;
    }
    if (!Accepts(ctx, mode, folder + name, d, threshold)) continue;
    rows->push_back(FileRow{prefix + name, d.last_write_time, d.size, false, ""});
  }
  ctx.fs->FindClose(h);
  int done = 0;
  for (const std::string& sub : subfolders) {
    if (ctx.Aborted()) break;
    const std::string path = folder + sub + "\\";
    // The length is tested before Enter, so a folder met first by an overlong path is not recorded
    // and can still be walked by a shorter one.
    if (!TooLong(path) && walked.Enter(ctx, path))
      ListFolder(ctx, mode, folder, sub + "\\", threshold, rows, 0, nullptr, walked);
    if (rel.empty() && gauge) {
      ++done;
      // With a gauge of 33, a share of 33 and two of four subfolders done, this shows 33 + 66 / 4
      // = 49. The gauge itself moves only at the end, by the full share, even when there are no
      // subfolders.
      const int value = *gauge + share * done / static_cast<int>(subfolders.size());
      if (ctx.progress) ctx.progress(value);
      ctx.Yield();
    }
  }
  if (rel.empty() && gauge) *gauge += share;
}

}  // namespace

void FolderLister(const FinderContext& ctx, ListerMode mode, const std::string& base,
                  const std::string& rel, uint32_t threshold, std::vector<FileRow>* rows, int share,
                  int* gauge) {
  WalkedFolders walked;
  // The starting folder is recorded too, so that a subfolder leading back to it is recognised.
  walked.Enter(ctx, base + rel);
  ListFolder(ctx, mode, base, rel, threshold, rows, share, gauge, walked);
}

std::vector<FileRow> SearchDrives(const FinderContext& ctx, ListerMode mode,
                                  const std::string& letters, uint32_t threshold) {
  std::vector<FileRow> rows;
  const std::string drives = SearchedLetters(letters);
  int gauge = 0;
  if (ctx.progress) ctx.progress(0);
  for (char l : drives) {
    // Integer division may leave a remainder: four drives get 24 each and reach 96, and the final
    // call sets 100.
    const int share = 99 / static_cast<int>(drives.size());
    FolderLister(ctx, mode, std::string(1, l) + ":\\", "", threshold, &rows, share, &gauge);
    if (ctx.Aborted()) return {};
  }
  SortRows(rows);
  if (ctx.progress) ctx.progress(100);
  return rows;
}

bool ListOneFolder(const FinderContext& ctx, ListerMode mode, const std::string& folder,
                   const std::string& caption, std::vector<FileRow>* rows, std::string* error) {
  rows->clear();
  // Refuses drive roots and paths close to them: "C:\" and "C:\T" are too short, "C:\TE" passes.
  // The rows are already cleared by then.
  if (folder.size() < 5) {
    *error = "Your " + caption + " will not be\rlisted due to an unsafe folder path";
    return false;
  }
  std::string base = folder;
  if (base.back() != '\\') base += '\\';
  int gauge = 0;
  if (ctx.progress) ctx.progress(0);
  FolderLister(ctx, mode, base, "", 0, rows, 99, &gauge);
  SortRows(*rows);
  if (ctx.progress) ctx.progress(100);
  return true;
}

// Looks up each leading part of the path and joins the names the entries hold. The result lacks
// the drive, so callers put the first three characters in front. It is empty when a part is
// missing, is of the wrong kind or has no plain name, and also for a bare root.
std::string DisplayLongPath(platform::FileSystem& fs, const std::string& path,
                            bool last_is_folder) {
  std::string result, separator;
  size_t from = 3;
  for (;;) {
    const size_t k = path.find('\\', from);
    const bool last = k == std::string::npos;
    const std::string entry = last ? path : path.substr(0, k);
    const bool want_folder = last ? last_is_folder : true;
    if (entry.size() <= 3) return "";
    FindData d;
    const Handle h = fs.FindFirstFile(entry, &d);
    if (h == kInvalidHandleValue) return "";
    bool found = false;
    do {
      if (((d.attributes & kAttributeDirectory) != 0) == want_folder) {
        found = true;
        break;
      }
    } while (fs.FindNextFile(h, &d));
    fs.FindClose(h);
    if (!found) return "";
    std::string component = d.name;
    if (!platform::fatfs::IsPlainEntryName(component)) return "";
    // Without a separate short name the entry's name is shown with only its first letter in upper
    // case: README.TXT becomes Readme.txt.
    if (d.short_name.empty() && !component.empty()) {
      for (size_t i = 0; i < component.size(); ++i)
        component[i] = static_cast<char>(i == 0 ? std::toupper(uint8_t(component[i]))
                                                : std::tolower(uint8_t(component[i])));
    }
    result += separator + component;
    separator = "\\";
    if (last) return result;
    from = k + 1;
  }
}

std::vector<FileRow> ListFragmentedFiles(const FinderContext& ctx, const std::string& root,
                                         const std::vector<std::string>& inuse,
                                         const std::vector<bool>& is_folder) {
  std::vector<FileRow> rows;
  for (size_t i = 0; i < inuse.size() && !ctx.Aborted(); ++i) {
    const size_t tab = inuse[i].find('\t');
    std::string path = inuse[i].substr(0, tab);
    const std::string fragments = tab == std::string::npos ? "" : inuse[i].substr(tab + 1);
    // A path without a drive takes that of `root`: with "C:\", the row "\DOS\EDIT.COM" becomes
    // "C:\DOS\EDIT.COM".
    if (path.size() < 2 || path[1] != ':') {
      while (!path.empty() && path[0] == '\\') path.erase(0, 1);
      path = root.substr(0, 2) + "\\" + path;
    }
    // A row beyond the end of `is_folder` is taken for a file.
    const bool folder = i < is_folder.size() && is_folder[i];
    const std::string shown = path.substr(0, 3) + DisplayLongPath(*ctx.fs, path, folder);
    FindData d;
    const Handle h = ctx.fs->FindFirstFile(shown, &d);
    if (h == kInvalidHandleValue) continue;
    ctx.fs->FindClose(h);
    rows.push_back(FileRow{shown, d.last_write_time, folder ? 0 : d.size, folder, fragments});
  }
  SortRows(rows);
  return rows;
}

std::vector<std::string> ListOpenFiles(const FinderContext& ctx, bool locked_only,
                                       const std::string& letters) {
  std::set<std::string, decltype(&LessNoCase)> seen(&LessNoCase);
  std::vector<std::string> rows;
  if (!ctx.enum_open_file) return rows;
  for (char l : SearchedLetters(letters)) {
    // Drives are numbered from A as 1, so C is 3. A negative kind ends the enumeration of that
    // drive only.
    const int drive = l - 'A' + 1;
    for (int index = 0; !ctx.Aborted(); ++index) {
      std::string path;
      const int kind = ctx.enum_open_file(drive, index, &path);
      if (kind < 0) break;
      if (locked_only && kind != 1 && kind != 3) continue;
      if (path.size() < 3) continue;
      const std::string row = path.substr(0, 3) + DisplayLongPath(*ctx.fs, path, false);
      // The test is on the finished row, so a file opened several times, or under both its short
      // and long path, appears once.
      if (seen.insert(row).second) rows.push_back(row);
    }
  }
  std::stable_sort(rows.begin(), rows.end(), LessNoCase);
  return rows;
}

// Every extension needs a dot on both sides, the last one included, or InGroup will not find it.
// An empty list makes FindSimilarFiles return at once.
const std::vector<ExtensionGroup>& ExtensionGroups() {
  static const std::vector<ExtensionGroup> groups = {
      {"&Documents...", ".DOC.EPS.PDF.RTF.TXT.WRI.", true},
      {"&Executable...", "", false},
      {"&Graphics...",
       ".ACC.AWD.BMP.DCX.DIB.EPS.FPX.GIF.IMG.LCA.JPE.JPEG.JPG.MIX.PBD.PCT.PCX.PDD.PIC.PNG.PSD."
       "SHG.TGA.TIF.TIFF.WIF.WMF.XIF.",
       true},
      {"&Internet...", ".ALX.HTA.HTM.HTML.HTX.HXX.SHTML.STM.XML.", true},
      {"&Office...",
       ".DBF.DOC.DOT.FOX.FXP.MDB.MDE.ODB.ODT.POT.PPS.PPT.PRG.PUB.WB1.WQ1.XLA.XLM.XLS.", true},
      {"&Project...",
       ".BAS.BSC.C.CPP.CXX.DEF.DPR.DSM.DSW.DSP.FRM.H.HPP.HXX.IDL.INL.JS.MAK.ODL.PAS.SQL.SSQ.TLH."
       "TLI.TSQ.VBP.VBS.",
       true},
      {"&Sound...",
       ".AAC.AU.CDA.IT.LQT.M2A.M3U.MID.MOD.MP1.MP2.MP3.MPA.PLS.S3M.VOC.VOX.WAV.WAX.WMA.XM.", true},
      {"&Video...", ".ASF.ASX.MOV.VID.WM.WMV.WMX.WVX.", true},
  };
  return groups;
}

std::string GroupName(const std::string& caption) {
  if (caption.size() < 4) return caption;
  // Drops the leading "&" and the three closing dots: "&Documents..." has 13 characters, and the 9
  // from the second on give "Documents".
  return caption.substr(1, caption.size() - 4);
}

// Takes the bare name in any case or the exact caption. The pointer leads into the static table
// and stays valid; null means no such group.
const ExtensionGroup* FindExtensionGroup(const std::string& name) {
  for (const ExtensionGroup& g : ExtensionGroups())
    if (Upper(GroupName(g.caption)) == Upper(name) || g.caption == name) return &g;
  return nullptr;
}

namespace {

// The extension of a similar-files candidate, upper-cased with its dot; "" for none. The
// dot is sought from the second-to-last character back to the second.
std::string CandidateExtension(const std::string& name) {
  // Also keeps size() - 2 from wrapping. A leading or closing dot does not count, so ".txt" and
  // "name." have no extension, while "a.b.txt" gives ".TXT".
  if (name.size() < 3) return "";
  for (size_t i = name.size() - 2; i >= 1; --i)
    if (name[i] == '.') return Upper(name.substr(i));
  return "";
}

bool InGroup(const std::string& ext, const std::string& group) {
  if (ext.empty()) return false;
  // A hit counts only if a dot follows; otherwise the search goes on. ".JP" meets ".JPE", ".JPEG"
  // and ".JPG" in the graphics list and matches none.
  for (size_t at = group.find(ext); at != std::string::npos; at = group.find(ext, at + 1))
    if (at + ext.size() < group.size() && group[at + ext.size()] == '.') return true;
  return false;
}

// Folders form a tree by index, with parent -1 for a drive. Files hold only an index, and the path
// text is built when a file is listed.
struct FolderNode {
  int parent;
  std::string name;
};

struct Candidate {
  std::string name;
  platform::FileTime write_high;
  uint32_t size;
  int folder;
  bool listed = false;
};

std::string FolderPathOf(const std::vector<FolderNode>& folders, int i) {
  std::string path = folders[i].name;
  for (int p = folders[i].parent; p >= 0; p = folders[p].parent)
    path = folders[p].name + "\\" + path;
  return path;
}

// One object serves all drives, so `folders` and `files` grow across them and the indices stay
// unique. It keeps a reference to the context, which must outlive it.
class SimilarWalk {
 public:
  SimilarWalk(const FinderContext& ctx, const std::string& group) : ctx_(ctx), group_(group) {}

  // Walks a drive from its root ("C:\\").
  void WalkDrive(const std::string& root, int node, const std::string& skip) {
    walked_.Enter(ctx_, root);
    Walk(root, node, skip);
  }

  void Walk(const std::string& folder, int node, const std::string& skip) {
    std::vector<std::string> subfolders;
    FindData d;
    const Handle h = ctx_.fs->FindFirstFile(folder + "*.*", &d);
    if (h == kInvalidHandleValue) return;
    do {
      const std::string& name = d.name;
      // Names that are not one plain entry are never joined to a path.
      if (!platform::fatfs::IsPlainEntryName(name)) continue;
      if (!(d.attributes & (kAttributeDirectory | kAttributeSystem))) {
        if (d.attributes & 0x0F) continue;
        if (!InGroup(CandidateExtension(name), group_)) continue;
        const std::string upper = Upper(name);
        if (upper == "LICENSE.DOC" || upper == "LICENSE.TXT" || upper == "README.DOC" ||
            upper == "README.TXT")
          continue;
        files.push_back(Candidate{name, d.last_write_time & 0xFFFFFFFF00000000ull, d.size, node});
      } else if ((d.attributes & kAttributeDirectory) && !name.empty() && name[0] != '.' &&
                 Upper(name) != "RECYCLED" && Upper(name) != skip) {
        subfolders.push_back(name);
      }
    } while (ctx_.fs->FindNextFile(h, &d));
    ctx_.fs->FindClose(h);
    for (const std::string& sub : subfolders) {
      if (ctx_.Aborted()) return;
      if (TooLong(folder + sub + "\\") || !walked_.Enter(ctx_, folder + sub + "\\")) continue;
      folders.push_back(FolderNode{node, sub});
      // The new node's index is taken before the recursion appends more. Indices survive the
      // vector's reallocation, where pointers would not.
      Walk(folder + sub + "\\", static_cast<int>(folders.size()) - 1, skip);
      ctx_.Yield();
    }
  }

  std::vector<FolderNode> folders;
  std::vector<Candidate> files;

 private:
  const FinderContext& ctx_;
  std::string group_;
  WalkedFolders walked_;
};

}  // namespace

// Lists files that share their exact name with at least one other, group by group. An abort during
// the walk returns nothing; one during the comparison returns what was added so far.
SimilarResult FindSimilarFiles(const FinderContext& ctx, const ExtensionGroup& group,
                               const std::string& letters, const std::string& windows_dir,
                               size_t limit) {
  SimilarResult result;
  if (group.extensions.empty()) return result;
  SimilarWalk walk(ctx, group.extensions);
  int gauge = 0;
  if (ctx.progress) ctx.progress(0);
  for (char l : SearchedLetters(letters)) {
    // For "C:\WINDOWS" this is "WINDOWS" on drive C, compared with folder names at every level. On
    // other drives it stays empty and matches no folder.
    std::string skip;
    if (windows_dir.size() > 3 && std::toupper(uint8_t(windows_dir[0])) == l)
      skip = Upper(windows_dir.substr(3));
    walk.folders.push_back(FolderNode{-1, std::string(1, l) + ":"});
    walk.WalkDrive(std::string(1, l) + ":\\", static_cast<int>(walk.folders.size()) - 1, skip);
    if (gauge < 24) ++gauge;
    if (ctx.progress) ctx.progress(gauge);
    ctx.Yield();
    if (ctx.Aborted()) return result;
  }

  // Buckets by the first character, then equal length, then equal name (case counts).
  std::vector<std::vector<size_t>> buckets(32);
  // The low five bits put "A" and "a" in the same bucket, along with some other characters; that
  // costs only extra comparisons, since names are compared in full. A candidate has at least three
  // characters, so name[0] exists.
  for (size_t i = 0; i < walk.files.size(); ++i)
    buckets[uint8_t(walk.files[i].name[0]) & 31].push_back(i);
  const size_t total = std::max<size_t>(1, walk.files.size());
  // Spreads the rest of the gauge over the files: 1000 files at gauge 1 give 1000 / 98 = 10 files
  // a step. Rounding down can overshoot, hence the cap at 99 below.
  const size_t step = std::max<size_t>(1, total / std::max(1, 99 - gauge));
  size_t visited = 0;
  auto add = [&](size_t i) {
    // `partial` is set only when one more file would exceed the limit; exactly `limit` files leave
    // it false. The false answer ends the whole search, possibly in the middle of a group.
    if (result.files.size() >= limit) {
      result.partial = true;
      return false;
    }
    Candidate& c = walk.files[i];
    c.listed = true;
    const std::string folder = FolderPathOf(walk.folders, c.folder);
    const std::string full = folder + "\\";
    // For a file in the root, `folder` is "C:" and DisplayLongPath gives an empty string, so the
    // shown path is just "C:\".
    result.files.push_back(SimilarFile{
        c.name, full.substr(0, 3) + DisplayLongPath(*ctx.fs, folder, true), c.write_high, c.size});
    return true;
  };
  for (const std::vector<size_t>& bucket : buckets) {
    for (size_t a = 0; a < bucket.size(); ++a) {
      if (ctx.Aborted()) return result;
      if (++visited % step == 0) {
        if (ctx.progress) ctx.progress(std::min<int>(99, gauge + int(visited / step)));
        ctx.Yield();
      }
      Candidate& first = walk.files[bucket[a]];
      // Members of an earlier group are marked, so each group is gathered once, from its first
      // file.
      if (first.listed) continue;
      size_t b = a + 1;
      while (b < bucket.size() && walk.files[bucket[b]].name != first.name) ++b;
      // No later file in the bucket has this name, so it has no twin and is not listed.
      if (b == bucket.size()) continue;
      if (!add(bucket[a])) return result;
      for (; b < bucket.size(); ++b)
        if (walk.files[bucket[b]].name == first.name && !walk.files[bucket[b]].listed &&
            !add(bucket[b]))
          return result;
    }
  }
  if (ctx.progress) ctx.progress(100);
  return result;
}

}  // namespace sorbek::cleaner
