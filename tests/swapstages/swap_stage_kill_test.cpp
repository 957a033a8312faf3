// A swapfile setup killed inside each of its runs (a real SIGKILL, in a child process), then
// the program started again as a user would: the repair of the interrupted restart puts the
// machine back and no file is lost.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/optimizer/crash_replay.h"
#include "tests/swapstages/swap_fixture.h"
#include "ui/main/swap_stage_machine.h"

namespace sorbek {
namespace {

using namespace swaptest;

struct KillCase {
  const char* name;
  const char* job;  // the stage command killed; "" for the setup before the first restart
  int pump;         // the yield of that run at which the program is killed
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
  Machine m(32);
  const auto before_reg = WithoutSettings(testkit::ReadFile(m.folder + "/registry.reg"));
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
    chain.before_job = [&](const std::string& argument) { return argument.rfind(job, 0) != 0; };
    std::string error;
    ASSERT_TRUE(chain.Run(host, &error)) << error;
    killed = RunKilled(k.pump, [&](const auto& arm) {
      restart::HeadlessSession s;
      std::string e;
      if (!s.Open(m.folder, boxes, clock, &host, &e)) return;
      arm(s);
      s.window->Start(job + "C,40,0,4096");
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
  if (!job.empty())
    EXPECT_TRUE(
        next_boxes.Saw("The system must be restarted to restore\rsystem settings. Reboot now?"))
        << testing::PrintToString(next_boxes.texts);

  const auto fsck = testkit::Fsck(m.image);
  EXPECT_EQ(testkit::UnexpectedFsckLine(fsck.output), "") << fsck.output;
  EXPECT_EQ(testkit::Mtype(m.image, "::/AUTOEXEC.BAT"), autoexec);
  EXPECT_EQ(WithoutSettings(testkit::ReadFile(m.folder + "/registry.reg")), before_reg);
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
                                           KillCase{"Clearing", "^1", 60},
                                           KillCase{"Finishing", "^4", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorbek
