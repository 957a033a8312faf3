// Files written through the file system read back with mtools, and the reverse.
#include <gtest/gtest.h>

#include "tests/fatfs/fatfs_fixture.h"

namespace sorbek::fatfs_test {
namespace {

class CrossCheck : public ::testing::TestWithParam<int> {};

TEST_P(CrossCheck, OursReadByMtools) {
  Volume v(GetParam());
  ASSERT_TRUE(v.fs->CreateDirectory("C:\\Program Files"));
  ASSERT_TRUE(v.fs->CreateDirectory("C:\\Program Files\\A much longer folder name here"));
  ASSERT_TRUE(v.fs->CreateDirectory("C:\\DOS"));
  const std::string big = testkit::Pattern(70000, 1);
  v.Put("C:\\Program Files\\readme.txt", "hello");
  v.Put("C:\\Program Files\\A much longer folder name here\\Caf\xE9 \x80 menu.text", big);
  v.Put("C:\\DOS\\CONFIG.SYS", "FILES=40\r\n");
  v.Put("C:\\empty file", "");
  // Twenty names sharing their first six characters need numbered short names.
  for (int i = 0; i < 20; ++i)
    v.Put("C:\\DOS\\Long document " + std::to_string(i) + ".doc", std::to_string(i));
  v.ExpectClean();

  EXPECT_EQ(testkit::Mtype(v.image, "::/Program Files/readme.txt"), "hello");
  EXPECT_EQ(testkit::Mtype(v.image, "::/DOS/CONFIG.SYS"), "FILES=40\r\n");
  EXPECT_EQ(testkit::Mtype(v.image, "::/empty file"), "");
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(testkit::Mtype(v.image, "::/DOS/Long document " + std::to_string(i) + ".doc"),
              std::to_string(i));
  // mtools (UTF-8 on our side) sees the Windows-1252 characters as their Unicode selves.
  EXPECT_EQ(testkit::Mtype(v.image,
                           "::/Program Files/A much longer folder name here/Caf\xC3\xA9 "
                           "\xE2\x82\xAC menu.text"),
            big);
  // The short names are those Windows would give.
  testkit::CommandResult dir =
      testkit::Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + testkit::Quote(v.image) + " ::/DOS");
  EXPECT_NE(dir.output.find("LONGDO~1 DOC"), std::string::npos) << dir.output;
  EXPECT_NE(dir.output.find("LONGDO~9 DOC"), std::string::npos) << dir.output;
  EXPECT_NE(dir.output.find("LONGD~10 DOC"), std::string::npos) << dir.output;
  std::string short_path;
  ASSERT_TRUE(v.fs->GetShortPathName("c:\\program files\\README.TXT", &short_path));
  EXPECT_EQ(short_path, "C:\\PROGRA~1\\README.TXT");
}

TEST_P(CrossCheck, MtoolsReadByOurs) {
  Volume v(GetParam());
  testkit::Mmd(v.image, "::/Windows");
  testkit::Mmd(v.image, "::/Windows/Start Menu");
  const std::string big = testkit::Pattern(100000, 7);
  testkit::PutFile(v.image, "::/Windows/WIN.INI", "[windows]\r\n");
  testkit::PutFile(v.image, "::/Windows/Start Menu/A rather long shortcut name.lnk", big);
  testkit::PutFile(v.image, "::/autoexec.bat", "@echo off\r\n");

  EXPECT_EQ(v.Get("C:\\WINDOWS\\win.ini"), "[windows]\r\n");
  EXPECT_EQ(v.Get("C:\\Windows\\Start Menu\\A rather long shortcut name.lnk"), big);
  std::string s, l;
  ASSERT_TRUE(
      v.fs->GetShortPathName("C:\\Windows\\Start Menu\\A rather long shortcut name.lnk", &s));
  ASSERT_TRUE(v.fs->GetLongPathName(s, &l));
  EXPECT_EQ(l, "C:\\Windows\\Start Menu\\A rather long shortcut name.lnk");
  EXPECT_EQ(v.Get(s), big);  // the short form opens the same file
  EXPECT_EQ(v.Get("C:\\AUTOEXEC.BAT"), "@echo off\r\n");
  // The engine's first-cluster query agrees with mtools' view of the chain.
  testkit::CommandResult chain = testkit::Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " +
                                                testkit::Quote(v.image) + " ::/Windows/WIN.INI");
  uint32_t first = v.fs->FirstClusterOf(u"c:\\windows\\win.ini");
  EXPECT_NE(first, 0u);
  EXPECT_NE(chain.output.find("<" + std::to_string(first)), std::string::npos) << chain.output;
  // The devices of the machine ask the file system that exists at the time of the query.
  std::string error;
  auto device = v.machine->MakeDevice('C', &error);
  ASSERT_TRUE(device) << error;
  EXPECT_EQ(device->GetFirstCluster(u"C:\\WINDOWS\\WIN.INI"), first);

  platform::FindData f;
  Handle h = v.fs->FindFirstFile("C:\\Windows\\Start Menu\\*.lnk", &f);
  ASSERT_NE(h, kInvalidHandleValue);
  EXPECT_EQ(f.name, "A rather long shortcut name.lnk");
  EXPECT_EQ(f.short_name, s.substr(s.rfind('\\') + 1));
  EXPECT_EQ(f.size, big.size());
  EXPECT_FALSE(v.fs->FindNextFile(h, &f));
  EXPECT_EQ(v.fs->GetLastError(), kErrorNoMoreFiles);
  EXPECT_TRUE(v.fs->FindClose(h));

  // Changes made by mtools while the file system is in use are seen at the next call.
  testkit::PutFile(v.image, "::/Windows/WIN.INI", "[changed]\r\n");
  EXPECT_EQ(v.Get("C:\\WINDOWS\\WIN.INI"), "[changed]\r\n");
  v.Put("C:\\Windows\\New.txt", "x");
  EXPECT_EQ(testkit::Mtype(v.image, "::/Windows/New.txt"), "x");
  v.ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(Widths, CrossCheck, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

}  // namespace
}  // namespace sorbek::fatfs_test
