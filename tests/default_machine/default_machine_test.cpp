/*
 * Checks the ready-made Windows 98 machine that CreateMachine writes to a folder, mostly by
 * reading it back with other tools: mtools and fsck for the drive images, the Registry class for
 * registry.reg and the command line for the summary. The fixture tests share one machine, made
 * before the first of them, so a change one of them made to it would be seen by those that follow.
 * The last test stands apart from the fixture: it points XDG_DATA_HOME at a folder of its own,
 * because it creates, refuses to overwrite and then replaces a default machine.
 */
#include "platform/default_machine/default_machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::platform {
namespace {

using namespace win32;
using testkit::Quote;
using testkit::Shell;
using testkit::TempDir;

// A failing command is reported but does not stop the test, and its output is returned all the
// same. The image path is quoted here while rest goes to the shell as it is, so that it can hold
// options; callers quote paths with blanks themselves.
std::string Mtools(const std::string& command, const std::string& image, const std::string& rest) {
  auto r = Shell("MTOOLS_SKIP_CHECK=1 " + command + " -i " + Quote(image) + " " + rest);
  EXPECT_EQ(r.status, 0) << command << " " << rest << "\n" << r.output;
  return r.output;
}

// One machine made for the whole suite; making it is the slow part.
class DefaultMachine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    folder_ = dir_->File("machine");
    std::string error;
    // The result is only kept here; SetUp asserts it before each test, so a failed creation shows
    // up in every one of them with its reason.
    made_ = CreateMachine(folder_, false, &error);
    error_ = error;
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { ASSERT_TRUE(made_) << error_; }

  static std::string C() { return folder_ + "/c.img"; }
  static std::string A() { return folder_ + "/a.img"; }

  // A pointer, so that the folder's life ends in TearDownTestSuite and not at some point during
  // program exit.
  static inline TempDir* dir_ = nullptr;
  static inline std::string folder_, error_;
  static inline bool made_ = false;
};

TEST_F(DefaultMachine, DrivesPassFsckAndDescribeAWindowsMachine) {
  std::string error;
  auto m = Machine::Load(folder_, &error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->Version().text, "4.10.2222");
  EXPECT_EQ(m->WindowsDir(), "C:\\WINDOWS");
  ASSERT_EQ(m->Drives().size(), 2u);
  BootSector c, a;
  ASSERT_TRUE(m->ReadBootSector('C', &c, &error)) << error;
  ASSERT_TRUE(m->ReadBootSector('A', &a, &error)) << error;
  EXPECT_EQ(c.type, FatType::kFat32);
  EXPECT_EQ(a.type, FatType::kFat12);
  // The size of a 1.44 MB floppy: 2880 sectors of 512 bytes make 1474560.
  EXPECT_EQ(uint64_t(a.total_sectors) * a.bytes_per_sector, 1474560u);
  EXPECT_FALSE(m->Drive('C')->removable);
  EXPECT_TRUE(m->Drive('A')->removable);
  for (const std::string& image : {C(), A()}) {
    auto r = testkit::Fsck(image);
    EXPECT_EQ(r.status, 0) << image << "\n" << r.output;
  }
  // The C: image is sparse on the host.
  struct stat st;
  ASSERT_EQ(stat(C().c_str(), &st), 0);
  EXPECT_GE(uint64_t(st.st_size), 200ull << 20);
  // st_blocks counts units of 512 bytes whatever the block size of the host's file system. An
  // image of 300 MB must therefore take up less than 150 MB on the host.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size) / 2);
}

