#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace sorbek::engine {

// The decisions of the swapfile setup's stage machine that need nothing but numbers: the
// stage command carried across a restart, the sizes offered on the Swap page, the stage that
// follows the clearing of the area, and what the stage checklist shows.

// A stage command: "^" + stage digit + drive letter, then optionally "," + minimum MB + ","
// + maximum MB + "," + bytes per cluster ("^1C,64,0,4096").
struct SwapStageCommand {
  int stage = 0;  // 0, 1, 3 or 4
  char drive = 0;
  bool has_sizes = false;
  uint32_t minimum_mb = 0;
  uint32_t maximum_mb = 0;  // 0: no maximum
  uint32_t bytes_per_cluster = 0;
};

// Reads a stage command. False for one that must do no stage work: shorter than 3
// characters, a drive that is not a letter, a command longer than 4 characters whose sizes
// take fewer than 9 characters in all or are not three numbers, a minimum below 32 MB, a maximum
// (not 0) below the minimum, a cluster size of 0, a stage digit other than 0, 1, 3 and 4.
bool ParseSwapStageCommand(const std::string& command, SwapStageCommand* out);
// The command of a stage, as ScheduleSwapStage writes it.
std::string FormatSwapStageCommand(int stage, char drive, uint32_t minimum_mb, uint32_t maximum_mb,
                                   uint32_t bytes_per_cluster);

// The size the Swap page offers: memory ÷ 2 + memory × 2 below 256 MB of memory, else the
// memory, held to 32 ... 256 MB.
int32_t RecommendedSwapMB(int32_t memory_mb);
// The smallest swap file the page accepts for the machine's memory.
int32_t SwapMinimumMBFor(int32_t memory_mb);

// The stage after stage 1's clearing: 1 again when too many locked files were found, 4
// when nothing had to be copied at boot and nothing excluded sits in the area (and the
// saved-copy file lies beyond the area or does not exist), else 3.
int NextStageAfterClearing(bool too_many_locked, int32_t locked_in_area,
                           uint32_t embedded_excluded_length, bool saved_copy_in_area);

// The stage checklist: five steps, four check marks.
inline constexpr int kChecklistSteps = 5;
inline constexpr std::array<const char*, kChecklistSteps> kChecklistCaptions = {
    " Preparing the drive", " Compacting the swap file", " Clearing the new swapfile area",
    " Recalculating space", " Finishing setup"};

struct SwapChecklist {
  int checks_shown = 0;   // check marks 0 .. checks_shown-1 are visible
  int running_step = -1;  // the step drawn in yellow; -1 for none
};

// The checklist of a stage: kSetupBeforeRestart for the preparation before the first
// restart, else the stage digit (0, 1, 3, 4).
inline constexpr int kSetupBeforeRestart = -1;
SwapChecklist ChecklistOfStage(int stage);
// The checklist as text lines ("[x]" done, "[>]" running, "[ ]" to come), for a terminal.
std::string ChecklistText(const SwapChecklist& list);

}  // namespace sorbek::engine
