/*
 * Drives DiskAccess through gaining, being refused and giving back its volume and write locks. The
 * first half runs on a MemoryDevice whose refusals and foreign writes are set by hand; the second
 * half locks a real image file against other processes and other device objects. The order is the
 * same throughout: set the device, open the volume, take the write lock, release it, release the
 * volume. Outcomes are read from the ErrorState handed to DiskAccess, from State(), and from the
 * counters in the host and keeper doubles.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/disk/disk_access.h"
#include "platform/machine.h"
#include "tests/testkit/fat_tools.h"
#include "tests/testkit/memory_device.h"

namespace sorbek::engine {
namespace {

using testkit::MemoryDevice;

// Counts the callbacks it receives and supplies a manual clock, so a test can measure a wait in
// exact ticks through the same clock that DiskAccess is given.
class TestHost : public DiskHost {
 public:
  platform::Clock& GetClock() override { return clock; }
  void PumpMessages() override { ++pumps; }
  void RepaintMap() override { ++map_repaints; }
  platform::ManualClock clock;
  int pumps = 0;
  int map_repaints = 0;
};

// Counts FAT reloads without doing any, which shows when DiskAccess asks for one.
class CountingKeeper : public FatKeeper {
 public:
  void ReloadFatAndFreeRuns() override { ++reloads; }
  void BeforeVolumeRelease() override {}
  int reloads = 0;
};

// The device has 4096 sectors of 512 bytes. Keep err and host declared before disk: members are
// built in declaration order, and disk is constructed from both.
struct LockFixture : testing::Test {
  MemoryDevice device{std::vector<uint8_t>(512 * 4096)};
  ErrorState err;
  TestHost host;
  DiskAccess disk{err, host, 0x10000};  // 128 sectors a transfer
  CountingKeeper keeper;
  void SetUp() override {
    disk.SetDevice(&device, "C:");
    disk.SetFatKeeper(&keeper);
    disk.SetBytesPerSector(512);
  }
};

TEST_F(LockFixture, VolumeLockedElsewhereGivesDriveBusyAfterFiveAttempts) {
  device.others_hold_lock = true;
  EXPECT_FALSE(disk.OpenVolume(true));
  EXPECT_TRUE(err.drive_busy);
  EXPECT_TRUE(err.abort);
  EXPECT_EQ(host.pumps, 50);  // ten pumps before each of the five attempts
  EXPECT_FALSE(device.IsOpen());
}

TEST_F(LockFixture, DeviceThatOpensOnTheLastAttemptIsLocked) {
  // Four failures use up all but the last of the five attempts, so one more failure would turn
  // this into the busy case above.
  device.open_failures = 4;
  EXPECT_TRUE(disk.OpenVolume(true));
  EXPECT_EQ(device.Level(), 1);
  EXPECT_FALSE(disk.State().level1_writes_denied);  // BlockWrites off: permission 1 at once
  disk.ReleaseVolume();
  EXPECT_FALSE(device.IsOpen());
  // Level -1 means no lock is held, as distinct from the level 1 that an open volume keeps.
  EXPECT_EQ(device.Level(), -1);
}

TEST_F(LockFixture, Level3RefusedOnceIsRetriedAboutOneSecondLater) {
  ASSERT_TRUE(disk.OpenVolume(true));
  // One refusal costs one wait, and the manual clock lets the test demand exactly 1000 ticks.
  device.level3_refusals = 1;
  const uint32_t t0 = host.clock.TickCount();
  EXPECT_TRUE(disk.AcquireWriteLock(false));
  EXPECT_EQ(host.clock.TickCount() - t0, 1000u);
  EXPECT_EQ(device.Level(), 3);
  disk.ReleaseWriteLock();
  EXPECT_EQ(device.Level(), 1);
  EXPECT_FALSE(disk.State().level2_held || disk.State().level3_held);
}

TEST_F(LockFixture, WriteLockNeverGrantedEndsAsDriveBusyAfterTenSeconds) {
  ASSERT_TRUE(disk.OpenVolume(true));
  // More refusals than can be used up in ten seconds at about one retry a second, so the time
  // limit ends the loop and not a granted lock.
  device.level3_refusals = 1000;
  EXPECT_FALSE(disk.AcquireWriteLock(false));
  EXPECT_TRUE(err.drive_busy);
  EXPECT_GT(host.clock.TickCount(), 10000u);
  EXPECT_LT(host.clock.TickCount(), 13000u);
  // Failing to get the write lock must not cost the volume lock taken by OpenVolume.
  EXPECT_EQ(device.Level(), 1);
}

TEST_F(LockFixture, WriteByAnotherProgramMakesTheNextReacquireReloadTheFat) {
  ASSERT_TRUE(disk.OpenVolume(true));
  ASSERT_TRUE(disk.ReacquireWriteLock());
  EXPECT_EQ(keeper.reloads, 0);
  disk.ReleaseWriteLock();
  // Raised between two write locks, as if another program had written meanwhile. The next
  // reacquire reloads the FAT once and clears written_by_other, leaving fat_reloaded as the trace
  // of it.
  device.pending_flags = 1;
  ASSERT_TRUE(disk.ReacquireWriteLock());
  EXPECT_EQ(keeper.reloads, 1);
  EXPECT_TRUE(disk.State().fat_reloaded);
  EXPECT_FALSE(disk.State().written_by_other);
}

TEST_F(LockFixture, DeferredMapPaintRunsWhenTheWriteLockGoes) {
  ASSERT_TRUE(disk.OpenVolume(true));
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  disk.State().PaintDeferred = true;
  disk.ReleaseWriteLock();
  EXPECT_EQ(host.map_repaints, 1);
  EXPECT_FALSE(disk.State().PaintDeferred);
}

TEST_F(LockFixture, TransfersAreSplitIntoBufferSizedPieces) {
  ASSERT_TRUE(disk.OpenVolume(true));
  std::vector<uint8_t> data(300 * 512);
  // A count of zero succeeds without touching the device.
  EXPECT_TRUE(disk.ReadSectors(5, data.data(), 0));
  EXPECT_EQ(device.reads, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_FALSE(disk.WriteSectors(10, data.data(), 300, WriteKind::kFileData));  // no write lock
  EXPECT_TRUE(err.disk_error);
  EXPECT_EQ(err.message, "Error writing drive");
  err.ResetErrorState();
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  EXPECT_TRUE(disk.WriteSectors(10, data.data(), 300, WriteKind::kFileData));
  // 300 sectors at 128 a transfer make 128 + 128 + 44, starting at 10, 138 and 266. Exactly three
  // entries also prove that the write refused above never reached the device.
  ASSERT_EQ(device.log.size(), 3u);
  EXPECT_EQ(device.log[0].start, 10u);
  EXPECT_EQ(device.log[0].count, 128u);
  EXPECT_EQ(device.log[1].start, 138u);
  EXPECT_EQ(device.log[2].count, 44u);
  std::vector<uint8_t> back(data.size());
  EXPECT_TRUE(disk.ReadSectors(10, back.data(), 300));
  EXPECT_EQ(device.reads, 3);
  EXPECT_EQ(back, data);
  // Sectors 4090 to 4099 run past the last one, 4095.
  EXPECT_FALSE(disk.ReadSectors(4090, back.data(), 10));
  EXPECT_EQ(err.message, "Error reading drive");
}

TEST_F(LockFixture, OpenFileListKeepsMappedFilesAndWriterTempFilesSortedByHash) {
  // The number before each path is its open mode. The entries with 2 and 3 are listed; of the two
  // with 1, the .TMP file is kept and the document is not; the one with 0 is dropped.
  device.open_files = {{1, "C:\\DOCS\\REPORT.DOC"},
                       {1, "C:\\TEMP\\~DF1234.TMP"},
                       {2, "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL"},
                       {0, "C:\\READ.ME"},
                       {3, "C:\\WIN386.SWP"}};
  ASSERT_TRUE(disk.OpenVolume(true));
  EXPECT_EQ(disk.BuildOpenFileList(), 3);
  const OpenFileTable& t = disk.open_files;
  // Entries count from 1, so slot 0 is skipped here and in by_hash below.
  std::vector<std::string> listed(t.path.begin() + 1, t.path.end());
  EXPECT_EQ(listed,
            (std::vector<std::string>{"C:\\TEMP\\~DF1234.TMP", "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL",
                                      "C:\\WIN386.SWP"}));
  for (int i = 1; i < t.count; ++i) EXPECT_LE(t.by_hash[i].first, t.by_hash[i + 1].first);
  // Each by_hash pair holds a hash and the index of its path. The hash covers just the name after
  // the last backslash, so C:\WIN386.SWP is hashed as WIN386.SWP.
  for (int i = 1; i <= t.count; ++i) {
    const std::string& p = t.path[t.by_hash[i].second];
    EXPECT_EQ(t.by_hash[i].first, NameHash(p.substr(p.rfind('\\') + 1)));
  }
  // Each step multiplies the hash so far by 3 and adds the next character: 65 * 3 + 66 = 261.
  EXPECT_EQ(NameHash("AB"), 65u * 3 + 66);
}

// Real exclusion between processes over an image file.
struct ImageLock : testing::Test {
  testkit::TempDir dir;
  std::string img = dir.File("v.img");
  ErrorState err;
  TestHost host;
  void SetUp() override { testkit::MakeFat(img, 16, 20000); }
  // Every call builds a separate device on the same file, so two of them can compete for its lock.
  std::unique_ptr<platform::ImageDevice> Device() {
    platform::ImageDevice::Source src;
    src.host_path = img;
    return std::make_unique<platform::ImageDevice>(src);
  }
};

TEST_F(ImageLock, SecondProcessHoldingTheImageMakesTheDriveBusy) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // Built after the fork, so the lock belongs to the child and goes when the child dies.
    auto dev = Device();
    ErrorState child_err;
    TestHost child_host;
    DiskAccess holder(child_err, child_host, 0x10000);
    holder.SetDevice(dev.get(), "C:");
    char ok = holder.OpenVolume(true) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child has tried to open the volume; without this wait the parent could get
  // the lock first.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  auto dev = Device();
  DiskAccess disk(err, host, 0x10000);
  disk.SetDevice(dev.get(), "C:");
  EXPECT_FALSE(disk.OpenVolume(true));
  EXPECT_TRUE(err.drive_busy);
  EXPECT_FALSE(disk.State().device_open);
  // The child is stuck in pause() and releases nothing itself; the kernel drops its lock as the
  // process ends. Waiting for it makes sure that has happened before the volume is opened again.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Once the other process is gone, the volume locks.
  err.ResetErrorState();
  EXPECT_TRUE(disk.OpenVolume(true));
  disk.ReleaseVolume();
}

TEST_F(ImageLock, WriteByAnotherProcessBetweenWriteLocksIsReported) {
  auto dev = Device();
  DiskAccess disk(err, host, 0x10000);
  disk.SetDevice(dev.get(), "C:");
  disk.SetBytesPerSector(512);
  ASSERT_TRUE(disk.OpenVolume(true));
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  std::vector<uint8_t> sector(512, 0x11);
  ASSERT_TRUE(disk.WriteSectors(2000, sector.data(), 1, WriteKind::kFileData));
  disk.ReleaseWriteLock();
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  EXPECT_FALSE(disk.State().written_by_other);  // our own write is no news
  disk.ReleaseWriteLock();
  // Byte 1024500 is byte 500 of sector 2000 (2000 * 512 = 1024000), the sector written above, so a
  // foreign write is noticed even where we wrote last. notrunc keeps dd from cutting the image
  // short.
  ASSERT_EQ(
      testkit::Shell("printf x | dd of=" + img + " bs=1 seek=1024500 conv=notrunc status=none")
          .status,
      0);
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  EXPECT_TRUE(disk.State().written_by_other);
  disk.ReleaseVolume();
}

// Our own file-system layer's write shows (what the engine read may be stale) until the
// step that made it acknowledges it; a write by another process shows all the same.
TEST_F(ImageLock, OwnFileSystemWritesShowUntilAcknowledged) {
  auto dev = Device();
  DiskAccess disk(err, host, 0x10000);
  disk.SetDevice(dev.get(), "C:");
  ASSERT_TRUE(disk.OpenVolume(true));
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  disk.ReleaseWriteLock();
  dev->Image()->NoteFileSystemWrite();
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  EXPECT_TRUE(disk.State().written_by_other);
  disk.ReleaseWriteLock();
  // Cleared by hand so that the next check speaks for the next write alone.
  disk.State().written_by_other = false;

  dev->Image()->NoteFileSystemWrite();
  disk.AcknowledgeOwnWrites();
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  EXPECT_FALSE(disk.State().written_by_other);
  disk.ReleaseWriteLock();

  // Both kinds of write now fall between the same two locks. Acknowledging ours must not hide the
  // one by dd, or stale data would pass as current.
  dev->Image()->NoteFileSystemWrite();
  ASSERT_EQ(
      testkit::Shell("printf x | dd of=" + img + " bs=1 seek=1024500 conv=notrunc status=none")
          .status,
      0);
  disk.AcknowledgeOwnWrites();
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  EXPECT_TRUE(disk.State().written_by_other);
  disk.ReleaseVolume();
}

// Somebody only looking at the drive while we hold it (a refused check, an info call)
// opens the image and fails to lock it: that is not a write.
TEST_F(ImageLock, ARefusedLookIsNoWrite) {
  auto dev = Device();
  DiskAccess disk(err, host, 0x10000);
  disk.SetDevice(dev.get(), "C:");
  disk.SetBytesPerSector(512);
  ASSERT_TRUE(disk.OpenVolume(true));
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  std::vector<uint8_t> sector(512, 0x22);
  ASSERT_TRUE(disk.WriteSectors(2000, sector.data(), 1, WriteKind::kFileData));
  disk.ReleaseWriteLock();
  for (int i = 0; i < 3; ++i) {
    auto other_dev = Device();  // its own descriptor, as another process has
    ErrorState other_err;
    TestHost other_host;
    DiskAccess other(other_err, other_host, 0x10000);
    other.SetDevice(other_dev.get(), "C:");
    // Refused although the write lock was released above, because disk still holds the volume
    // lock.
    EXPECT_FALSE(other.OpenVolume(true));
    EXPECT_TRUE(other_err.drive_busy);
    ASSERT_TRUE(disk.AcquireWriteLock(false));
    EXPECT_FALSE(disk.State().written_by_other) << "look " << i;
    disk.ReleaseWriteLock();
  }
  disk.ReleaseVolume();
}

// The exclusive level-0 lock ("disallow writes") is advisory here: a write by another
// program under it is still found when the write lock is taken.
TEST_F(ImageLock, WriteUnderTheExclusiveLockIsStillFound) {
  auto dev = Device();
  DiskAccess disk(err, host, 0x10000);
  disk.SetDevice(dev.get(), "C:");
  // Both options are set before OpenVolume, which then holds the volume without the level locks,
  // as the assertion after it confirms.
  disk.options.block_writes = true;
  disk.options.map_shown = true;
  ASSERT_TRUE(disk.OpenVolume(true));
  ASSERT_TRUE(disk.State().held_without_level_locks);
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  EXPECT_FALSE(disk.State().written_by_other);
  ASSERT_EQ(
      testkit::Shell("printf x | dd of=" + img + " bs=1 seek=1024500 conv=notrunc status=none")
          .status,
      0);
  // Taken again with no release in between: even a repeated call has to look for foreign writes.
  ASSERT_TRUE(disk.AcquireWriteLock(false));
  EXPECT_TRUE(disk.State().written_by_other);
  disk.ReleaseVolume();
}

}  // namespace
}  // namespace sorbek::engine
