// The setup's other roads across the utility's restarts, each ending as the plain one does:
// more locked files in the area than one boot can copy away (the clearing stage runs again),
// and no room for the temporary swap file (the compaction stage first).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "tests/swapstages/swap_fixture.h"
#include "ui/main/swap_stage_machine.h"

namespace sorbek {
namespace {

using namespace swaptest;

struct Road {
  std::vector<std::string> jobs;
  bool finished = false;
};

// Runs the restarts the setup asked for, the jobs each at a logon; `before_job` may change the
// machine first.
Road RunRestarts(Machine& m, GoOnBoxes& boxes, platform::Clock& clock,
                 restart::NotedHostPrograms& host,
                 const std::function<void(const std::string&)>& before_job = {}) {
  Road road;
  restart::RestartChain chain;
  chain.folder = m.folder;
  chain.boxes = &boxes;
  chain.clock = &clock;
  chain.before_job = [&](const std::string& argument) {
    road.jobs.push_back(argument);
    if (before_job) before_job(argument);
    return true;
  };
  chain.after_job = [&](const std::string& argument, restart::HeadlessSession& s) {
    if (argument.rfind("^4", 0) == 0) road.finished = s.window->SwapStages().finished;
  };
  std::string error;
  EXPECT_TRUE(chain.Run(host, &error)) << error;
  return road;
}

// The first cluster of each of `paths` (one mshowfat for all), 0 for a file not found.
std::vector<uint32_t> FirstClusters(const std::string& image,
                                    const std::vector<std::string>& paths) {
  std::string command = "mshowfat -i " + Quote(image);
  for (const auto& p : paths) command += " " + Quote(p);
  std::istringstream out(Shell(command).output);
  std::map<std::string, uint32_t> first;
  std::string line;
  while (std::getline(out, line)) {
    const size_t at = line.find(" <");
    if (at != std::string::npos) first[line.substr(0, at)] = std::stoul(line.substr(at + 2));
  }
  std::vector<uint32_t> result;
  for (const auto& p : paths) result.push_back(first.count(p) ? first[p] : 0);
  return result;
}

// 130 files that Windows holds open at every boot lie at the start of the area: one boot's
// lines copy 126 of them away, so the clearing stage runs a second time for the other four;
// then the recalculation and the final stage, as always.
class SwapSetupLockedRoad : public ::testing::TestWithParam<int> {};

TEST_P(SwapSetupLockedRoad, MoreLockedFilesThanOneBootCopiesRepeatTheClearingStage) {
  constexpr int kHeld = 130;
  const int bits = GetParam();
  const uint32_t bytes_per_cluster = bits == 32 ? 4096 : 2048;
  const uint32_t per_mb = (1u << 20) / bytes_per_cluster;
  std::vector<std::string> held, held_dos;
  auto put_held = [&](const std::string& image) {
    testkit::Mmd(image, "::/HELD");
    const std::string host_dir = image + ".held";
    Shell("mkdir -p " + Quote(host_dir));
    for (int i = 0; i < kHeld; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "H%03d.DAT", i);
      testkit::WriteFile(host_dir + "/" + name, testkit::Pattern(500 + 37 * i, i + 1));
      held.push_back(std::string("C:\\HELD\\") + name);
      held_dos.push_back(std::string("::/HELD/") + name);
    }
    const auto r = Shell("mcopy -m -i " + Quote(image) + " " + Quote(host_dir) + "/* ::/HELD/");
    EXPECT_EQ(r.status, 0) << r.output;
  };
  // On FAT16 before the default files, on the default FAT32 C: right after them: either way
  // inside the area.
  Machine m(bits, 120 * 1024, bits == 16 ? put_held : std::function<void(const std::string&)>());
  if (bits == 32) put_held(m.image);
  HoldOpen(m.folder, held);
  const Before before = TakeBefore(m);

  GoOnBoxes boxes;
  platform::ManualClock clock;
  restart::NotedHostPrograms host;
  ASSERT_TRUE(StartSetup(m.folder, boxes, clock, host, 40, 64))
      << testing::PrintToString(boxes.texts);
  std::vector<uint32_t> held_in_area;  // at each clearing stage's start
  const Road road = RunRestarts(m, boxes, clock, host, [&](const std::string& argument) {
    // Windows opens them again at every boot.
    HoldOpen(m.folder, held);
    if (argument.rfind("^1", 0) != 0) return;
    uint32_t below = 0;
    // The area of 40 MB and the boot drive's 2 MB.
    for (uint32_t first : FirstClusters(m.image, held_dos))
      below += first != 0 && first < 42 * per_mb;
    held_in_area.push_back(below);
  });
  const std::string sizes = "C,40,64," + std::to_string(bytes_per_cluster);
  EXPECT_EQ(road.jobs,
            (std::vector<std::string>{"^1" + sizes, "^1" + sizes, "^3" + sizes, "^4" + sizes, ""}))
      << testing::PrintToString(boxes.texts);
  EXPECT_EQ(held_in_area, (std::vector<uint32_t>{kHeld, kHeld - 126}));
  EXPECT_TRUE(road.finished);
  ExpectSetupDone(m, before, 40, 64, bytes_per_cluster);
  // Every held file left the area under its own name.
  const auto firsts = FirstClusters(m.image, held_dos);
  for (int i = 0; i < kHeld; ++i) EXPECT_GT(firsts[i], 40 * per_mb) << held_dos[i];
}

// A 44 MB swap file at the top of a 100 MB drive leaves less than the temporary swap file's
// 24 MB free above the area: the setup asks for the compaction stage instead. Its boot turns
// the old swap file into WIN386.NUL and Windows makes a 24 MB one low on the drive; the stage
// prepares the drive again, now with room at the top, and the setup goes on to its end.
INSTANTIATE_TEST_SUITE_P(Fat, SwapSetupLockedRoad, ::testing::Values(16, 32),
                         [](const auto& info) { return "FAT" + std::to_string(info.param); });

TEST(SwapSetupRoads, NoRoomForTheTemporarySwapFileGoesThroughTheCompactionStage) {
  Machine m(16, 100 * 1024);
  PutSwapFileAtTop(m, 44);
  const auto swap_runs = Runs(m.image, "::/WIN386.SWP");
  ASSERT_FALSE(swap_runs.empty());
  ASSERT_GT(swap_runs[0].first, 50u * 512);  // above the area of 40 + 2 MB
  const Before before = TakeBefore(m);

  GoOnBoxes boxes;
  platform::ManualClock clock;
  restart::NotedHostPrograms host;
  ASSERT_TRUE(StartSetup(m.folder, boxes, clock, host, 40, 64))
      << testing::PrintToString(boxes.texts);
  // The compaction stage's boot values: the old swap file renamed, a small fixed one.
  EXPECT_EQ(Ini(m.image, "::/WINDOWS/WININIT.INI"), "[rename]\nC:\\WIN386.NUL=C:\\WIN386.SWP\n");
  const std::string system_ini = Ini(m.image, "::/WINDOWS/SYSTEM.INI");
  EXPECT_NE(system_ini.find("MinPagingFileSize=24576\nMaxPagingFileSize=24576\n"),
            std::string::npos)
      << system_ini;

  const Road road = RunRestarts(m, boxes, clock, host);
  const std::string sizes = "C,40,64,2048";
  EXPECT_EQ(road.jobs, (std::vector<std::string>{"^0" + sizes, "^1" + sizes, "^4" + sizes, ""}))
      << testing::PrintToString(boxes.texts);
  EXPECT_TRUE(road.finished);
  ExpectSetupDone(m, before, 40, 64, 2048);
}

}  // namespace
}  // namespace sorbek