TEST_F(DefaultMachine, MtoolsReadsTheWindowsTree) {
  // The switches make mdir go down into all folders and show hidden files too. It pads a short
  // name to eight columns and puts a blank before the extension, which is why WIN.INI is looked
  // for as "WIN      INI"; long names appear as they are.
  const std::string listing = Mtools("mdir", C(), "-/ -a ::/");
  for (const char* name : {"AUTOEXEC BAT",
                           "CONFIG   SYS",
                           "IO       SYS",
                           "WIN386   SWP",
                           "WINDOWS",
                           "RECYCLED",
                           "My Documents",
                           "Program Files",
                           "WIN      INI",
                           "SYSTEM   INI",
                           "SYSTEM",
                           "TEMP",
                           "StartUp",
                           "Cookies",
                           "Temporary Internet Files",
                           "Downloaded Program Files",
                           "History",
                           "HOLIDAY  AVI",
                           "BASE4    CAB",
                           "~DF1A2B  TMP",
                           "~WRS0012 TMP"})
    EXPECT_NE(listing.find(name), std::string::npos) << name;

  // Searching backwards from position 0 can only match at the very start, so rfind(...) == 0 means
  // "begins with": load and run must be the first lines of the [windows] section.
  const std::string win_ini = testkit::Mtype(C(), "::/WINDOWS/WIN.INI");
  // Every place a logon starts programs from holds one, each a program the drive has.
  EXPECT_EQ(win_ini.rfind("[windows]\r\nload=C:\\WINDOWS\\TASKMON.EXE\r\n"
                          "run=C:\\WINDOWS\\SCANREGW.EXE\r\n",
                          0),
            0u)
      << win_ini;
  for (const char* program : {"::/WINDOWS/TASKMON.EXE", "::/WINDOWS/SCANREGW.EXE",
                              "::/WINDOWS/NOTEPAD.EXE", "::/PROGRA~1/SORBEK/SORBEK.HLP"})
    EXPECT_FALSE(testkit::Mtype(C(), program).empty()) << program;
  EXPECT_NE(testkit::Mtype(C(), "::/AUTOEXEC.BAT").find("SET TEMP=C:\\WINDOWS\\TEMP\r\n"),
            std::string::npos);
  // Same-named documents.
  EXPECT_EQ(testkit::Mtype(C(), "::/My Documents/REPORT.DOC"),
            testkit::Mtype(C(), "::/WINDOWS/Desktop/REPORT.DOC"));
  // Three documents share one name but only two share their bytes, so the name alone does not tell
  // a duplicate.
  EXPECT_NE(testkit::Mtype(C(), "::/My Documents/REPORT.DOC"),
            testkit::Mtype(C(), "::/My Documents/Old/REPORT.DOC"));
  // Old and new files side by side in TEMP.
  const std::string temp = Mtools("mdir", C(), "::/WINDOWS/TEMP");
  // mdir prints the full year of each file, so finding the year in the listing is enough to show
  // that a file of that age is there.
  EXPECT_NE(temp.find("1999"), std::string::npos) << temp;
  EXPECT_NE(Mtools("mdir", C(), "::/WINDOWS/OPTIONS/CABS").find("1998"), std::string::npos);
  // The short name the machine's program folder relies on.
  EXPECT_NE(Mtools("mdir", C(), "::/PROGRA~1/SORBEK").find("README"), std::string::npos);
  // Interleaved writes left the video and the pictures in pieces.
  for (const char* file :
       {"::/My Documents/Video/HOLIDAY.AVI", "::/My Documents/Photos/IMG0001.BMP"}) {
    // mshowfat puts each run of adjoining clusters in angle brackets, as in <10-19> <40-44>, so
    // counting '<' counts the pieces of the file.
    const std::string runs = Mtools("mshowfat", C(), Quote(file));
    EXPECT_GE(std::count(runs.begin(), runs.end(), '<'), 3) << file << ": " << runs;
  }
  EXPECT_NE(Mtools("mdir", A(), "-/ ::/").find("BUDGET   XLS"), std::string::npos);
}

