#include "platform/shell/recycle_bin.h"

#include <algorithm>
#include <cctype>

#include "platform/fatfs/contained_path.h"

namespace sorbek::platform {

using namespace win32;

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The extension of a long name, without its dot ("" for none or a leading dot only).
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  // The extension becomes part of a path in the bin: one that would be taken apart as a
  // path ("x./../../Y") is left off.
  const std::string ext = name.substr(dot + 1);
  return fatfs::IsPlainEntryName(ext) ? ext : "";
}

std::string WinError(uint32_t e) {
  switch (e) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
      return "it no longer exists";
    case kErrorSharingViolation:
    case kErrorAccessDenied:
      return "it is in use or protected";
    case kErrorDiskFull:
      return "the drive is full";
    case kErrorWriteProtect:
      return "the drive is write-protected";
    case kErrorFileCorrupt:
      return "the drive's structure is damaged";
    default:
      return "Windows error " + std::to_string(e);
  }
}

}  // namespace

uint32_t Info2VersionFor(unsigned major, unsigned minor) {
  return major == 4 && minor >= 90 ? 5 : 4;
}

RecycleBin::RecycleBin(FileSystem& fs, uint32_t version, std::function<FileTime()> now)
    : fs_(fs), version_(version), now_(std::move(now)) {}

std::string RecycleBin::Folder(char drive) {
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))) +
         ":\\RECYCLED";
}

bool RecycleBin::Read(char drive, Info2File* out, std::string* error) {
  *out = Info2File();
  out->version = version_;
  const std::string index = Folder(drive) + "\\INFO2";
  if (fs_.GetFileAttributes(index) == kInvalidFileAttributes) {
    const uint32_t e = fs_.GetLastError();
    if (e == kErrorFileNotFound || e == kErrorPathNotFound) return true;
    *error = index + " cannot be read: " + WinError(e);
    return false;
  }
  std::string bytes;
  if (!fs_.ReadWholeFile(index, &bytes)) {
    *error = index + " cannot be read: " + WinError(fs_.GetLastError());
    return false;
  }
  if (!ParseInfo2(bytes, out, error)) {
    *error = index + ": " + *error;
    return false;
  }
  return true;
}

bool RecycleBin::EnsureFolder(char drive, std::string* error) {
  const std::string folder = Folder(drive);
  const uint32_t attributes = fs_.GetFileAttributes(folder);
  if (attributes != kInvalidFileAttributes) {
    if (attributes & kAttributeDirectory) return true;
    *error = folder + " is a file, not the Recycle Bin's folder";
    return false;
  }
  if (!fs_.CreateDirectory(folder) ||
      !fs_.SetFileAttributes(folder, kAttributeHidden | kAttributeSystem)) {
    *error = folder + " cannot be made: " + WinError(fs_.GetLastError());
    return false;
  }
  const std::string ini = "[.ShellClassInfo]\r\nCLSID={645FF040-5081-101B-9F08-00AA002F954E}\r\n";
  if (!fs_.WriteWholeFile(folder + "\\DESKTOP.INI", ini) ||
      !fs_.SetFileAttributes(folder + "\\DESKTOP.INI", kAttributeHidden | kAttributeSystem)) {
    *error = folder + "\\DESKTOP.INI cannot be written: " + WinError(fs_.GetLastError());
    return false;
  }
  return true;
}

// The index never shows a record half written, nor a size its clusters do not match: a new
// index is written whole; a record that fits in the index's last cluster is written past
// the end and then counted by the entry; one that needs another cluster goes with a new
// copy of the whole index, which the entry switches to in one write. `old_size` receives
// the index's size before, 0 when there was none. `cluster` is the drive's cluster size.
bool RecycleBin::AppendRecord(const std::string& index, const Info2File& old, bool exists,
                              uint32_t version, const Info2Record& r, uint64_t cluster,
                              uint32_t* old_size, std::string* error) {
  *old_size = 0;
  const std::string record = FormatInfo2Record(r);
  auto whole = [&](const std::string& bytes) {
    if (fs_.WriteWholeFile(index, bytes) && fs_.SetFileAttributes(index, kAttributeHidden))
      return true;
    const uint32_t e = fs_.GetLastError();
    if (!exists) fs_.DeleteFile(index);
    *error = index + " cannot take the file's record: " + WinError(e ? e : kErrorDiskFull);
    return false;
  };
  if (!exists) return whole(FormatInfo2Header(version) + record);
  const Handle h = fs_.CreateFile(index, kGenericRead | kGenericWrite, 0, kOpenExisting);
  if (h == kInvalidHandleValue) {
    *error = index + " cannot be opened: " + WinError(fs_.GetLastError());
    return false;
  }
  *old_size = fs_.GetFileSize(h, nullptr);
  const uint64_t room = *old_size % cluster ? cluster - *old_size % cluster : 0;
  if (room < record.size()) {
    fs_.CloseHandle(h);
    std::string bytes;
    if (!fs_.ReadWholeFile(index, &bytes)) {
      *error = index + " cannot be read: " + WinError(fs_.GetLastError());
      return false;
    }
    if (bytes.size() != info2::kHeaderSize + old.records.size() * info2::kRecordSize) {
      *error = index + " changed while it was read; nothing is moved to this Recycle Bin";
      return false;
    }
    // Both copies must fit: a whole-file write without room for them rewrites in place.
    uint64_t free_bytes = 0, total = 0, avail = 0;
    const std::string root = index.substr(0, 3);
    if (!fs_.GetDiskFreeSpaceEx(root, &avail, &total, &free_bytes) ||
        free_bytes < (bytes.size() + record.size() + cluster - 1) / cluster * cluster) {
      *error = index + " cannot take the file's record: " + WinError(kErrorDiskFull);
      return false;
    }
    return whole(bytes + record);
  }
  const std::string& bytes = record;
  uint32_t written = 0;
  bool ok = fs_.SetFilePointer(h, 0, nullptr, kFileEnd) != kInvalidSetFilePointer &&
            fs_.WriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
            written == bytes.size() && fs_.FlushFileBuffers(h);
  const uint32_t e = fs_.GetLastError();
  fs_.CloseHandle(h);
  if (!ok) {
    // Leave the index as it was: a partial record would make the whole index unreadable.
    DropRecord(index, *old_size);
    *error = index + " cannot take the file's record: " + WinError(e ? e : kErrorDiskFull);
  }
  return ok;
}

