// Short names in the machine's OEM code page: those the file system makes are read back by
// mtools under the same page, and those mtools makes are found by their Windows names.
#include <gtest/gtest.h>

#include "platform/code_page.h"
#include "tests/fatfs/fatfs_fixture.h"

namespace sorbek::fatfs_test {
namespace {

// mtools under a code page, reading and writing UTF-8 on our side.
std::string Mtools(Volume& v, int code_page, const std::string& command) {
  const std::string rc = v.dir.File("mtoolsrc");
  testkit::WriteFile(rc, "DEFAULT_CODEPAGE=" + std::to_string(code_page) + "\n");
  return testkit::Shell("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLSRC=" + testkit::Quote(rc) +
                        " " + command)
      .output;
}

TEST(CodePage, ShortNamesMadeInTheMachinesCodePage) {
  struct Case {
    int code_page;
    const char* name;        // Windows-1252, as the program names it
    const char* mdir_short;  // the short name mdir shows (UTF-8), base and extension apart
  } cases[] = {
      // A capital the page has: kept; the lower-case form is upper-cased within the page.
      {437, "CAF\xC9.TXT", "CAF\u00c9     TXT"},
      {437, "caf\xE9 au lait.txt", "CAF\u00c9AU~1 TXT"},
      // 437 has no capital A grave: DOS upper-cases it to A. 850 has it.
      {437, "\xE0 la carte.txt", "ALACAR~1 TXT"},
      {850, "\xE0 la carte.txt", "\u00c0LACAR~1 TXT"},
      // A character the page lacks becomes '_'.
      {437, "na\xEFve\x80.txt", "NAIVE_~1 TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mdir_short);
    Volume v(16);
    ASSERT_TRUE(v.machine->SetOemCodePage(c.code_page, nullptr));
    v.Put(std::string("C:\\") + c.name, "x");
    const std::string dir = Mtools(v, c.code_page, "mdir -i " + testkit::Quote(v.image) + " ::/");
    EXPECT_NE(dir.find(c.mdir_short), std::string::npos) << dir;
    // Found again by the name given and by the short name it got.
    EXPECT_EQ(v.Get(std::string("C:\\") + c.name), "x");
    std::string short_path;
    ASSERT_TRUE(v.fs->GetShortPathName(std::string("C:\\") + c.name, &short_path));
    EXPECT_EQ(v.Get(short_path), "x");
    v.ExpectClean();
  }
}

TEST(CodePage, UnknownAndMultiByteCodePagesAreRefused) {
  std::string error;
  EXPECT_TRUE(platform::OemCodePageUsable(850, &error)) << error;
  EXPECT_FALSE(platform::OemCodePageUsable(99999, &error));
  EXPECT_NE(error.find("99999"), std::string::npos) << error;
  EXPECT_FALSE(platform::OemCodePageUsable(932, &error));  // Shift-JIS: two bytes a letter
  EXPECT_NE(error.find("single-byte"), std::string::npos) << error;
}

}  // namespace
}  // namespace sorbek::fatfs_test
