// Boot sectors that do not begin with a jump instruction, as some formatters and other
// systems leave them: taken when the parameter block is sound (as fsck.fat takes them),
// with a warning that names the odd byte; refused when it is not.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

std::string Hex(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", b);
  return text;
}

class OddJump : public testing::TestWithParam<uint8_t> {};

TEST_P(OddJump, SoundParameterBlockIsTakenWithAWarning) {
  TempDir dir;
  const std::string img = dir.File("j.img");
  MakeFat(img, 12, 1440, 1);
  PutFile(img, "::/KEEP.TXT", Pattern(3000, 1));
  WriteBytes(img, 0, {GetParam(), 0x3C, 0x90});
  ASSERT_EQ(Fsck(img).status, 0) << "fsck.fat takes it";
  const std::string before = ReadFile(img);
  CommandResult info = Shell(Quote(CliPath()) + " info " + Quote(img) + " 2>&1");
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(
      info.output.find("warning: " + img + ": the boot sector begins with " + Hex(GetParam())),
      std::string::npos)
      << info.output;
  EXPECT_TRUE(ReadFile(img) == before);
  CommandResult check = Shell(Quote(CliPath()) + " check " + Quote(img) + " 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("Files = 1"), std::string::npos) << check.output;
}

INSTANTIATE_TEST_SUITE_P(FirstBytes, OddJump, testing::Values(0x00, 0x90, 0xFA, 0x69, 0xE8),
                         [](const auto& info) { return Hex(info.param); });

// Without the jump, a doubtful parameter block is not a volume.
TEST(OddJump, DoubtfulParameterBlockIsRefused) {
  TempDir dir;
  const std::string img = dir.File("j.img");
  MakeFat(img, 12, 1440, 1);
  WriteBytes(img, 0, {0x00});
  WriteBytes(img, 21, {0x12});  // no media byte
  const std::string before = ReadFile(img);
  CommandResult info = Shell(Quote(CliPath()) + " info " + Quote(img) + " 2>&1");
  EXPECT_NE(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("its boot sector's parameter block is not sound"), std::string::npos)
      << info.output;
  EXPECT_TRUE(ReadFile(img) == before);
}

}  // namespace
}  // namespace sorbek::testkit
