#pragma once
#include <cstdint>
#include <string>

namespace sorbek::engine {

// What the swapfile-setup steps need from the layers above the engine: the message box,
// the busy indicator, the drive operation run as the main window runs it, and the stage
// machine that strings the stages together across restarts. Every call has a quiet
// default, so that a test or a command without a window needs nothing.
class SwapHost {
 public:
  virtual ~SwapHost() = default;
  // A message box owned by the main window, titled "Sorbek", with an OK button.
  virtual void ShowMessage(const std::string& /*text*/) {}
  virtual void ShowBusy(bool /*visible*/) {}
  virtual void PumpMessages() {}
  // Runs the drive operation sequence as a defragment of the setup's drive, with
  // `SwapStage` already set by the caller (PrepareSwapDrive sets -1). True when the run
  // ended neither stopped nor failed. The default has no drive operation to run.
  virtual bool RunSwapDefrag() { return false; }
  // The stage machine: the end of a step hands over to the next stage (a restart is
  // arranged there); without room for the temporary swap file the compaction stage is
  // arranged instead. Both are no-ops by default.
  virtual void AdvanceSwapStage() {}
  virtual void StartCompactionStage(uint32_t /*size_mb*/) {}
};

}  // namespace sorbek::engine
