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

struct Machine {
  testkit::TempDir dir;
  std::string folder = dir.File("m");
  std::string image = folder + "/c.img";
  Machine() {
    CommandResult r = Shell(Quote(testkit::CliPath()) + " machine init " + Quote(folder));
    EXPECT_EQ(r.status, 0) << r.output;
  }
  CommandResult Cli(const std::string& words) {
    return Shell(Quote(testkit::CliPath()) + " " + words + " --machine " + Quote(folder) +
                 " </dev/null");
  }
  std::string HostCopy(const std::string& dos, const std::string& name) {
    const std::string host = dir.File(name);
    testkit::WriteFile(host, testkit::Mtype(image, dos));
    return host;
  }
};

TEST(CliClean, ListsAsJsonAndRefusesWhatItDoesNotKnow) {
  Machine m;
  CommandResult r = m.Cli("list COOKIES --json");
  ASSERT_EQ(r.status, 0) << r.output;
  nlohmann::json j;
  ASSERT_NO_THROW(j = nlohmann::json::parse(r.output)) << r.output;
  EXPECT_EQ(j["command"], "list");
  EXPECT_EQ(j["category"], "Cookies");
  EXPECT_EQ(j["caption"], "Cookies (3)");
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
  r = m.Cli("list bigfiles --larger-than 4095");
  EXPECT_NE(r.output.find("Files larger than 4095MB (0)"), std::string::npos) << r.output;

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
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("deleted  C:\\WINDOWS\\TEMP\\SETUP.LOG"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("~DFA91C.TMP"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("~WRS0012.TMP: it changed fewer than 7 days ago"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("1 file(s) were not deleted."), std::string::npos) << r.output;

  r = m.Cli("clean cookies --match 'user@news*' --yes");
  EXPECT_EQ(r.status, 0) << r.output;
  r = m.Cli("clean urlcache --match 'http://news.example/today.html' --yes");
  EXPECT_EQ(r.status, 0) << r.output;

  EXPECT_EQ(testkit::Fsck(m.image).status, 0) << testkit::Fsck(m.image, true).output;
  r = Shell("rifiuti2 -l CP1252 " + Quote(m.HostCopy("::/RECYCLED/INFO2", "INFO2")));
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* path : {"C:\\My Documents\\DRAFT.DOC", "C:\\WINDOWS\\Desktop\\Shopping list.txt",
                           "C:\\My Documents\\Photos\\BLURRED.BMP", "C:\\WINDOWS\\TEMP\\SETUP.LOG",
                           "C:\\WINDOWS\\Cookies\\user@news[2].txt"})
    EXPECT_NE(r.output.find(path), std::string::npos) << path << "\n" << r.output;
  EXPECT_EQ(testkit::Mtype(m.image, "::/RECYCLED/DC3.LOG"), "Setup finished.\r\n");

  r = Shell("msiecfexport " +
            Quote(m.HostCopy("::/WINDOWS/TEMPOR~1/CONTENT.IE5/index.dat", "index.dat")));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("http://news.example/today.html"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("http://www.sorbek.example/default.htm"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Number of items: 3."), std::string::npos) << r.output;
}

TEST(CliClean, InspectorListsComeFromTheRunningState) {
  Machine m;
  CommandResult r = m.Cli("list windows");
  EXPECT_EQ(r.output.find("Program Manager"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("README.TXT - Notepad"), std::string::npos) << r.output;
  r = m.Cli("clean windows --match 'README.TXT - Notepad' --yes");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(m.Cli("list windows").output.find("README.TXT - Notepad"), std::string::npos);
  // WordPad takes a second and a half to close and is waited for; the DOS prompt stays.
  r = m.Cli("clean windows --match '*WordPad' --match 'MS-DOS*' --yes");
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
  EXPECT_NE(std::find(j["rows"].begin(), j["rows"].end(),
                      nlohmann::json{{"task", "C:\\WINDOWS\\EXPLORER.EXE"}}),
            j["rows"].end())
      << r.output;
}

}  // namespace
}  // namespace sorbek
