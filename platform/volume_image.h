#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorbek::platform {

// Sees every write and barrier made through a volume image, whoever made it (the engine's
// device or the machine's file-system layer), in the order they were made: a recorder of
// what a power cut could leave.
class WriteTap {
 public:
  virtual ~WriteTap() = default;
  // `len` bytes at `pos` (from the volume's start) were written.
  virtual void Wrote(uint64_t pos, const void* src, size_t len) = 0;
  // A barrier was asked for: what was written before it reaches the medium first.
  virtual void Synced() = 0;
};

// The bytes of one FAT volume: a whole image file, a partition inside a disk image, or a
// block device (or one of its partitions). Every access is checked against the volume's
// bounds, so nothing ever reads or writes outside it.
//
// One object per volume is shared by the engine's device and the machine's file-system
// layer, so that both go through the same descriptor (and the same advisory lock).
class VolumeImage {
 public:
  ~VolumeImage();
  VolumeImage(const VolumeImage&) = delete;
  VolumeImage& operator=(const VolumeImage&) = delete;

  // Opens the host file. `offset` and `length` (0 = to the end) select the volume inside
  // it. A block device is opened with O_EXCL, which the kernel refuses while the device is
  // mounted or held exclusively; that shows as `busy`. An image file without any write
  // permission bit is opened only for reading. Opening for reading leaves the image's
  // modification time alone.
  static std::shared_ptr<VolumeImage> Open(const std::string& host_path, uint64_t offset,
                                           uint64_t length, bool read_only, std::string* error,
                                           bool* busy = nullptr);

  const std::string& HostPath() const { return path_; }
  bool IsBlockDevice() const { return block_device_; }
  // False once writes are diverted: the layers above may write, only not to the host.
  bool ReadOnly() const { return read_only_ && !diverted_; }

  // From now on writes never reach the host file: they land in a scratch copy (an unlinked
  // temporary file of the host), and reads see them there, so a whole run can be carried
  // out against the volume and thrown away. Barriers cost nothing. The host file must have
  // been opened read-only. False, with `error`, when no scratch file can be made.
  bool DivertWrites(std::string* error);
  bool WritesDiverted() const { return diverted_; }
  uint64_t Size() const { return length_; }
  uint64_t Offset() const { return offset_; }

  // Byte transfers relative to the volume's start. False when the range lies outside the
  // volume or the host call fails.
  bool Read(uint64_t pos, void* dst, size_t len);

  // How reads reach the host file: through the host's page cache (the default), around it
  // with O_DIRECT, or through it with the range dropped from the cache before each read
  // (for hosts that refuse O_DIRECT). A transfer-rate measurement must time the medium,
  // not memory that an earlier read filled.
  enum class ReadPath { kCached, kDirect, kDropCache };
  // From now on every read comes from the medium: O_DIRECT when `allow_direct` and the
  // host takes it, else the cache is dropped for the range first. Answers the path taken.
  ReadPath ReadFromMedium(bool allow_direct = true);
  ReadPath Reads() const { return read_path_; }
  bool Write(uint64_t pos, const void* src, size_t len);
  // Everything written so far reaches the medium before this returns.
  bool Barrier();
  // The errno of the last write or flush that failed for want of room on the host
  // (platform::HostRoomOf), or 0; taking it clears it. `scratch_folder` gets the
  // temporary folder when it was the scratch copy of diverted writes that had no room
  // (the host file was not written), else it is emptied.
  int TakeHostRoomError(std::string* scratch_folder);

  // The exclusive advisory lock that keeps a second Sorbek process away while this one
  // holds the volume. `TryLock` does not wait. `OthersHoldLock` probes without keeping it.
  bool TryLock();
  void Unlock();
  bool Locked() const { return locked_; }
  bool OthersHoldLock();

  // Change detection for the lock flags. Writes through `Write`, and taking the advisory
  // lock, stamp the file with a time of our own making; any later write by another
  // process replaces that stamp. Opening and looking never stamp, so a process that only
  // looks at a busy image does not disturb the one that holds it.
  // `NoteFileSystemWrite` is called by the machine's own file-system layer: the engine
  // must reload what it read, but the write is this process's own, and a caller that made
  // it can `ForgetFileSystemWrites` without hiding a write by another process.
  void NoteFileSystemWrite() { fs_write_ = true; }
  void ForgetFileSystemWrites() { fs_write_ = false; }
  // True (once) when somebody else, or our own file-system layer, wrote since the last
  // call.
  bool TakeChangedByOther();
  // The one observer of the writes (nullptr: none); it stays registered until replaced.
  void SetWriteTap(WriteTap* tap) { tap_ = tap; }

  // Counts the writes made through this object, so that a user that caches what it read
  // can tell when another user of the same image wrote.
  uint64_t WriteCount() const { return write_count_; }

 private:
  VolumeImage() = default;
  void Stamp();
  void Observe();  // notes the file's current time without changing it
  bool StampMatches();

  std::string path_;
  int fd_ = -1;
  bool block_device_ = false;
  bool read_only_ = false;
  bool locked_ = false;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
  int64_t stamp_sec_ = 0;
  int64_t stamp_nsec_ = 0;
  uint32_t stamp_counter_ = 0;
  std::atomic<bool> foreign_write_{false};
  std::atomic<bool> fs_write_{false};
  bool unsynced_ = false;  // written since the last barrier
  // Host offsets written since write-back was last started, and how many bytes.
  uint64_t kick_from_ = 0, kick_to_ = 0, kick_bytes_ = 0;
  void StartWriteback(uint64_t at, uint64_t len);
  // Diverted writes: the scratch file holds them at their own offsets, `scratch_blocks_`
  // marks the 512-byte blocks it holds.
  bool HostRead(uint64_t pos, char* dst, size_t len);
  // 0, or the errno of the failed O_DIRECT read.
  int DirectRead(uint64_t at, char* dst, size_t len);
  bool ScratchWrite(uint64_t pos, const char* src, size_t len);
  bool ScratchRead(uint64_t pos, char* dst, size_t len);
  bool diverted_ = false;
  int scratch_fd_ = -1;
  std::vector<bool> scratch_blocks_;
  std::string scratch_folder_;
  std::atomic<int> host_room_errno_{0};
  std::atomic<bool> host_room_in_scratch_{false};
  void NoteFailure(int errnum, bool in_scratch = false);
  std::atomic<uint64_t> write_count_{0};
  // Reads from the medium: the O_DIRECT descriptor, the alignment its offsets, lengths
  // and buffer need, and the aligned buffer the bytes pass through.
  ReadPath read_path_ = ReadPath::kCached;
  int direct_fd_ = -1;
  uint64_t direct_align_ = 4096;
  struct FreeDeleter {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, FreeDeleter> bounce_;
  size_t bounce_size_ = 0;
  WriteTap* tap_ = nullptr;
};

}  // namespace sorbek::platform
