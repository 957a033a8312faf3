#include "ui/main/run_log.h"

#include <gtest/gtest.h>

#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::ui {
namespace {

using testkit::TempDir;

// A C: drive with the program folder, as a machine's Windows drive has it.
struct LogDrive {
  TempDir dir;
  std::string image = dir.File("c.img");
  std::unique_ptr<platform::Machine> machine;
  LogDrive() {
    testkit::MakeFat(image, 16, 32768);
    testkit::Mmd(image, "::/PROGRA~1");
    testkit::Mmd(image, "::/PROGRA~1/SORBEK");
    std::string error;
    machine = platform::Machine::ForImage(image, 0, &error);
    EXPECT_TRUE(machine) << error;
  }
  std::string LogText() { return testkit::Mtype(image, "::/PROGRA~1/SORBEK/SORBEK.LOG"); }
};

RunLog NewLog(int* tick) {
  RunLog log;
  log.SetProgramFolder("C:\\PROGRA~1\\SORBEK\\");
  log.SetClock([tick] {
    return DateTimeText{"3/5/2024", "2:0" + std::to_string((*tick)++) + ":00 PM"};
  });
  log.LogLinesOn = true;
  return log;
}

TEST(RunLog, LinesAreKeptOnlyWhileSwitchedOn) {
  RunLog log;
  std::vector<std::string> seen;
  log.SetObserver([&](const std::string& s) { seen.push_back(s); });
  log.AddLogLine("quiet");
  log.LogLinesOn = true;
  log.AddLogLine("Files = 3, Folders = 1");
  EXPECT_EQ(log.TxtLog, std::vector<std::string>{"Files = 3, Folders = 1"});
  EXPECT_EQ(seen, log.TxtLog);
  log.SetProgramFolder("C:\\PROGRA~1\\SORBEK");
  EXPECT_EQ(log.LogFile, "C:\\PROGRA~1\\SORBEK\\Sorbek.LOG");
}

TEST(RunLog, OneHeaderPerProcessAndOneBlockPerRun) {
  LogDrive drive;
  platform::FileSystem fs(*drive.machine);
  int tick = 0;
  {
    RunLog log = NewLog(&tick);
    log.AddLogLine("Files = 3, Folders = 1");
    log.AddLogLine("Fragmented files = 0");
    ASSERT_TRUE(log.AppendRunToLog(fs, "Check ", "C:"));
    log.Clear();  // a run with no lines still writes its header and the empty line
    ASSERT_TRUE(log.AppendRunToLog(fs, "Defrag ", "C:"));
    EXPECT_EQ(drive.LogText(),
              "New log started  3/5/2024 2:00:00 PM\r\n"
              "Check C:  3/5/2024 2:00:00 PM\r\n"
              "Files = 3, Folders = 1\r\n"
              "Fragmented files = 0\r\n"
              "\r\n"
              "Defrag C:  3/5/2024 2:01:00 PM\r\n"
              "\r\n");
  }
  // The next process starts the file anew.
  RunLog next = NewLog(&tick);
  next.AddLogLine("Stopped");
  // A line naming a file whose name holds a terminal command and a byte of the code page.
  next.AddLogLine(
      "* C:\\\x1b[2J\x07"
      "CAF\xc9.TXT");
  ASSERT_TRUE(next.AppendRunToLog(fs, "Check ", "C:"));
  EXPECT_EQ(drive.LogText(),
            "New log started  3/5/2024 2:02:00 PM\r\n"
            "Check C:  3/5/2024 2:02:00 PM\r\n"
            "Stopped\r\n"
            "* C:\\\\x1b[2J\\x07CAF\xc9.TXT\r\n"
            "\r\n");
  EXPECT_EQ(testkit::Fsck(drive.image).status, 0);
}

TEST(RunLog, DisabledOrUnwritableLogChangesNothing) {
  LogDrive drive;
  platform::FileSystem fs(*drive.machine);
  int tick = 0;
  RunLog log = NewLog(&tick);
  log.LogDisabled = true;
  log.AddLogLine("line");
  EXPECT_FALSE(log.AppendRunToLog(fs, "Check ", "C:"));
  EXPECT_EQ(testkit::Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + testkit::Quote(drive.image) +
                           " ::/PROGRA~1/SORBEK/SORBEK.LOG")
                    .status == 0,
            false);
  // A folder that does not exist: no file, no message, and the next run may try again.
  log.LogDisabled = false;
  log.SetProgramFolder("C:\\MISSING\\");
  EXPECT_FALSE(log.AppendRunToLog(fs, "Check ", "C:"));
  EXPECT_FALSE(log.LogStarted);
}

}  // namespace
}  // namespace sorbek::ui
