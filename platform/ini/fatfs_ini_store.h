#pragma once
#include "platform/fatfs/file_system.h"
#include "platform/ini/profile.h"

namespace sorbek::platform {

// INI files on the machine's drives, read and written through its FAT file system.
class FatFsIniStore : public IniFileStore {
 public:
  explicit FatFsIniStore(FileSystem& fs) : fs_(fs) {}
  ReadResult Read(const std::string& path, std::string* bytes) override;
  bool Write(const std::string& path, const std::string& bytes) override;
  uint32_t LastError() const override { return fs_.GetLastError(); }

 private:
  FileSystem& fs_;
};

}  // namespace sorbek::platform
