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
                            c.message + ",  Source=" + c.code +
                            "\nOn Linux: sorbek-cli check reports this damage but does not "
                            "repair it; unmount the volume and run fsck.fat -r"),
              std::string::npos)
        << r.output;
    // The message is an error: on stderr, none of it on stdout.
    CommandResult out =
        Shell("{ " + Quote(CliPath()) + " check " + Quote(f.img) + " </dev/null 2>/dev/null; }");
    EXPECT_EQ(out.output.find("Structural errors"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("On Linux"), std::string::npos) << out.output;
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
  // Counted as found, and named among the repairs.
  EXPECT_NE(discard.output.find("\"lost_chains\": 1"), std::string::npos) << discard.output;
  EXPECT_NE(discard.output.find("\"action\": \"discard\""), std::string::npos) << discard.output;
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
      {"check", 16, "usage: sorbek-cli check TARGET"},
      {"check " + dir.File("none.img"), 8, "none.img"},
      {"check " + Quote(dir.Path()), 8, "is a directory"},
      {"analyze " + dir.File("none.img"), 1, "none.img"},
      {"check x.img --lost=keep", 16, "--lost takes discard, convert or leave"},
      {"check x.img --yes --no", 16, "exclude each other"},
      {"analyze x.img --yes", 2, "unknown option '--yes'"},
  };
  for (const Case& c : cases) {
    CommandResult r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
}

// check as fsck users call it: the short forms, -n that writes nothing whatever else is
// asked, the repairs named, and fsck(8)'s exit codes.
TEST(CliCheck, OptionsAndExitCodesAsFsck) {
  struct Case {
    std::string args;  // after "check IMG"
    int status;
    bool writes;
    const char* text;  // part of the output
    const char* not_text = nullptr;
  } cases[] = {
      {"", 4, false, "1 lost chain (2 clusters) left on the drive"},
      {"-n", 4, false, "1 lost chain (2 clusters) left on the drive"},
      {"--no", 4, false, "left on the drive"},
      {"-n --lost=leave", 4, false, "left on the drive"},
      {"--lost=discard --no", 16, false, "--lost=discard and --no exclude each other"},
      {"-n --lost=convert", 16, false, "--lost=convert and --no exclude each other"},
      {"-y -n", 16, false, "--yes and --no exclude each other"},
      {"-q", 16, false, "unknown option '-q'"},
      {"--lost", 16, false, "--lost needs a value"},
      {"-v -n", 4, false, "2 files, 0 folders"},
      {"--lost=discard", 1, true, "Discarded 1 lost chain (2 clusters, 1,024 bytes)"},
      {"-y", 1, true, "Converted 1 lost chain into C:\\FILE0001.CHK (2 clusters, 1,024 bytes)"},
      {"-a", 1, true, "Converted 1 lost chain into C:\\FILE0001.CHK"},
      {"-p --lost=discard", 1, true, "Discarded 1 lost chain", "Converted"},
      {"-yv", 1, true, "Converted 1 lost chain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Floppy f;
    RawVolume raw(f.img);
    const uint32_t head = raw.clusters - 4;
    raw.SetNext(head, head + 1);
    raw.SetNext(head + 1, 0xFFF);
    raw.Save(f.img);
    const std::string before = ReadFile(f.img);
    CommandResult r = Cli("check " + Quote(f.img) + " " + c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    if (c.not_text) EXPECT_EQ(r.output.find(c.not_text), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(f.img) != before, c.writes);
    if (c.writes) {
      EXPECT_EQ(Fsck(f.img).status, 0) << Fsck(f.img, true).output;
      EXPECT_EQ(Cli("check " + Quote(f.img)).status, 0);  // nothing left to find
      EXPECT_EQ(Mtype(f.img, "::/A.TXT"), Pattern(1500, 1));
    }
  }
}

// A check of a machine's drive with -n writes nothing: not even the run's log.
TEST(CliCheck, NoChangesLeavesAMachinesDriveAlone) {
  TempDir dir;
  const std::string img = dir.File("c.img");
  MakeFat(img, 16, 16384, 1);
  Mmd(img, "::/PROGRA~1");
  Mmd(img, "::/PROGRA~1/SORBEK");
  PutFile(img, "::/A.TXT", Pattern(5000, 1));
  WriteFile(dir.File("machine.ini"), "[drive C]\nimage=c.img\ntype=fixed\n");
  const std::string before = ReadFile(img);
  CommandResult r = Cli("check C: -n --machine " + Quote(dir.Path()) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(ReadFile(img) == before) << "the drive was written";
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
