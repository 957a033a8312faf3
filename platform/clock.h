#pragma once
#include <cstdint>

namespace sorbek::platform {

// Time services the program relies on: a millisecond tick and a sleep.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

class SystemClock : public Clock {
 public:
  uint32_t TickCount() override;
  void Sleep(uint32_t ms) override;
};

// A clock whose time only moves when somebody sleeps; for tests of the retry loops.
class ManualClock : public Clock {
 public:
  uint32_t TickCount() override { return now_; }
  void Sleep(uint32_t ms) override { now_ += ms; }
  void Advance(uint32_t ms) { now_ += ms; }

 private:
  uint32_t now_ = 1000;
};

}  // namespace sorbek::platform
