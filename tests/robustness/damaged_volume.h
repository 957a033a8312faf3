#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/boot_sector.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {

// A small volume made by mkfs.fat and filled by mtools (folders, long names, an empty
// file, a fragmented file), followed in its image file by a guard area that belongs to no
// volume. Each case damages a copy of its bytes and writes that to the image; `Restore`
// puts the pristine bytes back, rewriting only what changed.
class DamagedVolume {
 public:
  static constexpr size_t kGuardBytes = 64 * 1024;
  static constexpr uint8_t kGuardByte = 0xA5;

  DamagedVolume(int fat_bits, uint64_t kib, int cluster_sectors);

  const std::string& Image() const { return image_; }
  const platform::BootSector& Boot() const { return boot_; }
  uint64_t VolumeBytes() const { return uint64_t(boot_.total_sectors) * boot_.bytes_per_sector; }
  const std::vector<uint8_t>& Pristine() const { return pristine_; }

  // Flips 1..8 bytes of the structures (boot sector, FAT, folders) and writes them.
  // Returns a description of the damage for the failure message.
  std::string Damage(std::mt19937& rng);
  // Writes these bytes over the pristine ones (the damage of one case).
  void ApplyDamage(const std::map<uint64_t, uint8_t>& bytes);
  // The boot sector as damaged.
  std::vector<uint8_t> BootSectorNow() const;
  // Where the image is no longer what the damage left: for each 4 KB block that changed,
  // the offset of its last changed byte.
  std::vector<uint64_t> ChangedSinceDamage() const;
  // Writes the pristine bytes back where the image differs, and forgets the damage.
  void Restore();

 private:
  TempDir dir_;
  std::string image_;
  platform::BootSector boot_;
  std::vector<uint8_t> pristine_;
  std::map<uint64_t, uint8_t> damage_;
  uint64_t fat_used_bytes_ = 0;  // the part of FAT 1 the files use
  uint64_t folders_begin_ = 0;   // the root folder region or the first data clusters
  uint64_t folders_bytes_ = 0;
};

// Random value in [0, n) from the raw generator output, the same on every library.
inline uint64_t Pick(std::mt19937& rng, uint64_t n) { return n ? rng() % n : 0; }

// Aborts the test program with a message when one case runs longer than `seconds`, so a
// hang names its case instead of ending in a bare time-out.
class Watchdog {
 public:
  explicit Watchdog(int seconds);
  ~Watchdog();
  void Start(const std::string& what);  // a new case begins

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string what_;
  uint64_t generation_ = 0;
  bool stop_ = false;
  int seconds_;
  std::thread thread_;
};

}  // namespace sorbek::testkit
