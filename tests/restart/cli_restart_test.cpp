// The restart-time runs end to end through the command line, with the real programs:
// sorbek-cli arranges, the restart starts the desktop program's unattended batch job.
#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(RestartCli, BatchJobAfterARestartRunsAndPutsEverythingBack) {
  const std::string cli = testkit::CliPath();
  const std::string desktop = cli.substr(0, cli.find_last_of('/')) + "/sorbek";
  if (::access(desktop.c_str(), X_OK) != 0) GTEST_SKIP() << "built without the desktop program";
  TempDir dir;
  const std::string m = dir.File("m");
  ASSERT_EQ(Shell(Cli("machine init " + Quote(m))).status, 0);
  const std::string reg = m + "/registry.reg";
  const std::string win_ini = DriveFile(m, "C:\\WINDOWS\\WIN.INI");
  const std::string lnk = DriveFile(m, "C:\\WINDOWS\\Start Menu\\Programs\\StartUp\\Notepad.lnk");
  const std::string reg_before = WithoutSettings(testkit::ReadFile(reg));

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
  EXPECT_EQ(WithoutSettings(testkit::ReadFile(reg)), reg_before);
  EXPECT_EQ(DriveFile(m, "C:\\WINDOWS\\WIN.INI"), win_ini);
  EXPECT_EQ(DriveFile(m, "C:\\WINDOWS\\Start Menu\\Programs\\StartUp\\Notepad.lnk"), lnk);
  EXPECT_EQ(testkit::Fsck(m + "/c.img").status, 0);
  auto shown = Shell(Cli("machine show --machine " + Quote(m)));
  EXPECT_NE(shown.output.find("NOTEPAD.EXE"), std::string::npos) << shown.output;
}

}  // namespace
}  // namespace sorbek
