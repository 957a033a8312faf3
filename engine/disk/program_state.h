#pragma once
#include <string>

namespace sorbek::engine {

// Program-wide state of one Sorbek process: the run flags the main window sets and every
// drive operation polls, and the folders found at start. One instance, owned by whoever
// runs the program (the main window, the command line, a test) and passed down.
struct ProgramState {
  std::string CommandArgument;
  bool Unattended = false;
  // Nobody is at the machine to answer: an unattended job until its window is handed to the
  // user. No message box waits then; every question takes its unattended answer.
  bool NoUser = false;
  bool FullScreenMode = false;
  bool ClosingApps = false;
  bool RunInProgress = false;
  bool StopRequested = false;
  bool BatchStopped = false;
  bool InteractiveRun = false;
  int RunKind = -1;  // -1 check or analyse, 1 defragment
  bool QuietRun = false;
  bool RepeatRun = false;
  bool MapShown = false;
  bool RestoreStartupsOnExit = false;
  int SwapStage = 0;  // 0: no swapfile-setup stage runs
  std::string SavedCaption;
  int VisibleDriveCount = 0;

  // Folders of the machine, as Windows paths.
  std::string ProgramFolder;
  std::string WindowsDir;
  std::string SystemDir;
  std::string TempDir;
};

}  // namespace sorbek::engine
