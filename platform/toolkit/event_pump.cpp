#include "platform/toolkit/event_pump.h"

#include <vector>

namespace sorbek::toolkit {

void ScriptedEventPump::PostAfter(int calls, std::function<void()> action) {
  queue_.push_back(Pending{calls_ + 1 + (calls > 0 ? calls : 0), std::move(action)});
}

void ScriptedEventPump::DoEvents() {
  ++calls_;
  // Take the due actions out first: an action may post more (for later calls).
  std::vector<std::function<void()>> due;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->due <= calls_) {
      due.push_back(std::move(it->action));
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& action : due) action();
}

}  // namespace sorbek::toolkit
