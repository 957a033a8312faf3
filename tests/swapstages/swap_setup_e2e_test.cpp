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
#include "tests/testkit/fat_tools.h"
#include "ui/main/swap_stage_machine.h"

namespace sorbek {
namespace {

using testkit::Quote;
using testkit::Shell;
using testkit::TempDir;

// Questions answered so that the work goes on; every text kept.
class GoOnBoxes : public toolkit::MessageBoxService {
 public:
  toolkit::Answer Show(const toolkit::MessageBoxRequest& r) override {
    texts.push_back(r.text);
    const int buttons = r.style & toolkit::mb::kButtonsMask;
    if (buttons == toolkit::mb::kYesNo || buttons == toolkit::mb::kYesNoCancel)
      return r.text == "Cancel this operation?" ? toolkit::Answer::kNo : toolkit::Answer::kYes;
    // The reboot question of a repair is declined: the test looks at the machine as left.
    if (r.text.find("Reboot now?") != std::string::npos) return toolkit::Answer::kCancel;
    return toolkit::Answer::kOk;
  }
  bool Saw(const std::string& text) const {
    for (const auto& t : texts)
      if (t == text) return true;
    return false;
  }
  std::vector<std::string> texts;
};

// The registry's keys and values, without what Sorbek keeps for itself (its settings, the
// last-optimize dates); the values of a key in any order.
std::map<std::string, std::set<std::string>> WithoutSettings(const std::string& reg) {
  std::istringstream in(reg);
  std::string line, key;
  std::map<std::string, std::set<std::string>> out;
  bool skip = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '[') {
      key = line;
      skip = line.find("Quillmark") != std::string::npos ||
             line.find("LastOptimize") != std::string::npos;
      if (!skip) out[key];
    } else if (!skip) {
      out[key].insert(line);
    }
  }
  return out;
}

// sha256 of every file of the image, by path, read with mtools.
std::map<std::string, std::string> Manifest(const std::string& image, const std::string& scratch) {
  Shell("rm -rf " + Quote(scratch) + " && mkdir -p " + Quote(scratch));
  Shell("mcopy -s -n -m -i " + Quote(image) + " ::/ " + Quote(scratch));
  const auto r = Shell("cd " + Quote(scratch) + " && find . -type f -print0 | xargs -0 sha256sum");
  std::map<std::string, std::string> out;
  std::istringstream in(r.output);
  std::string sum, path;
  while (in >> sum && std::getline(in, path)) out[path.substr(path.find_first_not_of(' '))] = sum;
  return out;
}

struct Machine {
  TempDir dir;
  std::string folder;
  std::string image;
  int fat_bits;

  // The default machine with 128 MB of memory; on FAT16 its C: copied onto a FAT16 volume.
  explicit Machine(int bits) : fat_bits(bits) {
    folder = dir.File("m");
    std::string error;
    EXPECT_TRUE(platform::CreateMachine(folder, false, &error)) << error;
    image = folder + "/c.img";
    std::string ini = testkit::ReadFile(folder + "/machine.ini");
    ini.replace(ini.find("memory_mb=64"), 12, "memory_mb=128");
    testkit::WriteFile(folder + "/machine.ini", ini);
    if (bits == 16) {
      const std::string tree = dir.File("tree");
      Shell("mkdir -p " + Quote(tree) + " && mcopy -s -n -m -i " + Quote(image) + " ::/ " +
            Quote(tree));
      Shell("rm -f " + Quote(image));
      testkit::MakeFat(image, 16, 120 * 1024, 4);
      const auto r =
          Shell("cd " + Quote(tree) + " && mcopy -s -n -m -i " + Quote(image) + " ./* ::/");
      EXPECT_EQ(r.status, 0) << r.output;
    }
  }
};

// What mshowfat says of a file: its runs of clusters, "<a-b>" each.
std::vector<std::pair<uint32_t, uint32_t>> Runs(const std::string& image, const std::string& path) {
  const auto r = Shell("mshowfat -i " + Quote(image) + " " + Quote(path));
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (size_t i = 0; (i = r.output.find('<', i)) != std::string::npos; ++i) {
    uint32_t a = 0, b = 0;
    if (std::sscanf(r.output.c_str() + i, "<%u-%u>", &a, &b) == 2)
      runs.emplace_back(a, b);
    else if (std::sscanf(r.output.c_str() + i, "<%u>", &a) == 1)
      runs.emplace_back(a, a);
  }
  return runs;
}

// Opens the machine's main window and answers the Swap page with `minimum` and `maximum`.
bool StartSetup(const std::string& folder, GoOnBoxes& boxes, platform::Clock& clock,
                restart::NotedHostPrograms& host, uint32_t minimum, uint32_t maximum) {
  restart::HeadlessSession s;
  std::string error;
  if (!s.Open(folder, boxes, clock, &host, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  if (!s.window->PrepareWithoutWindow()) return false;
  s.forms.OnModal("Settings", [=](toolkit::Form& form) {
    auto* drives = form.FindAs<toolkit::ComboBox>("Combo", 1);
    ASSERT_GT(drives->ListCount(), 0);
    drives->UserChooseItem(0);
    form.FindAs<toolkit::TextBox>("Txt", 3)->SetText(std::to_string(minimum));
    form.FindAs<toolkit::TextBox>("Txt", 4)->SetText(std::to_string(maximum));
    form.FindAs<toolkit::CommandButton>("SwapCmd", 0)->Click.Raise();
  });
  s.window->StartSwapfileSetup();
  return s.window->Exiting;
}

std::string Ini(const std::string& image, const std::string& path) {
  std::string text = testkit::Mtype(image, path);
  std::erase(text, '\r');
  return text;
}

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
    return true;
  };
  chain.after_job = [&](const std::string& argument, restart::HeadlessSession& s) {
    if (argument.rfind("^4", 0) == 0) finished = s.window->SwapStages().finished;
  };
  std::string error;
  ASSERT_TRUE(chain.Run(host, &error)) << error;
  const std::string sizes = "C,40,64," + std::to_string(GetParam() == 32 ? 4096 : 2048);
  // Nothing locked in the area: the recalculation stage is skipped.
  EXPECT_EQ(jobs, (std::vector<std::string>{"^1" + sizes, "^4" + sizes, ""}))
      << testing::PrintToString(jobs);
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
