#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/disk/disk_host.h"
#include "engine/disk/error_state.h"
#include "platform/device.h"

namespace sorbek::engine {

using platform::WriteKind;

// The one open volume.
struct VolumeState {
  bool device_open = false;  // the device handle is valid
  uint16_t unit_number = 0;  // 0 for A:, 2 for C:
  std::string drive_root;    // "C:"
  bool held_without_level_locks = false;
  // Of the two ways to be held without level locks, the exclusive level-0 lock (writes
  // allowed) rather than an unlocked read-only open.
  bool level0_held = false;
  bool level1_writes_denied = false;
  bool level2_held = false;
  bool level3_held = false;
  int last_lock_flags = -1;
  bool written_by_other = false;
  bool fat_reloaded = false;
  bool open_files_changed = false;
  bool PaintDeferred = false;
};

// What other programs hold open on the volume, with (hash, index) pairs sorted by hash.
// Indexed from 1 like the other tables of the engine; element 0 is unused.
struct OpenFileTable {
  std::vector<std::string> path{""};
  std::vector<int> kind{0};
  std::vector<std::pair<uint32_t, int>> by_hash{{0, 0}};
  int count = 0;
  void Clear() { *this = OpenFileTable(); }
};

// Flags of the program that decide how the volume is locked.
struct LockOptions {
  bool extended_io = true;          // FAT32-capable transfers
  bool block_writes = false;        // setting BlockWrites
  bool map_shown = false;           // MapShown
  int swap_stage = 0;               // SwapStage
  bool unlocked_read_only = false;  // the main window asked for read-only use
};

// The layer above that keeps the in-memory FAT: reloaded when another program wrote, and
// told before the volume is released so that it can leave the volume's summary correct.
class FatKeeper {
 public:
  virtual ~FatKeeper() = default;
  virtual void ReloadFatAndFreeRuns() = 0;
  virtual void BeforeVolumeRelease() = 0;
};

uint32_t NameHash(const std::string& text);

// Sector access and the volume lock protocol over one drive's device.
class DiskAccess {
 public:
  DiskAccess(ErrorState& err, DiskHost& host, size_t sector_buffer_bytes);

  // The device of the drive in work ("C:"); the caller keeps it alive.
  void SetDevice(platform::VolumeDevice* device, const std::string& drive_root);
  platform::VolumeDevice* Device() { return device_; }
  void SetFatKeeper(FatKeeper* keeper) { keeper_ = keeper; }
  void SetBytesPerSector(uint32_t bps) { bytes_per_sector_ = bps; }
  uint32_t BytesPerSector() const { return bytes_per_sector_ ? bytes_per_sector_ : 512; }

  VolumeState& State() { return state_; }
  ErrorState& Errors() { return err_; }
  DiskHost& Host() { return host_; }
  LockOptions options;
  OpenFileTable open_files;

  uint8_t* SectorBuffer() { return buffer_.data(); }
  size_t SectorBufferBytes() const { return buffer_.size(); }

  bool OpenVolume(bool lock_wanted);
  void ReleaseVolume();
  bool AcquireWriteLock(bool refresh_open_files);
  bool ReacquireWriteLock();
  bool EnsureWriteAccess();
  void ReleaseWriteLock();
  bool YieldWriteLock();
  bool WriteLockHeld() const { return state_.level3_held || state_.level0_held; }
  // One attempt at the write lock that neither waits nor looks at abort, for the last
  // bookkeeping write of a run that may have been stopped.
  bool TryWriteLockOnce();

  bool ReadSectors(uint32_t start, void* destination, uint32_t count);
  bool WriteSectors(uint32_t start, const void* source, uint32_t count, WriteKind kind);
  bool ReadSectorsDirect(uint32_t start, void* destination, uint32_t count);
  bool WriteSectorsDirect(uint32_t start, const void* source, uint32_t count, WriteKind kind);
  // Everything written so far reaches the medium; a failure is a write error.
  bool WriteBarrier();
  // When a write by anybody in this process (our file-system layer too) was refused by
  // the host for want of room, records that cause and returns true. A step that failed
  // while writing through the file-system layer calls this to say why.
  bool NoteHostRoomError();

  int BuildOpenFileList();

  // Single device requests, as the lock protocol uses them.
  int GetLockLevel();
  int GetLockFlags();
  // Our own file-system layer's writes since the last lock-flags query were made for this
  // run: they are not another program's.
  void AcknowledgeOwnWrites();
  void UnlockVolume(int level);
  bool FindSwapFile(std::string* path, uint32_t* pages);
  uint32_t GetFirstCluster(const std::u16string& path);

 private:
  void PumpMessages(int times = 1);
  void DropToLevel1();
  void CloseDevice();
  void NoteLockFlags(int flags, bool refresh_open_files);
  bool ReadRaw(uint32_t start, uint32_t count, void* dst);
  bool WriteRaw(uint32_t start, uint32_t count, const void* src, WriteKind kind);
  // A failed write: the host's lack of room when that was the cause, else a disk error.
  void ReportFailedWrite();

  ErrorState& err_;
  DiskHost& host_;
  platform::VolumeDevice* device_ = nullptr;
  FatKeeper* keeper_ = nullptr;
  VolumeState state_;
  std::vector<uint8_t> buffer_;
  uint32_t bytes_per_sector_ = 0;
};

}  // namespace sorbek::engine
