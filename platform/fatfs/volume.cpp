/*
 * Mounts a FAT volume from an image and keeps its allocation table and the folders it has read in
 * memory. Changes go to the memory copies first; FAT sectors are flagged as dirty and written in
 * runs. Chain data passes through ForRuns, and writes end in WriteAt, which records the image's
 * state so that foreign writes can be told apart. Order matters: a new folder cluster is zeroed
 * before it is linked, and clusters given to AfterEntries are released only behind a barrier that
 * follows the entries. In batch mode the linking, the entry writes and these releases wait for
 * Commit.
 */
#include "platform/fatfs/volume.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/fatfs/names.h"
#include "platform/fatfs/win32.h"
#include "platform/le.h"

namespace sorbek::platform::fatfs {

namespace {
// Size above which TrimCache acts; LoadDir may go past it, because dropping folders there would
// invalidate a Dir that a caller still holds.
constexpr size_t kDirCacheBytes = 32u << 20;
constexpr size_t kMaxTransfer = 4u << 20;
}  // namespace

uint32_t DirEntry::Size() const { return Le32(raw + 28); }

uint32_t DirEntry::FirstCluster() const {
  return (static_cast<uint32_t>(Le16(raw + 20)) << 16) | Le16(raw + 26);
}

std::unique_ptr<Mount> Mount::Open(std::shared_ptr<VolumeImage> image, uint32_t* error) {
  std::unique_ptr<Mount> m(new Mount());
  m->image_ = std::move(image);
  // Taken before the first read, so that a write made by others during the load shows up later as
  // a change.
  m->seen_writes_ = m->image_->WriteCount();
  m->HostTime(&m->mtime_sec_, &m->mtime_nsec_);
  uint8_t s0[512];
  std::string why;
  if (!m->image_->Read(0, s0, sizeof s0) || !ParseBootSector(s0, m->image_->Size(), &m->b_, &why)) {
    *error = win32::kErrorNotReady;
    return nullptr;
  }
  if (m->Fat32()) {
    uint16_t flags = Le16(s0 + 40);
    // Bit 7 clear means all copies are kept alike. When it is set, the low four bits name the one
    // copy in use: with two copies, 0x81 reads and writes copy 1 alone.
    m->mirror_ = (flags & 0x80) == 0;
    m->active_fat_ = m->mirror_ ? 0 : (flags & 0x0F);
    if (m->active_fat_ >= m->b_.fat_count) m->active_fat_ = 0;
  }
  const BootSector& b = m->b_;
  // Only the entries of clusters that exist: a FAT may claim far more sectors than that.
  m->fat_.resize(size_t(b.fat_sectors_used) * b.bytes_per_sector);
  m->dirty_.assign(b.fat_sectors_used, 0);
  if (!m->image_->Read(m->FatCopyPos(m->active_fat_), m->fat_.data(), m->fat_.size())) {
    *error = win32::kErrorReadFault;
    return nullptr;
  }
  uint32_t free_count = 0;
  // Counted from the FAT itself, not taken from the FSInfo sector, whose figure may be stale;
  // Allocate refuses requests by this count.
  for (uint32_t c = 2; c <= m->Highest(); ++c)
    if (m->Next(c) == 0) ++free_count;
  m->free_count_ = free_count;
  if (m->Fat32() && b.fsinfo_sector != 0 && b.fsinfo_sector != 0xFFFF) {
    uint8_t info[512];
    if (m->image_->Read(uint64_t(b.fsinfo_sector) * b.bytes_per_sector, info, sizeof info) &&
        Le32(info) == 0x41615252 && Le32(info + 484) == 0x61417272) {
      uint32_t hint = Le32(info + 492);
      if (hint >= 2 && hint <= m->Highest()) m->next_free_ = hint;
    }
  }
  return m;
}

uint64_t Mount::FatCopyPos(uint32_t copy) const {
  return (uint64_t(b_.first_fat_sector) + uint64_t(copy) * b_.sectors_per_fat) *
         b_.bytes_per_sector;
}

// Brings the end and bad marks of each width to the FAT32 values, so callers compare with
// kEndOfChain and kBadCluster only. It does not see changes held in pending_fat_ or
// pending_links_.
uint32_t Mount::Next(uint32_t c) const {
  if (c < 2 || c > Highest()) return 0;
  switch (b_.type) {
    case FatType::kFat32: {
      uint32_t v = Le32(&fat_[size_t(c) * 4]) & 0x0FFFFFFF;
      return v >= 0x0FFFFFF8 ? kEndOfChain : v;
    }
    case FatType::kFat16: {
      uint32_t v = Le16(&fat_[size_t(c) * 2]);
      return v >= 0xFFF8 ? kEndOfChain : v == 0xFFF7 ? kBadCluster : v;
    }
    case FatType::kFat12: {
      // Entries of 12 bits share bytes in pairs. Cluster 4 starts at byte 6 and uses the low 12
      // bits of the word there; cluster 5 starts at byte 7 and uses the high 12.
      uint16_t w = Le16(&fat_[c + c / 2]);
      uint32_t v = (c & 1) ? (w >> 4) : (w & 0xFFF);
      return v >= 0xFF8 ? kEndOfChain : v == 0xFF7 ? kBadCluster : v;
    }
  }
  return 0;
}

void Mount::MarkDirty(uint32_t byte_offset, uint32_t bytes) {
  uint32_t first = byte_offset / b_.bytes_per_sector;
  // A FAT12 entry can straddle two sectors: with 512-byte sectors, cluster 341 lies in bytes 511
  // and 512, so sectors 0 and 1 are both marked.
  uint32_t last = (byte_offset + bytes - 1) / b_.bytes_per_sector;
  for (uint32_t s = first; s <= last && s < dirty_.size(); ++s) dirty_[s] = 1;
  any_dirty_ = true;
}

void Mount::SetNext(uint32_t c, uint32_t value) {
  if (c < 2 || c > Highest()) return;
  pending_fat_.erase(c);  // a newer change wins over one held for the commit
  // Only a step between free and taken moves the count; writing 0 over 0 or relinking a taken
  // cluster leaves it as it is.
  uint32_t old = Next(c);
  if (old == 0 && value != 0) --free_count_;
  if (old != 0 && value == 0) ++free_count_;
  fsinfo_dirty_ = true;
  switch (b_.type) {
    case FatType::kFat32: {
      uint8_t* p = &fat_[size_t(c) * 4];
      // The top four bits of a FAT32 entry are reserved and keep their value.
      PutLe32(p, (Le32(p) & 0xF0000000u) | (value & 0x0FFFFFFF));
      MarkDirty(c * 4, 4);
      break;
    }
    case FatType::kFat16:
      PutLe16(&fat_[size_t(c) * 2], static_cast<uint16_t>(value >= 0x0FFFFFF8 ? 0xFFFF : value));
      MarkDirty(c * 2, 2);
      break;
    case FatType::kFat12: {
      uint16_t v = static_cast<uint16_t>((value >= 0x0FFFFFF8 ? 0xFFF : value) & 0xFFF);
      uint8_t* p = &fat_[c + c / 2];
      uint16_t w = Le16(p);
      // The word also holds four bits of a neighbour, which must survive. For an odd cluster,
      // 0x345A with v = 0xFFF becomes 0xFFFA.
      w = (c & 1) ? static_cast<uint16_t>((w & 0x000F) | (v << 4))
                  : static_cast<uint16_t>((w & 0xF000) | v);
      PutLe16(p, w);
      MarkDirty(c + c / 2, 2);
      break;
    }
  }
}

// Walks the links from `first`. On failure `out` keeps the clusters gathered so far, and FreeChain
// and FreeAfterEntries depend on that.
bool Mount::Chain(uint32_t first, std::vector<uint32_t>* out) const {
  out->clear();
  if (first < 2 || first > Highest()) return false;
  uint32_t c = first;
  for (;;) {
    if (out->size() >= b_.cluster_count) return false;  // a loop
    out->push_back(c);
    uint32_t n = Next(c);
    if (n == kEndOfChain) return true;
    if (n < 2 || n > Highest()) return false;
    c = n;
  }
}

bool Mount::Allocate(uint32_t count, uint32_t hint, std::vector<uint32_t>* out) {
  out->clear();
  if (count == 0) return true;
  if (count > free_count_) return false;
  if (hint < 2 || hint > Highest()) hint = next_free_;
  if (hint < 2 || hint > Highest()) hint = 2;
  uint32_t c = hint;
  // One lap at most, wrapping from the highest cluster to 2. With Highest() 10, hint 9 and all
  // free, a request for 3 takes 9, 10 and 2. Clusters waiting in pending_fat_ to be freed still
  // read as taken, so they are not handed out before the commit.
  for (uint32_t seen = 0; seen < b_.cluster_count && out->size() < count; ++seen) {
    if (Next(c) == 0) out->push_back(c);
    c = c == Highest() ? 2 : c + 1;
  }
  if (out->size() < count) {
    out->clear();
    return false;
  }
  // Linked only once enough were found, so a failed search leaves the FAT untouched.
  for (size_t i = 0; i < out->size(); ++i)
    SetNext((*out)[i], i + 1 < out->size() ? (*out)[i + 1] : kEndOfChain);
  next_free_ = c;
  return true;
}

// Changes the memory copy at once, without waiting for folder entries; FreeAfterEntries is the one
// to use while an entry on the medium may still point at the chain.
void Mount::FreeChain(uint32_t first) {
  std::vector<uint32_t> chain;
  Chain(first, &chain);  // a damaged chain is freed as far as it is sound
  if (chain.empty()) return;
  // Chain() stops before a loop closes, so each cluster is freed once.
  for (uint32_t c : chain) SetNext(c, 0);
}

bool Mount::WriteFat() {
  if (any_dirty_) {
    for (uint32_t copy = 0; copy < b_.fat_count; ++copy) {
      if (!mirror_ && copy != active_fat_) continue;
      uint32_t s = 0;
      while (s < dirty_.size()) {
        if (!dirty_[s]) {
          ++s;
          continue;
        }
        uint32_t e = s;
        while (e < dirty_.size() && dirty_[e]) ++e;
        size_t off = size_t(s) * b_.bytes_per_sector;
        if (!WriteAt(FatCopyPos(copy) + off, &fat_[off], size_t(e - s) * b_.bytes_per_sector))
          return false;
        s = e;
      }
    }
    // Cleared only when every copy in use was written; after a failure the flags stay and the next
    // call writes the sectors again.
    std::fill(dirty_.begin(), dirty_.end(), 0);
    any_dirty_ = false;
  }
  if (fsinfo_dirty_ && Fat32() && b_.fsinfo_sector != 0 && b_.fsinfo_sector != 0xFFFF) {
    uint8_t info[512];
    uint64_t pos = uint64_t(b_.fsinfo_sector) * b_.bytes_per_sector;
    // Read afresh so that only the count and hint change and the rest of the sector is kept.
    if (!image_->Read(pos, info, sizeof info)) return false;
    if (Le32(info) == 0x41615252 && Le32(info + 484) == 0x61417272) {
      PutLe32(info + 488, free_count_);
      PutLe32(info + 492, next_free_);
      if (!WriteAt(pos, info, sizeof info)) return false;
    }
  }
  fsinfo_dirty_ = false;
  return true;
}

bool Mount::HostTime(int64_t* sec, int64_t* nsec) const {
  struct stat st {};
  // For a block device both values are 0, so ChangedByOthers then rests on the write count alone.
  if (image_->IsBlockDevice() || stat(image_->HostPath().c_str(), &st) != 0) {
    *sec = *nsec = 0;
    return false;
  }
  *sec = st.st_mtim.tv_sec;
  *nsec = st.st_mtim.tv_nsec;
  return true;
}

bool Mount::ChangedByOthers() const {
  if (image_->WriteCount() != seen_writes_) return true;
  int64_t sec, nsec;
  HostTime(&sec, &nsec);
  return sec != mtime_sec_ || nsec != mtime_nsec_;
}

bool Mount::ReadAt(uint64_t pos, void* dst, size_t len) { return image_->Read(pos, dst, len); }

bool Mount::WriteAt(uint64_t pos, const void* src, size_t len) {
  bool ok = image_->Write(pos, src, len);
  image_->NoteFileSystemWrite();
  // Count and time are read after the write, so ChangedByOthers does not take our own write for a
  // foreign one.
  seen_writes_ = image_->WriteCount();
  HostTime(&mtime_sec_, &mtime_nsec_);
  return ok;
}

bool Mount::Barrier() { return image_->Barrier(); }

namespace {

// Calls `io(volume_pos, buffer_offset, bytes)` for each run of adjacent clusters covering
// [offset, offset+len) of the chain's data.
template <typename Io>
bool ForRuns(const BootSector& b, const std::vector<uint32_t>& chain, uint64_t offset, size_t len,
             Io io) {
  const uint64_t bpc = b.BytesPerCluster();
  if (len == 0) return true;
  // A request beyond the end of the chain fails before any transfer; the chain is not extended
  // here.
  if (offset + len > uint64_t(chain.size()) * bpc) return false;
  size_t done = 0;
  size_t i = static_cast<size_t>(offset / bpc);
  uint64_t in = offset % bpc;
  while (done < len) {
    // With 4096-byte clusters, chain 10, 11, 20, offset 1000 and length 9000, the first call
    // covers 7192 bytes (3096 + 4096) and the second 1808 bytes at the start of cluster 20.
    size_t j = i + 1;
    uint64_t run = bpc - in;
    while (j < chain.size() && chain[j] == chain[j - 1] + 1 && run < len - done &&
           run < kMaxTransfer) {
      run += bpc;
      ++j;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(run, len - done));
    uint64_t pos = b.ClusterSector(chain[i]) * b.bytes_per_sector + in;
    if (!io(pos, done, n)) return false;
    done += n;
    i = j;
    in = 0;
  }
  return true;
}

}  // namespace

bool Mount::ReadChain(const std::vector<uint32_t>& chain, uint64_t offset, void* dst, size_t len) {
  auto* p = static_cast<uint8_t*>(dst);
  return ForRuns(b_, chain, offset, len,
                 [&](uint64_t pos, size_t at, size_t n) { return ReadAt(pos, p + at, n); });
}

bool Mount::WriteChain(const std::vector<uint32_t>& chain, uint64_t offset, const void* src,
                       size_t len) {
  auto* p = static_cast<const uint8_t*>(src);
  return ForRuns(b_, chain, offset, len,
                 [&](uint64_t pos, size_t at, size_t n) { return WriteAt(pos, p + at, n); });
}

bool Mount::ZeroClusters(const std::vector<uint32_t>& clusters) {
  size_t len = size_t(clusters.size()) * BytesPerCluster();
  std::vector<uint8_t> zeros(std::min(len, kMaxTransfer), 0);
  return ForRuns(b_, clusters, 0, len, [&](uint64_t pos, size_t, size_t n) {
    // A run may exceed kMaxTransfer by part of a cluster, and so be longer than the zero buffer.
    for (size_t done = 0; done < n;) {
      size_t k = std::min(n - done, zeros.size());
      if (!WriteAt(pos + done, zeros.data(), k)) return false;
      done += k;
    }
    return true;
  });
}

// Returns the cached folder, or reads, checks and parses it. The cache owns the result, and a
// folder that fails is not cached. For a FAT32 root callers pass RootKey(), since key 0 is refused
// there.
Dir* Mount::LoadDir(uint32_t key, uint32_t* error) {
  auto it = dirs_.find(key);
  if (it != dirs_.end()) return it->second.get();
  auto d = std::make_unique<Dir>();
  d->key = key;
  if (key == 0) {
    if (Fat32()) {
      *error = win32::kErrorFileCorrupt;
      return nullptr;
    }
    d->fixed = true;
    d->data.resize(size_t(b_.root_dir_sectors) * b_.bytes_per_sector);
    if (!ReadAt(uint64_t(b_.first_root_sector) * b_.bytes_per_sector, d->data.data(),
                d->data.size())) {
      *error = win32::kErrorReadFault;
      return nullptr;
    }
    // Its last sector may run past its last slot; what lies there is nobody's.
    d->data.resize(std::min(d->data.size(), size_t(b_.root_entries) * kSlotBytes));
  } else {
    if (!Chain(key, &d->clusters) ||
        uint64_t(d->clusters.size()) * BytesPerCluster() > uint64_t(kMaxDirSlots) * kSlotBytes) {
      *error = win32::kErrorFileCorrupt;
      return nullptr;
    }
    d->data.resize(d->clusters.size() * BytesPerCluster());
    if (!ReadChain(d->clusters, 0, d->data.data(), d->data.size())) {
      *error = win32::kErrorReadFault;
      return nullptr;
    }
    // A sub-folder begins with its "." and ".." entries.
    if (key != RootKey() &&
        (d->data.size() < 2 * kSlotBytes || std::memcmp(d->data.data(), ".          ", 11) != 0 ||
         std::memcmp(d->data.data() + 32, "..         ", 11) != 0 || !(d->data[11] & 0x10) ||
         !(d->data[32 + 11] & 0x10))) {
      *error = win32::kErrorFileCorrupt;
      return nullptr;
    }
  }
  Parse(*d);
  dir_bytes_ += d->data.size();
  Dir* raw = d.get();
  dirs_[key] = std::move(d);
  return raw;
}

void Mount::ForgetDir(uint32_t key) {
  // Only a folder being removed is forgotten: what is pending for it no longer matters.
  auto it = dirs_.find(key);
  if (it == dirs_.end()) return;
  dir_bytes_ -= it->second->data.size();
  dirs_.erase(it);
}

void Mount::TrimCache() {
  // Committed first, because dropping a folder would lose slots changed only in memory; if that
  // fails the cache stays.
  if (dir_bytes_ > kDirCacheBytes && Commit()) DropDirs();
}

bool Mount::AfterEntries(const std::vector<std::pair<uint32_t, uint32_t>>& changes) {
  if (batch_) {
    for (const auto& [c, v] : changes) pending_fat_[c] = v;
    return true;
  }
  // Without this barrier the medium could show clusters as free while an old entry still points at
  // them.
  if (!Barrier()) return false;
  for (const auto& [c, v] : changes) SetNext(c, v);
  return FlushFat();
}

bool Mount::FreeAfterEntries(uint32_t first) {
  std::vector<uint32_t> chain;
  Chain(first, &chain);  // a damaged chain is freed as far as it is sound
  std::vector<std::pair<uint32_t, uint32_t>> changes;
  for (uint32_t c : chain) changes.emplace_back(c, 0);
  return AfterEntries(changes);
}

bool Mount::Commit() {
  bool dirty = !pending_fat_.empty() || !pending_links_.empty();
  for (const auto& [k, d] : dirs_) dirty = dirty || d->dirty_first != UINT32_MAX;
  if (!dirty) return WriteFat();
  // Clusters and data first (new folder clusters zeroed), then the links that add those
  // clusters to their folders and every entry, then what the entries let go.
  if (!WriteFat() || !Barrier()) return false;
  auto links = std::move(pending_links_);
  pending_links_.clear();
  for (const auto& [c, v] : links) SetNext(c, v);
  bool ok = WriteFat();
  for (const auto& [k, d] : dirs_) {
    if (d->dirty_first == UINT32_MAX) continue;
    uint64_t off = uint64_t(d->dirty_first) * kSlotBytes;
    // One span covers the changed slots and those between: slots 3 and 7 give offset 96 and 160
    // bytes.
    size_t len = size_t(d->dirty_last - d->dirty_first + 1) * kSlotBytes;
    ok = ok && (d->fixed ? WriteAt(uint64_t(b_.first_root_sector) * b_.bytes_per_sector + off,
                                   &d->data[off], len)
                         : WriteChain(d->clusters, off, &d->data[off], len));
    d->dirty_first = UINT32_MAX;
    d->dirty_last = 0;
  }
  if (!ok) return false;
  if (!pending_fat_.empty()) {
    if (!Barrier()) return false;
    // Moved out first, as SetNext erases from pending_fat_ and would otherwise upset this loop.
    auto changes = std::move(pending_fat_);
    pending_fat_.clear();
    for (const auto& [c, v] : changes) SetNext(c, v);
  }
  return WriteFat();
}

// Rebuilds the entry list from the slots. Long-name slots precede their short entry, highest
// ordinal first: a 20-character name shows 0x42, which leaves `expect` at 1, then 0x01, which
// leaves it at -1, then the short entry. A break in order or checksum drops the long name but not
// the short entry.
void Mount::Parse(Dir& d) {
  d.entries.clear();
  std::u16string name;
  int expect = 0;  // next long-entry ordinal expected, 0 when none is pending
  uint8_t sum = 0;
  uint32_t lfn_start = 0;
  const uint32_t slots = d.Slots();
  for (uint32_t i = 0; i < slots; ++i) {
    const uint8_t* e = &d.data[size_t(i) * kSlotBytes];
    if (e[0] == 0x00) break;
    if (e[0] == 0xE5) {
      expect = 0;
      continue;
    }
    if (e[11] == 0x0F) {
      int ord = e[0] & 0x1F;
      if (e[0] & 0x40) {
        if (ord == 0 || ord > 20) {
          expect = 0;
          continue;
        }
        name.assign(size_t(ord) * 13, u'\0');
        expect = ord;
        sum = e[13];
        lfn_start = i;
      } else if (expect == 0 || ord != expect || e[13] != sum) {
        expect = 0;
        continue;
      }
      // Ordinal 2 fills units 13 to 25 of the name; the offsets step around the attribute,
      // checksum and cluster bytes.
      static const int kPos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (int k = 0; k < 13; ++k) name[size_t(ord - 1) * 13 + k] = Le16(e + kPos[k]);
      expect = ord - 1 == 0 ? -1 : ord - 1;  // -1: complete, the short entry comes next
      continue;
    }
    DirEntry entry;
    std::memcpy(entry.raw, e, kSlotBytes);
    entry.slot = i;
    entry.first_slot = i;
    entry.short_name = ShortNameText(e);
    // The checksum ties the long name to this short entry, so parts left over from another entry
    // are ignored.
    if (expect == -1 && ShortNameChecksum(e) == sum && !(e[11] & 0x08)) {
      size_t end = name.find(u'\0');
      if (end != std::u16string::npos) name.resize(end);
      if (!name.empty()) {
        entry.long_name = FromUnicode(name);
        entry.first_slot = lfn_start;
      }
    }
    expect = 0;
    d.entries.push_back(std::move(entry));
  }
}

// Expects the caller to have changed `d.data` already. Parse replaces the entry list, so
// references into `d.entries` are invalid afterwards, also when the write fails. When batching,
// the dirty range just widens: 3 to 4 followed by 7 to 8 becomes 3 to 8.
bool Mount::WriteSlots(Dir& d, uint32_t first, uint32_t count) {
  if (count == 0) return true;
  if (batch_) {
    d.dirty_first = std::min(d.dirty_first, first);
    d.dirty_last = std::max(d.dirty_last, first + count - 1);
    Parse(d);
    return true;
  }
  uint64_t off = uint64_t(first) * kSlotBytes;
  size_t len = size_t(count) * kSlotBytes;
  bool ok = d.fixed ? WriteAt(uint64_t(b_.first_root_sector) * b_.bytes_per_sector + off,
                              &d.data[off], len)
                    : WriteChain(d.clusters, off, &d.data[off], len);
  Parse(d);
  return ok;
}

bool Mount::Grow(Dir& d, uint32_t* error) {
  if (d.fixed || d.Slots() + BytesPerCluster() / kSlotBytes > kMaxDirSlots) {
    *error = win32::kErrorCannotMake;
    return false;
  }
  std::vector<uint32_t> added;
  if (!Allocate(1, d.clusters.back() + 1, &added)) {
    *error = win32::kErrorDiskFull;
    return false;
  }
  if (batch_) {
    // Zeroed now; linked at the commit, after its first barrier.
    if (!ZeroClusters(added)) {
      *error = win32::kErrorWriteFault;
      return false;
    }
    // Keyed by the old last cluster, so growing twice in a batch keeps both links, such as 20 to
    // 21 and 21 to 22.
    pending_links_[d.clusters.back()] = added[0];
    d.clusters.push_back(added[0]);
    d.data.resize(d.data.size() + BytesPerCluster(), 0);
    dir_bytes_ += BytesPerCluster();
    return true;
  }
  // Taken in the FAT, zeroed, and only then linked to the folder.
  if (!FlushFat() || !ZeroClusters(added) || !Barrier()) {
    *error = win32::kErrorWriteFault;
    return false;
  }
  // Linked any earlier, the cluster's old contents could be read as folder entries after an
  // interruption.
  SetNext(d.clusters.back(), added[0]);
  if (!FlushFat()) {
    *error = win32::kErrorWriteFault;
    return false;
  }
  d.clusters.push_back(added[0]);
  d.data.resize(d.data.size() + BytesPerCluster(), 0);
  dir_bytes_ += BytesPerCluster();
  return true;
}

}  // namespace sorbek::platform::fatfs
