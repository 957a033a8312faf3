// A swapfile setup killed inside each of its runs (a real SIGKILL, in a child process), then
// the program started again as a user would: the repair of the interrupted restart puts the
// machine back and no file is lost.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/boot/utility.h"
#include "tests/optimizer/crash_replay.h"
#include "tests/swapstages/swap_fixture.h"
#include "ui/main/swap_stage_machine.h"

namespace sorbek {
namespace {

using namespace swaptest;

struct KillCase {
  const char* name;
  const char* job;      // the stage command killed; "" for the setup before the first restart
  int pump;             // the yield of that run at which the program is killed
  bool locked = false;  // a file held open in the area when the area is cleared
  // A 100 MB FAT16 drive whose 44 MB swap file leaves no room for the temporary one: the
  // setup goes through the compaction stage.
  bool compaction = false;
};

class SwapSetupKill : public ::testing::TestWithParam<KillCase> {};

// Runs `body` in a child process that kills itself at yield `pump` of its main window.
bool RunKilled(
    int pump,
    const std::function<void(const std::function<void(restart::HeadlessSession&)>&)>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto arm = [pump](restart::HeadlessSession& s) {
      auto count = std::make_shared<int>(0);
      s.window->RunHost().on_pump = [pump, count] {
        if (++*count == pump) ::raise(SIGKILL);
      };
    };
    body(arm);
    ::_exit(0);  // the run ended before the yield: not killed
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_P(SwapSetupKill, TheNextStartPutsTheMachineBack) {
  const KillCase k = GetParam();
  Machine m(k.compaction ? 16 : 32, 100 * 1024);
  if (k.compaction) PutSwapFileAtTop(m, 44);
  const auto before_reg = RegistryBefore(m.folder);
  const std::string autoexec = testkit::Mtype(m.image, "::/AUTOEXEC.BAT");
  auto before = Manifest(m.image, m.dir.File("before"));

  GoOnBoxes boxes;
  platform::ManualClock clock;
  restart::NotedHostPrograms host;
  const std::string job = k.job;
  bool killed = false;
  if (job.empty()) {
    killed = RunKilled(
        k.pump, [&](const auto& arm) { StartSetup(m.folder, boxes, clock, host, 40, 0, arm); });
  } else {
    ASSERT_TRUE(StartSetup(m.folder, boxes, clock, host, 40, 0));
    // The restarts up to the logon that starts the job, which then runs in the child.
    restart::RestartChain chain;
    chain.folder = m.folder;
    chain.boxes = &boxes;
    chain.clock = &clock;
    chain.before_job = [&](const std::string& argument) {
      if (k.locked && argument.rfind("^1", 0) == 0) HoldOpen(m.folder, {"C:\\WINDOWS\\CLOUDS.BMP"});
      return argument.rfind(job, 0) != 0;
    };
    std::string error;
    ASSERT_TRUE(chain.Run(host, &error)) << error;
    killed = RunKilled(k.pump, [&](const auto& arm) {
      restart::HeadlessSession s;
      std::string e;
      if (!s.Open(m.folder, boxes, clock, &host, &e)) return;
      arm(s);
      s.window->Start(job + (m.fat_bits == 32 ? "C,40,0,4096" : "C,40,0,2048"));
    });
  }
  ASSERT_TRUE(killed) << "the run ended before yield " << k.pump;

  // The next start of the program: the repair, the reboot it asks for, and the start after
  // that reboot, which clears what the boot needed.
  GoOnBoxes next_boxes;
  next_boxes.reboot = true;
  host.started.clear();
  for (int start = 0; start < 2; ++start) {
    restart::HeadlessSession s;
    std::string error;
    ASSERT_TRUE(s.Open(m.folder, next_boxes, clock, &host, &error)) << error;
    s.window->Start("");
    if (!s.window->Exiting) s.window->GetForm().Close();
    restart::RestartChain reboot;
    reboot.folder = m.folder;
    reboot.boxes = &next_boxes;
    reboot.clock = &clock;
    ASSERT_TRUE(reboot.Run(host, &error)) << error;
  }
  // A stage's restart ran with the program's boot files, which only a reboot puts back; the
  // compaction stage's restart has none, and its repair needs no reboot.
  const bool reboot_asked =
      next_boxes.Saw("The system must be restarted to restore\rsystem settings. Reboot now?");
  if (!job.empty()) {
    EXPECT_EQ(reboot_asked, !k.compaction) << testing::PrintToString(next_boxes.texts);
  }

  const auto fsck = testkit::Fsck(m.image);
  EXPECT_EQ(testkit::UnexpectedFsckLine(fsck.output), "") << fsck.output;
  EXPECT_EQ(testkit::Mtype(m.image, "::/AUTOEXEC.BAT"), autoexec);
  // Other programs' one-time entries have run at the reboot, or wait for the next one.
  EXPECT_EQ(RegistryBefore(m.folder), before_reg);
  const std::string root = Shell("mdir -b -i " + Quote(m.image) + " ::/").output;
  for (const char* name : {"SORB_REN.TMP", "AUTOEXEC.ADD", "AUTOEXEC.___", "SORBEK.___"})
    EXPECT_EQ(root.find(name), std::string::npos) << name << " left:\n" << root;
  if (!job.empty()) {
    for (const char* name : {"WIN386.NEW", "WIN386.TMP", "WIN386.NUL"})
      EXPECT_EQ(root.find(name), std::string::npos) << name << " left:\n" << root;
    EXPECT_NE(Shell("mdir -b -i " + Quote(m.image) + " ::/WINDOWS/WININIT.INI").status, 0);
  }
  // Every file with its old content (the swap file and what the runs keep for themselves
  // aside).
  auto after = Manifest(m.image, m.dir.File("after"));
  for (auto* files : {&before, &after}) {
    for (const char* changed :
         {"./WIN386.SWP", "./WIN386.NEW", "./WIN386.TMP", "./WINDOWS/SYSTEM.INI",
          "./WINDOWS/WININIT.BAK", "./Program Files/Sorbek/Sorbek.LOG"})
      files->erase(changed);
  }
  // The placeholder a killed defrag leaves in the root; the next defrag takes it back.
  after.erase("./VMFILE1.TMP");
  EXPECT_EQ(ManifestDifferences(before, after), "");
}

INSTANTIATE_TEST_SUITE_P(Stages, SwapSetupKill,
                         ::testing::Values(KillCase{"Preparing", "", 40},
                                           KillCase{"Compacting", "^0", 40, false, true},
                                           KillCase{"Clearing", "^1", 60},
                                           // Yield 30 of the recalculation stage falls in
                                           // its scan, 47 after the new reservation and
                                           // before the last stage's renames are written.
                                           KillCase{"RecalculatingScan", "^3", 30, true},
                                           KillCase{"Recalculated", "^3", 47, true},
                                           KillCase{"Finishing", "^4", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UtilityKill {
  const char* name;
  int line;          // the WININIT.INI line after whose rename the utility is killed
  const char* left;  // a file the half-done renames leave
  // Whether the swap file still comes out in one run: once AUTOEXEC.BAT is put back, the next
  // boot makes no copies, and the renames done again swap the locked files back into the
  // area (whole, under their names), where the swap file then runs around them.
  bool one_run = true;
};

class SwapSetupUtilityKill : public ::testing::TestWithParam<UtilityKill> {};

// The companion utility killed (a real SIGKILL, in a child process) in the restart after the
// clearing stage, while the boot carries out WININIT.INI with the renames of two locked files
// half done. The machine's next power-on boots again: the batch lines copy anew, the renames
// are carried out again, the logon starts the next stage, and the setup ends as an
// uninterrupted one does, every file with its content.
TEST_P(SwapSetupUtilityKill, TheNextBootGoesOnWithTheSetup) {
  const UtilityKill k = GetParam();
  Machine m(32);
  const Before before = TakeBefore(m);

  GoOnBoxes boxes;
  platform::ManualClock clock;
  restart::NotedHostPrograms host;
  ASSERT_TRUE(StartSetup(m.folder, boxes, clock, host, 40, 0));
  std::vector<std::string> jobs;
  bool cleared = false, finished = false;
  restart::RestartChain chain;
  chain.folder = m.folder;
  chain.boxes = &boxes;
  chain.clock = &clock;
  chain.before_job = [&](const std::string& argument) {
    jobs.push_back(argument);
    if (argument.rfind("^1", 0) == 0)
      HoldOpen(m.folder, {"C:\\WINDOWS\\NOTEPAD.EXE", "C:\\WINDOWS\\CLOUDS.BMP"});
    return true;
  };
  chain.after_job = [&](const std::string& argument, restart::HeadlessSession& s) {
    if (argument.rfind("^1", 0) == 0) cleared = true;
    if (argument.rfind("^4", 0) == 0) finished = s.window->SwapStages().finished;
  };
  chain.before_restart = [&] { return !cleared; };
  std::string error;
  ASSERT_TRUE(chain.Run(host, &error)) << error;
  ASSERT_TRUE(cleared) << testing::PrintToString(jobs);
  const std::string wininit = Ini(m.image, "::/WINDOWS/WININIT.INI");
  ASSERT_NE(wininit.find("C:\\SORB.TMP=C:\\WINDOWS\\NOTEPAD.EXE\n"), std::string::npos) << wininit;
  ASSERT_NE(wininit.find("C:\\SORB.TMP=C:\\WINDOWS\\CLOUDS.BMP\n"), std::string::npos) << wininit;

  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    restart::NotedHostPrograms noted;
    platform::BootLog log;
    const std::string at = "WININIT.INI line " + std::to_string(k.line) + ":";
    log.on_add = [&](const std::string& line) {
      if (line.rfind(at, 0) == 0) ::raise(SIGKILL);
    };
    std::string e;
    platform::RunUtilityLetter(m.folder, 'r', &noted, &log, &e);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "not killed at line " << k.line;
  EXPECT_EQ(Shell("mdir -b -i " + Quote(m.image) + " " + k.left).status, 0) << k.left;
  EXPECT_EQ(Shell("mdir -b -i " + Quote(m.image) + " ::/WINDOWS/WININIT.INI").status, 0);

  // The next power-on, and the stages its logon starts.
  platform::BootLog log;
  ASSERT_TRUE(platform::RunUtilityLetter(m.folder, 'b', &host, &log, &error)) << error;
  chain.before_restart = {};
  ASSERT_TRUE(chain.Run(host, &error)) << error;
  const std::string sizes = "C,40,0,4096";
  EXPECT_EQ(jobs, (std::vector<std::string>{"^1" + sizes, "^3" + sizes, "^4" + sizes, ""}))
      << testing::PrintToString(boxes.texts);
  EXPECT_TRUE(finished);
  ExpectSetupDone(m, before, 40, 0, 4096, k.one_run);
}

// Line 2 is the first locked file's first rename (its data under SORB.TMP), line 3 its second;
// line 5 the second file's first rename, after the first file's three were done; line 8
// deletes the program's AUTOEXEC.BAT (line 9 puts the user's back).
INSTANTIATE_TEST_SUITE_P(Renames, SwapSetupUtilityKill,
                         ::testing::Values(UtilityKill{"FirstFileAway", 2, "::/SORB.TMP"},
                                           UtilityKill{"FirstFileSwapped", 3, "::/SORB.TMP"},
                                           UtilityKill{"SecondFileAway", 5, "::/SORB.TMP"},
                                           UtilityKill{"AutoexecGone", 8, "::/AUTOEXEC.___",
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorbek
