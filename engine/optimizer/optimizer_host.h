#pragma once
#include <cstdint>
#include <string>

namespace sorbek::engine {

struct ChainTotals;

// What the optimizer needs from the window around it: the status panel and progress
// strip, the fragmentation bar, the map shown at once, the notice that another
// program wrote, the message pump, and the file-system calls it makes by path (holding a
// large file open during its move, deleting the placeholder). Every call has a quiet
// default so that a run without a window needs nothing.
class OptimizerHost {
 public:
  virtual ~OptimizerHost() = default;
  virtual void PumpMessages() {}
  virtual void ShowStatusPanel(const std::string& /*caption*/, const std::string& /*name1*/,
                               const std::string& /*value1*/, const std::string& /*name2*/,
                               const std::string& /*value2*/, const std::string& /*name3*/) {}
  virtual void SetStatusValue(int /*pair*/, const std::string& /*text*/) {}
  virtual void SetProgressCaption(const std::string& /*caption*/) {}
  virtual void TickProgress() {}
  virtual void UpdateFragBar(const ChainTotals& /*totals*/) {}
  // Shows the cells drawn since the last time at once (the moves run in long loops that do
  // not pump messages at that point); nothing is redrawn from the stored states.
  virtual void ShowMapNow() {}
  // The label and picture of the notice; `text` is empty when hidden.
  virtual void ShowNotice(const std::string& /*text*/, bool /*visible*/) {}
  // Opens a file for reading, sharing reading only, so that nobody writes to it while its
  // move yields the volume. Returns a handle or -1; the default has no file system and
  // reports success with 0 (nothing to hold).
  virtual intptr_t HoldFileOpen(const std::string& /*path*/) { return 0; }
  virtual void CloseHeldFile(intptr_t /*handle*/) {}
  // Opens a file for reading with read and write sharing and closes it at once.
  virtual bool FileOpensForReading(const std::string& /*path*/) { return true; }
  // Deletes a file of the volume by its path ("C:\VMFILE1.TMP").
  virtual bool DeleteFile(const std::string& /*path*/) { return true; }
  // Moves made so far, for a progress line of the command line.
  virtual void MovedProgress(int32_t /*files*/, int64_t /*clusters*/) {}
  // A file of the analysis' table was moved whole to a new place (`clusters` long).
  virtual void FileMoved(uint32_t /*file*/, uint32_t /*clusters*/) {}
  // Bytes of the file in the move copied so far, after each buffer.
  virtual void CopyProgress(uint64_t /*done*/, uint64_t /*total*/) {}
};

// Status values as the panel shows counts: a leading blank for zero and positive numbers.
inline std::string StatusNumber(int64_t n) {
  return n < 0 ? std::to_string(n) : " " + std::to_string(n);
}

}  // namespace sorbek::engine
