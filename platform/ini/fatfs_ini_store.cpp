#include "platform/ini/fatfs_ini_store.h"

namespace sorbek::platform {

IniFileStore::ReadResult FatFsIniStore::Read(const std::string& path, std::string* bytes) {
  if (fs_.ReadWholeFile(path, bytes)) return ReadResult::kOk;
  const uint32_t e = fs_.GetLastError();
  // A missing file, or a missing folder on the way to it, reads as an empty file.
  if (e == win32::kErrorFileNotFound || e == win32::kErrorPathNotFound) return ReadResult::kMissing;
  return ReadResult::kFailed;
}

bool FatFsIniStore::Write(const std::string& path, const std::string& bytes) {
  return fs_.WriteWholeFile(path, bytes);
}

}  // namespace sorbek::platform
