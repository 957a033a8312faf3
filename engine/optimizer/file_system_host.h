#pragma once
#include "engine/optimizer/optimizer_host.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::engine {

// The optimizer's calls by path, answered by the machine's file system: a large file held
// open during its move, the registry files' read check, the placeholder's deletion.
class FileSystemOptimizerHost : public OptimizerHost {
 public:
  explicit FileSystemOptimizerHost(platform::FileSystem& fs) : fs_(fs) {}

  intptr_t HoldFileOpen(const std::string& path) override {
    platform::Handle h =
        fs_.CreateFile(path, platform::win32::kGenericRead, platform::win32::kFileShareRead,
                       platform::win32::kOpenExisting);
    return h == platform::kInvalidHandleValue ? -1 : h;
  }
  void CloseHeldFile(intptr_t handle) override { fs_.CloseHandle(handle); }
  bool FileOpensForReading(const std::string& path) override {
    platform::Handle h =
        fs_.CreateFile(path, platform::win32::kGenericRead,
                       platform::win32::kFileShareRead | platform::win32::kFileShareWrite,
                       platform::win32::kOpenExisting);
    if (h == platform::kInvalidHandleValue) return false;
    fs_.CloseHandle(h);
    return true;
  }
  bool DeleteFile(const std::string& path) override { return fs_.DeleteFile(path); }

 private:
  platform::FileSystem& fs_;
};

}  // namespace sorbek::engine
