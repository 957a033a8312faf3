#include "restart/restart_runs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <sstream>

#include "platform/boot/utility.h"
#include "platform/default_machine/default_machine.h"
#include "platform/ini/fatfs_ini_store.h"
#include "platform/ini/profile.h"
#include "platform/toolkit/toolkit.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::restart {
namespace {

using namespace platform::win32;
using testkit::TempDir;
using toolkit::Answer;

const std::string kCv = "Software\\Microsoft\\Windows\\CurrentVersion\\";
// The one-time entries other programs left on the default machine.
const char* const kBackupEntry = "RegistryBackup=C:\\WINDOWS\\SCANREGW.EXE /backup";
const char* const kWelcomeEntry = "WelcomeNote=C:\\WINDOWS\\NOTEPAD.EXE C:\\README.TXT";

struct RecordingHost : platform::HostPrograms {
  std::vector<std::vector<std::string>> started;
  bool Start(const std::string& program, const std::vector<std::string>& args,
             std::string*) override {
    std::vector<std::string> line = {program};
    line.insert(line.end(), args.begin(), args.end());
    started.push_back(line);
    return true;
  }
};

// The main window of the default machine with the restart layer, the window system played
// by the test and a clock that moves only when the program sleeps.
struct Session {
  std::unique_ptr<platform::Machine> machine;
  std::unique_ptr<platform::Registry> registry;
  toolkit::ScriptedMessageBoxes boxes;
  toolkit::HeadlessDesktop desktop;
  toolkit::ScriptedEventPump pump;
  toolkit::ScriptedFormHost forms;
  platform::ManualClock clock;
  RecordingHost host;
  std::unique_ptr<ui::MainWindow> window;
  std::unique_ptr<RestartRuns> runs;
  // What the window said while nobody was there to see a box.
  std::string said;

  explicit Session(const std::string& folder) {
    std::string error;
    machine = platform::Machine::Load(folder, &error);
    EXPECT_TRUE(machine) << error;
    registry = std::make_unique<platform::Registry>(folder + "/registry.reg");
    ui::WindowServices s;
    s.boxes = &boxes;
    s.desktop = &desktop;
    s.pump = &pump;
    s.forms = &forms;
    s.clock = &clock;
    s.end_process = [](int) {};
    s.unattended_output = [this](const std::string& line) { said += line; };
    window = std::make_unique<ui::MainWindow>(*machine, registry.get(), s);
    runs = std::make_unique<RestartRuns>(*window, *registry, &host);
    window->SetRestartHooks(runs.get());
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : boxes.Shown()) out.push_back(r.text);
    return out;
  }
  bool Shown(const std::string& text) const {
    for (const auto& t : Texts())
      if (t == text) return true;
    return false;
  }
};

