#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fatfs/file_system.h"

namespace sorbek::cleaner {

// What a list builder works with. Builders poll `abort` between items and yield through
// `pump`, so that Esc and closing the window reach them.
struct FinderContext {
  platform::FileSystem* fs = nullptr;
  platform::FileTime now = 0;  // today, for ages
  const bool* abort = nullptr;
  std::function<void()> pump;
  // Moves the progress gauge to a value 0..100.
  std::function<void(int)> progress;
  // Whether a program of the machine holds the file open (the running state); the file
  // system's own handles are seen by opening the file without sharing.
  std::function<bool(const std::string& path)> held_open;
  // The open-file enumeration of a drive (1 = A:): the kind of open file `index` (0 read,
  // 1 write, 2 mapped read, 3 mapped write or other) and its path, -1 at the end.
  std::function<int(int drive, int index, std::string* path)> enum_open_file;
  // Where the walks say what they left out (a folder that loops), one line each; may be
  // null.
  std::vector<std::string>* notes = nullptr;

  bool Aborted() const { return abort && *abort; }
  void Yield() const {
    if (pump) pump();
  }
};

// The folders one walk has entered, by drive and first cluster. A folder structure that
// loops (a subfolder entry pointing back at a folder above it), or two entries sharing one
// folder, is walked once: the later entry is skipped and noted.
class WalkedFolders {
 public:
  // True when `path` (a folder, ending in "\") is new to the walk, which then counts it as
  // walked; false, with a note, when its folder was walked under another path.
  bool Enter(const FinderContext& ctx, const std::string& path);

 private:
  std::map<std::pair<char, uint32_t>, std::string> walked_;  // the path it was first met by
};

// Filters of one folder walk.
enum class ListerMode {
  kOld = 0,      // not accessed for 365 days or more
  kLarge = 1,    // larger than the threshold
  kUnused = 2,   // no program holds it open
  kCookies = 3,  // names not ending in ".DAT"; no subfolders; bare names
};

// One file of a file list, or a folder of the fragmented-files list.
struct FileRow {
  std::string path;  // shown path: full path, or the bare name for cookies
  platform::FileTime write_time = 0;
  uint32_t size = 0;
  bool folder = false;
  std::string fragments;  // the fragment text of the fragmented-files list
  // False for an entry whose name no file may have (a separator, "..", a control byte):
  // `path` then shows the name escaped, and nothing is ever opened or deleted by it.
  bool plain = true;
};

// Sorts rows as the cleaner's sorted list does: by shown path, case not counting.
void SortRows(std::vector<FileRow>& rows);

// Walks base + rel (base ends with "\", rel is "" or ends with "\") and adds the files the
// mode accepts. Subfolders are walked after the folder's files, except "RECYCLED" directly
// below base. At the top level the gauge advances by `share` spread over the subfolders.
void FolderLister(const FinderContext& ctx, ListerMode mode, const std::string& base,
                  const std::string& rel, uint32_t threshold, std::vector<FileRow>* rows,
                  int share = 0, int* gauge = nullptr);

// The large or old files of the given drives (letters; A: is never searched), sorted.
std::vector<FileRow> SearchDrives(const FinderContext& ctx, ListerMode mode,
                                  const std::string& letters, uint32_t threshold);

// The files of one folder (temporary files, cookies, temporary internet files), sorted.
// False with `error` set when the folder is unsafe (shorter than 5 characters).
bool ListOneFolder(const FinderContext& ctx, ListerMode mode, const std::string& folder,
                   const std::string& caption, std::vector<FileRow>* rows, std::string* error);

// A path as the user knows it: the components after "X:\" in their long form (8.3 names
// as "Windows"), without the drive prefix; "" when a component cannot be found.
std::string DisplayLongPath(platform::FileSystem& fs, const std::string& path, bool last_is_folder);

// The fragmented files and folders of the last analysis: `inuse` rows are "path\tfragments"
// (relative to the drive's root), `is_folder` tells the folder rows. Entries no longer on
// the drive are left out.
std::vector<FileRow> ListFragmentedFiles(const FinderContext& ctx, const std::string& root,
                                         const std::vector<std::string>& inuse,
                                         const std::vector<bool>& is_folder);

// The files programs hold open on the drives ("Opened": all; "Locked": those opened with
// write access or of another kind), sorted, each once. `temp_row` (for "Locked") comes
// first when not empty.
std::vector<std::string> ListOpenFiles(const FinderContext& ctx, bool locked_only,
                                       const std::string& letters);

// Similar files: same-named files of one group of extensions.
struct ExtensionGroup {
  std::string caption;     // "&Documents..."
  std::string extensions;  // ".DOC.EPS.PDF.RTF.TXT.WRI."
  bool offered = true;
};
const std::vector<ExtensionGroup>& ExtensionGroups();
// The group of a name as "Documents" (any case) or a menu caption; nullptr when unknown.
const ExtensionGroup* FindExtensionGroup(const std::string& name);
// "Documents" from "&Documents...".
std::string GroupName(const std::string& caption);

struct SimilarFile {
  std::string name;                   // as found
  std::string folder;                 // shown folder: "C:\" + the long path of the folder
  platform::FileTime write_time = 0;  // the high 32 bits only, as the list keeps it
  uint32_t size = 0;
};
constexpr size_t kListLimit = 32736;
struct SimilarResult {
  std::vector<SimilarFile> files;
  bool partial = false;  // the list limit was reached
};
// Searches the drives (letters; A: never) for files with an extension of the group whose
// name occurs at least twice (case counts); `windows_dir` names the folder skipped on its
// drive. Files are given in the order found; the caller's list sorts them.
SimilarResult FindSimilarFiles(const FinderContext& ctx, const ExtensionGroup& group,
                               const std::string& letters, const std::string& windows_dir,
                               size_t limit = kListLimit);

}  // namespace sorbek::cleaner
