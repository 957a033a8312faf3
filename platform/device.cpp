#include "platform/device.h"

#include <cctype>

#include "platform/running_state.h"

namespace sorbek::platform {

ImageDevice::ImageDevice(Source source, std::shared_ptr<VolumeImage> shared)
    : source_(std::move(source)), image_(std::move(shared)) {}

bool ImageDevice::Open() {
  if (open_) return true;
  if (!image_) {
    image_ = VolumeImage::Open(source_.host_path, source_.offset, source_.length, false,
                               &last_error_, &last_busy_);
    if (!image_) return false;
  }
  // Writes made before this handle was opened are not news to it.
  image_->TakeChangedByOther();
  open_ = true;
  level_ = -1;
  probe_others_ = true;
  return true;
}

void ImageDevice::Close() {
  if (image_ && level_ >= 0) image_->Unlock();
  level_ = -1;
  probe_others_ = true;
  open_ = false;
}

int ImageDevice::GetLockLevel() {
  if (!open_) return 0;  // a failed query
  if (level_ >= 0) return level_;
  if (probe_others_ && image_->OthersHoldLock()) return 1;
  probe_others_ = false;
  return -1;
}

bool ImageDevice::LockVolume(int level, int /*permissions*/) {
  if (!open_ || level < 0 || level > 3) return false;
  if (level_ < 0) {
    if (level > 1) return false;  // levels 2 and 3 need level 1 (or 0) first
    if (!image_->TryLock()) return false;
    level_ = level;
    return true;
  }
  if (level == level_ + 1 && level_ >= 1) {
    level_ = level;
    return true;
  }
  return level == level_;
}

void ImageDevice::UnlockVolume(int level) {
  if (!open_ || level != level_) return;
  if (level <= 1) {
    image_->Unlock();
    level_ = -1;
  } else {
    level_ = level - 1;
  }
}

int ImageDevice::GetLockFlags() {
  if (!open_) return -1;
  return image_->TakeChangedByOther() ? 1 : 0;
}

bool ImageDevice::ResetDrive() { return open_ && image_->Barrier(); }

int ImageDevice::EnumOpenFile(int index, std::string* path) {
  path->clear();
  if (index == 0) {
    // A fresh listing: what the machine holds open on this drive right now. A running
    // state that cannot be read lists nothing, as a failing enumeration would.
    open_files_.clear();
    RunningState state;
    std::string error;
    if (!source_.machine_folder.empty() &&
        RunningState::Load(source_.machine_folder, &state, &error)) {
      for (const auto& f : state.OpenFilesOn(source_.letter))
        open_files_.emplace_back(f.kind, f.path);
    }
  }
  if (index < 0 || size_t(index) >= open_files_.size()) return -1;
  *path = open_files_[size_t(index)].second;
  return open_files_[size_t(index)].first;
}

bool ImageDevice::FindSwapFile(std::string* path, uint32_t* pages) {
  *path = source_.swap_path;
  *pages = source_.swap_pages;
  RunningState state;
  std::string error;
  bool exists = false;
  if (!source_.machine_folder.empty() &&
      RunningState::Load(source_.machine_folder, &state, &error, &exists) && exists) {
    // The machine tells the swap file it uses; one on another drive is not ours.
    path->clear();
    *pages = 0;
    if (state.swap_path.size() >= 3 &&
        std::toupper(static_cast<unsigned char>(state.swap_path[0])) ==
            std::toupper(static_cast<unsigned char>(source_.letter))) {
      *path = state.swap_path;
      *pages = state.swap_pages;
    }
  }
  return !path->empty();
}

uint32_t ImageDevice::GetFirstCluster(const std::u16string& path) {
  if (path.empty() || !first_cluster_) return 0;
  return first_cluster_->FirstClusterOf(path);
}

bool ImageDevice::ReadRaw(uint32_t start, uint32_t count, uint32_t bps, void* dst) {
  if (!open_) return false;
  return image_->Read(uint64_t(start) * bps, dst, size_t(count) * bps);
}

bool ImageDevice::WriteRaw(uint32_t start, uint32_t count, uint32_t bps, const void* src,
                           WriteKind) {
  // Absolute writes need the write lock (level 3) or the exclusive level 0, as on Windows.
  if (!open_ || (level_ != 3 && level_ != 0)) return false;
  return image_->Write(uint64_t(start) * bps, src, size_t(count) * bps);
}

bool ImageDevice::Barrier() { return open_ && image_->Barrier(); }

}  // namespace sorbek::platform
