/*
 * Builds a small FAT image on disk, keeps a copy of its bytes in `pristine_`, and lets a test loop
 * damage, inspect and repair that image. A case runs as `Damage`, then the code under test, then
 * `ChangedSinceDamage`, then `Restore`. `damage_` maps offsets to the bytes written there, so the
 * expected image is `pristine_` with `damage_` laid over it. The watchdog stands apart: a thread
 * that ends the program unless `Start` is called again in time.
 */
#include "tests/robustness/damaged_volume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace sorbek::testkit {

DamagedVolume::DamagedVolume(int fat_bits, uint64_t kib, int cluster_sectors) {
  image_ = dir_.File("damaged.img");
  MakeFat(image_, fat_bits, kib, cluster_sectors);
  // Folders first, so that they take the lowest clusters, where the damage goes.
  Mmd(image_, "::/WINDOWS");
  Mmd(image_, "::/WINDOWS/SYSTEM");
  Mmd(image_, "::/My Documents");
  Mmd(image_, "::/My Documents/Old letters");
  PutFile(image_, "::/WINDOWS/WIN.INI", "[windows]\r\nload=\r\nrun=\r\n");
  PutFile(image_, "::/WINDOWS/SYSTEM/DRIVER.VXD", Pattern(3000, 1));
  PutFile(image_, "::/My Documents/A rather long file name.txt", Pattern(2000, 2));
  PutFile(image_, "::/My Documents/Old letters/Letter to Aunt Mary.doc", Pattern(5000, 3));
  PutFile(image_, "::/EMPTY.TXT", "");
  PutFile(image_, "::/HOLE.BIN", Pattern(1500, 4));
  PutFile(image_, "::/KEEP.BIN", Pattern(1500, 5));
  // With 512-byte clusters HOLE.BIN takes 3 clusters and FRAG.BIN needs 12, so FRAG.BIN cannot fit
  // in the hole, and KEEP.BIN parts the hole from the space behind it.
  Mdel(image_, "::/HOLE.BIN");
  PutFile(image_, "::/FRAG.BIN", Pattern(6000, 6));  // fills the hole, then goes on
  CommandResult fsck = Fsck(image_);
  EXPECT_EQ(fsck.status, 0) << fsck.output;

  std::string bytes = ReadFile(image_);
  pristine_.assign(bytes.begin(), bytes.end());
  std::string error;
  EXPECT_TRUE(platform::ParseBootSector(pristine_.data(), pristine_.size(), &boot_, &error))
      << error;
  // The guard area must start exactly where the boot sector says the volume ends, so the copy is
  // first brought to that length.
  pristine_.resize(VolumeBytes(), 0);
  pristine_.insert(pristine_.end(), kGuardBytes, kGuardByte);
  Restore();

  const uint32_t bps = boot_.bytes_per_sector;
  const uint64_t fat_begin = uint64_t(boot_.first_fat_sector) * bps;
  const uint64_t fat_bytes = uint64_t(boot_.sectors_per_fat) * bps;
  fat_used_bytes_ = 16;
  // Ends 16 past the last nonzero byte: if that is byte 99, the range is 0..114, so damage also
  // reaches a few free entries. The `min` below keeps it inside the first FAT.
  for (uint64_t i = 0; i < fat_bytes; ++i)
    if (pristine_[fat_begin + i] != 0) fat_used_bytes_ = i + 16;
  fat_used_bytes_ = std::min(fat_used_bytes_, fat_bytes);
  const uint64_t data_begin = uint64_t(boot_.first_data_sector) * bps;
  folders_begin_ = boot_.type == platform::FatType::kFat32
                       ? data_begin
                       : uint64_t(boot_.first_root_sector) * bps;
  // On FAT32 the difference is 0, leaving just the first 8 clusters; on FAT12/16 the fixed root
  // region is added in front of them.
  folders_bytes_ = data_begin - folders_begin_ + 8 * uint64_t(boot_.BytesPerCluster());
}

std::string DamagedVolume::Damage(std::mt19937& rng) {
  const uint64_t fat_begin = uint64_t(boot_.first_fat_sector) * boot_.bytes_per_sector;
  const uint64_t boot_fields = boot_.type == platform::FatType::kFat32 ? 90 : 62;
  std::map<uint64_t, uint8_t> changed;
  std::string what;
  const uint64_t flips = 1 + Pick(rng, 8);
  for (uint64_t i = 0; i < flips; ++i) {
    // Of 100 draws, 0..14 hit the boot sector fields, 15..49 the used part of the FAT and 50..99
    // the folders.
    const uint64_t region = Pick(rng, 100);
    uint64_t at;
    if (region < 15) {
      at = Pick(rng, boot_fields);
    } else if (region < 50) {
      at = fat_begin + Pick(rng, fat_used_bytes_);
    } else {
      at = folders_begin_ + Pick(rng, folders_bytes_);
    }
    // An offset drawn twice builds on its first change, and the map keeps the last value. A change
    // may also leave the byte as it was, for example 0x00 over a zero.
    const uint8_t old = changed.count(at) ? changed[at] : pristine_[at];
    uint8_t now;
    switch (Pick(rng, 4)) {
      case 0:
        now = static_cast<uint8_t>(old ^ (1u << Pick(rng, 8)));
        break;
      case 1:
        now = static_cast<uint8_t>(rng());
        break;
      case 2:
        now = 0x00;
        break;
      default:
        now = 0xFF;
        break;
    }
    changed[at] = now;
    char text[64];
    std::snprintf(text, sizeof text, " %llu:%02X>%02X", static_cast<unsigned long long>(at), old,
                  now);
    what += text;
  }
  ApplyDamage(changed);
  return what;
}

