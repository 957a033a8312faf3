#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/map/summary.h"

namespace sorbek::platform {
class FileSystem;
}

namespace sorbek::ui {

// The local date and time as the window system's default conversion shows them:
// "12/15/2026" and "3:14:25 AM".
struct DateTimeText {
  std::string date;
  std::string time;
};
DateTimeText NowAsText();

// The run log: the lines of the current run (`TxtLog`) and the log file beside the program
// that a user-requested check or defrag is appended to.
class RunLog : public map::RunLogSink {
 public:
  std::vector<std::string> TxtLog;
  bool LogLinesOn = false;
  bool LogStarted = false;   // the log file was started by this process
  bool LogDisabled = false;  // a swapfile-setup stage runs: the file is left alone
  std::string LogFile;       // ProgramFolder + "Sorbek.LOG"

  // Sets `LogFile` from the program folder ("C:\PROGRA~1\SORBEK\").
  void SetProgramFolder(const std::string& folder);
  // Called with each line as it is added (the command line shows them as they come).
  void SetObserver(std::function<void(const std::string&)> observer) {
    observer_ = std::move(observer);
  }
  void SetClock(std::function<DateTimeText()> now) { now_ = std::move(now); }

  void AddLogLine(const std::string& text) override;
  void Clear() { TxtLog.clear(); }
  // Writes the current run to `LogFile` under "title + drive" ("Check C:"). Any failure
  // ends it quietly; the answer only tells whether the block was written.
  bool AppendRunToLog(platform::FileSystem& fs, const std::string& title, const std::string& drive);

 private:
  DateTimeText Now() const { return now_ ? now_() : NowAsText(); }
  std::function<void(const std::string&)> observer_;
  std::function<DateTimeText()> now_;
};

// Writes `text` and CR LF to an open file; true when the whole line was written.
bool WriteLine(platform::FileSystem& fs, intptr_t handle, const std::string& text);

}  // namespace sorbek::ui
