// Reads from the medium (what the transfer rate times): through O_DIRECT and, where the
// host refuses that, with the cache dropped first. Both must return exactly the bytes a
// cached read returns, whatever the alignment of the volume, the position and the length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

#include "platform/volume_image.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

using ReadPath = platform::VolumeImage::ReadPath;

// A file of 5 MB and some (more than the largest aligned span read at once), its size no
// multiple of any sector, holding a partition that starts at sector 63 as old disks have.
constexpr uint64_t kVolumeOffset = 63 * 512;
constexpr size_t kFileSize = (size_t(5) << 20) + 1234;

// Every read of the table through `image`, compared with the file's own bytes.
void ExpectSameBytes(platform::VolumeImage& image, const std::string& file, uint64_t offset) {
  const uint64_t size = image.Size();
  struct Range {
    uint64_t pos;
    size_t len;
  } reads[] = {{0, 512},          {1, 1},           {4095, 2},         {512, 4096},
               {4000, 100000},    {123, 1 << 20},   {0, size_t(size)}, {size - 1, 1},
               {size - 5000, 5000}, {size - 700, 300}};
  for (const Range& r : reads) {
    std::string got(r.len, '\0');
    ASSERT_TRUE(image.Read(r.pos, got.data(), r.len)) << r.pos << "+" << r.len;
    EXPECT_TRUE(got == file.substr(offset + r.pos, r.len)) << r.pos << "+" << r.len;
  }
  std::string beyond(2, '\0');
  EXPECT_FALSE(image.Read(size - 1, beyond.data(), 2));
}

// Whether any page of the file sits in the host's page cache.
bool AnyPageCached(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  void* map = mmap(nullptr, kFileSize, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return true;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((kFileSize + page - 1) / page);
  const bool ok = mincore(map, kFileSize, resident.data()) == 0;
  munmap(map, kFileSize);
  if (!ok) return true;
  for (unsigned char r : resident)
    if (r & 1) return true;
  return false;
}

constexpr struct {
  uint64_t offset;
  uint64_t length;
} kVolumes[] = {{0, 0}, {kVolumeOffset, 0}, {kVolumeOffset, 3 << 20}};

TEST(MediumReads, CacheDroppedReadsTheSameBytesAsTheCache) {
  TempDir tmp;
  const std::string path = tmp.File("v.img");
  const std::string file = Pattern(kFileSize, 11);
  WriteFile(path, file);
  for (const auto& v : kVolumes) {
    SCOPED_TRACE(v.offset);
    std::string error;
    auto image = platform::VolumeImage::Open(path, v.offset, v.length, true, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->Reads(), ReadPath::kCached);
    ExpectSameBytes(*image, file, v.offset);  // the reference: through the cache
    ASSERT_EQ(image->ReadFromMedium(false), ReadPath::kDropCache);
    ExpectSameBytes(*image, file, v.offset);
  }
}

TEST(MediumReads, DirectReadsTheSameBytesAndLeavesNothingInTheCache) {
  // Hosts differ in taking O_DIRECT (older tmpfs refuses it): the temporary folder first,
  // then the folder the tests run in.
  TempDir tmp;
  const std::string in_cwd = std::filesystem::current_path().string() + "/medium_reads_" +
                             std::to_string(getpid()) + ".img";
  const std::string file = Pattern(kFileSize, 12);
  std::string path;
  for (const std::string& candidate : {tmp.File("v.img"), in_cwd}) {
    WriteFile(candidate, file);
    std::string error;
    auto image = platform::VolumeImage::Open(candidate, 0, 0, true, &error);
    ASSERT_TRUE(image) << error;
    if (image->ReadFromMedium() == ReadPath::kDirect) {
      path = candidate;
      break;
    }
  }
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove(path); }
  } remove{in_cwd};
  if (path.empty()) GTEST_SKIP() << "neither the temporary folder nor the test folder takes O_DIRECT";

  for (const auto& v : kVolumes) {
    SCOPED_TRACE(v.offset);
    std::string error;
    auto image = platform::VolumeImage::Open(path, v.offset, v.length, true, &error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->ReadFromMedium(), ReadPath::kDirect);
    ExpectSameBytes(*image, file, v.offset);
    EXPECT_EQ(image->Reads(), ReadPath::kDirect);  // no read fell back
  }
  // Every page dropped, then the whole volume read: still nothing in the cache.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  if (AnyPageCached(path)) GTEST_SKIP() << "the host kept the file's pages in its cache";
  std::string error;
  auto image = platform::VolumeImage::Open(path, kVolumeOffset, 0, true, &error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->ReadFromMedium(), ReadPath::kDirect);
  std::string all(image->Size(), '\0');
  ASSERT_TRUE(image->Read(0, all.data(), all.size()));
  EXPECT_TRUE(all == file.substr(kVolumeOffset));
  EXPECT_FALSE(AnyPageCached(path));
}

}  // namespace
}  // namespace sorbek::testkit