class Restart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    template_ = new TempDir();
    std::string error;
    ASSERT_TRUE(platform::CreateMachine(template_->File("m"), false, &error)) << error;
  }
  static void TearDownTestSuite() { delete template_; }
  void SetUp() override {
    folder_ = dir_.File("m");
    ASSERT_EQ(testkit::Shell("cp -r " + testkit::Quote(template_->File("m")) + " " +
                             testkit::Quote(folder_))
                  .status,
              0);
  }
  platform::RunningState State() {
    platform::RunningState s;
    std::string error;
    EXPECT_TRUE(platform::RunningState::Load(folder_, &s, &error)) << error;
    return s;
  }
  // The registry without Sorbek's own settings, which a first start stores.
  std::string RegistryWithoutSettings() {
    std::istringstream in(testkit::ReadFile(folder_ + "/registry.reg"));
    std::string line, out;
    bool skip = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') skip = line.find("Quillmark") != std::string::npos;
      if (!skip) out += line + "\n";
    }
    return out;
  }
  std::vector<std::string> Values(HKEY root, const std::string& key) {
    platform::Registry reg(folder_ + "/registry.reg");
    std::vector<std::string> out;
    HKEY k{};
    if (reg.RegOpenKeyEx(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
      char name[256];
      uint8_t data[2049] = {};
      DWORD n = sizeof name, size = 2048, type = 0;
      if (reg.RegEnumValue(k, i, name, &n, &type, data, &size) != ERROR_SUCCESS) break;
      out.push_back(std::string(name, n) + "=" + reinterpret_cast<char*>(data));
    }
    reg.RegCloseKey(k);
    return out;
  }
  void SetValue(HKEY root, const std::string& key, const std::string& name,
                const std::string& data) {
    platform::Registry reg(folder_ + "/registry.reg");
    HKEY k{};
    ASSERT_EQ(reg.RegCreateKeyEx(root, key, 0, KEY_ALL_ACCESS, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(reg.SetString(k, name, data), ERROR_SUCCESS);
    reg.RegCloseKey(k);
  }
  std::string DriveFile(const std::string& path) {
    std::string error;
    auto m = platform::Machine::Load(folder_, &error);
    platform::FileSystem fs(*m);
    std::string bytes;
    return fs.ReadWholeFile(path, &bytes) ? bytes : "<missing>";
  }
  bool HasProcess(const std::string& path) {
    for (const auto& p : State().processes)
      if (p.path == path) return true;
    return false;
  }

  static inline TempDir* template_ = nullptr;
  TempDir dir_;
  std::string folder_;
};

const char* const kStartupLnk = "C:\\WINDOWS\\Start Menu\\Programs\\StartUp\\Notepad.lnk";

TEST_F(Restart, CleanRestartPutsEverythingBackAfterTheRestart) {
  {
    Session first(folder_);  // a first start stores Sorbek's settings
    ASSERT_TRUE(first.window->Start(""));
  }
  SetValue(HKEY_CURRENT_USER, kCv + "Run", "Agent", "C:\\WINDOWS\\REGEDIT.EXE");
  {
    std::string error;
    auto m = platform::Machine::Load(folder_, &error);
    platform::FileSystem fs(*m);
    platform::FatFsIniStore store(fs);
    platform::ProfileStrings ini(store, "C:\\WINDOWS");
    ASSERT_TRUE(ini.WritePrivateProfileString("windows", "load",
                                              "C:\\WINDOWS\\TASKMON.EXE NOTEPAD.EXE",
                                              "C:\\WINDOWS\\WIN.INI"));
  }
  const std::string registry_before = RegistryWithoutSettings();
  const std::string win_ini_before = DriveFile("C:\\WINDOWS\\WIN.INI");
  const std::string lnk_before = DriveFile(kStartupLnk);

  // Arrange: the DOS prompt will not close (go on anyway), the network user is disconnected.
  Session arrange(folder_);
  ASSERT_TRUE(arrange.window->Start(""));
  arrange.boxes.Expect(Answer::kYes);  // restart?
  arrange.boxes.Expect(Answer::kNo);   // cancel this operation? no
  arrange.boxes.Expect(Answer::kOk);   // disconnect the user
  arrange.window->CleanRestartCommand();
  EXPECT_TRUE(arrange.Shown("Cancel this operation?"));
  EXPECT_TRUE(arrange.Shown(
      "There are 1 user(s) connected to your system.\rDisconnect these users and continue "
      "shutdown?"));
  EXPECT_TRUE(arrange.window->Exiting);
  ASSERT_EQ(arrange.host.started.size(), 1u);
  EXPECT_EQ(arrange.host.started[0],
            (std::vector<std::string>{"sorbek-utility", "--machine", folder_, "r"}));
  EXPECT_TRUE(State().sessions.empty());
  EXPECT_EQ(Values(HKEY_CURRENT_USER, kCv + "RunOnce"),
            (std::vector<std::string>{"Sorbek=\"C:\\PROGRA~1\\SORBEK\\Sorbek.exe\" 2"}));
  EXPECT_TRUE(Values(HKEY_LOCAL_MACHINE, kCv + "Run").empty());
  EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, kCv + "Run<Save>").size(), 3u);
  EXPECT_EQ(DriveFile(kStartupLnk), "<missing>");
  EXPECT_EQ(DriveFile("C:\\PROGRA~1\\SORBEK\\Startup\\Notepad.lnk"), lnk_before);

  // The utility restarts the machine: only Sorbek starts, with "2".
  RecordingHost boot_host;
  platform::BootLog log;
  std::string error;
  ASSERT_TRUE(platform::RunUtilityLetter(folder_, 'r', &boot_host, &log, &error)) << error;
  ASSERT_EQ(boot_host.started.size(), 1u) << log.Text();
  EXPECT_EQ(boot_host.started[0], (std::vector<std::string>{"sorbek", "--machine", folder_, "2"}));
  EXPECT_FALSE(HasProcess("C:\\WINDOWS\\TASKMON.EXE"));
  EXPECT_FALSE(HasProcess("C:\\WINDOWS\\NOTEPAD.EXE"));

  // The clean restart: the user works, then closes the window.
  Session job(folder_);
  ASSERT_TRUE(job.window->Start("2"));
  EXPECT_NE(job.window->GetForm().Caption().find("  (Clean restart)"), std::string::npos);
  job.window->GetForm().Close(toolkit::CloseReason::kUser);
  EXPECT_EQ(RegistryWithoutSettings(), registry_before);
  EXPECT_EQ(DriveFile("C:\\WINDOWS\\WIN.INI"), win_ini_before);
  EXPECT_EQ(DriveFile(kStartupLnk), lnk_before);
  // The Startup folder's items and WIN.INI's programs start at once; Run entries wait.
  EXPECT_TRUE(HasProcess("C:\\WINDOWS\\NOTEPAD.EXE"));
  EXPECT_TRUE(HasProcess("C:\\WINDOWS\\TASKMON.EXE"));
  EXPECT_FALSE(HasProcess("C:\\WINDOWS\\REGEDIT.EXE"));
  EXPECT_EQ(testkit::Fsck(folder_ + "/c.img").status, 0);
}

