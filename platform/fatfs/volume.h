#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/boot_sector.h"
#include "platform/volume_image.h"

namespace sorbek::platform::fatfs {

// FAT entries as FAT32 values whatever the width of the FAT.
constexpr uint32_t kEndOfChain = 0x0FFFFFFF;
constexpr uint32_t kBadCluster = 0x0FFFFFF7;
constexpr uint32_t kSlotBytes = 32;
constexpr uint32_t kMaxDirSlots = 65536;

// One live entry of a folder: the short entry and the long name before it.
struct DirEntry {
  std::string long_name;   // empty when there is no valid long name
  std::string short_name;  // "NAME.EXT"
  uint8_t raw[kSlotBytes] = {};
  uint32_t slot = 0;        // the short entry
  uint32_t first_slot = 0;  // the first long entry; == slot when none

  const std::string& Name() const { return long_name.empty() ? short_name : long_name; }
  uint8_t Attributes() const { return raw[11]; }
  bool IsDirectory() const { return (raw[11] & 0x10) != 0; }
  bool IsLabel() const { return (raw[11] & 0x18) == 0x08; }
  bool IsDot() const { return raw[0] == '.'; }
  uint32_t Size() const;
  uint32_t FirstCluster() const;  // high word included; it is 0 on FAT12/16 volumes
};

// A folder read whole into memory. `key` is the first cluster, 0 for the fixed root
// folder of a FAT12/16 volume.
struct Dir {
  uint32_t key = 0;
  bool fixed = false;
  std::vector<uint32_t> clusters;
  std::vector<uint8_t> data;
  std::vector<DirEntry> entries;      // live entries in slot order, labels and dot entries too
  uint32_t dirty_first = UINT32_MAX;  // slots changed in memory, not yet written (batch)
  uint32_t dirty_last = 0;
  uint32_t Slots() const { return static_cast<uint32_t>(data.size() / kSlotBytes); }
};

// A mounted FAT volume: boot sector, the FAT in memory with write-back of changed sectors
// to every FAT copy, cluster transfers in runs, and a cache of folders.
class Mount {
 public:
  // Reads and checks the boot sector and FAT; on failure `error` is a Win32 error.
  static std::unique_ptr<Mount> Open(std::shared_ptr<VolumeImage> image, uint32_t* error);

  const BootSector& Boot() const { return b_; }
  bool Fat32() const { return b_.type == FatType::kFat32; }
  uint32_t RootKey() const { return Fat32() ? b_.root_cluster : 0; }
  uint32_t BytesPerCluster() const { return b_.BytesPerCluster(); }
  uint32_t Highest() const { return b_.cluster_count + 1; }
  uint32_t FreeClusters() const { return free_count_; }
  // Somebody else wrote to the image since our last write or load: the engine through the
  // shared image, or another process (seen in the host file's modification time).
  bool ChangedByOthers() const;

  // FAT. `Next` of a cluster outside the volume reads as free.
  uint32_t Next(uint32_t c) const;
  void SetNext(uint32_t c, uint32_t value);
  // The clusters of a chain; false when it leaves the volume, meets a free or bad
  // cluster, or loops.
  bool Chain(uint32_t first, std::vector<uint32_t>* out) const;
  // Takes `count` free clusters as one chain ending in end-of-chain, preferring those from
  // `hint` on; false (nothing taken) when too few are free.
  bool Allocate(uint32_t count, uint32_t hint, std::vector<uint32_t>* out);
  // Frees the chain from `first` (as far as it is sound).
  void FreeChain(uint32_t first);
  // Writes the changed FAT sectors to every FAT and the FAT32 free count and hint (when
  // batching, at the commit).
  bool FlushFat() { return batch_ ? true : WriteFat(); }

  // Bytes [offset, offset+len) of the data held in `chain`, moved in runs of adjacent
  // clusters.
  bool ReadChain(const std::vector<uint32_t>& chain, uint64_t offset, void* dst, size_t len);
  bool WriteChain(const std::vector<uint32_t>& chain, uint64_t offset, const void* src, size_t len);
  bool ZeroClusters(const std::vector<uint32_t>& clusters);
  bool ReadAt(uint64_t pos, void* dst, size_t len);
  bool WriteAt(uint64_t pos, const void* src, size_t len);
  bool Barrier();

  // Folders. The pointer stays valid until DropDirs (the cache is bounded in size).
  Dir* LoadDir(uint32_t key, uint32_t* error);
  // Writes slots [first, first+count) of `d` from its memory copy and parses it anew.
  bool WriteSlots(Dir& d, uint32_t first, uint32_t count);
  // Adds one zeroed cluster to a folder; the new cluster is on the medium before the FAT
  // links it in.
  bool Grow(Dir& d, uint32_t* error);
  void DropDirs() {
    dirs_.clear();
    dir_bytes_ = 0;
  }
  void ForgetDir(uint32_t key);
  // Drops the folder cache when it grew too big; only between calls, while no `Dir`
  // pointer is held.
  void TrimCache();

  // Batched commits. While on, folder entries are kept in memory and written together
  // after one barrier by Commit; FAT changes that must wait for the entries (freeing) are
  // held until then, so the clusters stay taken meanwhile.
  void SetBatch(bool on) { batch_ = on; }
  bool Batching() const { return batch_; }
  bool Commit();
  // The barrier between data and the entry that points at it; the commit's when batching.
  bool EntryBarrier() { return batch_ ? true : Barrier(); }
  // FAT changes that may reach the medium only after the entries written before them.
  bool AfterEntries(const std::vector<std::pair<uint32_t, uint32_t>>& changes);
  // Frees a chain once no written entry points at it any more.
  bool FreeAfterEntries(uint32_t first);

 private:
  Mount() = default;
  void Parse(Dir& d);
  void MarkDirty(uint32_t byte_offset, uint32_t bytes);
  uint64_t FatCopyPos(uint32_t copy) const;

  std::shared_ptr<VolumeImage> image_;
  BootSector b_;
  std::vector<uint8_t> fat_;
  std::vector<uint8_t> dirty_;  // per FAT sector
  bool any_dirty_ = false;
  bool mirror_ = true;
  uint32_t active_fat_ = 0;
  uint32_t free_count_ = 0;
  uint32_t next_free_ = 2;
  bool fsinfo_dirty_ = false;
  uint64_t seen_writes_ = 0;
  int64_t mtime_sec_ = 0;
  int64_t mtime_nsec_ = 0;
  bool HostTime(int64_t* sec, int64_t* nsec) const;
  std::map<uint32_t, std::unique_ptr<Dir>> dirs_;
  bool batch_ = false;
  std::map<uint32_t, uint32_t> pending_fat_;    // after the entries
  std::map<uint32_t, uint32_t> pending_links_;  // folder growth, with the entries
  bool WriteFat();
  size_t dir_bytes_ = 0;
};

}  // namespace sorbek::platform::fatfs
