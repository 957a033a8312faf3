// A machine made by `machine init`, used through the command line as a user would: what the
// commands do when the machine folder's files are damaged, refused or very large.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/testkit/fat_tools.h"

namespace sorbek {
namespace {

using testkit::Quote;
using testkit::Shell;

std::string Cli(const std::string& args) {
  return "env QT_QPA_PLATFORM=offscreen " + testkit::CliPath() + " " + args + " 2>&1";
}

// When a file was last written, to the nanosecond: a 300 MB image is not read to tell.
std::string WrittenAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "<missing>";
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// Puts `lines` (CR LF each) right under the section [`key`] of a registry.reg.
void AddToKey(const std::string& reg, const std::string& key, const std::string& lines) {
  std::string text = testkit::ReadFile(reg);
  const std::string header = "[" + key + "]\r\n";
  const size_t at = text.find(header);
  if (at == std::string::npos)
    text += header + lines + "\r\n";
  else
    text.insert(at + header.size(), lines);
  testkit::WriteFile(reg, text);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const char* const kRun = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kUserRunOnce =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

class MachineCli : public ::testing::Test {
 protected:
  void SetUp() override {
    m = dir.File("m");
    auto made = Shell(Cli("machine init " + Quote(m)));
    ASSERT_EQ(made.status, 0) << made.output;
  }
  std::string On(const std::string& command) { return Cli(command + " --machine " + Quote(m)); }
  // The machine folder's files and the drive image, to tell that nothing changed.
  std::vector<std::string> Snapshot() {
    return {WrittenAt(m + "/c.img"), testkit::ReadFile(m + "/registry.reg"),
            testkit::ReadFile(m + "/running.txt")};
  }

  // Runs `command` under strace and tells how often each of `files` of the machine folder
  // was saved (every save renames a new copy onto it).
  std::vector<size_t> Saves(const std::string& command, const std::vector<std::string>& files,
                            std::string* output) {
    const std::string trace = dir.File("trace.txt");
    auto r = Shell("strace -f -qq -e trace=rename,renameat,renameat2 -o " + Quote(trace) + " " +
                   On(command));
    *output = r.output;
    const std::string t = testkit::ReadFile(trace);
    std::vector<size_t> out;
    for (const auto& f : files) out.push_back(Count(t, "/" + f + "\") = 0"));
    return out;
  }

  testkit::TempDir dir;
  std::string m;
};

TEST_F(MachineCli, AnUnreadableRunningStateStopsEveryCommandThatDependsOnIt) {
  Append(m + "/running.txt", "junk line\n");
  const auto before = Snapshot();
  for (const char* command : {"defrag C:", "contig C: C:\\README.TXT", "close-apps",
                              "clean-restart --yes", "batch --after-restart --yes --drives C",
                              "clean temps --all --yes"}) {
    SCOPED_TRACE(command);
    auto r = Shell(On(command));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("running.txt cannot be read: line"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Every window closed."), std::string::npos) << r.output;
    EXPECT_EQ(Snapshot(), before);
  }
}

// Many windows are asked to close in one change of the running state, and a restart with
// many Run entries starts their programs in one more: the work grows with the entries, not
// with their square (each close and each start rewrote and flushed the whole file).
TEST_F(MachineCli, ManyWindowsAndRunEntriesWriteTheRunningStateOnce) {
  if (Shell("strace -o /dev/null true").status != 0) GTEST_SKIP() << "strace cannot trace here";
  std::string windows, runs;
  for (int i = 0; i < 300; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "process %d \"C:\\WINDOWS\\NOTEPAD.EXE\"\n", 1000 + i);
    windows += line;
    std::snprintf(line, sizeof line, "window 0x%08X %d now shown \"Note %d - Notepad\"\n",
                  0x10000 + i, 1000 + i, i);
    windows += line;
    std::snprintf(line, sizeof line, "\"Note%03d\"=\"C:\\\\WINDOWS\\\\NOTEPAD.EXE\"\r\n", i);
    runs += line;
  }
  Append(m + "/running.txt", windows);
  std::string out;
  EXPECT_LE(Saves("close-apps", {"running.txt"}, &out)[0], 2u) << out;
  EXPECT_EQ(out.find("Note 1 - Notepad"), std::string::npos) << out;

  AddToKey(m + "/registry.reg", kRun, runs);
  AddToKey(m + "/registry.reg", kUserRunOnce, runs);
  const auto saves = Saves("machine restart", {"running.txt", "registry.reg"}, &out);
  EXPECT_EQ(Count(out, ": Note"), 600u) << out;
  EXPECT_LE(saves[0], 8u) << out;
  // The one-time entries of each key go in one save, before any of them runs.
  EXPECT_LE(saves[1], 2u) << out;
  EXPECT_EQ(Count(testkit::ReadFile(m + "/registry.reg"), "\"Note000\""), 1u);
}

// A restart that would start the companion utility's restart from its own logon is told
// apart, and a second restart while one is under way is refused.
TEST_F(MachineCli, OneRestartOfAMachineAtATime) {
  AddToKey(m + "/registry.reg", kRun,
           "\"Again\"=\"\\\"C:\\\\PROGRA~1\\\\SORBEK\\\\Utility.exe\\\" r\"\r\n");
  auto r = Shell("timeout -k 5 60 " + On("machine restart --wait"));
  ASSERT_NE(r.status, 124) << "the restart did not end:\n" << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("refused: a restart asked for during the logon of a restart"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(Count(r.output, "Logon done"), 1u) << r.output;
  EXPECT_NE(testkit::ReadFile(m + "/bootlog.txt").find("refused: a restart"), std::string::npos);

  const int lock = ::open((m + "/restart.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const auto before = Snapshot();
  for (const char* command : {"machine restart", "machine shutdown"}) {
    auto refused = Shell(On(command));
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("one restart at a time"), std::string::npos) << refused.output;
    EXPECT_EQ(Snapshot(), before);
  }
  ::close(lock);
}

// A boot that cannot work on the machine says why and ends with exit code 1, before it
// changes anything: the machine is not even shut down.
TEST_F(MachineCli, ABootThatCannotWorkSaysWhyAndChangesNothing) {
  const std::string image = testkit::ReadFile(m + "/c.img");
  const std::string registry = testkit::ReadFile(m + "/registry.reg");
  const struct {
    const char* what;
    std::function<void()> damage;
    const char* says;
  } cases[] = {
      {"missing image", [&] { ::unlink((m + "/c.img").c_str()); }, "c.img"},
      {"unreadable registry", [&] { Append(m + "/registry.reg", "garbage\r\n"); },
       "the registry cannot be read"},
      {"image written by another program", [] {}, "c.img"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::WriteFile(m + "/c.img", image);
    testkit::WriteFile(m + "/registry.reg", registry);
    c.damage();
    const std::string running = testkit::ReadFile(m + "/running.txt");
    // The other program: a shell that holds the image open for writing.
    const bool held = std::string(c.what).find("another") != std::string::npos;
    const std::string command =
        held ? "(exec 3>>" + Quote(m + "/c.img") + "; exec sleep 30) & p=$!; sleep 0.5; " +
                   On("machine restart") + "; s=$?; kill $p; exit $s"
             : On("machine restart");
    auto r = Shell(command);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.find("Logon done"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(testkit::ReadFile(m + "/running.txt"), running);
  }
}

// After any restart the system holds the registry files open again, so a defrag leaves them.
TEST_F(MachineCli, TheRegistryFilesAreHeldOpenAfterARestart) {
  auto r = Shell(On("machine restart"));
  ASSERT_EQ(r.status, 0) << r.output;
  auto shown = Shell(On("machine show"));
  for (const char* file : {"C:\\WINDOWS\\SYSTEM.DAT", "C:\\WINDOWS\\USER.DAT"})
    EXPECT_NE(shown.output.find(std::string("Open file  kind 1, process 0: ") + file),
              std::string::npos)
        << shown.output;
}

// The batch job's drives and shutdown follow the command line, and nothing is stored when
// the restart is not agreed to.
TEST_F(MachineCli, TheBatchJobFollowsItsCommandLine) {
  auto settings = [&] {
    const std::string reg = testkit::ReadFile(m + "/registry.reg");
    std::smatch off, drives;
    std::string out;
    if (std::regex_search(reg, off, std::regex("\"BatchOff\"=([^\r\n]*)"))) out += off[1].str();
    if (std::regex_search(reg, drives, std::regex("\"BatchDefrag\"=([^\r\n]*)")))
      out += " " + drives[1].str();
    return out;
  };
  auto no = Shell(On("batch --after-restart --shutdown --drives C") + " </dev/null");
  EXPECT_EQ(no.status, 3) << no.output;
  EXPECT_EQ(settings().find("\"C\""), std::string::npos) << settings();

  auto yes = Shell(On("batch --after-restart --yes --shutdown --drives C"));
  ASSERT_EQ(yes.status, 0) << yes.output;
  EXPECT_NE(yes.output.find("the machine shuts down after the job"), std::string::npos);
  EXPECT_EQ(settings(), "dword:00000001 \"C\"");
  ASSERT_EQ(Shell(On("machine recover")).status, 0);

  for (const char* without : {"", " --no-shutdown"}) {
    auto again = Shell(On(std::string("batch --after-restart --yes") + without));
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("Drives C; the machine stays on after the job"), std::string::npos)
        << again.output;
    EXPECT_EQ(settings(), "dword:00000000 \"C\"");
    ASSERT_EQ(Shell(On("machine recover")).status, 0);
  }
  EXPECT_EQ(Shell(On("batch --after-restart --yes --shutdown --no-shutdown")).status, 2);
}

// Removes every section of a registry.reg whose key path holds `part`.
void RemoveKeys(const std::string& reg, const std::string& part) {
  const std::string text = testkit::ReadFile(reg);
  std::string out;
  bool skip = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] == '[') skip = line.find(part) != std::string::npos;
    if (!skip) out += line;
    at = end;
  }
  testkit::WriteFile(reg, out);
}

// Each tune command says what it did: what it changed, what it left alone and why; --json
// is JSON also when the command fails.
TEST_F(MachineCli, TuneCommandsSayWhatTheyDid) {
  const std::string reg = m + "/registry.reg";
  auto usage = Shell(On("tune internet --connection default --browser-connections more"));
  EXPECT_EQ(usage.status, 2) << usage.output;

  // What a restore deletes is said once; run again, it finds nothing to delete.
  auto cable = Shell(On("tune internet --connection cable"));
  ASSERT_EQ(cable.status, 0) << cable.output;
  EXPECT_NE(cable.output.find("NetTrans\\0000\\MaxMTU = \"1500\""), std::string::npos)
      << cable.output;
  auto restore = Shell(On("tune internet --connection default"));
  ASSERT_EQ(restore.status, 0) << restore.output;
  EXPECT_NE(restore.output.find("NetTrans\\0000\\MaxMTU deleted"), std::string::npos)
      << restore.output;
  restore = Shell(On("tune internet --connection default"));
  ASSERT_EQ(restore.status, 0) << restore.output;
  EXPECT_EQ(restore.output.find(" deleted"), std::string::npos) << restore.output;
  EXPECT_NE(restore.output.find("NetTrans\\0000\\MaxMTU not set, left alone"), std::string::npos)
      << restore.output;

  // No template of the file-system cache at all: nothing in force, and nothing fails.
  RemoveKeys(reg, "FS Templates");
  auto shown = Shell(On("tune show"));
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("File-system cache profile: none"), std::string::npos);
  auto tuned = Shell(On("tune system --fast-dll-unload on"));
  EXPECT_EQ(tuned.status, 0) << tuned.output;
  EXPECT_NE(tuned.output.find("AlwaysUnloadDll\\(default) = \"1\""), std::string::npos)
      << tuned.output;
  EXPECT_NE(tuned.output.find("No cache profile is in force; the cache sizes were left alone."),
            std::string::npos);

  const std::string python_checks_json =
      " | python3 -c 'import json,sys; j=json.load(sys.stdin); print(\"error:\", j[\"error\"])'";
  auto json = Shell(Cli("tune show --json --machine " + Quote(m)).substr(0) + python_checks_json);
  EXPECT_NE(json.output.find("error: None"), std::string::npos) << json.output;
  Append(reg, "garbage\r\n");
  json = Shell("env QT_QPA_PLATFORM=offscreen " + testkit::CliPath() + " tune show --json --machine " +
               Quote(m) + " 2>/dev/null" + python_checks_json);
  EXPECT_NE(json.output.find("error: Error accessing registry"), std::string::npos) << json.output;
}

std::string NoDisplay(const std::string& args) {
  return "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + testkit::CliPath() + " " +
         args + " 2>&1";
}

// Without a display the batch job after a restart runs through the command line's front
// end. Other programs' one-time entries are set aside with the rest, do not run at the
// job's restart, come back and run at the next one.
TEST_F(MachineCli, ABatchJobRunsWithoutADisplayAndOtherOneTimeEntriesWaitTheirTurn) {
  const std::string reg = m + "/registry.reg";
  auto arranged = Shell(NoDisplay("batch --after-restart --yes --drives C --machine " + Quote(m)));
  ASSERT_EQ(arranged.status, 0) << arranged.output;
  const std::string out = dir.File("restart.out");
  auto restarted = Shell("timeout -k 10 180 " +
                         NoDisplay("machine restart --wait --machine " + Quote(m)) + " >" +
                         Quote(out));
  restarted.output = testkit::ReadFile(out);
  ASSERT_EQ(restarted.status, 0) << restarted.output;
  EXPECT_NE(restarted.output.find("started sorbek 0"), std::string::npos) << restarted.output;
  for (const char* entry : {"RegistryBackup", "WelcomeNote", "NOTEPAD"})
    EXPECT_EQ(restarted.output.find(entry), std::string::npos) << entry << restarted.output;
  const std::string after = testkit::ReadFile(reg);
  EXPECT_EQ(after.find("<Save>"), std::string::npos);
  EXPECT_NE(after.find("\"RegistryBackup\""), std::string::npos);
  EXPECT_NE(after.find("\"WelcomeNote\""), std::string::npos);
  EXPECT_NE(testkit::Mtype(m + "/c.img", "::/PROGRA~1/SORBEK/SORBEK.LOG").find("Defrag"),
            std::string::npos);

  auto next = Shell(NoDisplay("machine restart --machine " + Quote(m)));
  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_NE(next.output.find("HKCU RunOnce: RegistryBackup"), std::string::npos) << next.output;
  EXPECT_NE(next.output.find("HKLM RunOnce: WelcomeNote"), std::string::npos) << next.output;
}

// A restart whose job never ran leaves the startup programs set aside and the boot files
// changed; the command line puts them back.
TEST_F(MachineCli, TheCommandLineRecoversAnInterruptedRestart) {
  const std::string reg = m + "/registry.reg";
  const std::string autoexec = testkit::Mtype(m + "/c.img", "::/AUTOEXEC.BAT");
  auto arranged = Shell(On("clean-restart --yes"));
  ASSERT_EQ(arranged.status, 0) << arranged.output;
  // The job's entry is lost: the restart runs and nothing puts the machine back.
  std::string text = testkit::ReadFile(reg);
  const size_t entry = text.find("\"Sorbek\"=\"\\\"C:\\\\PROGRA~1\\\\SORBEK\\\\Sorbek.exe\\\" 2\"");
  ASSERT_NE(entry, std::string::npos) << text;
  text.erase(entry, text.find('\n', entry) + 1 - entry);
  testkit::WriteFile(reg, text);
  ASSERT_EQ(Shell(On("machine restart")).status, 0);
  EXPECT_NE(testkit::ReadFile(reg).find("<Save>"), std::string::npos);

  auto recovered = Shell(On("machine recover") + " </dev/null");
  EXPECT_EQ(recovered.status, 0) << recovered.output;
  EXPECT_NE(recovered.output.find("The startup programs set aside are back."), std::string::npos)
      << recovered.output;
  const std::string after = testkit::ReadFile(reg);
  EXPECT_EQ(after.find("<Save>"), std::string::npos);
  for (const char* entry : {"\"RegistryBackup\"", "\"WelcomeNote\"", "\"TaskMonitor\""})
    EXPECT_NE(after.find(entry), std::string::npos) << entry;
  EXPECT_EQ(testkit::Mtype(m + "/c.img", "::/AUTOEXEC.BAT"), autoexec);
  EXPECT_FALSE(
      testkit::Mtype(m + "/c.img", "::/WINDOWS/Start Menu/Programs/StartUp/Notepad.lnk").empty());
}

}  // namespace
}  // namespace sorbek
