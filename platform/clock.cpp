/*
 * Serves ticks and sleeps from the host, with ticks unaffected by changes to the system date.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace sorbek::platform {

uint32_t SystemClock::TickCount() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so ticks wrap to 0 about every 49.7 days.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace sorbek::platform
