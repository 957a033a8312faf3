#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/running_state.h"

namespace sorbek::cleaner {

// The titles never listed among the active windows.
bool WindowTitleExcluded(const std::string& title);

struct WindowRow {
  uint32_t handle = 0;
  std::string title;
};
// The top-level windows of the running state, as the close-applications list collects
// them, without the cleaner's own "Active windows".
std::vector<WindowRow> ListWindows(const platform::RunningState& state);

struct SessionRow {
  uint32_t key = 0;
  std::string client;
  std::string user;
  std::string Text() const { return client + ":  " + user; }
};
std::vector<SessionRow> ListSessions(const platform::RunningState& state);

// What the host tells about the processor and the file cache, read where Windows had its
// dynamic statistics. Tests give their own.
class HostStats {
 public:
  virtual ~HostStats() = default;
  // Starts the processor statistic; Read gives the busy percentage since the last read.
  virtual void Start() = 0;
  virtual int32_t CpuPercent() = 0;
  // The file cache in 4096-byte pages; -1 when unknown.
  virtual int32_t CachePages() = 0;
  virtual void Stop() = 0;
};

// /proc/stat and /proc/meminfo (or other files of the same form).
class ProcHostStats : public HostStats {
 public:
  explicit ProcHostStats(std::string stat = "/proc/stat", std::string meminfo = "/proc/meminfo")
      : stat_(std::move(stat)), meminfo_(std::move(meminfo)) {}
  void Start() override;
  int32_t CpuPercent() override;
  int32_t CachePages() override;
  void Stop() override {}

 private:
  bool ReadCpu(uint64_t* busy, uint64_t* total);
  std::string stat_, meminfo_;
  uint64_t last_busy_ = 0, last_total_ = 0;
};

// The memory figures of the machine: its size from machine.ini, its use and its swap file
// from the running state.
struct MemoryStatus {
  uint64_t total_physical = 0;
  uint64_t available_physical = 0;
  uint64_t total_page_file = 0;
  uint64_t available_page_file = 0;
};
MemoryStatus MachineMemory(uint32_t memory_mb, const platform::RunningState& state);

// One refresh of the memory view: the texts of Label1(0..4) and Label1(12) and the gauge.
struct MemoryView {
  int used_percent = 0;
  std::string free_text;           // "75% free"
  std::vector<std::string> lines;  // total, free, maximum swap, current swap, file cache
};
MemoryView DescribeMemory(const MemoryStatus& m, uint32_t installed_mb, int32_t cache_pages);

}  // namespace sorbek::cleaner
