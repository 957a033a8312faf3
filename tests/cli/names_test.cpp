// Names read from a volume never reach the terminal, a list or JSON as raw control bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {
namespace {

TEST(HostileNames, ShownEscapedInListsChecksAndJson) {
  TempDir dir;
  const std::string img = dir.File("n.img");
  MakeFat(img, 12, 1440, 1);
  PutFile(img, "::/A.TXT", Pattern(3000, 1));
  PutFile(img, "::/B.TXT", Pattern(2000, 2));
  Mdel(img, "::/A.TXT");
  PutFile(img, "::/C.TXT", Pattern(9000, 3));  // in pieces around B.TXT
  PutFile(img, "::/D.TXT", Pattern(100, 4));
  RawVolume raw(img);
  // ESC [2J (clear the screen), BEL; and a byte above 7Fh (90h: code page 437's É).
  const uint8_t evil[11] = {0x1B, '[', '2', 'J', 0x07, 'A', ' ', ' ', 'T', 'X', 'T'};
  const uint8_t accented[11] = {'C', 'A', 'F', 0x90, ' ', ' ', ' ', ' ', 'T', 'X', 'T'};
  const uint64_t c = raw.FindEntry(0, "C.TXT"), d = raw.FindEntry(0, "D.TXT");
  std::copy(evil, evil + 11, raw.bytes.begin() + c);
  std::copy(accented, accented + 11, raw.bytes.begin() + d);
  raw.Save(img);

  const std::string shown = "\\x1b[2J\\x07A.TXT";
  const std::string cli = Quote(CliPath());
  struct Case {
    std::string line;
    std::vector<std::string> texts;
  } cases[] = {
      {"files " + Quote(img), {shown, "CAF\u00c9.TXT"}},
      {"files " + Quote(img) + " --json", {"\\\\x1b[2J\\\\x07A.TXT", "CAF\u00c9.TXT"}},
      {"check " + Quote(img), {"Fragmented files left:\n  C:\\" + shown}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    CommandResult r = Shell(cli + " " + k.line + " </dev/null 2>&1");
    for (const std::string& text : k.texts)
      EXPECT_NE(r.output.find(text), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.output.find('\x07'), std::string::npos);
    // Valid UTF-8: iconv accepts it.
    const std::string out_file = dir.File("out.txt");
    WriteFile(out_file, r.output);
    EXPECT_EQ(Shell("iconv -f UTF-8 -t UTF-8 " + Quote(out_file) + " >/dev/null").status, 0);
  }
}

// Short names are stored in the machine's OEM code page, long names in UTF-16; names typed
// on the command line are UTF-8. Each name is written by mtools under the code page, then
// listed, excluded and made contiguous by its long and its short form.
TEST(CodePageNames, ListedExcludedAndFoundAsMtoolsWroteThem) {
  struct Case {
    int code_page;
    const char* written;     // the name mtools is given
    const char* long_path;   // as sorbek-cli lists it
    const char* short_path;  // as sorbek-cli lists it
    const char* typed;       // another way a user names it (case, short form)
    bool pages_differ;       // 437 and 850 read its short name differently
  } cases[] = {
      // A valid 8.3 name: stored short only, with 90h for É.
      {437, "CAF\u00c9.TXT", "C:\\CAF\u00c9.TXT", "C:\\CAF\u00c9.TXT", "C:\\caf\u00e9.txt", false},
      // 9Dh: the yen sign in 437, a capital O with stroke in 850.
      {437, "PRICE\u00a5.TXT", "C:\\PRICE\u00a5.TXT", "C:\\PRICE\u00a5.TXT", "price\u00a5.txt", true},
      {437, "\u00dcberl\u00e4nge Datei mit \u00dcmlaut.txt",
       "C:\\\u00dcberl\u00e4nge Datei mit \u00dcmlaut.txt", "C:\\\u00dcBERL\u00c4~1.TXT",
       "C:\\\u00fcberl\u00e4~1.txt", false},
      // Letters code page 850 has and 437 lacks.
      {850, "\u00c0\u00c9\u00ce.TXT", "C:\\\u00c0\u00c9\u00ce.TXT",
       "C:\\\u00c0\u00c9\u00ce.TXT", "\\\u00e0\u00e9\u00ee.txt", true},
      {850, "Fa\u00e7ade \u00f1and\u00fa.txt", "C:\\Fa\u00e7ade \u00f1and\u00fa.txt",
       "C:\\FA\u00c7ADE~1.TXT", "C:\\fa\u00e7ade~1.txt", false},
  };
  const std::string cli = Quote(CliPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    TempDir dir;
    const std::string img = dir.File("n.img");
    MakeFat(img, 16, 16384, 1);
    PutFile(img, "::/A.TXT", Pattern(3000, 1));
    PutFile(img, "::/B.TXT", Pattern(2000, 2));
    Mdel(img, "::/A.TXT");
    WriteFile(dir.File("data"), Pattern(9000, 3));
    WriteFile(dir.File("mtoolsrc"), "DEFAULT_CODEPAGE=" + std::to_string(c.code_page) + "\n");
    ASSERT_EQ(Shell("LC_ALL=C.UTF-8 MTOOLSRC=" + Quote(dir.File("mtoolsrc")) +
                    " MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(img) + " " +
                    Quote(dir.File("data")) + " " + Quote(std::string("::/") + c.written))
                  .status,
              0);
    const std::string cp = " --codepage " + std::to_string(c.code_page);

    // The file's long and short path as `files --json` lists them under a code page.
    auto listed = [&](int code_page) {
      CommandResult r = Shell(cli + " files " + Quote(img) + " --codepage " +
                              std::to_string(code_page) + " --json 2>/dev/null");
      EXPECT_EQ(r.status, 0) << r.output;
      const nlohmann::json j = nlohmann::json::parse(r.output, nullptr, false);
      for (const auto& f : j["files"])
        if (f["path"] != "C:\\B.TXT")
          return std::make_pair(f["path"].get<std::string>(), f["short_path"].get<std::string>());
      return std::make_pair(std::string(), std::string());
    };
    EXPECT_EQ(listed(c.code_page), std::make_pair(std::string(c.long_path), std::string(c.short_path)));
    // The other code page reads other letters: the page decides.
    if (c.pages_differ) EXPECT_NE(listed(c.code_page == 437 ? 850 : 437).second, c.short_path);

    for (const char* name : {c.long_path, c.short_path, c.typed}) {
      SCOPED_TRACE(name);
      CommandResult excluded = Shell(cli + " defrag " + Quote(img) + cp + " --dry-run --exclude " +
                                     Quote(name) + " </dev/null");
      EXPECT_EQ(excluded.status, 0) << excluded.output;
      EXPECT_EQ(excluded.output.find("matches no file"), std::string::npos) << excluded.output;
      EXPECT_NE(excluded.output.find(std::string("Excluded: ") + c.long_path), std::string::npos)
          << excluded.output;
      CommandResult contig =
          Shell(cli + " contig " + Quote(img) + cp + " --dry-run " + Quote(name) + " </dev/null");
      EXPECT_EQ(contig.status, 0) << contig.output;
      EXPECT_NE(contig.output.find(c.long_path), std::string::npos) << contig.output;
      EXPECT_EQ(contig.output.find("no such file"), std::string::npos) << contig.output;
    }
    EXPECT_EQ(Fsck(img).status, 0);
  }
}

// A machine names its code page in machine.ini; one iconv does not know is refused.
TEST(CodePageNames, MachineIniNamesTheCodePage) {
  TempDir dir;
  const std::string img = dir.File("c.img");
  MakeFat(img, 16, 16384, 1);
  WriteFile(dir.File("data"), "x");
  WriteFile(dir.File("mtoolsrc"), "DEFAULT_CODEPAGE=850\n");
  ASSERT_EQ(Shell("LC_ALL=C.UTF-8 MTOOLSRC=" + Quote(dir.File("mtoolsrc")) +
                  " MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(img) + " " + Quote(dir.File("data")) +
                  " '::/\u00c0.TXT'")
                .status,
            0);
  const std::string cli = Quote(CliPath());
  WriteFile(dir.File("machine.ini"), "[machine]\ncodepage=850\n[drive C]\nimage=c.img\n");
  CommandResult r = Shell(cli + " files C: --machine " + Quote(dir.Path()));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("C:\\\u00c0.TXT"), std::string::npos) << r.output;
  WriteFile(dir.File("machine.ini"), "[machine]\ncodepage=99999\n[drive C]\nimage=c.img\n");
  r = Shell(cli + " files C: --machine " + Quote(dir.Path()));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("codepage"), std::string::npos) << r.output;
  r = Shell(cli + " files C: --codepage 850 --machine " + Quote(dir.Path()));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("--codepage is for an image"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace sorbek::testkit
