#include "platform/display_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sorbek::platform
