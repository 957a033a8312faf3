// sorbek-cli list and clean on a machine made by `sorbek-cli machine init`; what they
// change is read back by mtools, fsck.fat, rifiuti2 and msiecfexport.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/testkit/fat_tools.h"

namespace sorbek {
namespace {

using testkit::CommandResult;
using testkit::Quote;
using testkit::Shell;

// Each test builds its own machine, and the temporary folder that holds it lasts as long as this
// object.
struct Machine {
  testkit::TempDir dir;
  std::string folder = dir.File("m");
  std::string image = folder + "/c.img";
  Machine() {
    CommandResult r = Shell(Quote(testkit::CliPath()) + " machine init " + Quote(folder));
    EXPECT_EQ(r.status, 0) << r.output;
  }
  CommandResult Cli(const std::string& words) {
    // Input comes from /dev/null, so the program never has a terminal to ask at. Words are passed
    // to the shell as they stand, and patterns in them need their own quotes.
    return Shell(Quote(testkit::CliPath()) + " " + words + " --machine " + Quote(folder) +
                 " </dev/null");
  }
  // Brings a file out of the disk image under a host name, because the forensic tools read host
  // files and not FAT images.
  std::string HostCopy(const std::string& dos, const std::string& name) {
    const std::string host = dir.File(name);
    testkit::WriteFile(host, testkit::Mtype(image, dos));
    return host;
  }
};

TEST(CliClean, ListsAsJsonAndRefusesWhatItDoesNotKnow) {
  Machine m;
  // Written in capitals to show that case does not matter; the answer carries the proper name
  // "Cookies".
  CommandResult r = m.Cli("list COOKIES --json");
  ASSERT_EQ(r.status, 0) << r.output;
  nlohmann::json j;
  ASSERT_NO_THROW(j = nlohmann::json::parse(r.output)) << r.output;
  EXPECT_EQ(j["command"], "list");
  EXPECT_EQ(j["category"], "Cookies");
  EXPECT_EQ(j["caption"], "Cookies (3)");
  // A set, because the order of the rows is not part of what is checked.
  std::set<std::string> paths;
  for (const auto& row : j["rows"]) paths.insert(row["path"].get<std::string>());
  EXPECT_EQ(paths, (std::set<std::string>{"user@bigstore[1].txt", "user@news[2].txt",
                                          "user@sorbek[1].txt"}))
      << r.output;

  r = m.Cli("list duplicates --group Sound");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Similar files - Sound\n"), std::string::npos) << r.output;
  r = m.Cli("list bigfiles --larger-than 6");
  EXPECT_NE(r.output.find("Files larger than 6MB (2)"), std::string::npos) << r.output;
  // 4095 MB is 4,293,918,720 bytes, just below 2 to the power of 32. In a signed 32-bit number it
  // would wrap to -1,048,576 and every file would count as larger, so an empty list shows that the
  // limit is held in a wide enough type.
  r = m.Cli("list bigfiles --larger-than 4095");
  EXPECT_NE(r.output.find("Files larger than 4095MB (0)"), std::string::npos) << r.output;

  // Status 2 means that the command line itself is wrong: an unknown list, --all given to list,
  // clean without a choice of rows, or a list that cannot be cleaned. Status 1 is for a proper
  // request that could not be carried out in full.
  EXPECT_EQ(m.Cli("list nothing").status, 2);
  EXPECT_EQ(m.Cli("list temps --all").status, 2);
  EXPECT_EQ(m.Cli("clean temps").status, 2);
  EXPECT_EQ(m.Cli("clean tasklist --all --yes").status, 2);
  r = m.Cli("list duplicates --group Executable");
  EXPECT_EQ(r.status, 1) << r.output;
}

TEST(CliClean, FilesGoToTheRecycleBinAndUrlsLeaveTheIndex) {
  Machine m;
  // Without a terminal and without --yes nothing goes.
  CommandResult r = m.Cli("clean temps --all");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Nothing deleted"), std::string::npos) << r.output;
  EXPECT_EQ(testkit::Mtype(m.image, "::/WINDOWS/TEMP/SETUP.LOG"), "Setup finished.\r\n");

  // An old temporary file goes; a young one stays, with its reason. One held open by a
  // program is not even listed.
  r = m.Cli("clean temps --match SETUP.LOG --match '*~DFA91C.TMP' --match '~WRS0012.TMP' --yes");
  // One file was deleted and one kept, and a partly done job already gives status 1.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("deleted  C:\\WINDOWS\\TEMP\\SETUP.LOG"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("~DFA91C.TMP"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("~WRS0012.TMP: it changed fewer than 7 days ago"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("1 file(s) were not deleted."), std::string::npos) << r.output;

  // The quotes keep the shell from expanding the star, so the program receives the pattern itself.
  r = m.Cli("clean cookies --match 'user@news*' --yes");
  EXPECT_EQ(r.status, 0) << r.output;
  r = m.Cli("clean urlcache --match 'http://news.example/today.html' --yes");
  EXPECT_EQ(r.status, 0) << r.output;

  EXPECT_EQ(testkit::Fsck(m.image).status, 0) << testkit::Fsck(m.image, true).output;
  // This INFO2 holds its paths in an 8-bit code page, so the tool has to be told which one.
  r = Shell("rifiuti2 -l CP1252 " + Quote(m.HostCopy("::/RECYCLED/INFO2", "INFO2")));
  ASSERT_EQ(r.status, 0) << r.output;
  // The first three were in the bin before this test; finding them shows that new records are
  // added without losing the old ones.
  for (const char* path : {"C:\\My Documents\\DRAFT.DOC", "C:\\WINDOWS\\Desktop\\Shopping list.txt",
                           "C:\\My Documents\\Photos\\BLURRED.BMP", "C:\\WINDOWS\\TEMP\\SETUP.LOG",
                           "C:\\WINDOWS\\Cookies\\user@news[2].txt"})
    EXPECT_NE(r.output.find(path), std::string::npos) << path << "\n" << r.output;
  // A recycled file is stored as D, its drive letter, a number and its old extension. The content
  // must have come along unchanged.
  EXPECT_EQ(testkit::Mtype(m.image, "::/RECYCLED/DC3.LOG"), "Setup finished.\r\n");

  r = Shell("msiecfexport " +
            Quote(m.HostCopy("::/WINDOWS/TEMPOR~1/CONTENT.IE5/index.dat", "index.dat")));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("http://news.example/today.html"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("http://www.sorbek.example/default.htm"), std::string::npos) << r.output;
  // The index had four entries. One was deleted, and the reader's own count agrees with that.
  EXPECT_NE(r.output.find("Number of items: 3."), std::string::npos) << r.output;
}

// Gives folder entries names no file may have, which mtools would never write: in long
// names '#' becomes '\' and '$' becomes '/'; a short entry "Q__QWIN INI" becomes "\..\WIN INI".
void PlantHostileNames(const std::string& image) {
  std::string bytes = testkit::ReadFile(image);
  // Byte offsets of the 13 UTF-16 characters in a long-name slot. They lie in three runs, with the
  // attribute, checksum and cluster fields between them.
  static const int kChars[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Goes through the whole image, not just its folders. Folder entries are 32 bytes long and
  // aligned to 32, so none is missed, but file data is visited too and the tests below have to
  // sort it out.
  for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
    char* e = &bytes[at];
    // Both names are exactly 11 bytes, the fixed width of a short name without its dot.
    if (std::string(e, 11) == "Q__QWIN INI") std::copy_n("\\..\\WIN INI", 11, e);
    // Attribute 0x0F marks a long-name slot, and the low six bits of its first byte are its
    // number, 1 to 20. A deleted slot starts with 0xE5, which masks to 37 and is skipped. The
    // checksum covers the short name, so changing long-name characters leaves it valid.
    if (e[11] != 0x0F || (uint8_t(e[0]) & 0x3F) == 0 || (uint8_t(e[0]) & 0x3F) > 20) continue;
    for (int k : kChars) {
      // A high byte other than zero is no ASCII character; this also passes over the 0xFFFF
      // padding after the end of a name.
      if (e[k + 1] != 0) continue;
      if (e[k] == '#') e[k] = '\\';
      if (e[k] == '$') e[k] = '/';
    }
  }
  testkit::WriteFile(image, bytes);
}

// Names read from a folder never become paths: a slot whose name holds a separator or ".."
// is listed escaped and never opened, moved or deleted, in every list that deletes files.
TEST(CliClean, HostileNamesInFoldersNeverLeadOutOfThem) {
  Machine m;
  // These are the files that the planted names would reach if they were followed as paths. Their
  // content is kept for comparison at the end.
  const std::string autoexec = testkit::Mtype(m.image, "::/AUTOEXEC.BAT");
  const std::string win_ini = testkit::Mtype(m.image, "::/WINDOWS/WIN.INI");
  const std::string readme = testkit::Mtype(m.image, "::/README.TXT");
  const std::string info2 = testkit::Mtype(m.image, "::/RECYCLED/INFO2");
  // Guards the comparison below, which would prove nothing if both readings were empty.
  ASSERT_FALSE(autoexec.empty());
  const std::string big(1536 * 1024, 'b');
  // In the shown form a backslash appears as \x5c and a slash as \x2f, while the dots stay as they
  // are.
  const struct {
    const char* list;
    const char* dos_path;  // where the entry is planted, before its name is made hostile
    std::string content;
    const char* shown;  // how the list shows it
  } planted[] = {
      {"temps", "::/WINDOWS/TEMP/..#..#AUTOEXEC.BAT", "t", "C:\\WINDOWS\\TEMP\\..\\x5c..\\x5cAUTOEXEC.BAT"},
      {"temps", "::/WINDOWS/TEMP/fwd$..$..$..$README.TXT", "f",
       "C:\\WINDOWS\\TEMP\\fwd\\x2f..\\x2f..\\x2f..\\x2fREADME.TXT"},
      {"temps", "::/WINDOWS/TEMP/Q__QWIN.INI", "s", "C:\\WINDOWS\\TEMP\\\\x5c..\\x5cWIN.INI"},
      {"cookies", "::/WINDOWS/Cookies/..#..#AUTOEXEC.BAT", "c", "..\\x5c..\\x5cAUTOEXEC.BAT"},
      {"tempinternet", "::/WINDOWS/Temporary Internet Files/..#..#README.TXT", "i",
       "C:\\WINDOWS\\TEMPOR~1\\..\\x5c..\\x5cREADME.TXT"},
      {"bigfiles", "::/My Documents/..#AUTOEXEC.BAT", big,
       "C:\\My Documents\\..\\x5cAUTOEXEC.BAT"},
  };
  // Planting has to come first, because mtools needs names it accepts; the bytes are changed in
  // the image afterwards.
  for (const auto& p : planted) testkit::PutFile(m.image, p.dos_path, p.content);
  PlantHostileNames(m.image);
  // The planted names may upset the checker by themselves, so this result is the baseline rather
  // than a status of 0.
  const CommandResult fsck_before = testkit::Fsck(m.image);

  for (const auto& p : planted) {
    SCOPED_TRACE(p.shown);
    CommandResult r = m.Cli(std::string("list ") + p.list);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(p.shown), std::string::npos) << r.output;
    // The patterns fit the escaped names, so the hostile entries really are chosen and the refusal
    // happens at deletion.
    r = m.Cli(std::string("clean ") + p.list +
              " --match '*AUTOEXEC*' --match '*README*' --match '*WIN*INI' --yes");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("kept     "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("no file name may have; it is left as it is"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("deleted  "), std::string::npos) << r.output;
  }
  EXPECT_EQ(testkit::Mtype(m.image, "::/AUTOEXEC.BAT"), autoexec);
  EXPECT_EQ(testkit::Mtype(m.image, "::/WINDOWS/WIN.INI"), win_ini);
  EXPECT_EQ(testkit::Mtype(m.image, "::/README.TXT"), readme);
  // An unchanged bin index shows that nothing was moved there, not even under another name.
  EXPECT_EQ(testkit::Mtype(m.image, "::/RECYCLED/INFO2"), info2);
  // fsck.fat finds what was planted and nothing more.
  const CommandResult fsck_after = testkit::Fsck(m.image);
  EXPECT_EQ(fsck_after.status, fsck_before.status);
  EXPECT_EQ(fsck_after.output, fsck_before.output);
}

// A cached file a program holds open (the running state) keeps its URL entry and its file,
// as the temporary internet files list leaves it out.
TEST(CliClean, AHeldOpenCachedFileKeepsItsUrl) {
  Machine m;
  const std::string gif = "::/WINDOWS/TEMPOR~1/CONTENT.IE5/K3J8Q2WX/logo[1].gif";
  const std::string content = testkit::Mtype(m.image, gif);
  ASSERT_FALSE(content.empty());
  std::string state = testkit::ReadFile(m.folder + "/running.txt");
  // The running state names the file by its short folder path in capitals, while the folder spells
  // it logo[1].gif. Both must be recognised as the same file.
  state += "open 1 9 \"C:\\WINDOWS\\TEMPOR~1\\CONTENT.IE5\\K3J8Q2WX\\LOGO[1].GIF\"\n";
  testkit::WriteFile(m.folder + "/running.txt", state);
  EXPECT_EQ(m.Cli("list tempinternet").output.find("logo[1].gif"), std::string::npos);

  CommandResult r = m.Cli("clean urlcache --match '*logo.gif' --yes");
  // The single match was kept, so the command as a whole did not succeed.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("kept     http://www.sorbek.example/images/logo.gif"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("logo[1].gif is in use"), std::string::npos) << r.output;
  EXPECT_EQ(testkit::Mtype(m.image, gif), content);
  r = Shell("msiecfexport " +
            Quote(m.HostCopy("::/WINDOWS/TEMPOR~1/CONTENT.IE5/index.dat", "index.dat")));
  EXPECT_NE(r.output.find("http://www.sorbek.example/images/logo.gif"), std::string::npos)
      << r.output;
  // All four entries are still counted: the URL must not go while its file has to stay.
  EXPECT_NE(r.output.find("Number of items: 4."), std::string::npos) << r.output;
}

TEST(CliClean, InspectorListsComeFromTheRunningState) {
  Machine m;
  CommandResult r = m.Cli("list windows");
  EXPECT_EQ(r.output.find("Program Manager"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("README.TXT - Notepad"), std::string::npos) << r.output;
  r = m.Cli("clean windows --match 'README.TXT - Notepad' --yes");
  EXPECT_EQ(r.status, 0) << r.output;
  // A separate run of the program no longer sees the window, so closing it was saved in the
  // running state and not just reported.
  EXPECT_EQ(m.Cli("list windows").output.find("README.TXT - Notepad"), std::string::npos);
  // WordPad takes a second and a half to close and is waited for; the DOS prompt stays.
  r = m.Cli("clean windows --match '*WordPad' --match 'MS-DOS*' --yes");
  // One window closed and one did not, which gives status 1 just as a file that was kept does.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("closed   REPORT.DOC - WordPad"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("1 window(s) did not close."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("MS-DOS Prompt - EDIT: the window did not close"), std::string::npos)
      << r.output;
  r = m.Cli("list windows");
  EXPECT_EQ(r.output.find("WordPad"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Exploring - C:\\"), std::string::npos) << r.output;
  r = m.Cli("clean users --all --yes");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(m.Cli("list users").output.find("Network connections (0)"), std::string::npos);
  r = m.Cli("list tasklist --json");
  nlohmann::json j;
  ASSERT_NO_THROW(j = nlohmann::json::parse(r.output)) << r.output;
  // Compares whole objects, so a row must have the key task with this path and no other key.
  EXPECT_NE(std::find(j["rows"].begin(), j["rows"].end(),
                      nlohmann::json{{"task", "C:\\WINDOWS\\EXPLORER.EXE"}}),
            j["rows"].end())
      << r.output;
}

}  // namespace
}  // namespace sorbek
