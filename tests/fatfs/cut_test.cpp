// Power cuts during renames, moves and copies: at every cut each file is at its old name
// with its old content or at its new name with its new content, and fsck.fat finds nothing
// worse than lost clusters. The work is what setting files aside for a restart does.
//
// SORBEK_CRASH_POINTS sets the states tried per volume (bench/crash_replay.sh runs many).
#include <gtest/gtest.h>

#include "tests/fatfs/fatfs_fixture.h"
#include "tests/testkit/cut_replay.h"

namespace sorbek::fatfs_test {
namespace {

using testkit::Pattern;

// The shape of one test volume: FAT width, size in KiB and sectors per cluster. The width must fit
// the cluster count that the other two produce.
struct Layout {
  int bits;
  uint64_t kib;
  int cluster_sectors;
};

class RenameCopyCut : public ::testing::TestWithParam<Layout> {};

// Builds a volume with mtools, records the device writes of six moves and copies, checks the
// finished result, then replays cut states from the starting image and compares each with the
// trees before and after.
TEST_P(RenameCopyCut, EveryFileAtItsOldOrItsNewName) {
  const Layout l = GetParam();
  testkit::TempDir dir;
  const std::string img = dir.File("c.img");
  testkit::MakeFat(img, l.bits, l.kib, l.cluster_sectors);
  testkit::PutFile(img, "::/AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\WINDOWS\r\n");
  testkit::PutFile(img, "::/AUTOEXEC.ADD", ":Sorbek\r\nC:\\SORBEK\\RESUME.EXE\r\n");
  testkit::Mmd(img, "::/WINDOWS");
  testkit::PutFile(img, "::/WINDOWS/WIN.INI", Pattern(3000, 1));
  testkit::PutFile(img, "::/WINDOWS/WIN.BAK", Pattern(9000, 2));
  testkit::Mmd(img, "::/WINDOWS/Start Menu");
  testkit::Mmd(img, "::/WINDOWS/Start Menu/StartUp");
  testkit::PutFile(img, "::/WINDOWS/Start Menu/StartUp/Notepad.lnk", Pattern(700, 3));
  // A full folder: the moved shortcut makes it grow.
  testkit::Mmd(img, "::/WINDOWS/Start Menu/Set aside");
  // Fourteen 32-byte entries plus "." and ".." make 16 × 32 = 512 bytes, exactly one cluster of
  // one sector. The next entry therefore needs a second cluster, which adds a table update to the
  // move.
  for (int i = 0; i < 14; ++i)
    testkit::PutFile(img, "::/WINDOWS/Start Menu/Set aside/S" + std::to_string(i) + ".LNK",
                     Pattern(10 + i, 100 + i));
  testkit::Mmd(img, "::/My Documents");
  testkit::PutFile(img, "::/My Documents/Quarterly report.doc", Pattern(20000, 4));
  testkit::PutFile(img, "::/My Documents/Letter to the bank.txt", Pattern(1500, 5));

  std::string error;
  auto machine = platform::Machine::ForImage(img, 0, &error);
  ASSERT_TRUE(machine) << error;
  FileSystem fs(*machine);
  testkit::RecordingDevice recorder(machine->MakeDevice('C', &error));
  // Taken before recording starts, since the recorded writes are replayed on top of these bytes.
  const std::string before_bytes = testkit::ReadFile(img);
  recorder.recording = true;
  EXPECT_TRUE(fs.MoveFile("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.SYD"));
  // This depends on the move before it: AUTOEXEC.BAT has to give up its name first, because
  // MoveFile refuses a destination that exists.
  EXPECT_TRUE(fs.MoveFile("C:\\AUTOEXEC.ADD", "C:\\AUTOEXEC.BAT"));
  EXPECT_TRUE(fs.MoveFile("C:\\WINDOWS\\Start Menu\\StartUp\\Notepad.lnk",
                          "C:\\WINDOWS\\Start Menu\\Set aside\\Notepad.lnk"));
  // The last argument is false so that the copy may replace the existing WIN.BAK, shrinking it
  // from 9000 bytes to 3000. The next copy passes true because its target must be new.
  EXPECT_TRUE(fs.CopyFile("C:\\WINDOWS\\WIN.INI", "C:\\WINDOWS\\WIN.BAK", false));
  EXPECT_TRUE(fs.CopyFile("C:\\My Documents\\Quarterly report.doc",
                          "C:\\My Documents\\Copy of the quarterly report.doc", true));
  EXPECT_TRUE(fs.MoveFile("C:\\My Documents\\Letter to the bank.txt",
                          "C:\\My Documents\\Letter to the bank, sent.txt"));
  recorder.recording = false;
  // The EXPECT checks above do not stop the test, so this keeps a failed operation from being
  // replayed as if it were good work.
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(recorder.Epochs(), 6u);

  testkit::WriteFile(dir.File("before.img"), before_bytes);
  // The image itself has changed by now, so the old tree is read from a file rebuilt out of the
  // saved bytes.
  const testkit::Files before = testkit::ReadTree(dir.File("before.img"));
  const testkit::Files after = testkit::ReadTree(img);
  const testkit::CommandResult fsck = testkit::Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(after.at("AUTOEXEC.SYD"), before.at("AUTOEXEC.BAT"));
  EXPECT_EQ(after.at("WINDOWS/Start Menu/Set aside/Notepad.lnk"),
            before.at("WINDOWS/Start Menu/StartUp/Notepad.lnk"));
  EXPECT_EQ(after.at("WINDOWS/WIN.BAK"), before.at("WINDOWS/WIN.INI"));

  const testkit::CutTally n = testkit::ReplayCutStates(recorder, before_bytes, before, after, {},
                                                       dir.Path(), testkit::CutPoints(12));
  testkit::PrintTally("renames and copies FAT" + std::to_string(l.bits), n);
  EXPECT_EQ(n.lost, 0);
}

// With one sector per cluster the size decides the width: 1440 KiB is 2880 sectors, under the 4085
// clusters where FAT16 begins, 16384 sectors fall in the FAT16 range, and 72000 leave room for the
// 65525 clusters FAT32 needs.
INSTANTIATE_TEST_SUITE_P(Fat, RenameCopyCut,
                         ::testing::Values(Layout{12, 1440, 1}, Layout{16, 8192, 1},
                                           Layout{32, 36000, 1}),
                         [](const auto& info) { return "FAT" + std::to_string(info.param.bits); });

}  // namespace
}  // namespace sorbek::fatfs_test
