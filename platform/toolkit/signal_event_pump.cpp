#include "platform/toolkit/signal_event_pump.h"

#include <cstring>

namespace sorbek::toolkit {
namespace {

// Written by the signal handler, so it cannot live in the object.
volatile std::sig_atomic_t g_interrupts = 0;

void OnSignal(int sig) {
  if (g_interrupts > 0) {
    // Asked twice without the program reacting: leave the way the user expects.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  g_interrupts = g_interrupts + 1;
}

}  // namespace

SignalEventPump::SignalEventPump(std::function<void()> on_interrupt)
    : on_interrupt_(std::move(on_interrupt)) {
  g_interrupts = 0;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int_);
  sigaction(SIGTERM, &sa, &old_term_);
}

SignalEventPump::~SignalEventPump() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  g_interrupts = 0;
}

bool SignalEventPump::Pending() const { return g_interrupts != 0; }

void SignalEventPump::DoEvents() {
  if (g_interrupts == 0) return;
  g_interrupts = 0;
  if (on_interrupt_) on_interrupt_();
}

}  // namespace sorbek::toolkit
