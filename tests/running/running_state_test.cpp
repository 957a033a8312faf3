/*
 * Tests the record of what runs on a machine: processes, windows, open files, sessions and the
 * swap file. The first tests work on the record in memory, covering its text form and how requests
 * change it. The later ones save it to a temporary folder, from where the drive device and the
 * command-line defragmenter pick it up. Tests that start from `DefaultRunningState` rely on the
 * ids and positions in it, so a change there can break them.
 */
#include "platform/running_state.h"

#include <gtest/gtest.h>

#include "platform/default_machine/default_running_state.h"
#include "platform/device.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::platform {
namespace {

using testkit::Quote;
using testkit::Shell;
using testkit::TempDir;

TEST(RunningState, TextRoundTripKeepsEveryField) {
  RunningState s = DefaultRunningState();
  // Too large for 32 bits, so a time cut short on the way through the text would show.
  s.windows[2].asked_at_ms = 1700000000123;
  // Appended at the end, so the indexes of the default windows used below stay valid. The title
  // holds quotes and a #, which the text form must not take for the end of the string or a
  // comment.
  s.windows.push_back({0xB00, 5, CloseAnswer::kAtOnce, 0, true, "say \"hi\" # not a comment"});
  s.sessions.push_back({0x10042, true, "DESK2", "Bob Smith"});
  std::string error;
  RunningState back;
  ASSERT_TRUE(RunningState::Parse(s.Format(), &back, &error)) << error;
  // A field that `Format` leaves out would be missing from both texts and go unnoticed here, which
  // is why single fields are checked as well.
  EXPECT_EQ(back.Format(), s.Format());
  EXPECT_EQ(back.windows.back().title, "say \"hi\" # not a comment");
  EXPECT_EQ(back.windows[2].asked_at_ms, 1700000000123);
  EXPECT_EQ(back.windows[5].close, CloseAnswer::kAfterDelay);
  EXPECT_EQ(back.windows[5].delay_ms, 1500u);
  EXPECT_FALSE(back.windows[3].visible);
  EXPECT_EQ(back.sessions.back().user, "Bob Smith");
  EXPECT_TRUE(back.sessions.back().delete_fails);
  EXPECT_EQ(back.swap_path, "C:\\WIN386.SWP");
  EXPECT_EQ(back.swap_pages, 2048u);
}

TEST(RunningState, BadLinesNameTheLine) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"state sleeping\n", "line 1"},
      {"# c\nprocess x C:\\A.EXE\n", "line 2"},
      {"process 1 \"C:\\A.EXE\n", "quote is not closed"},
      {"process 1 A\nwindow 0x10 1 sometimes shown T\n", "line 2"},
      {"window 0x10 7 now shown T\n", "not listed"},
      {"open 4 0 C:\\X\n", "line 1"},
      {"session 1 maybe PC U\n", "line 1"},
      {"frobnicate\n", "unknown line"},
      {"process 1 A\nprocess 1 B\n", "twice"},
  };
  for (const auto& c : cases) {
    RunningState s;
    std::string error;
    EXPECT_FALSE(RunningState::Parse(c.text, &s, &error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
  }
}

TEST(RunningState, WindowsAnswerCloseRequestsAsDescribed) {
  RunningState s = DefaultRunningState();
  // Notepad's window closes at once and Notepad ends with the files it held.
  ASSERT_TRUE(s.RequestClose(0xA50, 1000));
  // Gone without a call to `Settle`, unlike the windows that answer later.
  EXPECT_EQ(s.Window(0xA50), nullptr);
  EXPECT_EQ(s.Process(8), nullptr);
  for (const auto& f : s.open_files) EXPECT_NE(f.process, 8u);
  // WordPad takes 1.5 s.
  ASSERT_TRUE(s.RequestClose(0xA60, 1000));
  // Asked at 1000 with a delay of 1500 ms, the window is due at 2500: still there at 2499, gone at
  // exactly 2500.
  s.Settle(2499);
  EXPECT_NE(s.Window(0xA60), nullptr);
  s.Settle(2500);
  EXPECT_EQ(s.Window(0xA60), nullptr);
  EXPECT_EQ(s.Process(9), nullptr);
  // EDIT stays; Explorer's folder window goes but Explorer lives on with its desktop.
  ASSERT_TRUE(s.RequestClose(0xA70, 1000));
  ASSERT_TRUE(s.RequestClose(0xA30, 1000));
  // Far beyond the delay above, so a window still present refuses to close and is not merely slow.
  s.Settle(100000);
  EXPECT_NE(s.Window(0xA70), nullptr);
  EXPECT_EQ(s.Window(0xA30), nullptr);
  EXPECT_NE(s.Process(5), nullptr);
  EXPECT_FALSE(s.RequestClose(0x1234, 1000));
  // A started program gets the window its description gives it.
  const uint32_t id = s.StartProcess("c:\\windows\\notepad.exe");
  ASSERT_EQ(s.windows.back().process, id);
  EXPECT_EQ(s.windows.back().title, "Untitled - Notepad");
  s.ShutDown();
  EXPECT_FALSE(s.running);
  EXPECT_TRUE(s.processes.empty() && s.windows.empty() && s.open_files.empty());
  EXPECT_TRUE(s.swap_path.empty());
}

TEST(RunningState, SessionsAreDeletedByClientAndLowKey) {
  RunningState s;
  // The second field makes a session refuse deletion, as DESK does below.
  s.sessions = {{0x10011, false, "LAPTOP", "ANNA"}, {0x22, true, "DESK", "BOB"}};
  EXPECT_FALSE(s.DeleteSession("LAPTOP", 0x12));
  EXPECT_FALSE(s.DeleteSession("DESK", 0x22));  // refuses
  // Only the low 16 bits of the key are compared, so 0x0011 finds 0x10011, and the client name
  // matches in either case.
  EXPECT_TRUE(s.DeleteSession("laptop", 0x0011));
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_EQ(s.sessions[0].client, "DESK");
}

TEST(RunningState, SavedAtomicallyAndChangedUnderLock) {
  TempDir dir;
  std::string error;
  // Starts as true, so the check below proves that `Load` sets it to false when there is no file.
  bool exists = true;
  RunningState s;
  ASSERT_TRUE(RunningState::Load(dir.Path(), &s, &error, &exists)) << error;
  EXPECT_FALSE(exists);
  // Without a file, loading still succeeds and gives a running machine.
  EXPECT_TRUE(s.running);
  ASSERT_TRUE(UpdateRunningState(
      dir.Path(),
      [](RunningState& r) {
        r.StartProcess("C:\\WINDOWS\\TASKMON.EXE");
        return true;
      },
      &error))
      << error;
  ASSERT_TRUE(RunningState::Load(dir.Path(), &s, &error, &exists)) << error;
  EXPECT_TRUE(exists);
  ASSERT_EQ(s.processes.size(), 1u);
  // The second line lacks most of its fields, so the file exists but cannot be parsed.
  testkit::WriteFile(RunningState::PathIn(dir.Path()), "state running\nwindow 1\n");
  EXPECT_FALSE(RunningState::Load(dir.Path(), &s, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  // A change of a file that cannot be read leaves it as it was.
  EXPECT_FALSE(UpdateRunningState(dir.Path(), [](RunningState&) { return true; }, &error));
  EXPECT_EQ(testkit::ReadFile(RunningState::PathIn(dir.Path())), "state running\nwindow 1\n");
}

TEST(RunningState, DeviceListsTheDrivesOpenFilesAndSwapFile) {
  TempDir dir;
  testkit::MakeFat(dir.File("c.img"), 16, 16384, 4);
  RunningState s;
  // The entry on D: sits in the middle, so the device for C: has to skip it without leaving a gap:
  // index 1 gives A.TXT. The first field is what `EnumOpenFile` returns, and -1 marks the end.
  s.open_files = {{3, 0, "C:\\WIN386.SWP"}, {2, 0, "D:\\OTHER.DLL"}, {1, 0, "C:\\A.TXT"}};
  s.swap_path = "C:\\WIN386.SWP";
  s.swap_pages = 10;
  std::string error;
  ASSERT_TRUE(s.Save(dir.Path(), &error)) << error;
  ImageDevice::Source src;
  src.host_path = dir.File("c.img");
  src.length = 16384 * 1024;
  src.machine_folder = dir.Path();
  src.letter = 'C';
  // Differs from the saved state on purpose: the state's swap file must win, and after the
  // shutdown this path must not come back either.
  src.swap_path = "C:\\OLD.SWP";
  ImageDevice device(src);
  ASSERT_TRUE(device.Open()) << device.LastError();
  std::string path;
  EXPECT_EQ(device.EnumOpenFile(0, &path), 3);
  EXPECT_EQ(path, "C:\\WIN386.SWP");
  EXPECT_EQ(device.EnumOpenFile(1, &path), 1);
  EXPECT_EQ(path, "C:\\A.TXT");
  EXPECT_EQ(device.EnumOpenFile(2, &path), -1);
  uint32_t pages = 0;
  ASSERT_TRUE(device.FindSwapFile(&path, &pages));
  EXPECT_EQ(path, "C:\\WIN386.SWP");
  EXPECT_EQ(pages, 10u);
  // Shut down: nothing open, no swap file.
  s.ShutDown();
  ASSERT_TRUE(s.Save(dir.Path(), &error)) << error;
  // The device was not reopened, so it has to notice the newly saved state by itself.
  EXPECT_EQ(device.EnumOpenFile(0, &path), -1);
  EXPECT_FALSE(device.FindSwapFile(&path, &pages));
}

// Two fragmented files; the one the machine holds open stays where it is.
TEST(RunningState, DefragLeavesAFileHeldOpenOnTheMachine) {
  TempDir dir;
  const std::string img = dir.File("c.img");
  testkit::MakeFat(img, 16, 16384, 4);
  testkit::PutFile(img, "::/GAP1.DAT", testkit::Pattern(4096, 1));
  testkit::PutFile(img, "::/GAP2.DAT", testkit::Pattern(4096, 2));
  testkit::PutFile(img, "::/KEEP.DAT", testkit::Pattern(4096, 3));
  // With 2048-byte clusters the deleted files free 2 clusters each, while 40000 bytes need 20, so
  // neither large file fits in the space before KEEP.DAT.
  testkit::Mdel(img, "::/GAP1.DAT");
  testkit::Mdel(img, "::/GAP2.DAT");
  const std::string locked = testkit::Pattern(40000, 4), free = testkit::Pattern(40000, 5);
  testkit::PutFile(img, "::/LOCKED.DAT", locked);
  testkit::PutFile(img, "::/FREE.DAT", free);
  // Ties drive C to the image. The state is saved to the same folder, so the command finds both
  // through `--machine`.
  testkit::WriteFile(dir.File("machine.ini"), "[drive C]\nimage=c.img\ntype=fixed\n");
  RunningState s;
  s.processes = {{1, "C:\\APP.EXE"}};
  s.open_files = {{3, 1, "C:\\LOCKED.DAT"}};
  std::string error;
  ASSERT_TRUE(s.Save(dir.Path(), &error)) << error;
  // The output lists a file's cluster ranges in angle brackets, so "> <" appears when there is
  // more than one. Equal output before and after means the file kept its clusters.
  auto clusters = [&](const char* name) {
    return Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " + Quote(img) + " ::/" + name).output;
  };
  const std::string locked_before = clusters("LOCKED.DAT");
  // If the file were in one piece, defrag would have no cause to move it and the test would prove
  // nothing.
  ASSERT_NE(locked_before.find("> <"), std::string::npos) << locked_before;  // fragmented
  auto r = Shell(testkit::CliPath() + " defrag C: --machine " + Quote(dir.Path()));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(clusters("LOCKED.DAT"), locked_before);
  EXPECT_EQ(clusters("FREE.DAT").find("> <"), std::string::npos) << clusters("FREE.DAT");
  EXPECT_EQ(testkit::Fsck(img).status, 0);
  // The layout checks say nothing of the data, so both files are also read back and compared.
  EXPECT_EQ(testkit::Mtype(img, "::/LOCKED.DAT"), locked);
  EXPECT_EQ(testkit::Mtype(img, "::/FREE.DAT"), free);
}

}  // namespace
}  // namespace sorbek::platform
