// A folder entry whose size field is damaged to nearly 4 GB: reading the whole file ends
// with an error at the end of its chain, without a buffer of the claimed size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/boot_sector.h"
#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "tests/testkit/fat_tools.h"

namespace {
std::atomic<size_t> largest_allocation{0};
}  // namespace

// Every allocation of this test program goes through here, so a test can see the largest.
void* operator new(size_t n) {
  size_t seen = largest_allocation.load(std::memory_order_relaxed);
  while (n > seen && !largest_allocation.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace sorbek::testkit {
namespace {

TEST(EntrySize, ClaimedFourGigabytesReadsToTheChainsEndWithoutAHugeBuffer) {
  TempDir dir;
  const std::string img = dir.File("c.img");
  MakeFat(img, 16, 16384);
  PutFile(img, "::/BIG.BIN", Pattern(20000, 3));
  std::vector<uint8_t> s0 = ReadBytes(img, 0, 512);
  platform::BootSector b;
  std::string error;
  ASSERT_TRUE(platform::ParseBootSector(s0.data(), 16384 * 1024, &b, &error)) << error;
  const uint64_t root = uint64_t(b.first_root_sector) * 512;
  std::vector<uint8_t> entries = ReadBytes(img, root, b.root_dir_sectors * 512);
  uint64_t entry = 0;
  for (size_t i = 0; i < entries.size(); i += 32)
    if (!std::memcmp(&entries[i], "BIG     BIN", 11)) entry = root + i;
  ASSERT_NE(entry, 0u);
  WriteBytes(img, entry + 28, {0xF0, 0xFF, 0xFF, 0xFF});

  auto machine = platform::Machine::ForImage(img, 0, &error);
  ASSERT_TRUE(machine) << error;
  platform::FileSystem fs(*machine);
  largest_allocation = 0;
  std::string bytes;
  EXPECT_FALSE(fs.ReadWholeFile("C:\\BIG.BIN", &bytes));
  EXPECT_EQ(fs.GetLastError(), platform::win32::kErrorFileCorrupt);
  EXPECT_LT(largest_allocation.load(), size_t(16) << 20);
}

}  // namespace
}  // namespace sorbek::testkit
