/*
 * Runs the command line tool on disk images made for each test and checks its output and exit
 * status. For good volumes, the numbers in the JSON of the info command must equal those that
 * fsck.fat prints for the same volume, so the expected values come from an independent reader. For
 * bad targets, the tool must print one line, exit with the right status and leave the target as it
 * was. The last test covers usage errors and a drive letter given without a machine.
 */
#include <gtest/gtest.h>

#include <regex>

#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

// Expects exactly one space after the colon and takes the first match. A missing key fails the
// test but doesn't stop it: the result is then 0 and the other numbers are still compared.
uint64_t JsonNumber(const std::string& json, const std::string& key) {
  std::smatch m;
  std::regex re("\"" + key + "\": (\\d+)");
  if (!std::regex_search(json, m, re)) ADD_FAILURE() << key << " missing in " << json;
  return m.empty() ? 0 : std::stoull(m[1]);
}

// The pattern must have the wanted number as its first group. A pattern that isn't found fails the
// test and gives 0.
uint64_t FsckNumber(const std::string& out, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(pattern))) ADD_FAILURE() << pattern << " in " << out;
  return m.empty() ? 0 : std::stoull(m[1]);
}

// For a partitioned disk, cluster_sectors is not used, and kib is rounded down to whole MiB before
// 4 MiB are added for the disk's size.
struct GeometryCase {
  int fat_bits;
  uint64_t kib;
  int cluster_sectors;
  bool partitioned;
};

class Geometry : public testing::TestWithParam<GeometryCase> {};

