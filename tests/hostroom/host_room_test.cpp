// Writes the host refuses for want of room: a full host file system (ENOSPC, played by a
// preloaded library) and the file size limit (EFBIG, ulimit -f). Every writing command
// ends with a message that says so and the failure exit code; the volume stays intact.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include "tests/optimizer/defrag_fixture.h"

namespace sorbek::testkit {
namespace {

// A floppy whose holes at the front a defrag fills first. Its data area begins at byte
// 16896: everything written from the second data cluster on lies beyond `kRoom`.
constexpr int kRoom = 17408;

Contents HolesAtTheFront(const std::string& img) {
  MakeFat(img, 12, 1440);
  Contents c;
  for (int i = 0; i < 16; ++i) Put(img, c, "::/F" + std::to_string(i) + ".BIN", 3000 + 500 * i, i);
  for (int i = 0; i < 16; i += 2) Remove(img, c, "::/F" + std::to_string(i) + ".BIN");
  return c;
}

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? real : path;
}

// sorbek-cli run so that the host has room for `room` bytes of the named files only.
std::string WithoutRoom(bool file_size_limit, const std::string& files, const std::string& cli,
                        int room = kRoom) {
  if (file_size_limit) return "ulimit -f " + std::to_string(room / 1024) + "; " + cli;
  return "SORBEK_FULL_PATHS=" + Quote(files) + " SORBEK_FULL_FROM=" + std::to_string(room) +
         " LD_PRELOAD=" + Quote(HOST_FULL_PRELOAD) + " " + cli;
}

struct RoomCase {
  const char* name;
  const char* command;
  bool file_size_limit;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class HostWithoutRoom : public testing::TestWithParam<RoomCase> {};

TEST_P(HostWithoutRoom, IsSaidAndTheVolumeStaysIntact) {
  const RoomCase& p = GetParam();
  TempDir dir;
  const std::string img = dir.File("a.img");
  Contents c = HolesAtTheFront(img);
  const std::string cli = Quote(CliPath()) + " " + p.command + " " + Quote(img) + " 2>&1";
  CommandResult r = Shell("bash -c " + Quote(WithoutRoom(p.file_size_limit, RealPath(img), cli)));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find(p.file_size_limit ? "the file size limit was reached"
                                            : "the disk that holds the image is full"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("The volume is intact"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("serious disk error"), std::string::npos) << r.output;
  CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << Fsck(img, true).output;
  EXPECT_EQ(CompareContents(img, c), "");
}

INSTANTIATE_TEST_SUITE_P(Commands, HostWithoutRoom,
                         testing::Values(RoomCase{"DefragHostFull", "defrag", false},
                                         RoomCase{"DefragFileSizeLimit", "defrag", true},
                                         RoomCase{"EraseHostFull", "erase-free", false},
                                         RoomCase{"EraseFileSizeLimit", "erase-free", true}));

// A dry run writes to a scratch copy in the temporary folder: when that folder has no
// room, the run says so, naming the folder, and the image stays as it was.
TEST(HostWithoutRoom, TheDryRunsScratchCopySaysWhichFolder) {
  for (const bool file_size_limit : {false, true}) {
    SCOPED_TRACE(file_size_limit ? "file size limit" : "disk full");
    TempDir dir;
    const std::string img = dir.File("a.img");
    HolesAtTheFront(img);
    const std::string tmp = RealPath(dir.Path()) + "/tmp";
    ASSERT_EQ(Shell("mkdir " + Quote(tmp)).status, 0);
    const std::string image = ReadFile(img);
    const std::string mtime = Shell("stat -c %y " + Quote(img)).output;
    const std::string cli = "TMPDIR=" + Quote(tmp) + " " + Quote(CliPath()) + " defrag " +
                            Quote(img) + " --dry-run 2>&1";
    const std::string line =
        file_size_limit ? WithoutRoom(true, "", cli)
                        : "SORBEK_FULL_DIRS=" + Quote(tmp) + " SORBEK_FULL_FROM=" +
                              std::to_string(kRoom) + " LD_PRELOAD=" + Quote(HOST_FULL_PRELOAD) +
                              " " + cli;
    CommandResult r = Shell("bash -c " + Quote(line));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("scratch copy of this drive in " + tmp + " failed"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(file_size_limit
                                ? "the file size limit was reached"
                                : "the disk that holds the temporary folder " + tmp + " is full"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("The image is untouched"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("serious disk error"), std::string::npos) << r.output;
    // What was planned before the failure is shown as part of the run only.
    EXPECT_EQ(r.output.find("Dry run: nothing was written"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Dry run stopped before its end"), std::string::npos) << r.output;
    EXPECT_TRUE(ReadFile(img) == image);
    EXPECT_EQ(Shell("stat -c %y " + Quote(img)).output, mtime);
    EXPECT_EQ(Shell("ls -A " + Quote(tmp)).output, "");  // no scratch file left behind
  }
}

// The machine's own files: registry.reg beside the drives, the run log on drive C:.
TEST(HostWithoutRoom, TheRegistryAndTheRunLogSaySo) {
  TempDir dir;
  const std::string m = dir.File("m");
  const std::string cli = Quote(CliPath());
  ASSERT_EQ(Shell(cli + " machine init " + Quote(m) + " 2>&1").status, 0);
  const std::string registry = ReadFile(m + "/registry.reg");
  const std::string image = ReadFile(m + "/c.img");

  CommandResult r =
      Shell("bash -c " + Quote(WithoutRoom(false, RealPath(m) + "/registry.reg.new",
                                           cli + " defrag C: --machine " + Quote(m) + " 2>&1", 0)));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("registry.reg.new: the disk that holds it is full"), std::string::npos)
      << r.output;
  EXPECT_EQ(ReadFile(m + "/registry.reg"), registry);
  EXPECT_EQ(Shell("test -e " + Quote(m + "/registry.reg.new")).status, 1);
  EXPECT_TRUE(ReadFile(m + "/c.img") == image);

  // A check writes nothing but its log on the drive.
  r = Shell("bash -c " + Quote(WithoutRoom(false, RealPath(m + "/c.img"),
                                           cli + " check C: --machine " + Quote(m) + " 2>&1")));
  EXPECT_EQ(r.status, 8) << r.output;
  EXPECT_NE(r.output.find("the disk that holds the image is full"), std::string::npos) << r.output;
  EXPECT_EQ(Fsck(m + "/c.img").status, 0) << Fsck(m + "/c.img", true).output;
}

}  // namespace
}  // namespace sorbek::testkit