TEST_F(Restart, AWindowThatStaysOpenCanCancelTheRestart) {
  Session s(folder_);
  ASSERT_TRUE(s.window->Start(""));
  const std::string before = RegistryWithoutSettings();
  s.boxes.Expect(Answer::kYes);  // restart?
  s.boxes.Expect(Answer::kYes);  // cancel this operation? yes
  s.window->CleanRestartCommand();
  EXPECT_TRUE(s.Shown("Cancel this operation?"));
  EXPECT_FALSE(s.window->Exiting);
  EXPECT_TRUE(s.host.started.empty());
  EXPECT_EQ(RegistryWithoutSettings(), before);
  // The windows that answer were closed; the one that refuses is still there.
  const auto state = State();
  ASSERT_EQ(s.runs->Windows().WindowCount(), 1);
  EXPECT_EQ(s.runs->Windows().records[0].title, "MS-DOS Prompt - EDIT");
  EXPECT_FALSE(HasProcess("C:\\PROGRAM FILES\\ACCESSORIES\\WORDPAD.EXE"));  // after 1.5 s
  EXPECT_TRUE(HasProcess("C:\\WINDOWS\\EXPLORER.EXE"));
  // Asked again, "No" goes on with the window open; with nothing left that refuses, there
  // is no question and no wait.
  s.boxes.Expect(Answer::kNo);
  EXPECT_TRUE(s.runs->CloseApplications(true));
  platform::UpdateRunningState(
      folder_,
      [](platform::RunningState& r) {
        r.EndProcess(10);
        return true;
      },
      nullptr);
  const uint32_t before_tick = s.clock.TickCount();
  const size_t boxes = s.boxes.Shown().size();
  EXPECT_TRUE(s.runs->CloseApplications(true));
  EXPECT_EQ(s.clock.TickCount(), before_tick);
  EXPECT_EQ(s.boxes.Shown().size(), boxes);
}

TEST_F(Restart, OnlyTheChosenWindowsAreAskedToCloseAndThoseThatStayAreNamed) {
  Session s(folder_);
  ASSERT_TRUE(s.window->Start(""));
  const size_t boxes = s.boxes.Shown().size();
  const uint32_t tick = s.clock.TickCount();
  std::vector<std::string> stayed;
  // WordPad's window takes 1.5 s and the DOS prompt never closes; Notepad goes at once.
  EXPECT_FALSE(s.runs->CloseChosenApplications({0x0A50, 0x0A60, 0x0A70}, &stayed));
  EXPECT_EQ(stayed, std::vector<std::string>{"MS-DOS Prompt - EDIT"});
  EXPECT_EQ(s.clock.TickCount() - tick, 3000u);
  EXPECT_FALSE(HasProcess("C:\\WINDOWS\\NOTEPAD.EXE"));
  EXPECT_FALSE(HasProcess("C:\\PROGRAM FILES\\ACCESSORIES\\WORDPAD.EXE"));
  // Explorer's window was not chosen: it is neither asked nor counted.
  bool exploring = false;
  for (const auto& w : State().windows) exploring = exploring || w.title == "Exploring - C:\\";
  EXPECT_TRUE(exploring);
  EXPECT_EQ(s.boxes.Shown().size(), boxes);  // no question
  EXPECT_FALSE(s.window->program.ClosingApps);

  EXPECT_TRUE(s.runs->CloseChosenApplications({0x0A30}, &stayed));
  EXPECT_TRUE(stayed.empty());
}

