/*
 * Boots a scratch copy of a machine and checks what the restart left behind: files on its FAT
 * drives, registry values, the saved running state and the boot log. The fixture creates one
 * template machine for the suite and copies it for each test. A test plants its files and registry
 * values first, then calls Run, which lets go of the drives while the utility works and opens them
 * again afterwards, so results are read through a fresh file system. Programs meant for the host
 * are recorded instead of started. The last test needs no machine and covers date arithmetic
 * alone.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/boot/utility.h"
#include "platform/default_machine/default_machine.h"
#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::platform {
namespace {

using namespace win32;
using testkit::TempDir;

// Reports success without starting a process. A recorded line holds the program name first and
// then its arguments, so a test can compare the whole command at once.
struct RecordingHost : HostPrograms {
  std::vector<std::vector<std::string>> started;
  bool Start(const std::string& program, const std::vector<std::string>& args,
             std::string*) override {
    std::vector<std::string> line = {program};
    line.insert(line.end(), args.begin(), args.end());
    started.push_back(line);
    return true;
  }
};

class Boot : public ::testing::Test {
 protected:
  // Tests copy this machine and never work in it, so what one test changes cannot reach the next.
  static void SetUpTestSuite() {
    template_ = new TempDir();
    std::string error;
    ASSERT_TRUE(CreateMachine(template_->File("m"), false, &error)) << error;
  }
  static void TearDownTestSuite() { delete template_; }
  void SetUp() override {
    // The target must not exist before cp -r runs: if it did, the copy would land inside it as m/m
    // and Machine::Load would look in the wrong folder.
    folder_ = dir_.File("m");
    ASSERT_EQ(testkit::Shell("cp -r " + testkit::Quote(template_->File("m")) + " " +
                             testkit::Quote(folder_))
                  .status,
              0);
    std::string error;
    machine_ = Machine::Load(folder_, &error);
    ASSERT_TRUE(machine_) << error;
    files_ = std::make_unique<FileSystem>(*machine_);
  }
  void Put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(files_->WriteWholeFile(path, text)) << path;
  }
  std::string Get(const std::string& path) {
    // Refresh comes first so that the answer reflects the drive as it is now. A failed read and an
    // absent file both give "<missing>".
    files_->Refresh();
    std::string s;
    return files_->ReadWholeFile(path, &s) ? s : "<missing>";
  }
  void SetValue(HKEY root, const std::string& key, const std::string& name,
                const std::string& data) {
    // This Registry object lives for the one call, so the test holds no registry open when the
    // utility starts.
    Registry reg(folder_ + "/registry.reg");
    HKEY k{};
    ASSERT_EQ(reg.RegCreateKeyEx(root, key, 0, KEY_ALL_ACCESS, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(reg.SetString(k, name, data), ERROR_SUCCESS);
    reg.RegCloseKey(k);
  }
  // The hook is asked at the power steps, and returning false ends the run there. Such a cut-off
  // run still counts as success, which the killed-restart test relies on.
  bool Run(char letter, BootLog* log, std::function<bool(PowerStep)> hook = {}) {
    files_.reset();  // the utility works on the drives alone, as another program
    std::string error;
    const bool ok = RunUtilityLetter(folder_, letter, &host_, log, &error, hook);
    // Reopened even when the run failed, so a later Get has a file system to read from.
    files_ = std::make_unique<FileSystem>(*machine_);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  std::string LogText(const BootLog& log) { return log.Text(); }

  static inline TempDir* template_ = nullptr;
  TempDir dir_;
  std::string folder_;
  // Members are destroyed in reverse order, so files_, which was built from *machine_, goes before
  // the machine does.
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<FileSystem> files_;
  RecordingHost host_;
};

TEST_F(Boot, WininitRenamesInOrderAndSkipsWhatItCannotDo) {
  Put("C:\\OLD.TXT", "old");
  Put("C:\\NEW.TXT", "new");
  Put("C:\\GONE.TXT", "gone");
  Put("C:\\KEEP.TXT", "keep");
  // A line reads destination=source, and NUL as the destination deletes the source. OLD.TXT
  // therefore ends up with the text "new". The other four lines fail for different reasons: two
  // drives, a missing source, no equals sign, and no destination. KEEP.TXT is named in three of
  // them and must survive them all.
  Put("C:\\WINDOWS\\WININIT.INI",
      "[rename]\r\nNUL=C:\\GONE.TXT\r\nC:\\OLD.TXT=C:\\NEW.TXT\r\nA:\\X.TXT=C:\\KEEP.TXT\r\n"
      "C:\\KEEP.TXT=C:\\MISSING.TXT\r\nthis line is broken\r\n=C:\\KEEP.TXT\r\n");
  BootLog log;
  ASSERT_TRUE(Run('r', &log));
  EXPECT_EQ(Get("C:\\GONE.TXT"), "<missing>");
  EXPECT_EQ(Get("C:\\OLD.TXT"), "new");
  EXPECT_EQ(Get("C:\\NEW.TXT"), "<missing>");
  EXPECT_EQ(Get("C:\\KEEP.TXT"), "keep");
  EXPECT_EQ(Get("A:\\X.TXT"), "<missing>");
  // The worked-off list moves to WININIT.BAK with its lines intact, so the next start finds no
  // WININIT.INI to apply again.
  EXPECT_EQ(Get("C:\\WINDOWS\\WININIT.INI"), "<missing>");
  EXPECT_NE(Get("C:\\WINDOWS\\WININIT.BAK").find("NUL=C:\\GONE.TXT"), std::string::npos);
  const std::string text = LogText(log);
  EXPECT_NE(text.find("different drives"), std::string::npos) << text;
  EXPECT_NE(text.find("MISSING.TXT does not exist"), std::string::npos) << text;
  EXPECT_NE(text.find("not a rename line"), std::string::npos) << text;
  EXPECT_NE(text.find("incomplete rename line"), std::string::npos) << text;
  EXPECT_EQ(testkit::Fsck(folder_ + "/c.img").status, 0);
}

TEST_F(Boot, AutoexecSetsTheEnvironmentAndCopiesBetweenDrives) {
  Put("C:\\SRC.TXT", "payload");
  Put("C:\\BIG.DAT", std::string(1600 * 1024, 'x'));  // more than the floppy holds
  // Covers mixed-case commands and a comma between file names, then lines that must not stop the
  // run: a copy that does not fit, a missing source, a command that is not supported, and a SET
  // without a name.
  Put("C:\\AUTOEXEC.BAT",
      ":Sorbek\r\n@ECHO OFF\r\nREM a remark\r\nSET TMP=C:\\SORBEK.___\r\nCopy C:\\SRC.TXT,"
      "C:\\DEST.TXT\r\nCOPY C:\\SRC.TXT A:\\SRC.TXT\r\nCOPY C:\\BIG.DAT A:\\BIG.DAT\r\n"
      "COPY C:\\NONE.TXT C:\\X.TXT\r\nLH C:\\MOUSE.COM\r\nSET =broken\r\n");
  BootLog log;
  ASSERT_TRUE(Run('r', &log));
  EXPECT_EQ(Get("C:\\DEST.TXT"), "payload");
  EXPECT_EQ(Get("A:\\SRC.TXT"), "payload");
  EXPECT_EQ(Get("A:\\BIG.DAT"), "<missing>");  // nothing half-copied is left
  EXPECT_EQ(Get("C:\\X.TXT"), "<missing>");
  RunningState s;
  std::string error;
  // TMP is checked in the state saved to the machine's folder, which shows that the setting
  // outlives the run.
  ASSERT_TRUE(RunningState::Load(folder_, &s, &error)) << error;
  EXPECT_EQ(s.TempFolder(), "C:\\SORBEK.___");
  const std::string text = LogText(log);
  EXPECT_NE(text.find("not carried out: LH C:\\MOUSE.COM"), std::string::npos) << text;
  EXPECT_NE(text.find("COPY C:\\BIG.DAT A:\\BIG.DAT failed"), std::string::npos) << text;
  EXPECT_NE(text.find("incomplete SET"), std::string::npos) << text;
  EXPECT_EQ(testkit::Fsck(folder_ + "/c.img").status, 0);
  EXPECT_EQ(testkit::Fsck(folder_ + "/a.img").status, 0);
}

TEST_F(Boot, LogonRunsEachPlaceInOrderAndOnlySorbekOnTheHost) {
  const std::string cv = "Software\\Microsoft\\Windows\\CurrentVersion\\";
  SetValue(HKEY_LOCAL_MACHINE, cv + "RunOnce", "First", "C:\\WINDOWS\\REGEDIT.EXE");
  // The one entry that may reach the host: its short path leads to the program and its argument is
  // a plain 0.
  SetValue(HKEY_CURRENT_USER, cv + "RunOnce", "Sorbek", "\"C:\\PROGRA~1\\SORBEK\\Sorbek.exe\" 0");
  // Names the same program by its long path but brings its own --machine. Were it passed on,
  // host_.started would hold two lines.
  SetValue(HKEY_CURRENT_USER, cv + "RunOnce", "Evil",
           "\"C:\\Program Files\\Sorbek\\Sorbek.exe\" --machine /etc");
  SetValue(HKEY_CURRENT_USER, cv + "Run", "Host", "/bin/sh -c touch");
  // A relative program name never climbs out of the folders it is looked for in.
  SetValue(HKEY_CURRENT_USER, cv + "Run", "Up", "..\\..\\AUTOEXEC.BAT");
  Put("C:\\WINDOWS\\SYSTEM.INI", "[boot]\r\nshell=Explorer.exe\r\n[386Enh]\r\nPaging=off\r\n");
  BootLog log;
  ASSERT_TRUE(Run('r', &log));
  const std::string text = LogText(log);
  // The log is one text, so order in time becomes order of positions. npos is the largest size_t,
  // so an entry missing on the left of a comparison fails it.
  const size_t hklm_once = text.find("HKLM RunOnce: First"), hkcu_once = text.find("HKCU RunOnce"),
               hklm_run = text.find("HKLM Run: "), hkcu_run = text.find("HKCU Run: Host"),
               startup = text.find("Startup folder"), shell = text.find("EXPLORER.EXE");
  ASSERT_NE(hklm_once, std::string::npos) << text;
  EXPECT_LT(shell, hklm_once);
  EXPECT_LT(hklm_once, hkcu_once);
  EXPECT_LT(hkcu_once, hklm_run);
  EXPECT_LT(hklm_run, hkcu_run);
  EXPECT_LT(hkcu_run, startup);
  EXPECT_NE(text.find("refused"), std::string::npos) << text;
  EXPECT_NE(text.find("/bin/sh cannot be found"), std::string::npos) << text;
  EXPECT_NE(text.find("..\\..\\AUTOEXEC.BAT: it leaves C:\\WINDOWS; not started"),
            std::string::npos)
      << text;
  ASSERT_EQ(host_.started.size(), 1u);
  // The DOS path is replaced by the host's command, the folder of this machine is put in, and the
  // original argument 0 follows.
  EXPECT_EQ(host_.started[0], (std::vector<std::string>{"sorbek", "--machine", folder_, "0"}));
  // The Once keys are empty now; the swap file is gone with paging off.
  Registry reg(folder_ + "/registry.reg");
  HKEY k{};
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER, cv + "RunOnce", 0, KEY_READ, &k), ERROR_SUCCESS);
  char name[256];
  DWORD n = sizeof name, type = 0, size = 0;
  // The key itself still opens; having no value at index 0 means that its entries were removed.
  EXPECT_EQ(reg.RegEnumValue(k, 0, name, &n, &type, nullptr, &size), ERROR_NO_MORE_ITEMS);
  reg.RegCloseKey(k);
  RunningState s;
  std::string error;
  ASSERT_TRUE(RunningState::Load(folder_, &s, &error)) << error;
  EXPECT_TRUE(s.running);
  EXPECT_TRUE(s.swap_path.empty());
  bool regedit_window = false;
  // REGEDIT.EXE from RunOnce becomes a window in the running state, not a process on the host.
  for (const auto& w : s.windows) regedit_window |= w.title == "Registry Editor";
  EXPECT_TRUE(regedit_window);
}

TEST_F(Boot, AKilledRestartLeavesAMachineThatBootsLater) {
  Put("C:\\WINDOWS\\WININIT.INI", "[rename]\r\nNUL=C:\\README.TXT\r\n");
  BootLog log;
  // Stops the restart at the swap file step. By then the rename list has been worked off, so
  // README.TXT is gone, but the saved state is not yet running.
  ASSERT_TRUE(Run('r', &log, [](PowerStep s) { return s != PowerStep::kSwapFile; }));
  RunningState s;
  std::string error;
  ASSERT_TRUE(RunningState::Load(folder_, &s, &error)) << error;
  EXPECT_FALSE(s.running);
  EXPECT_EQ(Get("C:\\README.TXT"), "<missing>");
  BootLog again;
  // A plain boot must carry on from that half-finished state and reach the end of logon, both in
  // the log object and in the machine's bootlog.txt.
  ASSERT_TRUE(Run('b', &again));
  ASSERT_TRUE(RunningState::Load(folder_, &s, &error)) << error;
  EXPECT_TRUE(s.running);
  EXPECT_NE(again.Text().find("Logon done"), std::string::npos) << again.Text();
  EXPECT_NE(testkit::ReadFile(folder_ + "/bootlog.txt").find("Logon done"), std::string::npos);
}

TEST(ScheduledDefrag, DueAfterItsInterval) {
  const int64_t day = 20000;  // 2024-10-04
  // A negative interval turns the schedule off.
  EXPECT_FALSE(ScheduledDefragDue(-1, "", day));
  EXPECT_TRUE(ScheduledDefragDue(1, "", day));
  EXPECT_TRUE(ScheduledDefragDue(7, "garbage", day));
  // Three days have passed since October 1, fewer than the seven asked for. September 27 is
  // exactly seven days back and already counts as due.
  EXPECT_FALSE(ScheduledDefragDue(7, "10/01/2024", day));
  EXPECT_TRUE(ScheduledDefragDue(7, "09/27/2024", day));
  // The date is month, day, year with dots, dashes or slashes between. October 3 is one day back,
  // so an interval of 1 is due; the same day in the next line is not.
  EXPECT_TRUE(ScheduledDefragDue(1, "10.03.2024", day));
  EXPECT_FALSE(ScheduledDefragDue(1, "10-04-2024", day));
}

}  // namespace
}  // namespace sorbek::platform
