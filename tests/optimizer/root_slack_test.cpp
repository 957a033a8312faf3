// A fixed root of 20 entries ends inside its second sector; the rest of that sector is
// nobody's and a defragment must leave it as it is.
#include <gtest/gtest.h>

#include "tests/optimizer/defrag_fixture.h"

namespace sorbek::testkit {
namespace {

uint16_t Le16At(const std::string& img, uint64_t at) {
  const std::vector<uint8_t> b = ReadBytes(img, at, 2);
  return uint16_t(b[0] | (b[1] << 8));
}

TEST(RootSlack, PackingKeepsToTheRootsOwnSlots) {
  TempDir dir;
  const std::string img = dir.File("r.img");
  MakeFat(img, 12, 1440, 1, "-r 32");  // two sectors, which mtools and fsck.fat handle
  Contents c;
  for (int i = 0; i < 20; ++i) Put(img, c, "::/F" + std::to_string(i) + ".BIN", 700, i);
  Remove(img, c, "::/F3.BIN");
  Remove(img, c, "::/F7.BIN");
  const uint64_t root =
      uint64_t(Le16At(img, 14) + ReadBytes(img, 16, 1)[0] * Le16At(img, 22)) * 512;
  // Cut to 20 entries (the layout stays), with something in the slack after slot 19.
  WriteBytes(img, 17, {20, 0});
  std::vector<uint8_t> slack(12 * 32, 0);
  const std::string junk = "SLACK   BIN ";
  std::copy(junk.begin(), junk.end(), slack.begin());
  WriteBytes(img, root + 20 * 32, slack);

  DefragRun run;
  ASSERT_TRUE(run.Prepare(img, RunSettings{.block_writes = true, .map_shown = true}));
  ASSERT_TRUE(run.Run()) << run.err.message;
  run = DefragRun();

  EXPECT_EQ(ReadBytes(img, root + 20 * 32, slack.size()), slack);
  std::vector<std::string> names;
  const std::vector<uint8_t> slots = ReadBytes(img, root, 20 * 32);
  for (size_t at = 0; at < slots.size() && slots[at] != 0; at += 32)
    if (slots[at] != 0xE5) names.emplace_back(slots.begin() + at, slots.begin() + at + 11);
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    if (i == 3 || i == 7) continue;
    std::string n = "F" + std::to_string(i);
    expected.push_back(n + std::string(8 - n.size(), ' ') + "BIN");
  }
  EXPECT_EQ(names, expected);

  WriteBytes(img, root + 20 * 32, std::vector<uint8_t>(slack.size(), 0));
  WriteBytes(img, 17, {32, 0});
  CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CompareContents(img, c), "");
}

}  // namespace
}  // namespace sorbek::testkit
