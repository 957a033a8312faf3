#include "platform/shell/recycle_bin.h"

#include <gtest/gtest.h>

#include "tests/fatfs/fatfs_fixture.h"

namespace sorbek {
namespace {

using fatfs_test::Volume;
using platform::Info2File;
using platform::RecycleBin;
using testkit::Mtype;
using testkit::Shell;

// 2024-03-01 12:00:00 UTC.
constexpr platform::FileTime kDeleted = 133537680000000000ull;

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
  std::string damaged;
  ASSERT_TRUE(v.fs->ReadWholeFile("C:\\RECYCLED\\INFO2", &damaged));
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

}  // namespace
}  // namespace sorbek
