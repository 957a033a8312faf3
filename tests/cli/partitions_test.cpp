// FAT partitions of a GPT disk made by sgdisk are found as on an MBR disk; --offset names
// a volume at a known place; a defrag of one partition leaves the rest of the disk alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

using json = nlohmann::ordered_json;

constexpr uint64_t kEspStart = 2048, kEspSectors = 16384;     // ef00, FAT12
constexpr uint64_t kDataStart = 18432, kDataSectors = 49152;  // 0700, FAT16

std::string Cli(const std::string& args) { return Quote(CliPath()) + " " + args + " </dev/null"; }

json InfoJson(const std::string& args) {
  CommandResult r = Shell("{ " + Cli("info " + args + " --json") + " 2>/dev/null; }");
  EXPECT_EQ(r.status, 0) << args << "\n" << r.output;
  json j;
  EXPECT_NO_THROW(j = json::parse(r.output)) << r.output;
  return j;
}

// sha256 of a range of 512-byte sectors of the image.
std::string SectorsSha(const std::string& img, uint64_t first, uint64_t count) {
  return Shell("dd if=" + Quote(img) + " bs=512 skip=" + std::to_string(first) +
               " count=" + std::to_string(count) + " status=none | sha256sum")
      .output;
}

TEST(Partitions, GptDisksAndVolumesAtAnOffset) {
  TempDir dir;
  const std::string img = dir.File("gpt.img");
  CommandResult made = Shell(
      "truncate -s 48M " + Quote(img) + " && sgdisk -n 1:" + std::to_string(kEspStart) +
      ":+8M -t 1:ef00 -n 2:0:+24M -t 2:0700 " + "-n 3:0:0 -t 3:8300 " + Quote(img) + " >/dev/null");
  ASSERT_EQ(made.status, 0) << made.output;
  FormatPartition(img, kEspStart, kEspSectors, 12);
  FormatPartition(img, kDataStart, kDataSectors, 16);
  const std::string data = img + "@@" + std::to_string(kDataStart * 512);

  // The first FAT partition, a named one, and the same volume by its offset.
  json j = InfoJson(Quote(img));
  EXPECT_EQ(j["volume"]["fat_type"], "FAT12");
  EXPECT_EQ(j["target"]["offset"], kEspStart * 512);
  j = InfoJson(Quote(img) + " --partition 2");
  EXPECT_EQ(j["volume"]["fat_type"], "FAT16");
  EXPECT_EQ(j["target"]["partition"], 2);
  EXPECT_EQ(j["target"]["length"], kDataSectors * 512);
  j = InfoJson(Quote(img) + " --offset " + std::to_string(kDataStart * 512));
  EXPECT_EQ(j["volume"]["fat_type"], "FAT16");
  EXPECT_EQ(j["target"]["partition"], nullptr);

  struct Case {
    std::string args;
    int status;
    std::string text;
  } refused[] = {
      {"--partition 3", 1,
       "partition 3 is not a FAT partition (type 0fc63daf-8483-4772-8e79-3d69d8477de4)"},
      {"--partition 4", 1, "no partition 4"},
      {"--offset 1000", 2, "--offset needs a multiple of 512, not '1000'"},
      {"--offset 512 --partition 1", 2, "--offset and --partition exclude each other"},
      {"--offset 512", 1, ""},  // no FAT volume there
      {"--offset 50331648", 1, "the image ends before offset"},
  };
  const std::string before = Shell("sha256sum " + Quote(img)).output;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args);
    CommandResult r = Shell(Cli("info " + Quote(img) + " " + c.args));
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
  EXPECT_EQ(Shell(Cli("info C: --offset 0")).status, 2);
  EXPECT_EQ(Shell("sha256sum " + Quote(img)).output, before);

  // A defrag of partition 2 touches nothing outside it: not the GPT, not partition 1.
  PutFile(data, "::/A.TXT", Pattern(30000, 1));
  PutFile(data, "::/B.TXT", Pattern(20000, 2));
  Mdel(data, "::/A.TXT");
  PutFile(data, "::/C.TXT", Pattern(90000, 3));
  const std::string head = SectorsSha(img, 0, kDataStart);
  const std::string tail = SectorsSha(img, kDataStart + kDataSectors, 1u << 20);
  CommandResult r = Shell(Cli("defrag " + Quote(img) + " --partition 2"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(SectorsSha(img, 0, kDataStart), head);
  EXPECT_EQ(SectorsSha(img, kDataStart + kDataSectors, 1u << 20), tail);
  EXPECT_EQ(Mtype(data, "::/C.TXT"), Pattern(90000, 3));
  const std::string copy = dir.File("part2.img");
  ASSERT_EQ(Shell("dd if=" + Quote(img) + " of=" + Quote(copy) +
                  " bs=512 skip=" + std::to_string(kDataStart) +
                  " count=" + std::to_string(kDataSectors) + " status=none")
                .status,
            0);
  EXPECT_EQ(Fsck(copy).status, 0) << Fsck(copy, true).output;
  EXPECT_EQ(Shell(Cli("files " + Quote(copy) + " --fragmented")).output.find("C.TXT"),
            std::string::npos);

  // A basic data partition that holds no FAT volume is passed over.
  ASSERT_EQ(Shell("dd if=/dev/zero of=" + Quote(img) + " bs=512 seek=" + std::to_string(kEspStart) +
                  " count=1 conv=notrunc status=none && sgdisk -t "
                  "1:0700 " +
                  Quote(img) + " >/dev/null")
                .status,
            0);
  j = InfoJson(Quote(img));
  EXPECT_EQ(j["volume"]["fat_type"], "FAT16");
  EXPECT_EQ(j["target"]["offset"], kDataStart * 512);
}

}  // namespace
}  // namespace sorbek::testkit
