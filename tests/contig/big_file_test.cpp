// A file of more than 2 GB made contiguous on a sparse FAT32 image, by contig and by defrag. The file is built by
// hand in the FAT (two extents) with marks at its start, across the 2 GB offset and at
// its end; its other bytes are zeros, which the test device keeps as holes so the copy
// costs neither disk space nor much time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "engine/optimizer/contig.h"
#include "tests/contig/contig_fixture.h"
#include "tests/optimizer/recording_device.h"

namespace sorbek::testkit {
namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
std::vector<uint8_t> Bytes32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Writes of zero-filled file data become holes in the image.
class HoleDevice : public RecordingDevice {
 public:
  HoleDevice(std::unique_ptr<platform::VolumeDevice> inner, const std::string& image)
      : RecordingDevice(std::move(inner)), fd_(open(image.c_str(), O_RDWR)) {}
  ~HoleDevice() override { close(fd_); }
  uint64_t holes_punched = 0;
  bool WriteRaw(uint32_t start, uint32_t count, uint32_t bps, const void* src,
                platform::WriteKind kind) override {
    const auto* p = static_cast<const uint8_t*>(src);
    const size_t len = size_t(count) * bps;
    if (kind == platform::WriteKind::kFileData && p[0] == 0 && !std::memcmp(p, p + 1, len - 1)) {
      holes_punched += len;
      // The image's change time is how a write by another program shows; this write is
      // the run's own, so the time stays as the run left it.
      struct stat st;
      if (fstat(fd_, &st) != 0) return false;
      const bool ok = fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(start) * bps,
                                off_t(len)) == 0;
      const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
      return ok && futimens(fd_, times) == 0;
    }
    return RecordingDevice::WriteRaw(start, count, bps, src, kind);
  }

 private:
  int fd_;
};

struct Geometry {
  uint32_t bps, spc, reserved, fats, spf, fsinfo;
  uint64_t ClusterOffset(uint32_t c) const {
    return (uint64_t(reserved) + uint64_t(fats) * spf) * bps + uint64_t(c - 2) * spc * bps;
  }
  uint64_t FatEntry(int fat, uint32_t c) const {
    return (uint64_t(reserved) + uint64_t(fat) * spf) * bps + uint64_t(c) * 4;
  }
};

// Made contiguous by contig (true) or by a full defrag (false); neither stops at 2 GB - 1.
class BigFile : public testing::TestWithParam<bool> {};

