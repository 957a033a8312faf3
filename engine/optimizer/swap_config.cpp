// The configuration the swapfile setup leaves for the next boot: SYSTEM.INI's paging values
// and the WININIT.INI renames that put the new swap file in place.
#include <vector>

#include "engine/optimizer/swap_setup.h"
#include "platform/fatfs/file_system.h"
#include "platform/ini/fatfs_ini_store.h"

namespace sorbek::engine {

namespace {

// Everything before the last backslash: "C:\WINDOWS\SYSTEM.INI" gives "C:\WINDOWS", and a name
// without a backslash gives an empty string.
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// A null value is the Win32 way to delete a key, so an empty `paging`, a missing path or a size of
// zero removes its entry instead of storing an empty one. A failure on the first key returns
// before the others are tried.
bool WritePagingSettings(platform::FileSystem& fs, const std::string& system_ini, uint32_t min_mb,
                         uint32_t max_mb, const std::string& path, const std::string& paging) {
  platform::FatFsIniStore store(fs);
  platform::ProfileStrings ini(store, Folder(system_ini));
  const char* section = "386Enh";
  if (!ini.WritePrivateProfileString(section, "Paging", paging.empty() ? nullptr : paging.c_str(),
                                     system_ini))
    return false;
  // The first two characters are taken as the drive, such as "C:"; anything shorter counts as no
  // path, and both path keys get null.
  const bool has_path = path.size() >= 2;
  const std::string drive = has_path ? path.substr(0, 2) : std::string();
  bool ok = ini.WritePrivateProfileString(section, "PagingDrive",
                                          has_path ? drive.c_str() : nullptr, system_ini);
  // The call stands before `&& ok`, here and below, so that each remaining key is still written
  // after one has failed.
  ok = ini.WritePrivateProfileString(section, "PagingFile", has_path ? path.c_str() : nullptr,
                                     system_ini) && ok;
  // Megabytes to kilobytes, 20 giving "20480"; the product is 64-bit because 4194304 MB would
  // already wrap to 0 in 32 bits.
  const std::string min_kb = std::to_string(uint64_t(min_mb) * 1024);
  const std::string max_kb = std::to_string(uint64_t(max_mb) * 1024);
  ok = ini.WritePrivateProfileString(section, "MinPagingFileSize",
                                     min_mb ? min_kb.c_str() : nullptr, system_ini) && ok;
  ok = ini.WritePrivateProfileString(section, "MaxPagingFileSize",
                                     max_mb ? max_kb.c_str() : nullptr, system_ini) && ok;
  return ok;
}

// With `create_new` the old content is discarded; otherwise the lines go after what is there.
bool AppendWininitLines(platform::FileSystem& fs, const std::string& windows_dir,
                        const std::vector<std::string>& lines, bool create_new) {
  namespace w = platform::win32;
  const std::string path = windows_dir + "\\WININIT.INI";
  platform::Handle h = fs.CreateFile(path, w::kGenericRead | w::kGenericWrite, 0,
                                     create_new ? w::kCreateAlways : w::kOpenAlways);
  if (h == platform::kInvalidHandleValue) return false;
  const uint32_t size = fs.GetFileSize(h, nullptr);
  fs.SetFilePointer(h, 0, nullptr, 2 /* FILE_END */);
  // The section header is written only into an empty file, so a second call adds just its lines.
  std::string text = size == 0 ? "[rename]\r\n" : "";
  for (const std::string& line : lines) text += line + "\r\n";
  uint32_t written = 0;
  // A short write counts as failure too.
  const bool ok = fs.WriteFile(h, text.data(), static_cast<uint32_t>(text.size()), &written) &&
                  written == text.size();
  // Closing comes first in the condition, so the handle is released even when the write failed.
  return fs.CloseHandle(h) && ok;
}

bool SwapSetup::WritePagingSettings(uint32_t min_mb, uint32_t max_mb, const std::string& path,
                                    const std::string& paging) {
  return engine::WritePagingSettings(fs_, program_.WindowsDir + "\\SYSTEM.INI", min_mb, max_mb,
                                     path, paging);
}

// Each line reads target=source, and a target of NUL deletes the source. Deletions are queued
// ahead of the rename, which needs its target name free.
bool SwapSetup::FinalSwapRename() {
  const std::string new_path = params_.PathOf(kSwapFileName);
  const int here = DriveIndexOf(params_.drive);
  std::vector<std::string> lines;
  std::string current = params_.swap_path;
  if (current.empty()) {
    current = new_path;
    lines.push_back("NUL=" + new_path);
  } else if (params_.swap_drive_index != here) {
    // The swap file in use is on another drive, which a rename cannot reach: it is deleted, and
    // the new one takes its name on this drive.
    lines.push_back("NUL=" + current);
    current = new_path;
  } else if (current != new_path) {
    // Same drive, different path: the new file takes over the current path, and `new_path` is
    // cleared.
    lines.push_back("NUL=" + new_path);
  }
  lines.push_back(current + "=" + params_.PathOf(kNewSwapName));
  // SYSTEM.INI is changed only once the renames are queued.
  if (!AppendWininitLines(fs_, program_.WindowsDir, lines, false)) {
    Err().RecordRuntimeError("WININIT.INI", "WININIT.INI could not be written");
    return false;
  }
  return WritePagingSettings(params_.minimum_mb, params_.maximum_mb, current, "");
}

}  // namespace sorbek::engine
