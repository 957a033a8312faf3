#pragma once
#include <deque>
#include <functional>

namespace sorbek::toolkit {

// The message pump a long operation calls at its yield points: pending user events (a
// click on Stop, a close request, a resize) are delivered, as event handlers, before
// `DoEvents` returns. The desktop binds it to the Qt event loop, the command line to its
// signal handling.
class EventPump {
 public:
  virtual ~EventPump() = default;
  virtual void DoEvents() = 0;
};

// A pump for tests: each DoEvents call runs the actions queued for it. `Post` queues an
// action for the next call; `PostAfter(n, ...)` for the call n + 1 calls from now.
class ScriptedEventPump : public EventPump {
 public:
  void Post(std::function<void()> action) { PostAfter(0, std::move(action)); }
  void PostAfter(int calls, std::function<void()> action);
  void DoEvents() override;

  int Calls() const { return calls_; }
  bool Idle() const { return queue_.empty(); }

 private:
  struct Pending {
    int due;
    std::function<void()> action;
  };
  std::deque<Pending> queue_;
  int calls_ = 0;
};

// A pump with nothing to deliver.
class NullEventPump : public EventPump {
 public:
  void DoEvents() override {}
};

}  // namespace sorbek::toolkit
