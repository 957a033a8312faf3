#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/device.h"
#include "platform/fatfs/win32.h"
#include "platform/machine.h"

namespace sorbek::platform {

// 100-nanosecond intervals since 1601-01-01. The machine's clock runs on UTC, so a FAT
// time stamp (local time on disk) converts to and from this value by the calendar alone.
using FileTime = uint64_t;

// A file or search handle; kInvalidHandleValue on failure.
using Handle = intptr_t;
constexpr Handle kInvalidHandleValue = -1;

// One entry found by FindFirstFile/FindNextFile.
struct FindData {
  uint32_t attributes = 0;
  FileTime creation_time = 0;
  FileTime last_access_time = 0;
  FileTime last_write_time = 0;
  uint32_t size = 0;
  std::string name;        // the long name (the short one when the entry has no long name)
  std::string short_name;  // the 8.3 alternate; empty when the entry has no long name
};

namespace fatfs {
class Mount;
struct OpenFile;
struct FileNode;
struct Search;
struct Located;
struct WinPath;
}  // namespace fatfs

// The Windows file and folder functions over the FAT volumes of a machine's drives.
//
// Paths are Windows paths in Windows-1252 bytes ("C:\WINDOWS\WIN.INI"): "\" or "/"
// separators, a drive letter, case-insensitive, long or short form of every component.
// A path without a drive is taken relative to the current folder (first "C:\").
// Long names are kept on disk as UTF-16; the bytes 80h-9Fh map as in Windows-1252.
//
// Every call sets the last error as the Win32 function of the same name does; a failed
// call leaves the volume as it was. Writes are ordered so that an interruption at any
// point loses nothing: clusters are allocated in the FAT before the data goes out, a folder
// entry points at them only after both reached the medium, and clusters are freed only
// after no entry points at them. A rename or move writes the new entry before the old one
// goes, so that a cut leaves the file under its old name, its new one or, for that moment,
// both (the two entries naming the same clusters); a copy or a whole-file write fills new
// clusters before an entry names them, so that a cut leaves the old file or the whole new
// one. Each write shows in the
// engine's lock flags (VolumeImage::NoteFileSystemWrite), so that the engine reloads what
// it read; an engine step that made the write itself acknowledges it.
//
// The machine outlives the object. Structures read from a drive are cached; a write to the
// drive's image by the engine drops them.
class FileSystem : public FirstClusterSource {
 public:
  explicit FileSystem(Machine& machine);
  ~FileSystem() override;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  uint32_t GetLastError() const { return last_error_; }
  void SetLastError(uint32_t e) { last_error_ = e; }

  // Time stamps for new and changed entries; by default the host's wall clock.
  void SetTimeSource(std::function<FileTime()> now) { now_ = std::move(now); }

  // The folder that relative paths start from, e.g. "C:\WINDOWS".
  bool SetCurrentDirectory(const std::string& path);
  const std::string& CurrentDirectory() const { return current_dir_; }

  // Files. `access` is kGenericRead and/or kGenericWrite (0: query only), `share` the
  // kFileShare* bits, `disposition` kCreateNew..kTruncateExisting, `attributes` those of a
  // new file (flags above the attribute bits are accepted and ignored).
  Handle CreateFile(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition,
                    uint32_t attributes = win32::kAttributeNormal);
  bool ReadFile(Handle h, void* buffer, uint32_t length, uint32_t* read);
  bool WriteFile(Handle h, const void* buffer, uint32_t length, uint32_t* written);
  // Returns the new low position, kInvalidSetFilePointer on failure (then the last error
  // is not 0). `distance_high` may be null.
  uint32_t SetFilePointer(Handle h, int32_t distance, int32_t* distance_high, uint32_t method);
  bool SetEndOfFile(Handle h);
  uint32_t GetFileSize(Handle h, uint32_t* size_high);
  bool FlushFileBuffers(Handle h);
  bool GetFileTime(Handle h, FileTime* creation, FileTime* last_access, FileTime* last_write);
  // A null pointer leaves that time as it is.
  bool SetFileTime(Handle h, const FileTime* creation, const FileTime* last_access,
                   const FileTime* last_write);
  bool CloseHandle(Handle h);

  bool DeleteFile(const std::string& path);
  // Renames or moves a file or a folder within a drive; a file across drives is copied
  // and then deleted.
  bool MoveFile(const std::string& from, const std::string& to);
  bool CopyFile(const std::string& from, const std::string& to, bool fail_if_exists);

  bool CreateDirectory(const std::string& path);
  bool RemoveDirectory(const std::string& path);

  uint32_t GetFileAttributes(const std::string& path);  // kInvalidFileAttributes on failure
  bool SetFileAttributes(const std::string& path, uint32_t attributes);

