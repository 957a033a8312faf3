#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/volume_image.h"

namespace sorbek::platform {

// The kind of data in a write, so that the device can order its caches.
enum class WriteKind : uint16_t { kFatData = 0x2000, kDirectoryData = 0x4000, kFileData = 0x6000 };

// The device services the disk layer needs for one drive: lock levels 0..3, the lock
// flags, sector transfers at the volume's offset, a flush, a write barrier, the open-file
// enumeration, the swap file and the first cluster of a path. Each call is one device
// request; the retry and timing policy sits above, in the disk layer.
class VolumeDevice {
 public:
  virtual ~VolumeDevice() = default;

  virtual bool Open() = 0;  // false: not available now (busy, missing)
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // -1 when nobody holds a lock, else the level held (by us, or 1 for somebody else).
  virtual int GetLockLevel() = 0;
  virtual bool LockVolume(int level, int permissions) = 0;
  virtual void UnlockVolume(int level) = 0;
  // Bit 0: the volume was written by somebody else since the last query; bit 1: open
  // files changed. -1 when the query fails.
  virtual int GetLockFlags() = 0;
  // The writes our own file-system layer made since the last lock-flags query were asked
  // for by the caller: they are no news. A write by another program still shows.
  virtual void AcknowledgeOwnWrites() {}
  virtual bool ResetDrive() = 0;
  // Kind of open file `index` and its path, or -1 at the end of the list.
  virtual int EnumOpenFile(int index, std::string* path) = 0;
  virtual bool FindSwapFile(std::string* path, uint32_t* pages) = 0;
  virtual uint32_t GetFirstCluster(const std::u16string& path) = 0;

  virtual bool ReadRaw(uint32_t start, uint32_t count, uint32_t bytes_per_sector, void* dst) = 0;
  virtual bool WriteRaw(uint32_t start, uint32_t count, uint32_t bytes_per_sector, const void* src,
                        WriteKind kind) = 0;
  // Everything written so far reaches the medium before the call returns.
  virtual bool Barrier() = 0;
  // The errno of the last write, by anybody in this process, that the host refused for
  // want of room (ENOSPC, EFBIG), or 0; taking it clears it. `scratch_folder` gets the
  // temporary folder when the write went to a dry run's scratch copy, else it is emptied.
  virtual int TakeHostRoomError(std::string* scratch_folder) {
    scratch_folder->clear();
    return 0;
  }
};

// Answers `GetFirstCluster` once the machine's file system can resolve paths.
class FirstClusterSource {
 public:
  virtual ~FirstClusterSource() = default;
  virtual uint32_t FirstClusterOf(const std::u16string& path) = 0;
};

// The device of one drive of the machine, over its volume image. Holding any lock level
// keeps the image's advisory lock, so a second Sorbek process sees the drive busy; a
// block device is opened exclusively, so a mounted device never opens.
class ImageDevice : public VolumeDevice {
 public:
  struct Source {
    std::string host_path;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string swap_path;    // as the machine names it; empty: no swap file
    uint32_t swap_pages = 0;  // 4 KB pages
    // The machine folder whose running state tells the open files and the swap file in
    // use (empty: none is open, and `swap_path` holds); the drive's letter.
    std::string machine_folder;
    char letter = 'C';
  };
  // `shared` is the image the machine's file system uses, when it is already open.
  ImageDevice(Source source, std::shared_ptr<VolumeImage> shared = nullptr);

  void SetFirstClusterSource(FirstClusterSource* s) { first_cluster_ = s; }
  const std::shared_ptr<VolumeImage>& Image() const { return image_; }
  const std::string& LastError() const { return last_error_; }
  bool LastOpenBusy() const { return last_busy_; }

  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  int GetLockLevel() override;
  bool LockVolume(int level, int permissions) override;
  void UnlockVolume(int level) override;
  int GetLockFlags() override;
  void AcknowledgeOwnWrites() override {
    if (image_) image_->ForgetFileSystemWrites();
  }
  bool ResetDrive() override;
  int EnumOpenFile(int index, std::string* path) override;
  bool FindSwapFile(std::string* path, uint32_t* pages) override;
  uint32_t GetFirstCluster(const std::u16string& path) override;
  bool ReadRaw(uint32_t start, uint32_t count, uint32_t bps, void* dst) override;
  bool WriteRaw(uint32_t start, uint32_t count, uint32_t bps, const void* src,
                WriteKind kind) override;
  bool Barrier() override;
  int TakeHostRoomError(std::string* scratch_folder) override {
    if (image_) return image_->TakeHostRoomError(scratch_folder);
    scratch_folder->clear();
    return 0;
  }

 private:
  Source source_;
  std::shared_ptr<VolumeImage> image_;
  bool open_ = false;
  int level_ = -1;  // our own level; -1 none
  // Once the volume was found free, a lock somebody takes later is not ours to report
  // (it would make our own release loop wait for a level it cannot drop).
  bool probe_others_ = true;
  std::string last_error_;
  bool last_busy_ = false;
  FirstClusterSource* first_cluster_ = nullptr;
  std::vector<std::pair<int, std::string>> open_files_;  // taken at index 0 of the listing
};

}  // namespace sorbek::platform
