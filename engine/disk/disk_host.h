#pragma once
#include <string>

#include "platform/clock.h"

namespace sorbek::engine {

// What the disk layer needs from the program around it: the message pump that keeps the
// window alive during waits, the repaints it asks for, the clock, and the error box.
class DiskHost {
 public:
  virtual ~DiskHost() = default;
  virtual platform::Clock& GetClock() = 0;
  virtual void PumpMessages() {}
  virtual void UpdateWindow() {}
  // The drive map's deferred repaint, and the progress strip with the status frame.
  virtual void RepaintMap() {}
  virtual void RepaintProgress() {}
  // A message box with the stop icon ("Unlock failed").
  virtual void ReportError(const std::string& /*text*/) {}
  // A failed geometry read puts its line into the run log.
  virtual void LogErrorLine(const std::string& /*text*/) {}
};

// A host without a window: real time, nothing to paint.
class PlainDiskHost : public DiskHost {
 public:
  platform::Clock& GetClock() override { return clock_; }
  void ReportError(const std::string& text) override { last_error = text; }
  void LogErrorLine(const std::string& text) override { last_log_line = text; }
  std::string last_error;
  std::string last_log_line;

 private:
  platform::SystemClock clock_;
};

}  // namespace sorbek::engine
