/*
 * Moves files into the Recycle Bin of a FAT image and checks both the renamed files and the INFO2
 * index that lists them. Results are read back through the file system under test, and also with
 * mtools and rifiuti2, which share no code with it. The tests release the file system before
 * outside tools look at the image, so calls on the bin come before that point. The last test
 * records the device writes of several moves and replays them cut short, checking files and index
 * together at each cut.
 */
#include "platform/shell/recycle_bin.h"

#include <gtest/gtest.h>

#include "tests/fatfs/fatfs_fixture.h"
#include "tests/testkit/cut_replay.h"

namespace sorbek {
namespace {

using fatfs_test::Volume;
using platform::Info2File;
using platform::RecycleBin;
using testkit::Mtype;
using testkit::Shell;

// 2024-03-01 12:00:00 UTC.
constexpr platform::FileTime kDeleted = 133537680000000000ull;

// Copies the index out of the image with mtools and has rifiuti2 parse it, so the format is judged
// by a separate reader. CP1252 tells it how to decode the paths stored as single bytes.
std::string Rifiuti(const Volume& v, const testkit::TempDir& dir) {
  const std::string host = dir.File("INFO2");
  testkit::WriteFile(host, Mtype(v.image, "::/RECYCLED/INFO2"));
  testkit::CommandResult r = Shell("rifiuti2 -l CP1252 " + testkit::Quote(host));
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

TEST(RecycleBin, FilesMoveIntoTheBinAndRifiutiListsThem) {
  Volume v(16);  // 2 KiB clusters
  v.fs->CreateDirectory("C:\\My Documents");
  v.Put("C:\\My Documents\\Quarterly report.html", testkit::Pattern(5000, 1));
  v.Put("C:\\A.TMP", testkit::Pattern(100, 2));
  v.Put("C:\\NOEXT", testkit::Pattern(2048, 3));
  RecycleBin bin(*v.fs, 4, [] { return kDeleted; });
  std::string error;
  // Given by its short name, yet the index must show the long path and the file in the bin must
  // keep the long extension, html rather than HTM.
  ASSERT_TRUE(bin.Recycle("C:\\MYDOCU~1\\QUARTE~1.HTM", &error)) << error;
  ASSERT_TRUE(bin.Recycle("c:\\a.tmp", &error)) << error;
  ASSERT_TRUE(bin.Recycle("C:\\NOEXT", &error)) << error;
  v.fs.reset();
  v.ExpectClean();

  EXPECT_EQ(Mtype(v.image, "::/RECYCLED/DC0.html"), testkit::Pattern(5000, 1));
  EXPECT_EQ(Mtype(v.image, "::/RECYCLED/DC1.TMP"), testkit::Pattern(100, 2));
  EXPECT_EQ(Mtype(v.image, "::/RECYCLED/DC2"), testkit::Pattern(2048, 3));
  EXPECT_NE(Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + v.image + " ::/A.TMP").status, 0);

  testkit::TempDir host;
  const std::string out = Rifiuti(v, host);
  EXPECT_NE(out.find("Version: 4"), std::string::npos) << out;
  // The size listed is the space taken in whole clusters: 5000 bytes need three of 2048, which
  // makes 6144, and the 100 bytes of A.TMP count as 2048.
  EXPECT_NE(out.find("0\t2024-03-01 12:00:00\tNo\t6144\tC:\\My Documents\\Quarterly report.html"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("1\t2024-03-01 12:00:00\tNo\t2048\tC:\\A.TMP"), std::string::npos) << out;
  EXPECT_NE(out.find("2\t2024-03-01 12:00:00\tNo\t2048\tC:\\NOEXT"), std::string::npos) << out;
}

TEST(RecycleBin, WindowsMeWritesVersionFive) {
  Volume v(12);
  v.Put("C:\\OLD.TXT", "x");
  RecycleBin bin(*v.fs, platform::Info2VersionFor(4, 90), [] { return kDeleted; });
  std::string error;
  ASSERT_TRUE(bin.Recycle("C:\\OLD.TXT", &error)) << error;
  Info2File index;
  ASSERT_TRUE(bin.Read('C', &index, &error)) << error;
  ASSERT_EQ(index.records.size(), 1u);
  EXPECT_EQ(index.version, 5u);
  // Drives are numbered from A as 0, so C is 2. The one-byte file is recorded with its full
  // 512-byte cluster.
  EXPECT_EQ(index.records[0].drive, 2u);
  EXPECT_EQ(index.records[0].size, 512u);
  v.fs.reset();
  testkit::TempDir host;
  EXPECT_NE(Rifiuti(v, host).find("Version: 5"), std::string::npos);
}

TEST(RecycleBin, RefusalsLeaveEverythingAsItWas) {
  Volume v(12);  // 512-byte clusters: a second INFO2 record needs a new cluster
  v.Put("C:\\FIRST.TXT", "first");
  v.Put("C:\\SECOND.TXT", "second");
  v.fs->CreateDirectory("C:\\DIR");
  RecycleBin bin(*v.fs, 4, [] { return kDeleted; });
  std::string error;

  EXPECT_FALSE(bin.Recycle("C:\\GONE.TXT", &error));
  EXPECT_NE(error.find("no longer exists"), std::string::npos) << error;
  EXPECT_FALSE(bin.Recycle("C:\\DIR", &error));
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
  EXPECT_FALSE(bin.Recycle("relative.txt", &error));

  ASSERT_TRUE(bin.Recycle("C:\\FIRST.TXT", &error)) << error;
  EXPECT_FALSE(bin.Recycle("C:\\RECYCLED\\DC0.TXT", &error));
  EXPECT_NE(error.find("already in the Recycle Bin"), std::string::npos) << error;

  // A full drive: the move needs nothing, but the index needs a cluster. The file stays.
  uint64_t free_bytes = 0, total = 0, avail = 0;
  // The filler takes exactly the free bytes. The index holds a 20-byte header and one 280-byte
  // record, 300 bytes in one cluster; a second record would make it 580, and no cluster is left
  // for that.
  ASSERT_TRUE(v.fs->GetDiskFreeSpaceEx("C:\\", &avail, &total, &free_bytes));
  v.Put("C:\\FILLER.BIN", std::string(free_bytes, 'f'));
  EXPECT_FALSE(bin.Recycle("C:\\SECOND.TXT", &error));
  EXPECT_NE(error.find("full"), std::string::npos) << error;
  EXPECT_EQ(v.Get("C:\\SECOND.TXT"), "second");
  Info2File index;
  ASSERT_TRUE(bin.Read('C', &index, &error)) << error;
  EXPECT_EQ(index.records.size(), 1u);

  // A damaged index is refused and never rewritten.
  v.fs->DeleteFile("C:\\FILLER.BIN");
  // With the filler gone there is room again, so the next refusal can only come from the damaged
  // index.
  std::string damaged;
  ASSERT_TRUE(v.fs->ReadWholeFile("C:\\RECYCLED\\INFO2", &damaged));
  // The record size is a little-endian number at offset 12. Only its low byte changes, and with
  // the 01 above it that reads 0x120, which is 288.
  damaged[12] = 0x20;  // record size 288
  v.Put("C:\\RECYCLED\\INFO2", damaged);
  EXPECT_FALSE(bin.Recycle("C:\\SECOND.TXT", &error));
  EXPECT_NE(error.find("records of 288 bytes"), std::string::npos) << error;
  EXPECT_EQ(v.Get("C:\\RECYCLED\\INFO2"), damaged);
  EXPECT_EQ(v.Get("C:\\SECOND.TXT"), "second");
  v.fs.reset();
  v.ExpectClean();
  EXPECT_EQ(Mtype(v.image, "::/SECOND.TXT"), "second");
}

// Power cuts while temporary files go to the bin, the first of them making the bin's folder
// and index: at every cut each file is where it was or in the bin, the index is the old one
// with some of the new records appended whole, and every file in the bin has its record.
TEST(RecycleBin, EveryCutLeavesEachFileWhereItWasOrInTheBinWithItsRecord) {
  Volume v(16, 8192, 1);  // 512-byte clusters: the index and the folders grow
  ASSERT_TRUE(v.fs->CreateDirectory("C:\\WINDOWS"));
  ASSERT_TRUE(v.fs->CreateDirectory("C:\\WINDOWS\\TEMP"));
  std::vector<std::string> temps;
  for (int i = 0; i < 6; ++i) {
    // Odd numbers give plain 8.3 names and even ones long names, so the moves cover both kinds of
    // directory entry. Sizes run from 300 to 3800 bytes.
    temps.push_back("C:\\WINDOWS\\TEMP\\" +
                    (i % 2 ? "~WRS000" + std::to_string(i) + ".TMP"
                           : "Setup log of the installer " + std::to_string(i) + ".tmp"));
    v.Put(temps.back(), testkit::Pattern(300 + 700 * i, 40 + i));
  }
  const std::string before_bytes = testkit::ReadFile(v.image);
  std::string error;
  testkit::RecordingDevice recorder(v.machine->MakeDevice('C', &error));
  RecycleBin bin(*v.fs, 4, [] { return kDeleted; });
  // Recording covers the moves alone; the setup is already part of before_bytes, the state the
  // replay starts from.
  recorder.recording = true;
  for (const std::string& t : temps) EXPECT_TRUE(bin.Recycle(t, &error)) << error;
  recorder.recording = false;
  // The loop's EXPECT_TRUE does not end the test, so this stops it before a failed series of moves
  // is replayed.
  ASSERT_FALSE(HasFailure());
  v.fs.reset();
  v.ExpectClean();

  testkit::TempDir dir;
  testkit::WriteFile(dir.File("before.img"), before_bytes);
  const testkit::Files before = testkit::ReadTree(dir.File("before.img"));
  const testkit::Files after = testkit::ReadTree(v.image);
  const std::string final_index = after.at("RECYCLED/INFO2");
  ASSERT_EQ(final_index.size(), platform::info2::kHeaderSize + 6 * platform::info2::kRecordSize);
  std::map<std::string, testkit::PathCheck> special;
  // An empty string means the state is acceptable. A missing index is fine, since the first move
  // creates it. Otherwise the length must be the header plus whole records, such as 20, 300 or 580
  // bytes but not 512, and the content must be a prefix of the final index.
  special["RECYCLED/INFO2"] = [&](const std::string* now) -> std::string {
    if (!now) return "";
    if (now->size() < platform::info2::kHeaderSize ||
        (now->size() - platform::info2::kHeaderSize) % platform::info2::kRecordSize != 0)
      return "ends inside a record (" + std::to_string(now->size()) + " bytes)";
    if (final_index.compare(0, now->size(), *now) != 0) return "not the records as written";
    return "";
  };
  // Each file in the bin (DC<number>) has its record.
  const testkit::StateCheck records = [&](const testkit::Files& now) -> std::string {
    const auto index = now.find("RECYCLED/INFO2");
    Info2File parsed;
    std::string why;
    // Without an index parsed stays empty, so any file already in the bin is then reported.
    if (index != now.end() && !platform::ParseInfo2(index->second, &parsed, &why)) return why;
    for (const auto& [path, content] : now) {
      if (path.rfind("RECYCLED/DC", 0) != 0) continue;
      // The prefix RECYCLED/DC is 11 characters long, and stoul stops at the extension, so
      // RECYCLED/DC4.tmp gives 4.
      const uint32_t number = static_cast<uint32_t>(std::stoul(path.substr(11)));
      bool recorded = false;
      // The check runs one way only: a record whose file has not reached the bin is accepted, a
      // file without a record is not.
      for (const auto& r : parsed.records) recorded = recorded || r.number == number;
      if (!recorded) return path + ": in the bin without its record";
    }
    return "";
  };
  const testkit::CutTally n =
      testkit::ReplayCutStates(recorder, before_bytes, before, after, special, dir.Path(),
                               testkit::CutPoints(24), records);
  testkit::PrintTally("recycle bin FAT16", n);
  EXPECT_EQ(n.lost, 0);
}

}  // namespace
}  // namespace sorbek
