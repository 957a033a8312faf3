#include <gtest/gtest.h>

#include <functional>

#include "tests/analysis/damaged_floppy.h"

namespace sorbek::testkit {
namespace {

// sorbek-cli with its output; stdin is not a terminal, so nothing is ever asked.
CommandResult Cli(const std::string& args) {
  return Shell(Quote(CliPath()) + " " + args + " </dev/null");
}

TEST(CliCheck, StructuralDamageIsReportedAndNothingIsWritten) {
  for (const DamageCase& c : StructuralDamageCases()) {
    SCOPED_TRACE(c.what);
    Floppy f;
    RawVolume raw(f.img);
    c.damage(f, raw);
    raw.Save(f.img);
    const std::string before = ReadFile(f.img);
    CommandResult r = Cli("check " + Quote(f.img) + " --lost=discard --yes");
    EXPECT_EQ(r.status, 4) << r.output;  // found and left
    EXPECT_NE(r.output.find(std::string("Structural errors have been detected on this drive.\n"
                                        "Please run ScanDisk to correct this problem.\nErr=") +
                            c.message + ",  Source=" + c.code + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(ReadFile(f.img) == before) << "the damaged volume was written";

    CommandResult j = Cli("check " + Quote(f.img) + " --json");
    EXPECT_EQ(j.status, 4);
    EXPECT_NE(j.output.find(std::string("\"failed\": true")), std::string::npos) << j.output;
    EXPECT_NE(j.output.find(std::string("\"code\": \"") + c.code + "\""), std::string::npos);
  }
}

TEST(CliCheck, LostChainsAreLeftUnlessAChoiceIsNamed) {
  Floppy f;
  RawVolume raw(f.img);
  // A two-cluster chain near the end that no entry reaches.
  const uint32_t head = raw.clusters - 4;
  raw.SetNext(head, head + 1);
  raw.SetNext(head + 1, 0xFFF);
  raw.Save(f.img);
  const std::string before = ReadFile(f.img);

  CommandResult left = Cli("check " + Quote(f.img));
  EXPECT_EQ(left.status, 4) << left.output;  // found and left
  EXPECT_NE(left.output.find("1 lost chain (2 clusters) left on the drive"), std::string::npos)
      << left.output;
  EXPECT_TRUE(ReadFile(f.img) == before);

  CommandResult discard = Cli("check " + Quote(f.img) + " --lost=discard --json");
  EXPECT_EQ(discard.status, 1) << discard.output;  // found and corrected
  EXPECT_NE(discard.output.find("\"lost_chains\": 0"), std::string::npos) << discard.output;
  EXPECT_NE(discard.output.find("\"passes\": 2"), std::string::npos) << discard.output;
  // The repair's own writes repeat the pass without the notice of a foreign write.
  EXPECT_EQ(discard.output.find("Another program"), std::string::npos) << discard.output;
  EXPECT_EQ(Fsck(f.img).status, 0) << Fsck(f.img, true).output;
  EXPECT_EQ(Mtype(f.img, "::/A.TXT"), Pattern(1500, 1));
  EXPECT_EQ(Mtype(f.img, "::/B.TXT"), Pattern(1000, 2));
  EXPECT_EQ(Cli("check " + Quote(f.img)).status, 0);  // clean now
}

TEST(CliCheck, UsageAndTargetErrors) {
  TempDir dir;
  struct Case {
    std::string args;
    int status;
    const char* text;
  } cases[] = {
      {"check", 2, "usage: sorbek-cli check TARGET"},
      {"check " + dir.File("none.img"), 8, "none.img"},
      {"check " + Quote(dir.Path()), 8, "is a directory"},
      {"analyze " + dir.File("none.img"), 1, "none.img"},
      {"check x.img --lost=keep", 2, "--lost takes discard, convert or leave"},
      {"check x.img --yes --no", 2, "exclude each other"},
      {"analyze x.img --yes", 2, "unknown option '--yes'"},
  };
  for (const Case& c : cases) {
    CommandResult r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace sorbek::testkit

namespace sorbek::testkit {
namespace {

// A drive of a machine: settings from the machine's registry, the run appended to the log
// file in the machine's program folder.
TEST(CliCheck, MachineDriveKeepsSettingsAndTheLogFile) {
  TempDir dir;
  const std::string img = dir.File("c.img");
  MakeFat(img, 16, 16384, 1);
  Mmd(img, "::/PROGRA~1");
  Mmd(img, "::/PROGRA~1/SORBEK");
  PutFile(img, "::/A.TXT", Pattern(5000, 1));
  Mmd(img, "::/WINDOWS");
  Mmd(img, "::/WINDOWS/COOKIES");
  Mmd(img, "::/WINDOWS/TEMP");
  PutFile(img, "::/WINDOWS/COOKIES/USER@SITE.TXT", Pattern(600, 2));
  PutFile(img, "::/WINDOWS/TEMP/~WRK0001.TMP", Pattern(1200, 3));
  WriteFile(dir.File("machine.ini"), "[drive C]\nimage=c.img\ntype=fixed\n");
  const std::string machine = " --machine " + Quote(dir.Path());

  CommandResult first = Cli("check C:" + machine);
  ASSERT_EQ(first.status, 0) << first.output;
  // The space categories of a check come from the machine's folders: 600 bytes of cookie
  // are two sectors; a temporary file of today is not counted.
  EXPECT_NE(first.output.find("Cookies = 1KB\n"), std::string::npos) << first.output;
  EXPECT_EQ(first.output.find("Temp files"), std::string::npos) << first.output;
  CommandResult analysis = Cli("analyze C:" + machine);
  ASSERT_EQ(analysis.status, 0) << analysis.output;
  const std::string log = Mtype(img, "::/PROGRA~1/SORBEK/SORBEK.LOG");
  // One block per check; an analysis is not logged; each process starts the file anew.
  EXPECT_EQ(log.find("New log started  "), 0u) << log;
  EXPECT_NE(log.find("\r\nCheck C:  "), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nFragmented files = 0\r\n\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Files and folders"), std::string::npos) << log;
  EXPECT_EQ(Fsck(img).status, 0);
  EXPECT_EQ(Mtype(img, "::/A.TXT"), Pattern(5000, 1));
  // Every setting was stored with its default on the first start.
  const std::string reg = ReadFile(dir.File("registry.reg"));
  EXPECT_NE(reg.find("[HKEY_LOCAL_MACHINE\\Software\\Quillmark\\Sorbek6\\Settings]"),
            std::string::npos);
  EXPECT_NE(reg.find("\"IgSig\"=dword:00000001"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"Interval\"=dword:ffffffff"), std::string::npos);
}

}  // namespace
}  // namespace sorbek::testkit
