#include <gtest/gtest.h>

#include <csignal>

#include "app/cli/cli_target.h"
#include "app/cli/commands.h"
#include "app/cli/drive_command.h"
#include "app/cli/run_host.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

// Ctrl-C is the Stop button, and SIGTERM and SIGHUP act as it does: the run ends at its next
// yield, logs "Stopped", leaves the volume as it was, and the command exits with 3.
TEST(CliStop, CtrlCStopsTheRunWithExitCodeThree) {
  TempDir dir;
  const std::string img = dir.File("c.img");
  MakeFat(img, 16, 16384, 1);
  PutFile(img, "::/A.TXT", Pattern(5000, 1));
  const std::string before = ReadFile(img);

  cli::Args args;
  args.positional = {img};
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // Sent at the first yield of the run, while the volume is being opened and read.
    struct PressStop : cli::DriveCommandPlugin {
      int signal = 0;
      int yields = 0;
      void BeforeRun(cli::DriveRunParts& parts) override {
        parts.host.SetYieldHook([this] {
          if (yields++ == 0) std::raise(signal);
        });
      }
    } press;
    press.signal = signal;
    testing::internal::CaptureStdout();
    cli::DriveRunOutcome outcome;
    const int status = cli::RunDriveCommand(args, true, "check", &press, &outcome);
    const std::string out = testing::internal::GetCapturedStdout();
    cli::ClearStopSignal();
    EXPECT_EQ(status, cli::kExitStopped) << out;
    // check itself answers as fsck does for a run cancelled by the user.
    EXPECT_EQ(cli::CheckExitCode(outcome), 32);
    EXPECT_NE(out.find("Stopped\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Fragmented files"), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(img) == before);
  }

  // Without the signal the same run completes.
  testing::internal::CaptureStdout();
  EXPECT_EQ(cli::RunCheck(args), cli::kExitOk);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Fragmented files = 0"), std::string::npos);
}

}  // namespace
}  // namespace sorbek::testkit