TEST_F(DefaultMachine, RegistryHoldsTheWindowsKeys) {
  // Opens the registry file directly, without loading the machine around it.
  Registry reg(folder_ + "/registry.reg");
  struct Want {
    HKEY root;
    const char* key;
    const char* value;
    const char* data;
  } wants[] = {
      {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Setup", "BootDir",
       "C:\\"},
      {HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\SessionManager\\Environment",
       "TEMP", "C:\\WINDOWS\\TEMP"},
      {HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\SessionManager\\Environment", "TMP",
       "C:\\WINDOWS\\TEMP"},
      {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
       "ActiveXCache", "C:\\WINDOWS\\Downloaded Program Files"},
      {HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\NetTrans\\0000",
       "DriverDesc", "TCP/IP"},
      {HKEY_CURRENT_USER, "Control Panel\\Desktop", "Pattern", "(None)"},
      {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "WelcomeNote",
       "C:\\WINDOWS\\NOTEPAD.EXE C:\\README.TXT"},
      {HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
       "RegistryBackup", "C:\\WINDOWS\\SCANREGW.EXE /backup"},
  };
  for (const Want& w : wants) {
    HKEY k;
    // Without an open key the value cannot be read, so a missing key ends the test, while a wrong
    // value below is only noted and the rest of the table is still checked.
    ASSERT_EQ(reg.RegOpenKeyEx(w.root, w.key, 0, KEY_READ, &k), ERROR_SUCCESS) << w.key;
    std::string s;
    EXPECT_EQ(reg.QueryString(k, w.value, &s), ERROR_SUCCESS) << w.value;
    EXPECT_EQ(s, w.data);
    reg.RegCloseKey(k);
  }
  const char* const shell[] = {"Cookies", "Cache",   "History",  "Startup",
                               "Recent",  "Desktop", "Programs", "Start Menu"};
  for (const char* key : {"Shell Folders", "User Shell Folders"}) {
    HKEY k;
    ASSERT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER,
                               std::string("Software\\Microsoft\\Windows\\CurrentVersion\\"
                                           "Explorer\\") +
                                   key,
                               0, KEY_READ, &k),
              ERROR_SUCCESS);
    for (const char* name : shell) {
      std::string s;
      EXPECT_EQ(reg.QueryString(k, name, &s), ERROR_SUCCESS) << key << " " << name;
      // The backslash at the end of the prefix asks for a folder beneath C:\WINDOWS; the Windows
      // folder itself would not do.
      EXPECT_EQ(s.rfind("C:\\WINDOWS\\", 0), 0u) << s;
    }
    std::string cache;
    reg.QueryString(k, "Cache", &cache);
    EXPECT_EQ(cache, "C:\\WINDOWS\\Temporary Internet Files");
  }
  // Every shell folder the registry names is on drive C:.
  HKEY k;
  ASSERT_EQ(
      reg.RegOpenKeyEx(HKEY_CURRENT_USER,
                       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                       KEY_READ, &k),
      ERROR_SUCCESS);
  char name[64];
  uint8_t data[300];
  // Lists the values by index rather than by name, so that folders not in the table above are
  // checked as well.
  for (DWORD i = 0;; ++i) {
    // Both sizes go in as the room in the buffers and come back as the length written, so they
    // must be set anew on each turn. Otherwise a short name would leave too little room for a
    // longer one after it.
    DWORD name_size = sizeof name, size = sizeof data, type;
    LONG r = reg.RegEnumValue(k, i, name, &name_size, &type, data, &size);
    // Running out of values is the one normal way out of the loop; any other error ends the test
    // at the next line.
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    // "C:\WINDOWS\Cookies" becomes "WINDOWS\Cookies" here, and "::/WINDOWS/Cookies" once the
    // slashes are turned and the mtools prefix is added. The string is read up to its zero byte,
    // so the data must be text.
    std::string path(reinterpret_cast<char*>(data) + 3);  // without "C:\"
    for (char& c : path)
      if (c == '\\') c = '/';
    // mdir fails on a path that does not exist, so its status alone tells whether the folder is
    // there. Shell is called directly so that the message can name the registry value at fault.
    auto listing = Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + Quote(C()) + " " + Quote("::/" + path));
    EXPECT_EQ(listing.status, 0) << name << " -> " << path << "\n" << listing.output;
  }
}

