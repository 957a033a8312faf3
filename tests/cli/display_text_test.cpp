#include "platform/display_text.h"

#include <gtest/gtest.h>

#include "platform/text_output.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::platform {
namespace {

TEST(DisplayText, NamesBecomeUtf8WithControlsEscaped) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    CodePage cp;
    std::string name;  // DisplayName
  } cases[] = {
      {"README.TXT", CodePage::kWindows1252, "README.TXT"},
      {"\x1b[2JEVIL", CodePage::kWindows1252, "\\x1b[2JEVIL"},
      {"\x1b]0;pwned\x07.TXT", CodePage::kWindows1252, "\\x1b]0;pwned\\x07.TXT"},
      {"A\0B"s, CodePage::kWindows1252, "A\\x00B"},
      {"LINE\r\nTWO\x7f", CodePage::kWindows1252, "LINE\\x0d\\x0aTWO\\x7f"},
      // A C1 control (a byte Windows-1252 leaves unassigned); 9Bh, a terminal's command start
      // as a C1 control, is a printable quotation mark in Windows-1252.
      {"X\x81Y", CodePage::kWindows1252, "X\\x81Y"},
      {"X\x9bY", CodePage::kWindows1252, "X\u203aY"},
      {"CAF\xc9 \x80 \x9f", CodePage::kWindows1252, "CAF\u00c9 \u20ac \u0178"},
      {"CAF\x90 \x9b", CodePage::kOem437, "CAF\u00c9 \u00a2"},
      {"\x82T\xe9", CodePage::kOem437, "\u00e9T\u0398"},
      {"\x82T\xe9\x9b", CodePage::kOem850, "\u00e9T\u00da\u00f8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DisplayName(c.bytes, c.cp), c.name);
  }
  // Messages keep their line breaks; a lone carriage return (which would overwrite the
  // line on a terminal) does not.
  EXPECT_EQ(DisplayText("Moved \x1b[2J\r\nnext\rX\n"), "Moved \\x1b[2J\r\nnext\\x0dX\n");
  EXPECT_EQ(ToUtf8("\x1b\xe9"), "\x1b\u00e9");
  // A log kept on the volume stays in its code page.
  EXPECT_EQ(EscapeControlsInPlace("CAF\xc9\x1b[2J\r\n"), "CAF\xc9\\x1b[2J\r\n");
}

// The rule every line of output passes: UTF-8 stays, other bytes are Windows-1252, and no
// control but line feed and tab gets through, C1 included.
TEST(TextOutput, OneRuleForEveryLine) {
  using namespace std::string_literals;
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain\ttext\n", "plain\ttext\n"},
      {"Caf\u00e9 \u20ac \u203a", "Caf\u00e9 \u20ac \u203a"},  // valid UTF-8 passes
      {"\x1b[2Jwiped\r\n", "\\x1b[2Jwiped\\x0d\n"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"A\0B\x7f"s, "A\\x00B\\x7f"},
      {"csi \u009b31m", "csi \\x9b31m"},           // U+009B as UTF-8
      {"csi \x9b" "31m", "csi \u203a31m"},          // the byte 9Bh: Windows-1252
      {"c1 \x81\x8d\x90", "c1 \\x81\\x8d\\x90"},    // unassigned in Windows-1252
      {"caf\xe9", "caf\u00e9"},
      {"\xc0\xaf overlong", "\u00c0\u00af overlong"},
      {"\xed\xa0\x80 surrogate", "\u00ed\u00a0\u20ac surrogate"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeOutput(c.in), c.out) << c.in;

  // Written in pieces: a sequence cut between two writes is still one character.
  const std::string text = "x\u009by\u00e9\x1b" "z\xe9";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    OutputEscaper e;
    std::string out = e.Feed(text.substr(0, cut));
    out += e.Feed(text.substr(cut));
    out += e.Finish();
    EXPECT_EQ(out, "x\\x9by\u00e9\\x1bz\u00e9") << cut;
  }
}

// Text of the machine reaches the terminal escaped: machine.ini paths in `machine show`,
// WIN.INI lines in the boot's output and in bootlog.txt.
TEST(TextOutput, MachineTextReachesTheTerminalEscaped) {
  testkit::TempDir dir;
  const std::string folder = dir.File("m");
  const std::string cli = testkit::Quote(testkit::CliPath());
  ASSERT_EQ(testkit::Shell(cli + " machine init " + testkit::Quote(folder)).status, 0);
  const std::string image = folder + "/c.img";
  std::string win_ini = testkit::Mtype(image, "::/WINDOWS/WIN.INI");
  const size_t at = win_ini.find("[windows]");
  ASSERT_NE(at, std::string::npos);
  win_ini.insert(at + 9, "\r\nrun=EVIL\x1b[2J\xc2\x9b" "31m\x9b" "32m.EXE");
  testkit::PutFile(image, "::/WINDOWS/WIN.INI", win_ini);
  std::string ini = testkit::ReadFile(folder + "/machine.ini");
  ini += "[drive D]\nimage=d\x1b]0;owned\x07\xc2\x9bq.img\n";
  testkit::WriteFile(folder + "/machine.ini", ini);

  auto clean = [](const std::string& out) {
    for (size_t i = 0; i < out.size(); ++i) {
      const uint8_t c = uint8_t(out[i]);
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return false;
      if (c == 0xC2 && i + 1 < out.size() && uint8_t(out[i + 1]) >= 0x80 &&
          uint8_t(out[i + 1]) <= 0x9F)
        return false;
      if (c == 0x9B && (i == 0 || uint8_t(out[i - 1]) < 0x80)) return false;
    }
    return true;
  };
  testkit::CommandResult r =
      testkit::Shell(cli + " machine show --machine " + testkit::Quote(folder) + " 2>&1");
  EXPECT_NE(r.output.find("d\\x1b]0;owned\\x07\\x9bq.img"), std::string::npos) << r.output;
  EXPECT_TRUE(clean(r.output)) << r.output;
  r = testkit::Shell(cli + " machine restart --machine " + testkit::Quote(folder) + " 2>&1");
  EXPECT_NE(r.output.find("EVIL\\x1b[2J\\x9b31m\u203a32m.EXE"), std::string::npos) << r.output;
  EXPECT_TRUE(clean(r.output)) << r.output;
  const std::string log = testkit::ReadFile(folder + "/bootlog.txt");
  EXPECT_NE(log.find("EVIL\\x1b[2J"), std::string::npos) << log;
  EXPECT_TRUE(clean(log)) << log;
}

}  // namespace
}  // namespace sorbek::platform
