/*
 * Turns the machine's running state and the host's kernel counters into the rows and texts the
 * cleaner shows for windows, sessions, memory and processor load. Windows and sessions are copied
 * over in the state's order. For memory, MachineMemory estimates the figures from memory size,
 * process count and swap pages, and DescribeMemory formats them. ProcHostStats keeps the counters
 * of its last reading, so Start has to run before the first CpuPercent.
 */
#include "cleaner/inspector.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "cleaner/row_format.h"

namespace sorbek::cleaner {

bool WindowTitleExcluded(const std::string& title) {
  return title.empty() || title == "Power Meter" || title == "Program Manager" ||
         title == "Spooler Process" || title == "Active windows";
}

std::vector<WindowRow> ListWindows(const platform::RunningState& state) {
  std::vector<WindowRow> rows;
  for (const platform::RunningWindow& w : state.windows)
    if (!WindowTitleExcluded(w.title)) rows.push_back(WindowRow{w.handle, w.title.substr(0, 256)});
  return rows;
}

std::vector<SessionRow> ListSessions(const platform::RunningState& state) {
  std::vector<SessionRow> rows;
  for (const platform::NetworkSession& s : state.sessions)
    rows.push_back(SessionRow{s.key, s.client.substr(0, 260), s.user.substr(0, 260)});
  return rows;
}

// False, with both outputs untouched, unless the file opens with the "cpu" summary line. Columns
// that an older, shorter line lacks count as 0.
bool ProcHostStats::ReadCpu(uint64_t* busy, uint64_t* total) {
  std::ifstream in(stat_);
  std::string cpu;
  if (!(in >> cpu) || cpu != "cpu") return false;
  // Eight columns are enough: the guest times after them are already part of the user times and
  // would be counted twice.
  uint64_t v[8] = {};
  for (uint64_t& x : v)
    if (!(in >> x)) break;
  *total = 0;
  for (uint64_t x : v) *total += x;
  *busy = *total - v[3] - v[4];  // less idle and I/O wait
  return true;
}

void ProcHostStats::Start() { ReadCpu(&last_busy_, &last_total_); }

// Measures from the previous reading: if the total grew by 200 ticks and the busy part by 50, the
// result is 25. A failed read gives -1 and keeps the old baseline.
int32_t ProcHostStats::CpuPercent() {
  uint64_t busy = 0, total = 0;
  if (!ReadCpu(&busy, &total)) return -1;
  const uint64_t d_total = total - last_total_, d_busy = busy - last_busy_;
  last_busy_ = busy;
  last_total_ = total;
  if (d_total == 0) return 0;
  return static_cast<int32_t>(d_busy * 100 / d_total);
}

int32_t ProcHostStats::CachePages() {
  std::ifstream in(meminfo_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    uint64_t kb = 0;
    // The whole name has to match, which keeps "SwapCached:" out. Four kB make one page, so 409600
    // kB gives 102400.
    if (words >> name >> kb && name == "Cached:") return static_cast<int32_t>(kb / 4);
  }
  return -1;
}

MemoryStatus MachineMemory(uint32_t memory_mb, const platform::RunningState& state) {
  MemoryStatus m;
  m.total_physical = uint64_t(memory_mb) << 20;
  // Windows itself takes 8 MB; each process of the running state 1.5 MB more.
  const uint64_t used = (8ull << 20) + state.processes.size() * (3ull << 19);
  // With ten processes 23 MB are in use: a 64 MB machine has 41 MB free, while a 16 MB one reports
  // a twentieth of its memory free and 7 MB in the swap file.
  m.available_physical = used >= m.total_physical ? m.total_physical / 20 : m.total_physical - used;
  m.total_page_file = uint64_t(state.swap_pages) * 4096;
  // What does not fit in memory lies in the swap file.
  const uint64_t over = used > m.total_physical ? used - m.total_physical : 0;
  m.available_page_file = over >= m.total_page_file ? 0 : m.total_page_file - over;
  return m;
}

MemoryView DescribeMemory(const MemoryStatus& m, uint32_t installed_mb, int32_t cache_pages) {
  MemoryView v;
  const double used = m.total_physical == 0 ? 0
                                            : double(m.total_physical - m.available_physical) /
                                                  double(m.total_physical) * 100.0;
  v.used_percent = static_cast<int>(std::nearbyint(used));  // halves to even
  v.free_text = std::to_string(100 - v.used_percent) + "% free";
  v.lines = {
      "Total physical memory:  " + FormatMegabytes(double(uint64_t(installed_mb) << 20)),
      "Free physical memory:  " + FormatMegabytes(double(m.available_physical)),
      "Maximum swapfile size:  " + FormatMegabytes(double(m.total_page_file)),
      "Current swapfile use:  " +
          FormatMegabytes(double(m.total_page_file - m.available_page_file)),
      "Current file cache size:  " + FormatMegabytes(double(int64_t(cache_pages) * 4096)),
  };
  return v;
}

}  // namespace sorbek::cleaner
