/*
 * Checks the transfer rate measurement twice: in-process through a device that starts to fail at a
 * chosen sector, and through the command line program's output and exit status. The device wrapper
 * stands between the disk access layer and the image, so the disk must be pointed at it before the
 * measurement starts. Both tests also check that measuring does not write to the drive.
 */
#include <gtest/gtest.h>

#include "engine/disk/volume.h"
#include "tests/testkit/fat_tools.h"
#include "ui/main/transfer_rate.h"

namespace sorbek::testkit {
namespace {

// The drive's device, failing every whole-buffer read from sector `fail_from` on.
class FailingReads : public platform::VolumeDevice {
 public:
  FailingReads(std::unique_ptr<platform::ImageDevice> inner, uint32_t fail_from)
      : inner_(std::move(inner)), fail_from_(fail_from) {}
  bool Open() override { return inner_->Open(); }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  int GetLockLevel() override { return inner_->GetLockLevel(); }
  bool LockVolume(int level, int p) override { return inner_->LockVolume(level, p); }
  void UnlockVolume(int level) override { inner_->UnlockVolume(level); }
  int GetLockFlags() override { return inner_->GetLockFlags(); }
  bool ResetDrive() override { return inner_->ResetDrive(); }
  int EnumOpenFile(int i, std::string* p) override { return inner_->EnumOpenFile(i, p); }
  bool FindSwapFile(std::string* p, uint32_t* n) override { return inner_->FindSwapFile(p, n); }
  uint32_t GetFirstCluster(const std::u16string& p) override { return inner_->GetFirstCluster(p); }
  bool ReadRaw(uint32_t start, uint32_t count, uint32_t bps, void* dst) override {
    // Reads of a single sector still pass. With fail_from 0 the drive can therefore be opened, and
    // the error comes only in the measurement itself.
    if (count > 1 && start >= fail_from_) return false;
    return inner_->ReadRaw(start, count, bps, dst);
  }
  bool WriteRaw(uint32_t, uint32_t, uint32_t, const void*, platform::WriteKind) override {
    // Fails the test at once, even if the caller were to ignore the false result.
    ADD_FAILURE() << "the transfer rate test wrote to the drive";
    return false;
  }
  bool Barrier() override { return inner_->Barrier(); }

 private:
  std::unique_ptr<platform::ImageDevice> inner_;
  uint32_t fail_from_;
};

TEST(TransferRate, AReadErrorKeepsTheFiguresBeforeIt) {
  TempDir dir;
  const std::string image = dir.File("c.img");
  MakeFat(image, 16, 16384, 4);
  // One buffer of 1 << 20 bytes is 2048 sectors of 512, so the reads fail at the first buffer or
  // after two whole ones.
  for (uint32_t fail_from : {0u, 2u * 2048}) {
    SCOPED_TRACE(fail_from);
    std::string error;
    auto machine = platform::Machine::ForImage(image, 0, &error);
    ASSERT_TRUE(machine) << error;
    engine::ErrorState err;
    engine::PlainDiskHost host;
    engine::DiskAccess disk(err, host, 1 << 20);
    engine::Volume volume(disk, *machine);
    volume.DescribeDrive(1, true);
    volume.SetCurrentDrive(1);
    FailingReads device(machine->MakeDevice('C', &error), fail_from);
    disk.SetDevice(&device, "C:");
    std::vector<std::string> lines;
    platform::ManualClock clock;
    // The callback moves the clock on by 50, so the elapsed time does not depend on the machine.
    ui::TransferRateResult r =
        ui::MeasureTransferRate(volume, clock, lines, [&] { clock.Advance(50); });
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(err.disk_error);
    EXPECT_TRUE(err.abort);
    EXPECT_EQ(r.reads, fail_from / 2048);
    // The three lines are there even after an error; the middle one is empty when no buffer was
    // read.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], fail_from ? "   2 Megabytes read" : "");
    // The error path has to close the drive too.
    EXPECT_FALSE(device.IsOpen());
  }
}

TEST(CliRate, PrintsTheThreeLinesAndReadsNothingElse) {
  TempDir dir;
  const std::string image = dir.File("c.img");
  MakeFat(image, 32, 65536, 1);
  const std::string before = ReadFile(image);
  CommandResult r = Shell(Quote(CliPath()) + " rate " + Quote(image) + " 2>/dev/null");
  EXPECT_EQ(r.status, 0) << r.output;
  // rfind from position 0 tests for a prefix. The rate that follows varies from run to run, so
  // only its unit is checked.
  ASSERT_EQ(r.output.rfind("Disk transfer rate:\n   63 Megabytes read\n   ", 0), 0u) << r.output;
  EXPECT_NE(r.output.find(" Megabytes per second\n"), std::string::npos);
  EXPECT_EQ(ReadFile(image), before);

  r = Shell(Quote(CliPath()) + " rate " + Quote(dir.File("missing.img")) + " 2>&1");
  // Status 1 stands for an image that cannot be opened, 2 for a missing argument.
  EXPECT_EQ(r.status, 1) << r.output;
  r = Shell(Quote(CliPath()) + " rate 2>&1");
  EXPECT_EQ(r.status, 2) << r.output;
}

}  // namespace
}  // namespace sorbek::testkit