TEST_F(Restart, NetworkUsersAreDisconnectedOrTheRestartIsCancelled) {
  platform::UpdateRunningState(
      folder_,
      [](platform::RunningState& r) {
        r.EndProcess(10);  // nothing refuses to close
        r.sessions.push_back({0x10022, false, "DESK", "BOB"});
        return true;
      },
      nullptr);
  Session s(folder_);
  ASSERT_TRUE(s.window->Start(""));
  const std::string before = RegistryWithoutSettings();
  s.boxes.Expect(Answer::kYes);     // restart?
  s.boxes.Expect(Answer::kCancel);  // disconnect two users? no
  s.window->CleanRestartCommand();
  EXPECT_TRUE(s.Shown(
      "There are 2 user(s) connected to your system.\rDisconnect these users and continue "
      "shutdown?"));
  EXPECT_TRUE(s.Shown("This operation was canceled"));
  EXPECT_FALSE(s.window->EndSession);
  EXPECT_EQ(State().sessions.size(), 2u);
  EXPECT_EQ(RegistryWithoutSettings(), before);
  EXPECT_NE(DriveFile(kStartupLnk), "<missing>");
  // OK deletes both; one that cannot be deleted is reported.
  EXPECT_TRUE(s.runs->DisconnectNetworkUsers());
  EXPECT_TRUE(State().sessions.empty());
  platform::UpdateRunningState(
      folder_,
      [](platform::RunningState& r) {
        r.sessions.push_back({0x33, true, "STUCK", "EVE"});
        return true;
      },
      nullptr);
  EXPECT_FALSE(s.runs->DisconnectNetworkUsers());
  EXPECT_TRUE(s.Shown("Unable to disconnect user"));
  EXPECT_TRUE(s.window->EndSession);
}

TEST_F(Restart, NewRunOnceEntryComesFirstAndNprotectStartsAtOnce) {
  SetValue(HKEY_CURRENT_USER, kCv + "RunOnce", "Other", "C:\\WINDOWS\\REGEDIT.EXE");
  Session s(folder_);
  ASSERT_TRUE(s.window->Start(""));  // an ordinary start restores nothing: nothing is saved
  ASSERT_TRUE(s.runs->SetRunOnceEntry(HKEY_CURRENT_USER, "RunOnce", "Sorbek", "Sorbek", "0"));
  EXPECT_EQ(Values(HKEY_CURRENT_USER, kCv + "RunOnce"),
            (std::vector<std::string>{"Sorbek=\"C:\\PROGRA~1\\SORBEK\\Sorbek.exe\" 0",
                                      kBackupEntry, "Other=C:\\WINDOWS\\REGEDIT.EXE"}));
  // Saved aside, then restored at an ordinary start: Once entries come back where they were,
  // to run at the next logon, but for those that name "nprotect", which start at once.
  SetValue(HKEY_LOCAL_MACHINE, kCv + "RunOnce<Save>", "Guard", "C:\\WINDOWS\\TASKMON.EXE /NProtect");
  SetValue(HKEY_LOCAL_MACHINE, kCv + "RunOnce<Save>", "Later", "C:\\WINDOWS\\NOTEPAD.EXE");
  SetValue(HKEY_LOCAL_MACHINE, kCv + "Run<Save>", "Kept", "C:\\WINDOWS\\REGEDIT.EXE");
  platform::UpdateRunningState(
      folder_,
      [](platform::RunningState& r) {
        r.ShutDown();
        r.running = true;
        return true;
      },
      nullptr);
  Session next(folder_);
  ASSERT_TRUE(next.window->Start(""));
  EXPECT_TRUE(HasProcess("C:\\WINDOWS\\TASKMON.EXE"));
  EXPECT_FALSE(HasProcess("C:\\WINDOWS\\NOTEPAD.EXE"));
  EXPECT_FALSE(HasProcess("C:\\WINDOWS\\REGEDIT.EXE"));
  EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, kCv + "RunOnce"),
            (std::vector<std::string>{kWelcomeEntry, "Later=C:\\WINDOWS\\NOTEPAD.EXE"}));
  EXPECT_TRUE(Values(HKEY_LOCAL_MACHINE, kCv + "RunOnce<Save>").empty());
  const auto run = Values(HKEY_LOCAL_MACHINE, kCv + "Run");
  EXPECT_EQ(run.back(), "Kept=C:\\WINDOWS\\REGEDIT.EXE");
  // Sorbek's own entry is gone; another program's live entry stays for the next logon.
  EXPECT_EQ(Values(HKEY_CURRENT_USER, kCv + "RunOnce"),
            (std::vector<std::string>{kBackupEntry, "Other=C:\\WINDOWS\\REGEDIT.EXE"}));
}

