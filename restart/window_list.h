#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/running_state.h"

namespace sorbek::restart {

// One collected top-level window.
struct WindowRecord {
  uint32_t handle = 0;
  std::string title;  // up to 256 characters
};

// `WindowList`: the top-level windows of the machine that may be asked to close, rebuilt on
// every use. The cleaner's list of active windows fills and reads the same list.
struct WindowList {
  std::vector<WindowRecord> records;  // records[0] is the first
  int WindowCount() const { return static_cast<int>(records.size()); }
};

// Windows never collected: the desktop's own, the spooler, the power meter, untitled ones.
bool IsNeverCollected(const std::string& title);
// Windows that are not asked to close (first 9 characters).
bool IsNeverAskedToClose(const std::string& title);
// Windows that may stay open without counting as a remaining application.
bool MayStayOpen(const std::string& title);

// `CollectWindows`: the visible top-level windows of the running state, in its order, less
// those never collected.
void CollectWindows(const platform::RunningState& state, WindowList* list);

}  // namespace sorbek::restart
