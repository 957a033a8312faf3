#include <gtest/gtest.h>

#include <csignal>

#include "app/cli/cli_target.h"
#include "app/cli/commands.h"
#include "app/cli/run_host.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

// Ctrl-C is the Stop button: the run ends at its next yield, logs "Stopped", leaves the
// volume as it was, and the command exits with 3.
TEST(CliStop, CtrlCStopsTheRunWithExitCodeThree) {
  TempDir dir;
  const std::string img = dir.File("c.img");
  MakeFat(img, 16, 16384, 1);
  PutFile(img, "::/A.TXT", Pattern(5000, 1));
  const std::string before = ReadFile(img);

  cli::Args args;
  args.positional = {img};
  cli::InstallStopHandler();
  std::raise(SIGINT);  // pressed before the run yields for the first time
  ASSERT_TRUE(cli::StopSignalled());
  testing::internal::CaptureStdout();
  const int status = cli::RunCheck(args);
  const std::string out = testing::internal::GetCapturedStdout();
  cli::ClearStopSignal();
  EXPECT_EQ(status, cli::kExitStopped) << out;
  EXPECT_NE(out.find("Stopped\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Fragmented files"), std::string::npos) << out;
  EXPECT_TRUE(ReadFile(img) == before);

  // Without the signal the same run completes.
  testing::internal::CaptureStdout();
  EXPECT_EQ(cli::RunCheck(args), cli::kExitOk);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Fragmented files = 0"), std::string::npos);
}

}  // namespace
}  // namespace sorbek::testkit
