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

// Writes the MBR entry `slot` (0-3) of a disk image: type and sectors.
void SetMbrEntry(const std::string& img, int slot, uint8_t type, uint32_t first, uint32_t count) {
  std::vector<uint8_t> e(16, 0);
  e[4] = type;
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = uint8_t(first >> (8 * i));
    e[12 + i] = uint8_t(count >> (8 * i));
  }
  WriteBytes(img, 446 + 16 * slot, e);
}

// Partition 2 lies inside partition 1 (in its free clusters). Whatever would write
// either of them is refused before anything is written; what only reads says so and goes
// on.
TEST(Partitions, OverlappingOnesAreNeverWritten) {
  TempDir dir;
  const std::string img = dir.File("overlap.img");
  MakePartitionedDisk(img, 16, "start=2048, size=24576, type=6\n");
  FormatPartition(img, 2048, 24576, 16);
  PutFile(img + "@@" + std::to_string(2048 * 512), "::/ONE.TXT", Pattern(3000, 1));
  FormatPartition(img, 16384, 4096, 12);
  PutFile(img + "@@" + std::to_string(16384 * 512), "::/TWO.TXT", Pattern(2000, 2));
  SetMbrEntry(img, 1, 0x01, 16384, 4096);
  const std::string before = Shell("sha256sum " + Quote(img)).output;
  const std::string one = "partition 1 (sectors 2048-26623)";
  const std::string two = "partition 2 (sectors 16384-20479)";
  struct Case {
    std::string args;
    bool writes;
    std::string text;
  } cases[] = {
      {"erase-free --partition 1", true, one + " overlaps " + two},
      {"defrag --partition 2", true, two + " overlaps " + one},
      {"check --lost=discard --partition 1", true, one + " overlaps " + two},
      {"defrag --dry-run --partition 1", true, one + " overlaps " + two},
      {"info --partition 1", false, one + " overlaps " + two},
      {"analyze --partition 2", false, two + " overlaps " + one},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::size_t space = c.args.find(' ');
    CommandResult r = Shell(Cli(c.args.substr(0, space) + " " + Quote(img) + c.args.substr(space)) +
                            " 2>&1");
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    if (c.writes) {
      EXPECT_NE(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("refused"), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("warning"), std::string::npos) << r.output;
    }
    EXPECT_EQ(Shell("sha256sum " + Quote(img)).output, before);
  }
  EXPECT_EQ(Mtype(img + "@@" + std::to_string(16384 * 512), "::/TWO.TXT"), Pattern(2000, 2));
}

// A FAT volume is known by its content, whatever the MBR type byte says: an EFI system
// partition (EFh) is FAT by definition, a wrong type is taken with a warning, and a FAT
// type over something else is said to be wrong.
TEST(Partitions, FatIsKnownByItsContent) {
  constexpr uint64_t kFirst = 2048, kSecond = 10240, kSectors = 8192;
  struct Case {
    const char* name;
    const char* types;  // sfdisk's types of partitions 1 and 2
    bool format_first, format_second;
    const char* args;
    int status;
    uint64_t offset;      // of the volume taken, when status is 0
    const char* warning;  // on stderr; "" for none
  } cases[] = {
      {"efi_system_partition", "ef,83", true, false, "--partition 1", 0, kFirst, ""},
      {"efi_system_partition_found", "83,ef", false, true, "", 0, kSecond, ""},
      {"linux_type_holding_fat", "83,83", true, false, "--partition 1", 0, kFirst,
       "partition 1 holds a FAT volume though its type (83h) is not a FAT type"},
      {"found_by_content", "c,83", false, true, "", 0, kSecond,
       "partition 2 holds a FAT volume though its type (83h) is not a FAT type"},
      {"neither", "83,83", false, false, "--partition 1", 1, 0, ""},
      {"fat_type_without_fat", "c,83", false, false, "--partition 1", 1, 0,
       "partition 1 has a FAT type (0Ch) but its content is not recognised as a FAT volume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string img = dir.File("d.img");
    std::string types = c.types;
    const std::string t1 = types.substr(0, types.find(',')), t2 = types.substr(types.find(',') + 1);
    MakePartitionedDisk(img, 16,
                        "start=" + std::to_string(kFirst) + ", size=" + std::to_string(kSectors) +
                            ", type=" + t1 + "\nstart=" + std::to_string(kSecond) +
                            ", size=" + std::to_string(kSectors) + ", type=" + t2 + "\n");
    if (c.format_first) FormatPartition(img, kFirst, kSectors, 12);
    if (c.format_second) FormatPartition(img, kSecond, kSectors, 12);
    const std::string err = dir.File("err.txt");
    CommandResult r =
        Shell("{ " + Cli("info " + Quote(img) + " " + c.args + " --json") + " 2>" + Quote(err) +
              "; }");
    const std::string said = ReadFile(err);
    EXPECT_EQ(r.status, c.status) << r.output << said;
    if (*c.warning) {
      EXPECT_NE(said.find(c.warning), std::string::npos) << said;
    } else if (c.status == 0) {
      EXPECT_EQ(said.find("warning"), std::string::npos) << said;
    }
    if (c.status == 0) {
      json j;
      ASSERT_NO_THROW(j = json::parse(r.output)) << r.output;
      EXPECT_EQ(j["target"]["offset"], c.offset * 512);
      EXPECT_EQ(j["volume"]["fat_type"], "FAT12");
    } else if (std::string(c.name) == "neither") {
      EXPECT_NE(said.find("partition 1 is not a FAT partition (type 83h)"), std::string::npos)
          << said;
    }
  }
}

}  // namespace
}  // namespace sorbek::testkit