// Takes the index back to `old_size` bytes (0: the index was new and goes).
void RecycleBin::DropRecord(const std::string& index, uint32_t old_size) {
  if (old_size == 0) {
    fs_.SetFileAttributes(index, kAttributeNormal);
    fs_.DeleteFile(index);
    return;
  }
  const Handle h = fs_.CreateFile(index, kGenericRead | kGenericWrite, 0, kOpenExisting);
  if (h == kInvalidHandleValue) return;
  if (fs_.SetFilePointer(h, static_cast<int32_t>(old_size), nullptr, kFileBegin) !=
      kInvalidSetFilePointer)
    fs_.SetEndOfFile(h);
  fs_.CloseHandle(h);
}

bool RecycleBin::Recycle(const std::string& path, std::string* error) {
  if (path.size() < 4 || path[1] != ':' || path[2] != '\\' ||
      !std::isalpha(static_cast<unsigned char>(path[0]))) {
    *error = path + ": not a full path on one of the machine's drives";
    return false;
  }
  const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  const uint32_t attributes = fs_.GetFileAttributes(path);
  if (attributes == kInvalidFileAttributes) {
    *error = path + " was not moved: " + WinError(fs_.GetLastError());
    return false;
  }
  if (attributes & kAttributeDirectory) {
    *error = path + " is a folder; only files are moved to the Recycle Bin";
    return false;
  }
  if (in_use_ && in_use_(path)) {
    *error = path + " was not moved: it is in use";
    return false;
  }
  std::string long_path;
  if (!fs_.GetLongPathName(path, &long_path)) long_path = path;
  const std::string folder = Folder(drive);
  if (Upper(long_path).rfind(folder + "\\", 0) == 0) {
    *error = path + " is already in the Recycle Bin";
    return false;
  }

  Info2File index;
  if (!Read(drive, &index, error)) {
    *error += "; the index is left as it is and nothing is moved to this Recycle Bin";
    return false;
  }
  if (!EnsureFolder(drive, error)) return false;
  const std::string index_path = folder + "\\INFO2";
  const bool exists = fs_.GetFileAttributes(index_path) != kInvalidFileAttributes;

  uint32_t number = 0;
  for (const Info2Record& r : index.records) number = std::max(number, r.number + 1);
  const std::string ext = ExtensionOf(long_path.substr(long_path.rfind('\\') + 1));
  std::string target;
  for (;; ++number) {
    target = folder + "\\D" + std::string(1, drive) + std::to_string(number) +
             (ext.empty() ? "" : "." + ext);
    if (fs_.GetFileAttributes(target) == kInvalidFileAttributes) break;
  }

  uint32_t sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  const std::string root = std::string(1, drive) + ":\\";
  uint64_t cluster = 4096;
  if (fs_.GetDiskFreeSpace(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                           &clusters))
    cluster = uint64_t(sectors_per_cluster) * bytes_per_sector;
  FindData data;
  const Handle find = fs_.FindFirstFile(path, &data);
  if (find == kInvalidHandleValue) {
    *error = path + " was not moved: " + WinError(fs_.GetLastError());
    return false;
  }
  fs_.FindClose(find);

  Info2Record record;
  record.original_path = long_path;
  record.number = number;
  record.drive = static_cast<uint32_t>(drive - 'A');
  record.deleted = now_();
  record.size = static_cast<uint32_t>((uint64_t(data.size) + cluster - 1) / cluster * cluster);

  // The record goes in first, then the file's new name, and only then does its old name
  // go (the move's own order): a cut leaves the file where it was, with at most a record
  // whose file is not in the bin, or in the bin with its record.
  uint32_t old_size = 0;
  if (!AppendRecord(index_path, index, exists, exists ? index.version : version_, record, cluster,
                    &old_size, error))
    return false;
  if (!fs_.MoveFile(path, target)) {
    *error = path + " was not moved: " + WinError(fs_.GetLastError());
    DropRecord(index_path, old_size);
    return false;
  }
  return true;
}

RecycleReport RecycleNameList(RecycleBin& bin, const std::string& names) {
  RecycleReport report;
  size_t at = 0;
  while (at < names.size() && names[at] != '\0') {
    size_t end = names.find('\0', at);
    if (end == std::string::npos) end = names.size();
    const std::string path = names.substr(at, end - at);
    std::string error;
    if (bin.Recycle(path, &error))
      report.moved.push_back(path);
    else
      report.failed.push_back(error);
    at = end + 1;
  }
  return report;
}

}  // namespace sorbek::platform
