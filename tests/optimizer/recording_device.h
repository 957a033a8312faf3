#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/device.h"

namespace sorbek::testkit {

// Passes every request to the drive's real device and records each write and barrier
// while `recording` is on, so that a test can rebuild what a power cut could leave. Over a
// machine's drive the recording is taken from the volume image itself, so that the writes of
// the machine's file-system layer (which uses the same image, not this device) are in it
// too, in the order they were made.
class RecordingDevice : public platform::VolumeDevice, private platform::WriteTap {
 public:
  struct Write {
    uint64_t pos = 0;           // bytes from the volume's start
    std::vector<uint8_t> data;  // empty: a barrier
    platform::WriteKind kind{};
    bool file_system = false;  // made by the file-system layer, not through this device
    bool IsBarrier() const { return data.empty(); }
  };
  explicit RecordingDevice(std::unique_ptr<platform::VolumeDevice> inner)
      : inner_(std::move(inner)) {
    if (auto* d = dynamic_cast<platform::ImageDevice*>(inner_.get()); d && d->Image()) {
      image_ = d->Image();
      image_->SetWriteTap(this);
    }
  }
  ~RecordingDevice() override {
    if (image_) image_->SetWriteTap(nullptr);
  }

  bool recording = false;
  uint32_t bytes_per_sector = 512;  // what a cut keeps or loses whole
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
    bytes_per_sector = bps;
    device_write_ = true;
    device_kind_ = kind;
    if (!image_) Wrote(uint64_t(start) * bps, src, size_t(count) * bps);
    const bool ok = inner_->WriteRaw(start, count, bps, src, kind);
    device_write_ = false;
    return ok;
  }
  bool Barrier() override {
    if (!image_) Synced();
    return inner_->Barrier();
  }

  // Number of barrier-separated groups of writes in the log.
  size_t Epochs() const {
    size_t n = 1;
    for (const Write& w : log)
      if (w.IsBarrier()) ++n;
    return n;
  }

  // The groups that write folder sectors through the device, in order.
  std::vector<size_t> DirectoryEpochs() const {
    std::vector<size_t> out;
    size_t e = 0;
    for (const Write& w : log) {
      if (w.IsBarrier()) {
        ++e;
      } else if (!w.file_system && w.kind == platform::WriteKind::kDirectoryData &&
                 (out.empty() || out.back() != e)) {
        out.push_back(e);
      }
    }
    return out;
  }

  // The groups that write any of the sectors first..first+count-1.
  std::vector<size_t> EpochsWriting(uint32_t first, uint32_t count) const {
    std::vector<size_t> out;
    const uint64_t from = uint64_t(first) * bytes_per_sector;
    const uint64_t to = uint64_t(first + count) * bytes_per_sector;
    size_t e = 0;
    for (const Write& w : log) {
      if (w.IsBarrier()) {
        ++e;
      } else if (w.pos < to && from < w.pos + w.data.size() && (out.empty() || out.back() != e)) {
        out.push_back(e);
      }
    }
    return out;
  }

  // Whether the file-system layer wrote while recording.
  bool FileSystemWrote() const {
    for (const Write& w : log)
      if (w.file_system) return true;
    return false;
  }

  // The volume as a power cut during group `epoch` could leave it: every write of the
  // earlier groups, and of this one each sector with probability one half.
  std::vector<uint8_t> CutAt(const std::vector<uint8_t>& before, size_t epoch,
                             std::mt19937& rng) const {
    std::vector<uint8_t> bytes = before;
    size_t e = 0;
    std::bernoulli_distribution keep(0.5);
    for (const Write& w : log) {
      if (w.IsBarrier()) {
        if (++e > epoch) break;
        continue;
      }
      const uint64_t end = w.pos + w.data.size();
      for (uint64_t at = w.pos; at < end;) {
        const uint64_t next =
            std::min<uint64_t>(end, (at / bytes_per_sector + 1) * bytes_per_sector);
        if (!(e == epoch && !keep(rng)))
          std::copy(w.data.begin() + (at - w.pos), w.data.begin() + (next - w.pos),
                    bytes.begin() + at);
        at = next;
      }
    }
    return bytes;
  }

 private:
  void Wrote(uint64_t pos, const void* src, size_t len) override {
    if (!recording || len == 0) return;
    const auto* p = static_cast<const uint8_t*>(src);
    log.push_back({pos, std::vector<uint8_t>(p, p + len),
                   device_write_ ? device_kind_ : platform::WriteKind::kFileData, !device_write_});
  }
  void Synced() override {
    if (recording) log.push_back({});
  }

  std::unique_ptr<platform::VolumeDevice> inner_;
  std::shared_ptr<platform::VolumeImage> image_;
  bool device_write_ = false;
  platform::WriteKind device_kind_{};
};

}  // namespace sorbek::testkit
