// The restart-time runs end to end through the command line, with the real programs:
// sorbek-cli arranges, the restart starts the desktop program's unattended batch job.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek {
namespace {

using testkit::Quote;
using testkit::Shell;
using testkit::TempDir;

std::string Cli(const std::string& args) {
  return "QT_QPA_PLATFORM=offscreen " + testkit::CliPath() + " " + args + " 2>&1";
}

// The registry without what a run of Sorbek writes for itself: its settings and the date of
// the last optimisation of each drive.
std::string WithoutSettings(const std::string& reg) {
  std::istringstream in(reg);
  std::string line, out;
  bool skip = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[')
      skip = line.find("Quillmark") != std::string::npos ||
             line.find("LastOptimize") != std::string::npos;
    if (!skip) out += line + "\n";
  }
  return out;
}

std::string DriveFile(const std::string& folder, const std::string& path) {
  std::string error;
  auto m = platform::Machine::Load(folder, &error);
  platform::FileSystem fs(*m);
  std::string bytes;
  return fs.ReadWholeFile(path, &bytes) ? bytes : "<missing>";
}

const char* const kStartupLnk = "C:\\WINDOWS\\Start Menu\\Programs\\StartUp\\Notepad.lnk";

// A machine made by the command line, with what a restart-time job must put back.
class RestartCli : public ::testing::Test {
 protected:
  void SetUp() override {
    cli = testkit::CliPath();
    desktop = cli.substr(0, cli.find_last_of('/')) + "/sorbek";
    if (::access(desktop.c_str(), X_OK) != 0) GTEST_SKIP() << "built without the desktop program";
    m = dir.File("m");
    ASSERT_EQ(Shell(Cli("machine init " + Quote(m))).status, 0);
    reg = m + "/registry.reg";
    win_ini = DriveFile(m, "C:\\WINDOWS\\WIN.INI");
    lnk = DriveFile(m, kStartupLnk);
    reg_before = WithoutSettings(testkit::ReadFile(reg));
  }
  // Every startup program and boot file is back as it was before the restart was arranged.
  void ExpectAllPutBack() {
    EXPECT_EQ(WithoutSettings(testkit::ReadFile(reg)), reg_before);
    EXPECT_EQ(DriveFile(m, "C:\\WINDOWS\\WIN.INI"), win_ini);
    EXPECT_EQ(DriveFile(m, kStartupLnk), lnk);
    EXPECT_EQ(testkit::Fsck(m + "/c.img").status, 0);
  }

  TempDir dir;
  std::string cli, desktop, m, reg, win_ini, lnk, reg_before;
};

TEST_F(RestartCli, BatchJobAfterARestartRunsAndPutsEverythingBack) {
  // The windows that answer close; the DOS prompt stays.
  auto closed = Shell(Cli("close-apps --machine " + Quote(m)));
  ASSERT_EQ(closed.status, 0) << closed.output;
  EXPECT_NE(closed.output.find("Still open: \"MS-DOS Prompt - EDIT\""), std::string::npos)
      << closed.output;

  // Without --yes and without a terminal nothing changes.
  auto refused = Shell(Cli("batch --after-restart --drives C --machine " + Quote(m)) + " </dev/null");
  EXPECT_EQ(refused.status, 3) << refused.output;
  EXPECT_EQ(WithoutSettings(testkit::ReadFile(reg)), reg_before);

  auto arranged = Shell(Cli("batch --after-restart --yes --drives C --machine " + Quote(m)));
  ASSERT_EQ(arranged.status, 0) << arranged.output;
  EXPECT_NE(arranged.output.find("The restart is arranged"), std::string::npos)
      << arranged.output;
  EXPECT_NE(testkit::ReadFile(reg).find("\"Sorbek\"=\"\\\"C:\\\\PROGRA~1\\\\SORBEK\\\\Sorbek.exe\\\" 0\""),
            std::string::npos);

  auto restarted = Shell(Cli("machine restart --wait --machine " + Quote(m)));
  ASSERT_EQ(restarted.status, 0) << restarted.output;
  EXPECT_NE(restarted.output.find("started sorbek 0"), std::string::npos) << restarted.output;
  EXPECT_EQ(restarted.output.find("NOTEPAD"), std::string::npos) << restarted.output;

  // The job defragmented C: and put every startup program back.
  EXPECT_NE(DriveFile(m, "C:\\PROGRA~1\\SORBEK\\Sorbek.LOG").find("Defrag"), std::string::npos);
  const std::string after = testkit::ReadFile(reg);
  const size_t last = after.find("LastOptimize]");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(after.compare(last + 15, 4, "\"C\"="), 0) << after.substr(last, 80);
  ExpectAllPutBack();
  auto shown = Shell(Cli("machine show --machine " + Quote(m)));
  EXPECT_NE(shown.output.find("NOTEPAD.EXE"), std::string::npos) << shown.output;
}

// Ends the programs still running on the machine in `folder` (those started with
// "--machine folder"), so that a job that hangs does not outlive its test.
void EndProgramsOf(const std::string& folder) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == ::getpid()) continue;
    std::string cmdline = testkit::ReadFile("/proc/" + std::string(e->d_name) + "/cmdline");
    if (cmdline.find(std::string("--machine") + '\0' + folder + '\0') != std::string::npos)
      ::kill(pid, SIGKILL);
  }
  ::closedir(proc);
}

// The batch job after a restart finds its drive locked by another program (as another
// instance holds it): nobody is there, so no message box may wait. The job says why on its
// output and in the run log, puts every startup program back and ends with exit code 1.
TEST_F(RestartCli, ABatchJobOnABusyDriveEndsBySaying) {
  auto arranged = Shell(Cli("batch --after-restart --yes --drives C --machine " + Quote(m)));
  ASSERT_EQ(arranged.status, 0) << arranged.output;

  const int lock = ::open((m + "/c.img").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // A job that waits for an answer is ended after the time limit, and the test fails. The
  // output goes to a file: the job started by the restart would hold a pipe open.
  const std::string out = dir.File("restart.out");
  auto restarted = Shell("QT_QPA_PLATFORM=offscreen timeout -k 10 120 " + cli +
                         " machine restart --wait --machine " + Quote(m) + " >" + Quote(out));
  EndProgramsOf(m);
  restarted.output = testkit::ReadFile(out);
  EXPECT_NE(restarted.status, 124) << "the unattended job did not end:\n" << restarted.output;
  // The job that was waited for failed: so does the wait.
  EXPECT_EQ(restarted.status, 1) << restarted.output;
  EXPECT_NE(restarted.output.find("started sorbek 0"), std::string::npos) << restarted.output;
  EXPECT_NE(restarted.output.find("sorbek: The drive is busy. Another application has locked it"),
            std::string::npos)
      << restarted.output;
  EXPECT_NE(DriveFile(m, "C:\\PROGRA~1\\SORBEK\\Sorbek.LOG").find("* The drive is busy."),
            std::string::npos);
  ExpectAllPutBack();

  // The program's own exit code, as the logon starts it.
  auto job = Shell("QT_QPA_PLATFORM=offscreen timeout -k 10 120 " + Quote(desktop) + " --machine " +
                   Quote(m) + " 0 2>&1");
  EndProgramsOf(m);
  EXPECT_EQ(job.status, 1) << job.output;
  EXPECT_NE(job.output.find("sorbek: The drive is busy."), std::string::npos) << job.output;
  ::close(lock);
  EXPECT_EQ(testkit::Fsck(m + "/c.img").status, 0);
}

}  // namespace
}  // namespace sorbek
