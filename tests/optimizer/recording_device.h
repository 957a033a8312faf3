#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/device.h"

namespace sorbek::testkit {

// Passes every request to the drive's real device and records each write and barrier
// while `recording` is on, so that a test can rebuild what a power cut could leave.
class RecordingDevice : public platform::VolumeDevice {
 public:
  struct Write {
    uint32_t start = 0;
    uint32_t count = 0;  // 0: a barrier
    std::vector<uint8_t> data;
    platform::WriteKind kind{};
  };
  explicit RecordingDevice(std::unique_ptr<platform::VolumeDevice> inner)
      : inner_(std::move(inner)) {}

  bool recording = false;
  uint32_t bytes_per_sector = 512;
  std::vector<Write> log;

  bool Open() override { return inner_->Open(); }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  int GetLockLevel() override { return inner_->GetLockLevel(); }
  bool LockVolume(int level, int permissions) override {
    return inner_->LockVolume(level, permissions);
  }
  void UnlockVolume(int level) override { inner_->UnlockVolume(level); }
  int GetLockFlags() override { return inner_->GetLockFlags(); }
  void AcknowledgeOwnWrites() override { inner_->AcknowledgeOwnWrites(); }
  bool ResetDrive() override { return inner_->ResetDrive(); }
  int EnumOpenFile(int index, std::string* path) override {
    return inner_->EnumOpenFile(index, path);
  }
  bool FindSwapFile(std::string* path, uint32_t* pages) override {
    return inner_->FindSwapFile(path, pages);
  }
  uint32_t GetFirstCluster(const std::u16string& path) override {
    return inner_->GetFirstCluster(path);
  }
  bool ReadRaw(uint32_t start, uint32_t count, uint32_t bps, void* dst) override {
    return inner_->ReadRaw(start, count, bps, dst);
  }
  bool WriteRaw(uint32_t start, uint32_t count, uint32_t bps, const void* src,
                platform::WriteKind kind) override {
    if (recording) {
      const auto* p = static_cast<const uint8_t*>(src);
      log.push_back({start, count, std::vector<uint8_t>(p, p + size_t(count) * bps), kind});
      bytes_per_sector = bps;
    }
    return inner_->WriteRaw(start, count, bps, src, kind);
  }
  bool Barrier() override {
    if (recording) log.push_back({0, 0, {}});
    return inner_->Barrier();
  }

  // Number of barrier-separated groups of writes in the log.
  size_t Epochs() const {
    size_t n = 1;
    for (const Write& w : log)
      if (w.count == 0) ++n;
    return n;
  }

  // The groups that write folder sectors, in order.
  std::vector<size_t> DirectoryEpochs() const {
    std::vector<size_t> out;
    size_t e = 0;
    for (const Write& w : log) {
      if (w.count == 0) {
        ++e;
      } else if (w.kind == platform::WriteKind::kDirectoryData &&
                 (out.empty() || out.back() != e)) {
        out.push_back(e);
      }
    }
    return out;
  }

  // The groups that write any of the sectors first..first+count-1.
  std::vector<size_t> EpochsWriting(uint32_t first, uint32_t count) const {
    std::vector<size_t> out;
    size_t e = 0;
    for (const Write& w : log) {
      if (w.count == 0) {
        ++e;
      } else if (w.start < first + count && first < w.start + w.count &&
                 (out.empty() || out.back() != e)) {
        out.push_back(e);
      }
    }
    return out;
  }

  // The volume as a power cut during group `epoch` could leave it: every write of the
  // earlier groups, and of this one each sector with probability one half.
  std::vector<uint8_t> CutAt(const std::vector<uint8_t>& before, size_t epoch,
                             std::mt19937& rng) const {
    std::vector<uint8_t> bytes = before;
    size_t e = 0;
    std::bernoulli_distribution keep(0.5);
    for (const Write& w : log) {
      if (w.count == 0) {
        if (++e > epoch) break;
        continue;
      }
      for (uint32_t s = 0; s < w.count; ++s) {
        if (e == epoch && !keep(rng)) continue;
        const size_t at = size_t(w.start + s) * bytes_per_sector;
        std::copy(w.data.begin() + size_t(s) * bytes_per_sector,
                  w.data.begin() + size_t(s + 1) * bytes_per_sector, bytes.begin() + at);
      }
    }
    return bytes;
  }

 private:
  std::unique_ptr<platform::VolumeDevice> inner_;
};

}  // namespace sorbek::testkit
