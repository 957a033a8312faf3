#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cleaner/finders.h"
#include "platform/shell/recycle_bin.h"

namespace sorbek::cleaner {

// `PendingDeleteNames`: full paths, each followed by a NUL, handed to the shell in batches
// of a little over 8000 characters.
class RecycleQueue {
 public:
  static constexpr size_t kFlushAt = 8000;
  // `recycle` gets the names (the list ends in two NULs) and answers false when the shell
  // reports an aborted operation.
  RecycleQueue(std::function<bool(const std::string&)> recycle, const bool* abort)
      : recycle_(std::move(recycle)), abort_(abort) {}

  // Appends a path, flushing past 8000 characters; false when the abort flag is set.
  bool Queue(const std::string& path);
  // Hands what is queued to the shell (nothing when empty).
  bool Flush();
  void Clear() { pending_.clear(); }
  const std::string& Pending() const { return pending_; }
  int Batches() const { return batches_; }

 private:
  std::function<bool(const std::string&)> recycle_;
  const bool* abort_;
  std::string pending_;
  int batches_ = 0;
};

// Rules of the temporary files folder: a file that is in use, or changed fewer than 7 day
// boundaries ago, is never deleted.
constexpr int kMinimumTempAgeDays = 7;

struct RecycleOutcome {
  std::vector<bool> gone;            // per path: no longer at its place
  int not_deleted = 0;               // paths still there
  std::vector<std::string> reasons;  // why the shell left files, one line each
};

// Moves the files to the Recycle Bin, from the last path to the first, in batches, then
// checks every path on the disk. With `temp_rules` the files in use or younger than 7
// days are skipped (and count as not deleted).
RecycleOutcome RecyclePaths(const FinderContext& ctx, platform::RecycleBin& bin,
                            const std::vector<std::string>& paths, bool temp_rules);

// "Are you sure you want to move 3 files to the Recycle bin?" and its URL twin.
std::string RecycleQuestion(int count);
std::string UrlDeleteQuestion(int count);

// Whether the selection of the similar-files list (rows sorted, the name before the first
// tab) takes every row of some name.
bool AllCopiesSelected(const std::vector<std::string>& rows, const std::vector<bool>& selected,
                       const bool* abort = nullptr);

}  // namespace sorbek::cleaner
