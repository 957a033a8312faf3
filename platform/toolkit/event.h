#pragma once
#include <functional>
#include <utility>
#include <vector>

namespace sorbek::toolkit {

// An event of a control or form. Window logic connects handlers; the toolkit binding (or a
// test) raises it when the user acts. Handlers run in the order they were connected.
template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  void Connect(Handler handler) { handlers_.push_back(std::move(handler)); }
  void Clear() { handlers_.clear(); }
  bool Connected() const { return !handlers_.empty(); }

  void Raise(Args... args) const {
    // A copy, so that a handler may connect or clear handlers while it runs.
    const std::vector<Handler> handlers = handlers_;
    for (const Handler& h : handlers) h(args...);
  }

 private:
  std::vector<Handler> handlers_;
};

}  // namespace sorbek::toolkit