TEST_F(Restart, AKilledUtilityIsRepairedAtTheNextStart) {
  std::string autoexec_before;
  {
    Session s(folder_);
    ASSERT_TRUE(s.window->Start(""));
    autoexec_before = DriveFile("C:\\AUTOEXEC.BAT");
    // A restart that runs with the program's boot files, as a swapfile stage arranges it.
    s.window->GetSettings().SetSetting("TMP", std::string("C:\\WINDOWS\\TEMP"));
    ASSERT_TRUE(s.runs->SaveOrRestoreStartups(true));
    ASSERT_TRUE(s.runs->SetRunOnceEntry(HKEY_CURRENT_USER, "RunOnce", "Sorbek", "Sorbek", "0"));
    ASSERT_TRUE(s.runs->PrepareBootFiles(false));
  }
  EXPECT_NE(DriveFile("C:\\AUTOEXEC.BAT").find("SET TMP=C:\\SORBEK.___\r\n"), std::string::npos);
  EXPECT_EQ(DriveFile("C:\\WINDOWS\\WININIT.INI"),
            "[rename]\r\nNUL=C:\\AUTOEXEC.BAT\r\nC:\\AUTOEXEC.BAT=C:\\AUTOEXEC.___\r\n");
  // The utility is killed after Windows started, before the logon.
  RecordingHost host;
  platform::BootLog log;
  std::string error;
  ASSERT_TRUE(platform::RunUtilityLetter(folder_, 'r', &host, &log, &error,
                                         [](platform::PowerStep p) {
                                           return p != platform::PowerStep::kLogon;
                                         }))
      << error;
  EXPECT_TRUE(host.started.empty());
  EXPECT_EQ(State().TempFolder(), "C:\\SORBEK.___");
  EXPECT_EQ(DriveFile("C:\\AUTOEXEC.BAT"), autoexec_before);  // WININIT put it back
  // An ordinary start sees TMP pointing at the restart folder and repairs.
  Session next(folder_);
  next.boxes.Expect(Answer::kCancel);  // reboot now? later
  EXPECT_FALSE(next.window->Start(""));
  EXPECT_TRUE(next.Shown("The system must be restarted to restore\rsystem settings. Reboot now?"));
  // Only Sorbek's own entry is gone; another program's one-time entry waits its turn.
  EXPECT_EQ(Values(HKEY_CURRENT_USER, kCv + "RunOnce"), (std::vector<std::string>{kBackupEntry}));
  EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, kCv + "Run").size(), 3u);
  EXPECT_NE(DriveFile(kStartupLnk), "<missing>");
  EXPECT_EQ(DriveFile("C:\\WINDOWS\\WININIT.INI"), "<missing>");
  EXPECT_EQ(DriveFile("C:\\AUTOEXEC.BAT"), autoexec_before);
  const auto env = Values(HKEY_LOCAL_MACHINE,
                          "System\\CurrentControlSet\\Control\\SessionManager\\Environment");
  EXPECT_NE(std::find(env.begin(), env.end(), "TMP=C:\\WINDOWS\\TEMP"), env.end());
  EXPECT_EQ(testkit::Fsck(folder_ + "/c.img").status, 0);
}

// Another instance's lock on an image, held for the life of the object.
struct HeldLock {
  int fd;
  explicit HeldLock(const std::string& image) : fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { ::close(fd); }
};

