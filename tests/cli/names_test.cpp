// Names read from a volume never reach the terminal, a list or JSON as raw control bytes.
#include <gtest/gtest.h>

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
  // ESC [2J (clear the screen), BEL; and a byte above 7Fh (Windows-1252 C9h).
  const uint8_t evil[11] = {0x1B, '[', '2', 'J', 0x07, 'A', ' ', ' ', 'T', 'X', 'T'};
  const uint8_t accented[11] = {'C', 'A', 'F', 0xC9, ' ', ' ', ' ', ' ', 'T', 'X', 'T'};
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

}  // namespace
}  // namespace sorbek::testkit
