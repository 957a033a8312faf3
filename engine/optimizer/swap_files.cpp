// The swapfile setup's work files: made empty, deleted fast (their chains freed by the
// engine before the file system deletes the entry), and the placeholder pool.
#include <vector>

#include "engine/optimizer/swap_setup.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::engine {

namespace w = platform::win32;

bool SwapSetup::CreateEmptyRootFile(const char* name) {
  const std::string path = params_.PathOf(name);
  fs_.SetFileAttributes(path, 0);
  platform::Handle h = fs_.CreateFile(path, w::kGenericRead | w::kGenericWrite, 0,
                                      w::kCreateAlways);
  Disk().AcknowledgeOwnWrites();
  if (h == platform::kInvalidHandleValue) return false;
  return fs_.CloseHandle(h);
}

// The entry is emptied first and the chain freed after it (a cut leaves a lost chain at
// worst); then the file system removes the entry.
bool SwapSetup::DeleteRootFileFast(const std::string& name) {
  const std::string path = params_.Root() + name;
  if (fs_.GetFileAttributes(path) == w::kInvalidFileAttributes) return true;
  if (!Disk().State().held_without_level_locks) {
    bool was_open = false;
    if (OpenForUpdate(&was_open)) {
      bool found = false;
      const uint32_t first = RootFirstCluster(name, &found);
      if (found && first != 0 && volume_.PrepareFatChange() && PointRootEntry(name, first, 0)) {
        uint32_t freed = first;
        FreeChainOf(freed);
      }
      CloseAfterUpdate(was_open);
      volume_.BuildFreeRunList();
    }
    if (Err().abort) return false;
  }
  // The file system reads the drive anew after the engine's writes.
  fs_.Refresh(params_.drive);
  fs_.SetFileAttributes(path, 0);
  const bool deleted = fs_.DeleteFile(path);
  Disk().AcknowledgeOwnWrites();
  return deleted;
}

void SwapSetup::EmptyPoolFolder(bool remove) {
  const std::string folder = params_.PoolFolder();
  std::vector<std::string> names;
  platform::FindData d;
  platform::Handle h = fs_.FindFirstFile(folder + "\\*.*", &d);
  if (h != platform::kInvalidHandleValue) {
    do {
      if (!(d.attributes & w::kAttributeDirectory)) names.push_back(d.name);
    } while (fs_.FindNextFile(h, &d));
    fs_.FindClose(h);
  }
  for (const std::string& name : names) {
    const std::string path = folder + "\\" + name;
    fs_.SetFileAttributes(path, 0);
    fs_.DeleteFile(path);
  }
  if (remove) fs_.RemoveDirectory(folder);
  Disk().AcknowledgeOwnWrites();
}

void SwapSetup::DeleteTempFilePool() {
  const std::string windows_drive = program_.WindowsDir.substr(0, 2);
  if (!windows_drive.empty()) fs_.DeleteFile(windows_drive + "\\SORB_DEL.TMP");
  EmptyPoolFolder(true);
}

void SwapSetup::RemoveSwapWorkFiles() {
  const ErrorState before = Err();
  DeleteTempFilePool();
  bool was_open = false;
  const bool open = OpenForUpdate(&was_open);
  for (const char* name : {kNewSwapName, kOldSwapName, kTempSwapName}) {
    if (!open) break;
    bool found = false;
    const uint32_t first = RootFirstCluster(name, &found);
    if (found && first != 0 && volume_.PrepareFatChange() && PointRootEntry(name, first, 0)) {
      uint32_t freed = first;
      FreeChainOf(freed);
    }
  }
  if (open) CloseAfterUpdate(was_open);
  fs_.Refresh(params_.drive);
  for (const char* name : {kNewSwapName, kOldSwapName, kTempSwapName}) {
    const std::string path = params_.PathOf(name);
    fs_.SetFileAttributes(path, 0);
    fs_.DeleteFile(path);
  }
  Disk().AcknowledgeOwnWrites();
  // A drive that cannot be opened keeps the work files for the next cleanup; that is not
  // the failure of the caller's run.
  if (!open) Err() = before;
}

}  // namespace sorbek::engine