// The geometry and the free clusters agree with what fsck.fat reads from the same volume.
TEST_P(Geometry, AgreesWithFsck) {
  const GeometryCase& c = GetParam();
  TempDir dir;
  const std::string img = dir.File("v.img");
  std::string volume_img = img;
  if (c.partitioned) {
    // A small first partition of another type, then the FAT one as the second.
    MakePartitionedDisk(img, c.kib / 1024 + 4, "2048,2048,83\n4096,,c\n");
    // A MiB has 2048 sectors of 512 bytes, and the partition runs from sector 4096 to the end of
    // the disk: 30720 KiB gives 34 * 2048 - 4096 = 65536 sectors.
    uint64_t sectors = (c.kib / 1024 + 4) * 2048 - 4096;
    FormatPartition(img, 4096, sectors, c.fat_bits);
    volume_img = dir.File("part.img");
    // The partition is copied into a file of its own, because the file tools and fsck.fat are
    // given a bare volume here.
    ASSERT_EQ(Shell("dd if=" + img + " of=" + volume_img + " bs=512 skip=4096 status=none").status, 0);
  } else {
    MakeFat(img, c.fat_bits, c.kib, c.cluster_sectors);
  }
  // The order makes the hole: TWO.BIN is written while ONE.BIN still holds the clusters before it.
  // With 512-byte clusters, the 70000 bytes leave 137 free clusters when they are deleted. The
  // hole and the space after TWO.BIN are the two free runs expected at the end.
  PutFile(volume_img, "::/ONE.BIN", Pattern(70000, 1));
  PutFile(volume_img, "::/TWO.BIN", Pattern(1000, 2));
  Mdel(volume_img, "::/ONE.BIN");
  if (c.partitioned) {
    // Puts the changed volume back at the same sector, since info reads the whole disk and has to
    // find the partition itself.
    ASSERT_EQ(Shell("dd if=" + volume_img + " of=" + img +
                  " bs=512 seek=4096 conv=notrunc status=none").status, 0);
  }
  CommandResult fsck = Fsck(volume_img, true);
  ASSERT_EQ(fsck.status, 0) << fsck.output;
  CommandResult info = Shell(Quote(CliPath()) + " info " + Quote(img) + " --json");
  ASSERT_EQ(info.status, 0) << info.output;
  const std::string& j = info.output;
  const char* type = c.fat_bits == 12 ? "FAT12" : c.fat_bits == 16 ? "FAT16" : "FAT32";
  EXPECT_NE(j.find(std::string("\"fat_type\": \"") + type + "\""), std::string::npos) << j;
  EXPECT_EQ(JsonNumber(j, "bytes_per_sector"),
            FsckNumber(fsck.output, R"((\d+) bytes per logical sector)"));
  // fsck.fat prints the cluster size in bytes, so the tool's two numbers are multiplied before
  // they are compared.
  EXPECT_EQ(JsonNumber(j, "bytes_per_sector") * JsonNumber(j, "sectors_per_cluster"),
            FsckNumber(fsck.output, R"((\d+) bytes per cluster)"));
  EXPECT_EQ(JsonNumber(j, "reserved_sectors"), FsckNumber(fsck.output, R"((\d+) reserved sectors?)"));
  EXPECT_EQ(JsonNumber(j, "sectors_per_fat"), FsckNumber(fsck.output, R"(= (\d+) sectors\))"));
  EXPECT_EQ(JsonNumber(j, "first_data_sector"),
            FsckNumber(fsck.output, R"(Data area starts at byte \d+ \(sector (\d+)\))"));
  const uint64_t clusters = FsckNumber(fsck.output, R"((\d+) data clusters)");
  EXPECT_EQ(JsonNumber(j, "cluster_count"), clusters);
  // Cluster numbers start at 2, so 4085 clusters end at number 4086.
  EXPECT_EQ(JsonNumber(j, "highest_cluster"), clusters + 1);
  const uint64_t used = FsckNumber(fsck.output, R"(files, (\d+)/\d+ clusters)");
  EXPECT_EQ(JsonNumber(j, "free_clusters"), clusters - used);
  // The deleted first file left a hole before the second one.
  EXPECT_EQ(JsonNumber(j, "free_runs"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, Geometry,
                         testing::Values(GeometryCase{12, 1440, 1, false},
                                         GeometryCase{12, 4000, 4, false},
                                         GeometryCase{16, 20000, 4, false},
                                         GeometryCase{16, 140000, 32, false},
                                         GeometryCase{32, 66000, 1, false},
                                         GeometryCase{32, 300000, 8, false},
                                         GeometryCase{16, 30720, 0, true},
                                         GeometryCase{32, 71680, 0, true}));

// make builds the target in the given folder and returns its path. extra goes onto the command
// line without quotes, so it can hold several words. The status is 1 for a bad target and 2 for a
// bad option.
struct BadInput {
  const char* name;
  std::function<std::string(TempDir&)> make;  // returns the target
  const char* extra;
  const char* expected;  // part of the message
  int status;
};

class RefusedInput : public testing::TestWithParam<BadInput> {};

// Bad input gets one clear message, a non-zero exit, and nothing is written.
TEST_P(RefusedInput, ClearMessageAndNothingWritten) {
  const BadInput& c = GetParam();
  TempDir dir;
  const std::string target = c.make(dir);
  const std::string before = ReadFile(target);
  // The order of the redirections matters: errors go to the captured output first, and only then
  // is normal output dropped. The other way round, both would be lost.
  CommandResult r = Shell("(" + Quote(CliPath()) + " info " + Quote(target) + " " + c.extra +
                          " 2>&1 >/dev/null)");
  EXPECT_EQ(r.status, c.status) << r.output;
  EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
  // Exactly one line break means that the message is a single line with nothing after it.
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  EXPECT_EQ(ReadFile(target), before);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInput,
    testing::Values(
        BadInput{"missing", [](TempDir& d) { return d.File("nothing.img"); }, "",
                 "no such file", 1},
        BadInput{"directory", [](TempDir& d) { return d.Path(); }, "", "is a directory", 1},
        BadInput{"not_fat",
                 [](TempDir& d) {
                   WriteFile(d.File("x.img"), Pattern(1 << 20, 9));
                   return d.File("x.img");
                 },
                 "", "neither a FAT volume nor a partitioned disk", 1},
        BadInput{"truncated",
                 [](TempDir& d) {
                   MakeFat(d.File("t.img"), 16, 20000);
                   // The boot sector still gives the full size of 20000 KiB, but only 5 MiB of it
                   // are left.
                   Shell("truncate -s 5M " + d.File("t.img"));
                   return d.File("t.img");
                 },
                 "", "truncated", 1},
        BadInput{"one_fat",
                 [](TempDir& d) {
                   // The option makes mkfs.fat write a single FAT instead of the usual two.
                   MakeFat(d.File("o.img"), 16, 20000, 0, "-f 1");
                   return d.File("o.img");
                 },
                 "", "1 FAT", 1},
        BadInput{"partition_not_fat",
                 [](TempDir& d) {
                   // The partition is named on the command line, so the message must say what is
                   // wrong with that one.
                   MakePartitionedDisk(d.File("p.img"), 8, "2048,,83\n");
                   return d.File("p.img");
                 },
                 "--partition 1", "not a FAT partition (type 83h)", 1},
        BadInput{"no_fat_partition",
                 [](TempDir& d) {
                   // The same disk without a partition number: the tool looks for a FAT partition
                   // itself and finds none.
                   MakePartitionedDisk(d.File("p.img"), 8, "2048,,83\n");
                   return d.File("p.img");
                 },
                 "", "no FAT partition", 1},
        BadInput{"bad_partition_number",
                 [](TempDir& d) {
                   // The volume is good, so only the option can cause the error, and the status is
                   // 2.
                   MakeFat(d.File("v.img"), 12, 1440);
                   return d.File("v.img");
                 },
                 "--partition x", "--partition needs", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliUsage, UnknownCommandAndMissingTargetAreUsageErrors) {
  EXPECT_EQ(Shell(Quote(CliPath()) + " frobnicate x").status, 2);
  EXPECT_EQ(Shell(Quote(CliPath()) + " info").status, 2);
  // A drive letter without --machine names a drive of the default machine, made on first use.
  TempDir data;
  // The variable is set for this one command, so the default machine is made in the test's folder
  // and not in the user's own.
  CommandResult r = Shell("XDG_DATA_HOME=" + Quote(data.Path()) + " " + Quote(CliPath()) +
                          " info C:");
  EXPECT_EQ(r.status, 0) << r.output;
  // A machine.ini with content shows that the command made the machine, as the folder was empty
  // before.
  EXPECT_EQ(ReadFile(data.File("sorbek/default/machine.ini")).empty(), false);
}

}  // namespace
}  // namespace sorbek::testkit