TEST_P(BigFile, OverTwoGigabytesMadeContiguous) {
  const bool contig = GetParam();
  TempDir dir;
  const std::string img = dir.File("big.img");
  // 5 GB, 32 KB clusters: room for the file twice.
  MakeFat(img, 32, 5u << 20, 64);
  Contents small;
  Put(img, small, "::/A.BIN", 1000, 1);
  PutFile(img, "::/BIG.BIN", "x");
  Put(img, small, "::/B.BIN", 1000, 2);
  const uint32_t first = FromMshowfat(img, "::/BIG.BIN").first;
  ASSERT_EQ(FromMshowfat(img, "::/B.BIN").first, first + 1);

  const std::vector<uint8_t> boot = ReadBytes(img, 0, 512);
  const Geometry g{uint32_t(boot[11] | boot[12] << 8),
                   boot[13],
                   uint32_t(boot[14] | boot[15] << 8),
                   boot[16],
                   Le32(boot, 0x24),
                   uint32_t(boot[0x30] | boot[0x31] << 8)};
  const uint32_t size = 0x80000000u + (32u << 20) + 100;  // 2 GB + 32 MB + 100 bytes
  const uint32_t cluster = g.spc * g.bps;
  const uint32_t n = (size - 1) / cluster + 1;
  // The chain: its first cluster, then past B.BIN the rest in one run.
  std::vector<uint32_t> chain{first};
  for (uint32_t c = first + 2; chain.size() < n; ++c) chain.push_back(c);
  for (int fat = 0; fat < int(g.fats); ++fat) {
    std::vector<uint8_t> links;
    for (uint32_t i = 1; i < n; ++i) {
      const auto v = Bytes32(i + 1 < n ? chain[i + 1] : 0x0FFFFFFF);
      links.insert(links.end(), v.begin(), v.end());
    }
    WriteBytes(img, g.FatEntry(fat, first), Bytes32(first + 2));
    WriteBytes(img, g.FatEntry(fat, first + 2), links);
  }
  // The entry's size, and the free count left for fsck.fat to take as unknown.
  const uint64_t root = g.ClusterOffset(Le32(boot, 0x2C));
  const std::vector<uint8_t> dirents = ReadBytes(img, root, cluster);
  size_t entry = 0;
  for (; entry < dirents.size(); entry += 32)
    if (!std::memcmp(dirents.data() + entry, "BIG     BIN", 11)) break;
  ASSERT_LT(entry, dirents.size());
  WriteBytes(img, root + entry + 28, Bytes32(size));
  WriteBytes(img, uint64_t(g.fsinfo) * g.bps + 0x1E8, Bytes32(0xFFFFFFFF));
  // Marks: the first bytes, across the 2 GB offset, the last bytes.
  auto offset_in = [&](const std::vector<uint32_t>& ch, uint64_t o) {
    return g.ClusterOffset(ch[o / cluster]) + o % cluster;
  };
  const std::vector<std::pair<uint64_t, std::vector<uint8_t>>> marks{
      {0, {'F', 'I', 'R', 'S', 'T'}},
      {0x7FFFFFFEu, {'2', 'G', 'B', '!'}},
      {size - 4, {'L', 'A', 'S', 'T'}}};
  for (const auto& [o, bytes] : marks) WriteBytes(img, offset_in(chain, o), bytes);
  ASSERT_EQ(Fsck(img).status, 0) << Fsck(img, true).output;
  ASSERT_EQ(FromMshowfat(img, "::/BIG.BIN").extents, 2u);

  DefragRun run;
  HoleDevice* device = nullptr;
  run.device_override = [&](platform::Machine& m) -> platform::VolumeDevice* {
    std::string error;
    static std::unique_ptr<HoleDevice> keep;
    keep = std::make_unique<HoleDevice>(m.MakeDevice('C', &error), img);
    device = keep.get();
    return device;
  };
  ASSERT_TRUE(run.Prepare(img, RunSettings{}));
  engine::ContigStep step(*run.volume, *run.analysis, *run.optimizer, *run.fs_host);
  step.targets = {{"C:\\BIG.BIN", first}};
  if (contig) {
    run.sequence->SetDefragStep(&step);
    run.sequence->SetFileSystem(nullptr);
  }
  ASSERT_TRUE(run.Run()) << run.err.message;
  if (contig) {
    ASSERT_EQ(step.Outcomes().size(), 1u);
    EXPECT_EQ(step.Outcomes()[0].result, engine::ContigResult::kMoved)
        << step.Outcomes()[0].reason << " record " << step.Outcomes()[0].record << " clusters "
        << step.Outcomes()[0].clusters << " extents " << step.Outcomes()[0].extents_before;
  }
  EXPECT_GT(device->holes_punched, uint64_t(2) << 30);
  run.disk->ReleaseVolume();

  const CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  const Counted after = FromMshowfat(img, "::/BIG.BIN");
  EXPECT_EQ(after.extents, 1u);
  EXPECT_EQ(after.clusters, n);
  std::vector<uint32_t> moved;
  for (uint32_t i = 0; i < n; ++i) moved.push_back(after.first + i);
  for (const auto& [o, bytes] : marks)
    EXPECT_EQ(ReadBytes(img, offset_in(moved, o), bytes.size()), bytes) << "at offset " << o;
  // Read one by one: copying the whole volume out would copy the big file too.
  for (const auto& [path, bytes] : small) EXPECT_EQ(Mtype(img, path), bytes) << path;
}

INSTANTIATE_TEST_SUITE_P(Runs, BigFile, testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Contig" : "Defrag");
});

}  // namespace
}  // namespace sorbek::testkit