void DamagedVolume::ApplyDamage(const std::map<uint64_t, uint8_t>& bytes) {
  // Replaces the record of the previous case without undoing its bytes in the image, so `Restore`
  // has to come first or those bytes show up as changes.
  damage_ = bytes;
  const int fd = open(image_.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (const auto& [at, value] : bytes) EXPECT_EQ(pwrite(fd, &value, 1, static_cast<off_t>(at)), 1);
  close(fd);
}

std::vector<uint8_t> DamagedVolume::BootSectorNow() const {
  // Taken from memory and not from the image, so it stays the damaged sector even after the code
  // under test has written to the file.
  std::vector<uint8_t> s(pristine_.begin(), pristine_.begin() + 512);
  for (const auto& [at, value] : damage_)
    if (at < 512) s[at] = value;
  return s;
}

namespace {

// Compares the image file block by block with what `want` fills in, and calls `visit` with
// the offset of the last differing byte of each block that differs.
template <typename Want, typename Visit>
void CompareBlocks(const std::string& image, size_t size, Want want, Visit visit) {
  const int fd = open(image.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Read in large pieces (few system calls), compare in 4 KB blocks.
  constexpr size_t kPiece = 1 << 20;
  std::vector<uint8_t> now(kPiece), expected(kPiece);
  for (size_t piece = 0; piece < size; piece += kPiece) {
    const size_t len = std::min(kPiece, size - piece);
    const ssize_t got = pread(fd, now.data(), len, static_cast<off_t>(piece));
    want(piece, expected.data(), len);
    for (size_t at = 0; at < len; at += 4096) {
      const size_t n = std::min<size_t>(4096, len - at);
      // A failed read gives -1 and a read past the end of the file comes back short; a block that
      // was not read in full counts as different.
      if (got < ssize_t(at + n)) {
        visit(piece + at + n - 1);
      } else if (std::memcmp(&now[at], &expected[at], n) != 0) {
        // `memcmp` has found a difference, so the backward search must stop inside the block. The
        // last offset is the telling one for a block that straddles a limit.
        size_t last = at + n - 1;
        while (now[last] == expected[last]) --last;
        visit(piece + last);
      }
    }
  }
  struct stat st {};
  fstat(fd, &st);
  if (uint64_t(st.st_size) > size) visit(st.st_size - 1);
  close(fd);
}

}  // namespace

std::vector<uint64_t> DamagedVolume::ChangedSinceDamage() const {
  std::vector<uint64_t> out;
  CompareBlocks(
      image_, pristine_.size(),
      [&](size_t at, uint8_t* block, size_t n) {
        std::memcpy(block, &pristine_[at], n);
        // `lower_bound` jumps to the first damaged offset in this piece, so the sorted map is not
        // searched from its start each time.
        for (auto it = damage_.lower_bound(at); it != damage_.end() && it->first < at + n; ++it)
          block[it->first - at] = it->second;
      },
      [&](uint64_t at) { out.push_back(at); });
  return out;
}

void DamagedVolume::Restore() {
  damage_.clear();
  std::vector<uint64_t> blocks;
  // On the constructor's call the image has no guard area yet: reads there come back short, so
  // those blocks are listed and written below.
  CompareBlocks(
      image_, pristine_.size(),
      [&](size_t at, uint8_t* block, size_t n) { std::memcpy(block, &pristine_[at], n); },
      [&](uint64_t at) { blocks.push_back(at - at % 4096); });
  const int fd = open(image_.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(pristine_.size())), 0);
  for (uint64_t at : blocks) {
    const size_t n = std::min<size_t>(4096, pristine_.size() - at);
    ASSERT_EQ(pwrite(fd, &pristine_[at], n, static_cast<off_t>(at)), ssize_t(n));
  }
  close(fd);
}

Watchdog::Watchdog(int seconds) : seconds_(seconds) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      const uint64_t seen = generation_;
      // Returns false just when the time runs out with the generation unchanged. Each `Start` thus
      // begins a new countdown, and a spurious wake-up does not.
      if (!cv_.wait_for(lock, std::chrono::seconds(seconds_),
                        [&] { return stop_ || generation_ != seen; })) {
        std::fprintf(stderr, "hung for %d s: %s\n", seconds_, what_.c_str());
        std::abort();
      }
    }
  });
}

Watchdog::~Watchdog() {
  {
    // Set under the mutex, so the thread cannot miss it between testing the condition and going to
    // sleep.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // The thread uses the members, so it must end before they are destroyed.
  thread_.join();
}

void Watchdog::Start(const std::string& what) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    what_ = what;
    ++generation_;
  }
  cv_.notify_all();
}

}  // namespace sorbek::testkit
