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
  const auto before_reg = WithoutSettings(testkit::ReadFile(m.folder + "/registry.reg"));
  const std::string autoexec = testkit::Mtype(m.image, "::/AUTOEXEC.BAT");
  auto before = Manifest(m.image, m.dir.File("before"));
  ASSERT_GT(before.size(), 50u);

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

  // WIN386.SWP: one run from the first data cluster (after the root's cluster on FAT32).
  const auto runs = Runs(m.image, "::/WIN386.SWP");
  ASSERT_EQ(runs.size(), 1u) << testing::PrintToString(runs);
  EXPECT_EQ(runs[0].first, GetParam() == 32 ? 3u : 2u);
  const uint32_t bytes_per_cluster = GetParam() == 32 ? 4096 : 2048;
  EXPECT_GE(uint64_t(runs[0].second - runs[0].first + 1) * bytes_per_cluster, 40ull << 20);

  const std::string system_ini = Ini(m.image, "::/WINDOWS/SYSTEM.INI");
  EXPECT_NE(system_ini.find("PagingDrive=C:\n"), std::string::npos) << system_ini;
  EXPECT_NE(system_ini.find("PagingFile=C:\\WIN386.SWP\n"), std::string::npos);
  EXPECT_NE(system_ini.find("MinPagingFileSize=40960\n"), std::string::npos);
  EXPECT_NE(system_ini.find("MaxPagingFileSize=65536\n"), std::string::npos);
  EXPECT_EQ(system_ini.find("Paging="), std::string::npos);

  const std::string root = Shell("mdir -b -i " + Quote(m.image) + " ::/").output;
  for (const char* name : {"WIN386.NEW", "WIN386.TMP", "WIN386.NUL", "SORB.TMP", "SORB_REN.TMP",
                           "AUTOEXEC.ADD", "AUTOEXEC.___", "SORBEK.___", "SORB_DEL.TMP"})
    EXPECT_EQ(root.find(name), std::string::npos) << name << " left:\n" << root;
  EXPECT_EQ(Shell("mdir -b -i " + Quote(m.image) + " ::/WINDOWS/WININIT.INI").status != 0, true);
  EXPECT_EQ(testkit::Mtype(m.image, "::/AUTOEXEC.BAT"), autoexec);
  // TMP, the desktop values and every startup program as they were.
  EXPECT_EQ(WithoutSettings(testkit::ReadFile(m.folder + "/registry.reg")), before_reg);

  const auto fsck = testkit::Fsck(m.image);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  auto after = Manifest(m.image, m.dir.File("after"));
  for (const char* changed : {"./WIN386.SWP", "./WINDOWS/SYSTEM.INI", "./WINDOWS/WININIT.BAK",
                              "./Program Files/Sorbek/Sorbek.LOG"}) {
    before.erase(changed);
    after.erase(changed);
  }
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Fat, SwapSetupEndToEnd, ::testing::Values(16, 32),
                         [](const auto& info) { return "FAT" + std::to_string(info.param); });

}  // namespace
}  // namespace sorbek
