#pragma once
#include <csignal>
#include <functional>

#include "platform/toolkit/event_pump.h"

namespace sorbek::toolkit {

// The pump of the command line: Ctrl-C (SIGINT) and SIGTERM become a stop request,
// delivered by the next DoEvents as a call of `on_interrupt` (what the Stop button does in
// the window). Only one may exist at a time; the previous signal handlers come back when
// it is destroyed. A second signal while a stop is pending ends the process as usual.
class SignalEventPump : public EventPump {
 public:
  explicit SignalEventPump(std::function<void()> on_interrupt);
  ~SignalEventPump() override;
  SignalEventPump(const SignalEventPump&) = delete;
  SignalEventPump& operator=(const SignalEventPump&) = delete;

  void DoEvents() override;
  // Whether a signal arrived that DoEvents has not delivered yet.
  bool Pending() const;

 private:
  std::function<void()> on_interrupt_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace sorbek::toolkit
