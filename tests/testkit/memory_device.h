#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/device.h"

namespace sorbek::testkit {

// A device over sectors held in memory, with scriptable lock answers and a record of every
// write and barrier, for tests of the lock protocol and of write ordering.
class MemoryDevice : public platform::VolumeDevice {
 public:
  struct Write {
    uint32_t start;
    uint32_t count;
    platform::WriteKind kind;
    std::vector<uint8_t> data;
  };
  explicit MemoryDevice(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::vector<uint8_t>& Bytes() { return bytes_; }
  // Writes in order; a barrier is recorded as a write with count 0.
  std::vector<Write> log;
  int reads = 0;
  int open_failures = 0;       // Open() fails this many more times
  int level3_refusals = 0;     // LockVolume(3) fails this many more times
  bool others_hold_lock = false;
  int pending_flags = 0;       // reported (and cleared) by the next GetLockFlags
  std::vector<std::pair<int, std::string>> open_files;  // kind, path

  bool Open() override {
    if (open_failures > 0) {
      --open_failures;
      return false;
    }
    open_ = true;
    return true;
  }
  void Close() override {
    open_ = false;
    level_ = -1;
  }
  bool IsOpen() const override { return open_; }
  int GetLockLevel() override { return level_ >= 0 ? level_ : (others_hold_lock ? 1 : -1); }
  bool LockVolume(int level, int) override {
    if (others_hold_lock) return false;
    if (level == 3 && level3_refusals > 0) {
      --level3_refusals;
      return false;
    }
    if (level <= 1 ? level_ < 0 : level == level_ + 1) {
      level_ = level;
      return true;
    }
    return false;
  }
  void UnlockVolume(int level) override {
    if (level == level_) level_ = level <= 1 ? -1 : level - 1;
  }
  int GetLockFlags() override {
    int f = pending_flags;
    pending_flags = 0;
    return f;
  }
  bool ResetDrive() override { return open_; }
  int EnumOpenFile(int index, std::string* path) override {
    if (index < 0 || index >= static_cast<int>(open_files.size())) return -1;
    *path = open_files[index].second;
    return open_files[index].first;
  }
  bool FindSwapFile(std::string* path, uint32_t* pages) override {
    path->clear();
    *pages = 0;
    return false;
  }
  uint32_t GetFirstCluster(const std::u16string&) override { return 0; }
  bool ReadRaw(uint32_t start, uint32_t count, uint32_t bps, void* dst) override {
    ++reads;
    size_t at = size_t(start) * bps, len = size_t(count) * bps;
    if (!open_ || at + len > bytes_.size()) return false;
    std::memcpy(dst, bytes_.data() + at, len);
    return true;
  }
  bool WriteRaw(uint32_t start, uint32_t count, uint32_t bps, const void* src,
                platform::WriteKind kind) override {
    size_t at = size_t(start) * bps, len = size_t(count) * bps;
    if (!open_ || (level_ != 3 && level_ != 0) || at + len > bytes_.size()) return false;
    const auto* p = static_cast<const uint8_t*>(src);
    log.push_back({start, count, kind, std::vector<uint8_t>(p, p + len)});
    std::memcpy(bytes_.data() + at, src, len);
    return true;
  }
  bool Barrier() override {
    log.push_back({0, 0, platform::WriteKind::kFileData, {}});
    return open_;
  }
  int Level() const { return level_; }

 private:
  std::vector<uint8_t> bytes_;
  bool open_ = false;
  int level_ = -1;
};

}  // namespace sorbek::testkit