TEST_F(DefaultMachine, CliShowsTheMachine) {
  // The folder is given explicitly, so the result does not depend on where the user's default
  // machine lies.
  auto r = Shell(Quote(testkit::CliPath()) + " machine show --machine " + Quote(folder_));
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* text : {"4.10.2222", "64 MB", "Drive A:", "removable", "FAT12", "\"SORBEK\"",
                           "Drive C:", "fixed", "FAT32", "\"WIN98\"", "300.0 MB"})
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
}

TEST(DefaultMachineFolders, CreatedOnFirstUseAndNeverOverwrittenByAccident) {
  TempDir dir;
  const std::string xdg = dir.File("data");
  const char* saved = getenv("XDG_DATA_HOME");
  // The text is copied because setenv may make the pointer from getenv invalid; from here on the
  // pointer serves only to tell whether the variable was set.
  const std::string saved_value = saved ? saved : "";
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  EXPECT_EQ(DefaultMachineFolder(), xdg + "/sorbek/default");
  setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
  EXPECT_NE(DefaultMachineFolder().rfind("relative", 0), 0u);
  // An absolute path has to be back in place before the next step, which would otherwise create
  // its machine outside the test's folder.
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);

  std::string error;
  const std::string folder = EnsureDefaultMachine(&error);
  ASSERT_EQ(folder, xdg + "/sorbek/default") << error;
  struct stat first, again;
  ASSERT_EQ(stat((folder + "/c.img").c_str(), &first), 0);
  ASSERT_EQ(EnsureDefaultMachine(&error), folder);
  ASSERT_EQ(stat((folder + "/c.img").c_str(), &again), 0);
  // The same inode number shows that the second call kept the image file and did not put a new one
  // in its place.
  EXPECT_EQ(first.st_ino, again.st_ino);

  // init refuses an existing machine, and any folder that holds something else.
  const std::string cli = Quote(testkit::CliPath());
  auto r = Shell("XDG_DATA_HOME=" + Quote(xdg) + " " + cli + " machine init");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("--force"), std::string::npos) << r.output;
  const std::string other = dir.File("papers");
  std::filesystem::create_directories(other);
  testkit::WriteFile(dir.File("papers/keep.txt"), "mine");
  // Passing true, unlike the fixture, does not help here: a folder with a foreign file in it is
  // refused, and the file keeps its content.
  EXPECT_FALSE(CreateMachine(other, true, &error));
  EXPECT_EQ(testkit::ReadFile(dir.File("papers/keep.txt")), "mine");
  EXPECT_NE(error.find("not an empty folder"), std::string::npos) << error;
  // --force replaces the machine whole, and leaves nothing beside it.
  testkit::WriteFile(folder + "/registry.reg", "REGEDIT4\r\n");
  r = Shell("XDG_DATA_HOME=" + Quote(xdg) + " " + cli + " machine init --force");
  EXPECT_EQ(r.status, 0) << r.output;
  // The registry was cut down to its bare header before the forced init, so finding BootDir again
  // proves that it was written anew.
  Registry reg(folder + "/registry.reg");
  std::string boot;
  HKEY k;
  ASSERT_EQ(
      reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Setup", 0,
                       KEY_READ, &k),
      ERROR_SUCCESS);
  EXPECT_EQ(reg.QueryString(k, "BootDir", &boot), ERROR_SUCCESS);
  // The names alone would also pass on an empty folder, so the entries are counted too. A working
  // copy or a backup left next to the machine would fail both checks.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(xdg + "/sorbek")) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "default");
  }
  EXPECT_EQ(entries, 1u);
  // The environment belongs to the whole process and outlives this test. A variable that was not
  // set is removed again, as setting it to an empty string would not be the same state.
  if (saved)
    setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace sorbek::platform
