#include "ui/main/run_log.h"

#include <cstdio>
#include <ctime>

#include "platform/display_text.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::ui {

using namespace platform::win32;

DateTimeText NowAsText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%d/%d/%d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  std::snprintf(time, sizeof time, "%d:%02d:%02d %s", hour12, tm.tm_min, tm.tm_sec,
                tm.tm_hour < 12 ? "AM" : "PM");
  return {date, time};
}

void RunLog::SetProgramFolder(const std::string& folder) {
  std::string f = folder;
  if (!f.empty() && f.back() != '\\') f += '\\';
  LogFile = f + "Sorbek" + ".LOG";
}

void RunLog::AddLogLine(const std::string& text) {
  if (!LogLinesOn) return;
  TxtLog.push_back(text);
  if (observer_) observer_(text);
}

bool WriteLine(platform::FileSystem& fs, intptr_t handle, const std::string& text) {
  const std::string line = text + "\r\n";
  uint32_t written = 0;
  return fs.WriteFile(handle, line.data(), static_cast<uint32_t>(line.size()), &written) &&
         written == line.size();
}

bool RunLog::AppendRunToLog(platform::FileSystem& fs, const std::string& title,
                            const std::string& drive) {
  if (LogDisabled || LogFile.empty()) return false;
  const bool first = !LogStarted;
  platform::Handle h =
      fs.CreateFile(LogFile, kGenericWrite, 0, first ? kCreateAlways : kOpenAlways);
  if (h == platform::kInvalidHandleValue) return false;
  // Once the file was started, later runs append even if this one fails.
  LogStarted = true;
  bool ok = true;
  if (!first) ok = fs.SetFilePointer(h, 0, nullptr, kFileEnd) != kInvalidSetFilePointer;
  const DateTimeText now = Now();
  // One block, one write: the file never ends inside a run's block.
  std::string block;
  if (first) block += "New log started" + std::string("  ") + now.date + " " + now.time + "\r\n";
  block += title + drive + "  " + now.date + " " + now.time + "\r\n";
  // Lines may name files of a volume: their control characters are written out, so that
  // typing the log on a terminal cannot steer it. The file stays in the Windows code page.
  for (const std::string& line : TxtLog) block += platform::EscapeControlsInPlace(line) + "\r\n";
  block += "\r\n";
  uint32_t written = 0;
  ok = ok && fs.WriteFile(h, block.data(), static_cast<uint32_t>(block.size()), &written) &&
       written == block.size();
  ok = fs.CloseHandle(h) && ok;
  return ok;
}

}  // namespace sorbek::ui
