// An image whose writes are diverted: every write, aligned or not, is read back as written,
// the host file never changes, and a short last block is handled.
#include <gtest/gtest.h>

#include "platform/volume_image.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

TEST(ScratchWrites, ReadBackAsWrittenAndTheHostFileUntouched) {
  TempDir dir;
  const std::string path = dir.File("v.img");
  const std::string original = Pattern(5000, 7);  // ends in a short block
  WriteFile(path, original);
  std::string error;
  auto image = platform::VolumeImage::Open(path, 0, 0, true, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_TRUE(image->ReadOnly());
  char byte = 0;
  EXPECT_FALSE(image->Write(0, &byte, 1));  // read-only until diverted
  ASSERT_TRUE(image->DivertWrites(&error)) << error;
  EXPECT_FALSE(image->ReadOnly());

  std::string expected = original;
  struct Write {
    uint64_t pos;
    size_t len;
  } writes[] = {{0, 512}, {700, 10}, {1000, 2100}, {4990, 10}, {4608, 392}, {511, 2}, {3000, 1}};
  uint32_t seed = 20;
  for (const Write& w : writes) {
    const std::string bytes = Pattern(w.len, ++seed);
    ASSERT_TRUE(image->Write(w.pos, bytes.data(), bytes.size())) << w.pos;
    expected.replace(w.pos, w.len, bytes);
  }
  EXPECT_FALSE(image->Write(4999, "ab", 2));  // beyond the end
  std::string back(expected.size(), '\0');
  ASSERT_TRUE(image->Read(0, back.data(), back.size()));
  EXPECT_EQ(back, expected);
  // Reads that start and end inside blocks see the same bytes.
  std::string part(1234, '\0');
  ASSERT_TRUE(image->Read(999, part.data(), part.size()));
  EXPECT_EQ(part, expected.substr(999, 1234));
  EXPECT_TRUE(image->Barrier());
  image.reset();
  EXPECT_EQ(ReadFile(path), original);
}

}  // namespace
}  // namespace sorbek::testkit