  // `pattern` is a folder path ending in a name that may hold "*" and "?". Matches either
  // the long or the short name. "." and ".." of a sub-folder are listed, labels are not.
  Handle FindFirstFile(const std::string& pattern, FindData* data);
  bool FindNextFile(Handle h, FindData* data);
  bool FindClose(Handle h);

  // The same path with every component in its short (8.3) or long form. The file must
  // exist.
  bool GetShortPathName(const std::string& path, std::string* out);
  bool GetLongPathName(const std::string& path, std::string* out);

  // `root` like "C:\".
  bool GetDiskFreeSpace(const std::string& root, uint32_t* sectors_per_cluster,
                        uint32_t* bytes_per_sector, uint32_t* free_clusters,
                        uint32_t* total_clusters);
  bool GetDiskFreeSpaceEx(const std::string& root, uint64_t* free_to_caller, uint64_t* total_bytes,
                          uint64_t* free_bytes);
  // Label from the root folder's label entry (else the boot sector's, "NO NAME" as ""),
  // serial number, "FAT" or "FAT32".
  bool GetVolumeInformation(const std::string& root, std::string* label, uint32_t* serial,
                            std::string* fs_name);
  unsigned GetDriveType(const std::string& root);

  // Whole-file helpers for callers that only read or replace a file.
  bool ReadWholeFile(const std::string& path, std::string* bytes);
  bool WriteWholeFile(const std::string& path, const std::string& bytes);

  // Gives a name to a chain already taken in the FAT (a lost chain a check found): one
  // entry written once, with the chain's first cluster and `size`, so that a cut leaves the
  // chain unnamed or the whole file. Fails, writing nothing, when the name exists or the
  // chain is not sound or too short for `size`.
  bool NameChain(const std::string& path, uint32_t first_cluster, uint32_t size);

  // First cluster of a file or folder (0 for an empty file or on failure).
  uint32_t FirstClusterOf(const std::u16string& path) override;

  // Drops what is cached of a drive (all drives for 0); the next call reads it anew.
  // Handles stay valid.
  void Refresh(char letter = 0);

  // Many changes in a row (copying a tree): between BeginBatch and EndBatch, folder
  // entries are written together after a single barrier instead of one per call, in the
  // same safe order, and clusters let go are freed only then. The medium lags behind the
  // calls until EndBatch (or Refresh, or the end of the object), so no other reader of the
  // drive should run in between.
  void BeginBatch();
  bool EndBatch();

 private:
  fatfs::Mount* MountOf(char letter, uint32_t* error);
  FileTime Now();
  bool Fail(uint32_t error);
  // Finds the folder holding the last component of `path` and the entry, if any.
  uint32_t Locate(const std::string& path, bool wildcard_last, fatfs::Located* out);
  uint32_t Walk(fatfs::Mount& m, const fatfs::WinPath& p, size_t count, uint32_t* key,
                std::string* long_path, std::string* short_path);
  uint32_t EnsureNode(fatfs::FileNode& n);
  fatfs::OpenFile* FileOf(Handle h);
  bool Busy(char drive, uint32_t dir_key, uint32_t slot) const;
  bool BusyBelow(const std::string& long_path) const;
  uint32_t StoreEntry(fatfs::FileNode& n, bool stamp);
  uint32_t Resize(fatfs::FileNode& n, uint32_t new_size);
  uint32_t WriteAt(fatfs::FileNode& n, uint32_t pos, const void* src, uint32_t len);
  uint32_t CreateFolder(const std::string& path);
  uint32_t MoveWithin(const std::string& from, const std::string& to);
  uint32_t ReplaceContent(const std::string& path, const std::string& bytes);
  uint32_t CopyAcross(const std::string& from, const std::string& to, bool fail_if_exists);
  // Fills `len` bytes at `pos` of the content being written; returns 0 or a Win32 error.
  using ContentReader = std::function<uint32_t(uint32_t pos, uint8_t* dst, uint32_t len)>;
  uint32_t PutWhole(fatfs::Located& at, uint32_t size, uint8_t attributes,
                    const FileTime* last_write, const ContentReader& read);

  Machine& machine_;
  uint32_t last_error_ = 0;
  std::string current_dir_ = "C:\\";
  std::function<FileTime()> now_;
  std::map<char, std::unique_ptr<fatfs::Mount>> mounts_;
  std::map<Handle, std::unique_ptr<fatfs::OpenFile>> files_;
  std::map<Handle, std::unique_ptr<fatfs::Search>> searches_;
  std::map<char, uint64_t> generation_;  // counts the mounts of each drive
  bool batch_ = false;
  Handle next_handle_ = 0x100;
};

}  // namespace sorbek::platform