// Nobody is at the machine when an unattended job starts: no message box and no page may
// wait for an answer. The drive is held locked by another program from the start: each
// job says why on its output and ends by itself; a batch or scheduled job puts the startup
// programs back and ends with exit code 1, a clean restart hands the window to the user.
TEST_F(Restart, AnUnattendedJobOnABusyDriveAsksNobodyAndEnds) {
  struct Case {
    const char* argument;
    bool window_for_the_user;
  };
  for (const Case c : {Case{"0", false}, Case{"1", false}, Case{"2", true}}) {
    SCOPED_TRACE(c.argument);
    {
      Session first(folder_);
      ASSERT_TRUE(first.window->Start(""));
      first.window->GetSettings().SetSetting("BatchDefrag", "C");
      first.window->GetSettings().SetSetting("AutoDefrag", "C");
    }
    const std::string registry_before = RegistryWithoutSettings();
    Session arrange(folder_);
    ASSERT_TRUE(arrange.window->Start(""));
    ASSERT_TRUE(arrange.runs->SaveOrRestoreStartups(true));
    EXPECT_EQ(DriveFile(kStartupLnk), "<missing>");

    HeldLock lock(folder_ + "/c.img");
    Session job(folder_);
    EXPECT_EQ(job.window->Start(c.argument), c.window_for_the_user);
    EXPECT_NE(job.said.find("sorbek: Error reading drive\n"), std::string::npos) << job.said;
    if (c.window_for_the_user) {
      // Handed to the user, who is shown the drive's state in a box.
      EXPECT_FALSE(job.window->program.NoUser);
      EXPECT_EQ(job.boxes.Shown().size(), 1u);
      EXPECT_EQ(job.window->ExitCode(), 0);
      job.window->GetForm().Close(toolkit::CloseReason::kUser);
    } else {
      EXPECT_TRUE(job.boxes.Shown().empty()) << job.boxes.Shown().front().text;
      EXPECT_NE(job.said.find("sorbek: The drive is busy. Another application has locked it\n"),
                std::string::npos)
          << job.said;
      EXPECT_TRUE(job.window->Exiting);
      EXPECT_EQ(job.window->ExitCode(), 1);
    }
    EXPECT_EQ(RegistryWithoutSettings(), registry_before);
    EXPECT_NE(DriveFile(kStartupLnk), "<missing>");
  }
  EXPECT_EQ(testkit::Fsck(folder_ + "/c.img").status, 0);
}

// A batch job meets lost file fragments: nobody chooses on the Check disk page, so they are
// left as they are and the job goes on to the end.
TEST_F(Restart, AnUnattendedJobLeavesLostFragmentsAloneWithoutAsking) {
  {
    Session first(folder_);
    ASSERT_TRUE(first.window->Start(""));
    first.window->GetSettings().SetSetting("BatchDefrag", "C");
    first.window->GetSettings().SetSetting("Ignore", false);
  }
  // Two clusters near the end of the FAT32 volume that the FAT marks as one chain and no
  // entry reaches.
  const std::string c = folder_ + "/c.img";
  const std::vector<uint8_t> b = testkit::ReadBytes(c, 0, 512);
  const uint32_t reserved = b[14] | b[15] << 8;
  const uint32_t spf = b[36] | b[37] << 8 | b[38] << 16 | uint32_t(b[39]) << 24;
  const uint32_t at = 70000;
  for (uint32_t fat = 0; fat < 2; ++fat)
    testkit::WriteBytes(c, (reserved + fat * spf) * 512ull + 4 * at,
                        {uint8_t((at + 1) & 0xFF), uint8_t((at + 1) >> 8), uint8_t((at + 1) >> 16),
                         0, 0xFF, 0xFF, 0xFF, 0x0F});
  const std::string lost = "Reclaimed 2 unused clusters (8192 bytes)";
  ASSERT_NE(testkit::Fsck(c, true).output.find(lost), std::string::npos)
      << testkit::Fsck(c, true).output;

  Session job(folder_);
  EXPECT_FALSE(job.window->Start("0"));
  for (const std::string& line : job.forms.Log())
    EXPECT_EQ(line.rfind("modal", 0), std::string::npos) << line;
  EXPECT_TRUE(job.boxes.Shown().empty());
  EXPECT_NE(job.said.find("The lost file fragments were left as they are"), std::string::npos)
      << job.said;
  EXPECT_TRUE(job.window->Exiting);
  EXPECT_EQ(job.window->ExitCode(), 0);
  // Defragmented, with the lost chain still in place: nothing was written on a guess.
  EXPECT_NE(DriveFile("C:\\PROGRA~1\\SORBEK\\Sorbek.LOG").find("Defrag C:"), std::string::npos);
  const testkit::CommandResult after = testkit::Fsck(c, true);
  EXPECT_NE(after.output.find(lost), std::string::npos) << after.output;
  // ... and nothing else wrong (the free count differs by those two clusters only).
  for (const char* fault : {"differ", "out of range", "Truncating", "cross", "Reclaimed 3"})
    EXPECT_EQ(after.output.find(fault), std::string::npos) << after.output;
}

}  // namespace
}  // namespace sorbek::restart
