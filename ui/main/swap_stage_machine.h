#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/optimizer/swap_host.h"
#include "engine/optimizer/swap_params.h"
#include "engine/optimizer/swap_setup.h"

namespace sorbek::ui {

class MainWindow;

// The swapfile setup's stage machine: strings the setup's steps together across restarts.
// After each step it writes the boot-time files and arranges the next stage as a
// restart-time run of the program; started for a stage ("^1C,64,0,4096") it shows the stage
// checklist and sets the mode the drive operation runs in. It is the engine steps' host.
class SwapStageMachine : public engine::SwapHost {
 public:
  explicit SwapStageMachine(MainWindow& main);
  ~SwapStageMachine() override;

  // The parameters of the setup in work (the Swap page's choice, or the stage command's).
  engine::SwapParams params;
  // The engine steps on the setup's drive, made on first use for `params`.
  engine::SwapSetup& Setup();
  // Forgets the setup in work.
  void Reset();

  // Reads a stage command and prepares its stage; answers the drive letter to run on, or 0
  // when the command is invalid (`SwapStage` 0, nothing done).
  char BeginSwapStage(const std::string& command);
  void AdvanceSwapStage() override;
  void StartCompactionStage(uint32_t size_mb) override;
  // Stage 3's operation, run by the drive operation instead of the defrag pass.
  void RecalculateSwapSpace();

  // The swap file Windows uses, as the volume's geometry found it, into `params`.
  void NoteSwapFile();
  // The drive operation of a stage: the steps wired in before, taken out after.
  void AttachRun();
  void DetachRun();

  // --- the engine steps' host ---
  void ShowMessage(const std::string& text) override;
  void ShowBusy(bool visible) override;
  void PumpMessages() override;
  bool RunSwapDefrag() override;

  // The stage's result was reported (SPX is recorded once).
  bool stage_reported = false;
  // The last stage handed the machine back (no restart needed).
  bool finished = false;
  // The file found in the restart folder when the stage began (its short path), or empty.
  std::string saved_copy;

 private:
  bool ArrangeNext(int stage);
  void EndWithoutRestart();
  void SaveTmpValue();
  bool PrepareBootFiles();
  void CreateFileWithText(const std::string& path, const std::string& text);
  void FindSavedCopy();

  MainWindow& main_;
  std::unique_ptr<engine::SwapSetup> setup_;
};

}  // namespace sorbek::ui
