// The swapfile setup from the Swap page to its last restart, on a machine made at test time,
// with every restart done as the companion utility does it and every stage run at the
// logon; checked with mtools and fsck.fat.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <set>
#include <sstream>

#include "engine/optimizer/swap_stages.h"
#include "platform/default_machine/default_machine.h"
#include "platform/running_state.h"
#include "restart/restart_chain.h"
#include "tests/swapstages/swap_fixture.h"
#include "tests/testkit/fat_tools.h"
#include "ui/main/swap_stage_machine.h"

namespace sorbek {
namespace {

using namespace swaptest;

class SwapSetupEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(SwapSetupEndToEnd, EveryStageRunsAcrossRestartsAndLeavesOneRunAtTheStart) {
  Machine m(GetParam());
  const Before before = TakeBefore(m);
  ASSERT_GT(before.manifest.size(), 50u);

  GoOnBoxes boxes;
  platform::ManualClock clock;
  restart::NotedHostPrograms host;
  ASSERT_TRUE(StartSetup(m.folder, boxes, clock, host, 40, 64))
      << testing::PrintToString(boxes.texts);

  std::vector<std::string> jobs;
  bool finished = false;
  restart::RestartChain chain;
  chain.folder = m.folder;
  chain.boxes = &boxes;
  chain.clock = &clock;
  chain.before_job = [&](const std::string& argument) {
    jobs.push_back(argument);
    if (argument.rfind("^1", 0) == 0) {
      // A file Windows holds open inside the area when stage 1 runs: its data leaves the
      // area by the boot-time copy onto a placeholder, and stage 3 reserves the area again.
      std::string error;
      EXPECT_TRUE(platform::UpdateRunningState(
          m.folder,
          [](platform::RunningState& s) {
            s.open_files.push_back({3, 0, "C:\\WINDOWS\\CLOUDS.BMP"});
            return true;
          },
          &error))
          << error;
    }
    return true;
  };
  chain.after_job = [&](const std::string& argument, restart::HeadlessSession& s) {
    if (argument.rfind("^4", 0) == 0) finished = s.window->SwapStages().finished;
  };
  std::string error;
  ASSERT_TRUE(chain.Run(host, &error)) << error;
  const std::string sizes = "C,40,64," + std::to_string(GetParam() == 32 ? 4096 : 2048);
  EXPECT_EQ(jobs, (std::vector<std::string>{"^1" + sizes, "^3" + sizes, "^4" + sizes, ""}))
      << testing::PrintToString(jobs) << testing::PrintToString(boxes.texts);
  EXPECT_TRUE(finished);

  ExpectSetupDone(m, before, 40, 64, GetParam() == 32 ? 4096 : 2048);
}

INSTANTIATE_TEST_SUITE_P(Fat, SwapSetupEndToEnd, ::testing::Values(16, 32),
                         [](const auto& info) { return "FAT" + std::to_string(info.param); });

}  // namespace
}  // namespace sorbek
