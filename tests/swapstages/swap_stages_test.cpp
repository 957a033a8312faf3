/*
 * Checks the rules of the swapfile setup that need no machine: reading and writing the stage
 * command, the sizes derived from memory, the stage that follows clearing, and the checklist
 * shown. The command text carries the drive and sizes from one restart to the next, so parser and
 * formatter have to agree on it.
 */
#include "engine/optimizer/swap_stages.h"

#include <gtest/gtest.h>

namespace sorbek::engine {
namespace {

TEST(SwapStageCommand, ReadsTheStageTheDriveAndTheSizes) {
  SwapStageCommand c;
  ASSERT_TRUE(ParseSwapStageCommand("^1C,64,0,4096", &c));
  EXPECT_EQ(c.stage, 1);
  EXPECT_EQ(c.drive, 'C');
  EXPECT_TRUE(c.has_sizes);
  EXPECT_EQ(c.minimum_mb, 64u);
  EXPECT_EQ(c.maximum_mb, 0u);
  EXPECT_EQ(c.bytes_per_cluster, 4096u);
  EXPECT_EQ(FormatSwapStageCommand(1, 'C', 64, 0, 4096), "^1C,64,0,4096");
  ASSERT_TRUE(ParseSwapStageCommand("^4d,40,80,512", &c));
  EXPECT_EQ(c.stage, 4);
  EXPECT_EQ(c.drive, 'D');
  EXPECT_EQ(c.maximum_mb, 80u);
  ASSERT_TRUE(ParseSwapStageCommand("^3E", &c));
  // The same struct still holds true from the command before, so this also shows that the parser
  // resets the flag.
  EXPECT_FALSE(c.has_sizes);
}

TEST(SwapStageCommand, RefusesEveryInvalidCommand) {
  // Several cases sit next to a valid command: 31 MB is just too small, and a maximum of 40 is
  // below the minimum of 64, though a maximum of 0 is accepted.
  for (const char* bad :
       {"^", "^1", "^1C,4,0", "^1C,16,0,4096", "^1C,31,0,4096", "^1C,64,40,4096", "^1C,64,0,0",
        "^2C,64,0,4096", "^9C,64,0,4096", "^xC,64,0,4096", "^11,64,0,4096", "^1C,64,0",
        "^1C,64,0,4096,1", "^1C,6a,0,4096", "^1C;64;0;4096"}) {
    SwapStageCommand c;
    EXPECT_FALSE(ParseSwapStageCommand(bad, &c)) << bad;
  }
}

TEST(SwapSizes, RecommendedSizeAndAllowedMinimumFollowTheMemory) {
  struct Case {
    int32_t memory, recommended, minimum;
  };
  // The recommendation is two and a half times the memory, rounded down and kept between 32 and
  // 256: 33 gives 82, 8 gives 32 instead of 20, and 255 gives 256. The minimum falls in steps
  // after 32, 48 and 64 MB, hence the pairs around them.
  for (const Case& k : {Case{8, 32, 64}, Case{32, 80, 64}, Case{33, 82, 48}, Case{48, 120, 48},
                        Case{49, 122, 44}, Case{64, 160, 44}, Case{65, 162, 32}, Case{96, 240, 32},
                        Case{255, 256, 32}, Case{512, 256, 32}}) {
    EXPECT_EQ(RecommendedSwapMB(k.memory), k.recommended) << k.memory;
    EXPECT_EQ(SwapMinimumMBFor(k.memory), k.minimum) << k.memory;
  }
}

TEST(SwapStages, StageAfterClearingTheArea) {
  EXPECT_EQ(NextStageAfterClearing(false, 0, 0, false), 4);
  EXPECT_EQ(NextStageAfterClearing(false, 3, 0, false), 3);
  EXPECT_EQ(NextStageAfterClearing(true, 126, 0, false), 1);  // 130 locked: stage 1 again
  EXPECT_EQ(NextStageAfterClearing(false, 0, 12, false), 3);  // an excluded file in the area
  EXPECT_EQ(NextStageAfterClearing(false, 0, 0, true), 3);    // the saved copy in the area
}

TEST(SwapStages, ChecklistOfEachStage) {
  struct Case {
    int stage, checks, running;
  };
  // Steps count from 0, so stage 3 has three checks and step 3, the fourth line, running. The
  // unused stage 2 gives -1, no running step.
  for (const Case& k : {Case{kSetupBeforeRestart, 0, 0}, Case{0, 1, 1}, Case{1, 2, 2},
                        Case{3, 3, 3}, Case{4, 4, 4}, Case{2, 0, -1}}) {
    const SwapChecklist list = ChecklistOfStage(k.stage);
    EXPECT_EQ(list.checks_shown, k.checks) << k.stage;
    EXPECT_EQ(list.running_step, k.running) << k.stage;
  }
  EXPECT_EQ(ChecklistText(ChecklistOfStage(3)),
            "[x] Preparing the drive\n[x] Compacting the swap file\n"
            "[x] Clearing the new swapfile area\n[>] Recalculating space\n[ ] Finishing setup\n");
}

}  // namespace
}  // namespace sorbek::engine
