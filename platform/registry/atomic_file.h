#pragma once
#include <functional>
#include <string>

namespace sorbek::platform {

// The steps of an atomic save, in order.
enum class SaveStep {
  kCreateTemp,   // before the temporary file is made
  kWriteTemp,    // before the content is written
  kWriteMiddle,  // half of the content is written
  kSyncTemp,     // before the temporary file reaches the disk
  kRename,       // before the temporary file replaces the target
  kSyncFolder,   // before the folder's new entry reaches the disk
};

// Called before each step; returning false stops the save right there, leaving whatever a
// crash at that point would leave. Tests use it to prove a save is all or nothing.
using SaveFaultHook = std::function<bool(SaveStep)>;

// Replaces `path` by `content`: written to `path` + ".new", synced, renamed over `path`, and
// the folder synced. A reader sees the old or the new content, never a mix. The caller must
// make sure no two saves of the same path run at once (the ".new" name is shared).
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error,
                         const SaveFaultHook& hook = {});

// An advisory lock (flock) on a side file, held while the object lives.
class FileLock {
 public:
  FileLock(const std::string& lock_path, bool exclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace sorbek::platform
