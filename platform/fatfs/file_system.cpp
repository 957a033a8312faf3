/*
 * Carries out Win32-style file calls on the FAT volumes of a machine's drives. A path call goes
 * through Locate, which parses the path, gets the drive's Mount from MountOf and walks the folders
 * to the entry; a handle call finds its OpenFile and has EnsureNode bring the shared FileNode up
 * to date. Content then moves through Mount's cluster chains and names through the folder entry
 * functions. New clusters are filled before an entry points at them, and old ones are freed after
 * the entry has let go. The reason for a failure is kept in last_error_.
 */
#include "platform/fatfs/file_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/fatfs/dir_ops.h"
#include "platform/fatfs/fat_time.h"
#include "platform/fatfs/handles.h"
#include "platform/fatfs/names.h"
#include "platform/fatfs/paths.h"
#include "platform/fatfs/volume.h"
#include "platform/le.h"

namespace sorbek::platform {

using namespace win32;
using fatfs::DirEntry;
using fatfs::FileNode;
using fatfs::Located;
using fatfs::Mount;
using fatfs::OpenFile;

namespace {

// Upper limit of the buffers used for zero filling and for copying content, so memory use does not
// follow the file size.
constexpr uint32_t kCopyChunk = 1u << 20;

// An open for neither reading nor writing (attributes, times) takes part in no conflict.
bool ShareConflict(uint32_t a_access, uint32_t a_share, uint32_t b_access, uint32_t b_share) {
  const uint32_t rw = kGenericRead | kGenericWrite;
  if (!(a_access & rw) || !(b_access & rw)) return false;
  // Each side's access has to be permitted by the other side's share mode. A reader that shares
  // for reading conflicts with a writer, even one that shares both, because the reader did not
  // allow writing.
  return ((a_access & kGenericRead) && !(b_share & kFileShareRead)) ||
         ((a_access & kGenericWrite) && !(b_share & kFileShareWrite)) ||
         ((b_access & kGenericRead) && !(a_share & kFileShareRead)) ||
         ((b_access & kGenericWrite) && !(a_share & kFileShareWrite));
}

// Rounds up: with 4096-byte clusters 0 bytes need 0, 4096 need 1 and 4097 need 2. The 64-bit
// argument keeps the sum from wrapping for sizes near 4 GB.
uint32_t ClustersFor(uint64_t bytes, uint32_t bpc) {
  return static_cast<uint32_t>((bytes + bpc - 1) / bpc);
}

// True for paths strictly below the folder. The separator test keeps "C:\ABC" from counting as
// below "C:\AB". The folder itself does not match, so callers test equality separately where they
// need it.
bool SamePrefix(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path[folder.size()] == '\\' &&
         fatfs::EqualNoCase(path.substr(0, folder.size()), folder);
}

}  // namespace

// Takes the place of the machine's first-cluster source only if it is empty, so a second
// FileSystem on the same machine leaves the first in charge.
FileSystem::FileSystem(Machine& machine) : machine_(machine) {
  if (!machine_.GetFirstClusterSource()) machine_.SetFirstClusterSource(this);
}
FileSystem::~FileSystem() {
  if (machine_.GetFirstClusterSource() == this) machine_.SetFirstClusterSource(nullptr);
  for (auto& [letter, m] : mounts_) m->Commit();
}

bool FileSystem::Fail(uint32_t error) {
  last_error_ = error;
  return false;
}

// A clock set in now_ takes precedence over the host's. The times this class stamps by itself come
// from here.
FileTime FileSystem::Now() { return now_ ? now_() : fatfs::HostNow(); }

// The mount of a drive, read anew when somebody else wrote to its image.
Mount* FileSystem::MountOf(char letter, uint32_t* error) {
  letter = fatfs::UpperAnsi(letter);
  if (!machine_.Drive(letter)) {
    *error = kErrorPathNotFound;
    return nullptr;
  }
  // A cached mount serves until ChangedByOthers reports a foreign write. Replacing it destroys the
  // old Mount, so pointers into it stop being valid and open files have to be located again.
  auto it = mounts_.find(letter);
  if (it != mounts_.end() && it->second->ChangedByOthers()) {
    it->second->Commit();  // what the caller was told is done goes out first
    mounts_.erase(it);
    it = mounts_.end();
  }
  if (it != mounts_.end()) {
    it->second->TrimCache();
    return it->second.get();
  }
  std::string why;
  bool busy = false;
  auto image = machine_.DriveImage(letter, &why, &busy);
  if (!image) {
    *error = kErrorNotReady;
    return nullptr;
  }
  auto m = Mount::Open(image, error);
  if (!m) return nullptr;
  m->SetBatch(batch_);
  // Open FileNodes remember the generation they were filled under. The new number makes EnsureNode
  // look their paths up again instead of relying on old slots and clusters.
  ++generation_[letter];
  Mount* raw = m.get();
  mounts_[letter] = std::move(m);
  return raw;
}

// Commits and drops the mount of one drive, or of all drives when the letter is 0. The next use
// reads the volume anew under a new generation, so open handles go on working if their files can
// still be found by path.
void FileSystem::Refresh(char letter) {
  for (auto it = mounts_.begin(); it != mounts_.end();) {
    if (letter == 0 || it->first == fatfs::UpperAnsi(letter)) {
      it->second->Commit();
      it = mounts_.erase(it);
    } else {
      ++it;
    }
  }
}

// The flag is kept as well as passed on, because MountOf gives it to mounts opened while the batch
// runs.
void FileSystem::BeginBatch() {
  batch_ = true;
  for (auto& [letter, m] : mounts_) m->SetBatch(true);
}

bool FileSystem::EndBatch() {
  batch_ = false;
  bool ok = true;
  for (auto& [letter, m] : mounts_) {
    // Commit stands before the && so that it runs for this drive even after another drive has
    // failed.
    ok = m->Commit() && ok;
    m->SetBatch(false);
  }
  if (!ok) return Fail(kErrorWriteFault);
  last_error_ = 0;
  return true;
}

// Follows the first count components down from the root. A subfolder's key is its first cluster,
// with which the next folder is loaded. The two path texts collect the long and the short spelling
// found on disk and are handed out only on success.
uint32_t FileSystem::Walk(Mount& m, const fatfs::WinPath& p, size_t count, uint32_t* key,
                          std::string* long_path, std::string* short_path) {
  *key = m.RootKey();
  std::string lp = std::string(1, p.drive) + ":\\", sp = lp;
  for (size_t i = 0; i < count; ++i) {
    uint32_t error = 0;
    fatfs::Dir* d = m.LoadDir(*key, &error);
    if (!d) return error;
    const DirEntry* e = fatfs::FindEntry(*d, p.parts[i]);
    if (!e || !e->IsDirectory()) return kErrorPathNotFound;
    uint32_t next = e->FirstCluster();
    // Clusters 0 and 1 hold no data and numbers above Highest lie outside the volume, so such a
    // folder entry is treated as damage.
    if (next < 2 || next > m.Highest()) return kErrorFileCorrupt;
    lp += (i ? "\\" : "") + e->Name();
    sp += (i ? "\\" : "") + e->short_name;
    *key = next;
  }
  if (long_path) *long_path = lp;
  if (short_path) *short_path = sp;
  return 0;
}

// Returns 0 also when the last component does not exist: found is then false, and the caller
// decides whether that is an error or a name to create. A missing folder earlier in the path is an
// error here. With wildcard_last a pattern in the last component is left for FindFirstFile to
// match.
uint32_t FileSystem::Locate(const std::string& path, bool wildcard_last, Located* out) {
  uint32_t error = fatfs::ParsePath(path, current_dir_, wildcard_last, &out->path);
  if (error) return error;
  out->mount = MountOf(out->path.drive, &error);
  if (!out->mount) return error;
  Mount& m = *out->mount;
  // The root has no entry of its own, so found stays false for it and callers have to test is_root
  // as well.
  if (out->path.parts.empty()) {
    out->is_root = true;
    out->dir_key = m.RootKey();
    out->dir_long = out->dir_short = std::string(1, out->path.drive) + ":\\";
    return 0;
  }
  error = Walk(m, out->path, out->path.parts.size() - 1, &out->dir_key, &out->dir_long,
               &out->dir_short);
  if (error) return error;
  fatfs::Dir* d = m.LoadDir(out->dir_key, &error);
  if (!d) return error;
  if (!wildcard_last || out->Name().find_first_of("*?") == std::string::npos) {
    const DirEntry* e = fatfs::FindEntry(*d, out->Name());
    if (e) {
      out->found = true;
      // This is a copy, so the caller keeps the entry's fields and slot numbers while the folder's
      // own list changes.
      out->entry = *e;
    }
  }
  return 0;
}

bool FileSystem::SetCurrentDirectory(const std::string& path) {
  Located at;
  uint32_t error = Locate(path, false, &at);
  if (error) return Fail(error);
  if (at.is_root) {
    current_dir_ = at.dir_long;
  } else {
    if (!at.found) return Fail(kErrorFileNotFound);
    if (!at.entry.IsDirectory()) return Fail(kErrorDirectory);
    current_dir_ = at.LongPath();
  }
  last_error_ = 0;
  return true;
}

// ---------------------------------------------------------------------------------------
// Open files

OpenFile* FileSystem::FileOf(Handle h) {
  auto it = files_.find(h);
  return it == files_.end() ? nullptr : it->second.get();
}

// A file is identified by its drive, its folder's key and the slot of its short entry, which is
// the same whether it was opened by its long or its short name. Lost nodes are passed over because
// their slot may now belong to something else.
bool FileSystem::Busy(char drive, uint32_t dir_key, uint32_t slot) const {
  for (const auto& [h, f] : files_) {
    const FileNode& n = *f->node;
    if (n.drive == drive && n.dir_key == dir_key && n.slot == slot && !n.lost) return true;
  }
  return false;
}

bool FileSystem::BusyBelow(const std::string& long_path) const {
  for (const auto& [h, f] : files_)
    if (SamePrefix(f->node->path, long_path)) return true;
  return false;
}

// Brings a node up to date with the drive's current mount (the engine may have moved the
// file or its folder since).
uint32_t FileSystem::EnsureNode(FileNode& n) {
  if (n.lost) return kErrorInvalidHandle;
  uint32_t error = 0;
  Mount* m = MountOf(n.drive, &error);
  if (!m) return error;
  // The drive has not been mounted anew since the node was filled, so its slot, size and chain
  // still hold.
  if (n.generation == generation_[n.drive]) return 0;
  Located at;
  error = Locate(n.path, false, &at);
  // The path no longer leads to a file. The node is given up for good, and the handles sharing it
  // fail from now on. A drive that cannot be mounted, tested above, leaves the node intact for a
  // later try.
  if (error || !at.found || at.entry.IsDirectory()) {
    n.lost = true;
    return kErrorInvalidHandle;
  }
  n.generation = generation_[n.drive];
  n.dir_key = at.dir_key;
  n.slot = at.entry.slot;
  n.first_cluster = at.entry.FirstCluster();
  n.size = at.entry.Size();
  n.chain.clear();
  if (n.first_cluster != 0 && !m->Chain(n.first_cluster, &n.chain)) {
    n.lost = true;
    return kErrorFileCorrupt;
  }
  return 0;
}

// Writes the node's first cluster and size (and, when `stamp`, the write time and the
// archive bit) into its entry.
uint32_t FileSystem::StoreEntry(FileNode& n, bool stamp) {
  uint32_t error = 0;
  Mount* m = MountOf(n.drive, &error);
  if (!m) return error;
  fatfs::Dir* d = m->LoadDir(n.dir_key, &error);
  if (!d) return error;
  if (n.slot >= d->Slots()) return kErrorFileCorrupt;
  uint8_t* raw = &d->data[size_t(n.slot) * fatfs::kSlotBytes];
  fatfs::PutEntryCluster(raw, n.first_cluster);
  PutLe32(raw + 28, n.size);
  // Stamping sets the write time, the access date and the archive bit and settles the debt that
  // touched records. The creation time is passed as null and stays.
  if (stamp) {
    FileTime now = Now();
    fatfs::PutEntryTimes(raw, nullptr, &now, &now);
    raw[11] |= kAttributeArchive;
    n.touched = false;
  }
  return m->WriteSlots(*d, n.slot, 1) ? 0 : kErrorWriteFault;
}

// Grows or shrinks a file. Growth: clusters taken in the FAT, zeroed, on the medium, then
// the entry. Shrinking: the entry first, then the clusters freed.
uint32_t FileSystem::Resize(FileNode& n, uint32_t new_size) {
  uint32_t error = 0;
  Mount* m = MountOf(n.drive, &error);
  if (!m) return error;
  const uint32_t bpc = m->BytesPerCluster();
  const uint32_t want = ClustersFor(new_size, bpc);
  if (new_size > n.size) {
    uint32_t have = static_cast<uint32_t>(n.chain.size());
    // The chain may already be long enough, as for growth inside the last cluster. Going from 100
    // to 5000 bytes with 4096-byte clusters adds one, asked for just behind the present last one.
    if (want > have) {
      std::vector<uint32_t> added;
      if (!m->Allocate(want - have, have ? n.chain.back() + 1 : 0, &added)) return kErrorDiskFull;
      if (have) m->SetNext(n.chain.back(), added[0]);
      if (!m->FlushFat()) return kErrorWriteFault;
      if (!have) n.first_cluster = added[0];
      n.chain.insert(n.chain.end(), added.begin(), added.end());
    }
    // The bytes between the old end and the new one read as zeros.
    std::vector<uint8_t> zeros(std::min<uint32_t>(new_size - n.size, kCopyChunk), 0);
    // Zeroing starts at the old end and not at the first new cluster, because the rest of the old
    // last cluster may hold leftover bytes.
    for (uint32_t at = n.size; at < new_size;) {
      uint32_t k = std::min<uint32_t>(new_size - at, static_cast<uint32_t>(zeros.size()));
      if (!m->WriteChain(n.chain, at, zeros.data(), k)) return kErrorWriteFault;
      at += k;
    }
    if (!m->EntryBarrier()) return kErrorWriteFault;
    n.size = new_size;
    return StoreEntry(n, true);
  }
  if (new_size == n.size) return 0;
  std::vector<uint32_t> tail;
  // Going from 9000 to 5000 bytes with 4096-byte clusters keeps two of three clusters and leaves
  // one in tail.
  if (want < n.chain.size()) tail.assign(n.chain.begin() + want, n.chain.end());
  n.size = new_size;
  n.chain.resize(std::min<size_t>(want, n.chain.size()));
  // An empty file owns no cluster, and its entry must not name one that is about to be freed.
  if (want == 0) n.first_cluster = 0;
  error = StoreEntry(n, true);
  if (error) return error;
  if (!tail.empty()) {
    // The new last cluster gets the end mark and the cut ones are set free in one list of FAT
    // changes, handed over after the entry write. With want 0 there is no last cluster to mark.
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    if (want) changes.emplace_back(n.chain.back(), fatfs::kEndOfChain);
    for (uint32_t c : tail) changes.emplace_back(c, 0);
    if (!m->AfterEntries(changes)) return kErrorWriteFault;
  }
  return 0;
}

uint32_t FileSystem::WriteAt(FileNode& n, uint32_t pos, const void* src, uint32_t len) {
  uint32_t error = 0;
  Mount* m = MountOf(n.drive, &error);
  if (!m) return error;
  // The largest end allowed is 0xFFFFFFFF, the highest size the entry's 32-bit field holds, so the
  // sum below cannot wrap.
  if (uint64_t(pos) + len > 0xFFFFFFFFull) return kErrorDiskFull;
  const uint32_t end = pos + len;
  const uint32_t bpc = m->BytesPerCluster();
  bool grew = false;
  // Room is needed for the larger of the new end and the size already recorded. A write of 10
  // bytes at 4090 ends at 4100 and needs two 4096-byte clusters.
  uint32_t want = ClustersFor(std::max(end, n.size), bpc);
  if (want > n.chain.size()) {
    uint32_t have = static_cast<uint32_t>(n.chain.size());
    std::vector<uint32_t> added;
    if (!m->Allocate(want - have, have ? n.chain.back() + 1 : 0, &added)) return kErrorDiskFull;
    if (have) m->SetNext(n.chain.back(), added[0]);
    if (!m->FlushFat()) return kErrorWriteFault;
    if (!have) n.first_cluster = added[0];
    n.chain.insert(n.chain.end(), added.begin(), added.end());
    // Remembered apart from the size: a file whose chain was shorter than its recorded size can
    // gain clusters without getting larger, and its entry is stored then too.
    grew = true;
  }
  // A write that starts past the end fills the gap with zeros first, so old cluster content does
  // not show through it.
  if (pos > n.size) {
    std::vector<uint8_t> zeros(std::min<uint32_t>(pos - n.size, kCopyChunk), 0);
    for (uint32_t at = n.size; at < pos;) {
      uint32_t k = std::min<uint32_t>(pos - at, static_cast<uint32_t>(zeros.size()));
      if (!m->WriteChain(n.chain, at, zeros.data(), k)) return kErrorWriteFault;
      at += k;
    }
  }
  if (!m->WriteChain(n.chain, pos, src, len)) return kErrorWriteFault;
  // An overwrite inside the file leaves the entry alone for now. Its time stamp waits for a flush,
  // SetFileTime, the last close or a later write that stores the entry.
  n.touched = true;
  if (end > n.size || grew) {
    // The data and the clusters holding it reach the medium before the entry counts them.
    if (!m->EntryBarrier()) return kErrorWriteFault;
    n.size = std::max(end, n.size);
    return StoreEntry(n, true);
  }
  return 0;
}

// Works in four stages: check or create the entry, find or build the shared node, empty the file
// if the disposition asks for it, and register the handle. The handle comes last, so a failure on
// the way leaves none open.
Handle FileSystem::CreateFile(const std::string& path, uint32_t access, uint32_t share,
                              uint32_t disposition, uint32_t attributes) {
  auto fail = [&](uint32_t e) {
    last_error_ = e;
    return kInvalidHandleValue;
  };
  if (disposition < kCreateNew || disposition > kTruncateExisting)
    return fail(kErrorInvalidParameter);
  Located at;
  uint32_t error = Locate(path, false, &at);
  if (error) return fail(error);
  if (at.is_root) return fail(kErrorAccessDenied);
  Mount& m = *at.mount;
  const char drive = at.path.drive;
  bool existed = at.found;
  if (at.found) {
    const DirEntry& e = at.entry;
    if (e.IsDirectory()) return fail(kErrorAccessDenied);
    if (disposition == kCreateNew) return fail(kErrorFileExists);
    // Emptying a file counts as writing, in the read-only test and in the share check below, even
    // if the caller asked for no write access.
    const bool truncate = disposition == kCreateAlways || disposition == kTruncateExisting;
    if (disposition == kTruncateExisting && !(access & kGenericWrite))
      return fail(kErrorInvalidParameter);
    if ((e.Attributes() & kAttributeReadOnly) && ((access & kGenericWrite) || truncate))
      return fail(kErrorAccessDenied);
    for (const auto& [h, f] : files_) {
      const FileNode& n = *f->node;
      if (n.drive != drive || n.dir_key != at.dir_key || n.slot != e.slot || n.lost) continue;
      uint32_t a = access | (truncate ? kGenericWrite : 0);
      if (ShareConflict(a, share, f->access, f->share)) return fail(kErrorSharingViolation);
    }
  } else {
    if (disposition == kOpenExisting || disposition == kTruncateExisting)
      return fail(kErrorFileNotFound);
    if (fatfs::IsDeviceName(at.Name())) return fail(kErrorInvalidName);
    fatfs::Dir* d = m.LoadDir(at.dir_key, &error);
    if (!d) return fail(error);
    uint8_t proto[fatfs::kSlotBytes];
    uint8_t attr = static_cast<uint8_t>((attributes & 0x27) | kAttributeArchive);
    fatfs::MakeShortEntry(proto, attr, 0, 0, Now());
    uint32_t slot = 0;
    if (!fatfs::AddEntry(m, *d, at.Name(), proto, &slot, &error)) return fail(error);
    m.FlushFat();
    at.found = true;
    for (const auto& e : d->entries)
      if (e.slot == slot) at.entry = e;
  }

  // Handles of one file share one node.
  std::shared_ptr<FileNode> node;
  // Size, chain and first cluster live in the node, so a change through one handle is seen by the
  // others. The position belongs to the handle.
  for (const auto& [h, f] : files_) {
    const FileNode& n = *f->node;
    if (n.drive == drive && n.dir_key == at.dir_key && n.slot == at.entry.slot && !n.lost)
      node = f->node;
  }
  if (!node) {
    node = std::make_shared<FileNode>();
    node->drive = drive;
    node->path = at.LongPath();
    node->generation = generation_[drive];
    node->dir_key = at.dir_key;
    node->slot = at.entry.slot;
    node->first_cluster = at.entry.FirstCluster();
    node->size = at.entry.Size();
    if (node->first_cluster != 0 && !m.Chain(node->first_cluster, &node->chain))
      return fail(kErrorFileCorrupt);
  }
  // Done once the node is shared, so other open handles see the file become empty. Resize leaves
  // the attributes alone apart from the archive bit; create-always then replaces them with the
  // caller's.
  if (existed && (disposition == kCreateAlways || disposition == kTruncateExisting)) {
    error = Resize(*node, 0);
    if (error) return fail(error);
    if (disposition == kCreateAlways) {
      uint32_t e2 = 0;
      fatfs::Dir* d = m.LoadDir(node->dir_key, &e2);
      if (d) {
        uint8_t* raw = &d->data[size_t(node->slot) * fatfs::kSlotBytes];
        raw[11] = static_cast<uint8_t>((raw[11] & 0x10) | (attributes & 0x27) | kAttributeArchive);
        if (!m.WriteSlots(*d, node->slot, 1)) return fail(kErrorWriteFault);
      }
    }
  }
  auto f = std::make_unique<OpenFile>();
  f->node = node;
  f->access = access;
  f->share = share;
  Handle h = next_handle_++;
  files_[h] = std::move(f);
  // A successful open can still report that the file was there before. Callers read last_error_
  // for that and the return value for success.
  last_error_ = existed && (disposition == kCreateAlways || disposition == kOpenAlways)
                    ? kErrorAlreadyExists
                    : 0;
  return h;
}

bool FileSystem::ReadFile(Handle h, void* buffer, uint32_t length, uint32_t* read) {
  if (read) *read = 0;
  OpenFile* f = FileOf(h);
  if (!f) return Fail(kErrorInvalidHandle);
  if (!(f->access & kGenericRead)) return Fail(kErrorAccessDenied);
  uint32_t error = EnsureNode(*f->node);
  if (error) return Fail(error);
  FileNode& n = *f->node;
  // At or past the end nothing is available, and the call succeeds with a count of 0. Asking for
  // 50 bytes at position 90 of a 100-byte file gives 10.
  uint32_t avail = f->position < n.size ? n.size - f->position : 0;
  uint32_t k = std::min(avail, length);
  if (k) {
    Mount* m = MountOf(n.drive, &error);
    if (!m) return Fail(error);
    if (uint64_t(f->position) + k > uint64_t(n.chain.size()) * m->BytesPerCluster())
      return Fail(kErrorFileCorrupt);  // the entry claims more than its chain holds
    if (!m->ReadChain(n.chain, f->position, buffer, k)) return Fail(kErrorReadFault);
  }
  f->position += k;
  if (read) *read = k;
  last_error_ = 0;
  return true;
}

bool FileSystem::WriteFile(Handle h, const void* buffer, uint32_t length, uint32_t* written) {
  if (written) *written = 0;
  OpenFile* f = FileOf(h);
  if (!f) return Fail(kErrorInvalidHandle);
  if (!(f->access & kGenericWrite)) return Fail(kErrorAccessDenied);
  uint32_t error = EnsureNode(*f->node);
  if (error) return Fail(error);
  if (length == 0) {
    last_error_ = 0;
    return true;
  }
  error = WriteAt(*f->node, f->position, buffer, length);
  if (error) return Fail(error);
  f->position += length;
  if (written) *written = length;
  last_error_ = 0;
  return true;
}

uint32_t FileSystem::SetFilePointer(Handle h, int32_t distance, int32_t* distance_high,
                                    uint32_t method) {
  OpenFile* f = FileOf(h);
  if (!f) {
    Fail(kErrorInvalidHandle);
    return kInvalidSetFilePointer;
  }
  uint32_t error = EnsureNode(*f->node);
  if (error) {
    Fail(error);
    return kInvalidSetFilePointer;
  }
  // With a high half the two parts form one signed 64-bit distance: -1 and 0xFFFFFFF6 make -10.
  // The low half is taken unsigned there, so its top bit does not spill into the high half. Alone
  // it is a signed 32-bit distance.
  int64_t move = distance_high ? (int64_t(*distance_high) << 32) | uint32_t(distance) : distance;
  int64_t base = method == kFileBegin     ? 0
                 : method == kFileCurrent ? f->position
                 : method == kFileEnd     ? f->node->size
                                          : -1;
  if (base < 0) {
    Fail(kErrorInvalidParameter);
    return kInvalidSetFilePointer;
  }
  int64_t to = base + move;
  if (to < 0) {
    Fail(kErrorNegativeSeek);
    return kInvalidSetFilePointer;
  }
  // Positions past the end are accepted up to the 32-bit limit. The file does not grow by that: a
  // later write fills the gap, or SetEndOfFile extends the file.
  if (to > int64_t(0xFFFFFFFF)) {
    Fail(kErrorInvalidParameter);
    return kInvalidSetFilePointer;
  }
  f->position = static_cast<uint32_t>(to);
  if (distance_high) *distance_high = 0;
  // The position 0xFFFFFFFF is legal and looks like the failure value, so callers tell the two
  // apart by last_error_ being 0.
  last_error_ = 0;
  return f->position;
}

bool FileSystem::SetEndOfFile(Handle h) {
  OpenFile* f = FileOf(h);
  if (!f) return Fail(kErrorInvalidHandle);
  if (!(f->access & kGenericWrite)) return Fail(kErrorAccessDenied);
  uint32_t error = EnsureNode(*f->node);
  if (!error) error = Resize(*f->node, f->position);
  if (error) return Fail(error);
  last_error_ = 0;
  return true;
}

uint32_t FileSystem::GetFileSize(Handle h, uint32_t* size_high) {
  OpenFile* f = FileOf(h);
  uint32_t error = f ? EnsureNode(*f->node) : kErrorInvalidHandle;
  if (error) {
    Fail(error);
    return 0xFFFFFFFFu;
  }
  if (size_high) *size_high = 0;
  last_error_ = 0;
  return f->node->size;
}

bool FileSystem::FlushFileBuffers(Handle h) {
  OpenFile* f = FileOf(h);
  if (!f) return Fail(kErrorInvalidHandle);
  uint32_t error = EnsureNode(*f->node);
  if (error) return Fail(error);
  // The stamp owed by earlier writes is stored first, so that the commit and barrier after it
  // cover the entry as well as the data.
  if (f->node->touched && (error = StoreEntry(*f->node, true))) return Fail(error);
  Mount* m = MountOf(f->node->drive, &error);
  if (!m || !m->Commit() || !m->Barrier()) return Fail(m ? kErrorWriteFault : error);
  last_error_ = 0;
  return true;
}

bool FileSystem::GetFileTime(Handle h, FileTime* creation, FileTime* last_access,
                             FileTime* last_write) {
  OpenFile* f = FileOf(h);
  uint32_t error = f ? EnsureNode(*f->node) : kErrorInvalidHandle;
  if (error) return Fail(error);
  Mount* m = MountOf(f->node->drive, &error);
  fatfs::Dir* d = m ? m->LoadDir(f->node->dir_key, &error) : nullptr;
  if (!d) return Fail(error);
  const uint8_t* raw = &d->data[size_t(f->node->slot) * fatfs::kSlotBytes];
  if (creation) *creation = fatfs::EntryCreation(raw);
  if (last_access) *last_access = fatfs::EntryLastAccess(raw);
  if (last_write) *last_write = fatfs::EntryLastWrite(raw);
  last_error_ = 0;
  return true;
}

bool FileSystem::SetFileTime(Handle h, const FileTime* creation, const FileTime* last_access,
                             const FileTime* last_write) {
  OpenFile* f = FileOf(h);
  if (!f) return Fail(kErrorInvalidHandle);
  if (!(f->access & kGenericWrite)) return Fail(kErrorAccessDenied);
  uint32_t error = EnsureNode(*f->node);
  if (error) return Fail(error);
  // A stamp still owed for earlier writes is stored before the new times. Left pending, it would
  // be written at close and replace the times set here.
  if (f->node->touched && (error = StoreEntry(*f->node, true))) return Fail(error);
  Mount* m = MountOf(f->node->drive, &error);
  fatfs::Dir* d = m ? m->LoadDir(f->node->dir_key, &error) : nullptr;
  if (!d) return Fail(error);
  fatfs::PutEntryTimes(&d->data[size_t(f->node->slot) * fatfs::kSlotBytes], creation, last_access,
                       last_write);
  if (!m->WriteSlots(*d, f->node->slot, 1)) return Fail(kErrorWriteFault);
  last_error_ = 0;
  return true;
}

bool FileSystem::CloseHandle(Handle h) {
  auto it = files_.find(h);
  if (it == files_.end()) return Fail(kErrorInvalidHandle);
  std::shared_ptr<FileNode> node = it->second->node;
  files_.erase(it);
  uint32_t error = 0;
  // A use count of 1 means that this local pointer is the last owner. With other handles open the
  // stamp is left to them. The handle is gone even when this write fails.
  if (node->touched && !node->lost && node.use_count() == 1 && !EnsureNode(*node))
    error = StoreEntry(*node, true);
  if (error) return Fail(error);
  last_error_ = 0;
  return true;
}

// ---------------------------------------------------------------------------------------
// Names in folders

bool FileSystem::DeleteFile(const std::string& path) {
  Located at;
  uint32_t error = Locate(path, false, &at);
  if (error) return Fail(error);
  if (at.is_root) return Fail(kErrorAccessDenied);
  if (!at.found) return Fail(kErrorFileNotFound);
  if (at.entry.IsDirectory()) return Fail(kErrorAccessDenied);
  if (at.entry.Attributes() & kAttributeReadOnly) return Fail(kErrorAccessDenied);
  if (Busy(at.path.drive, at.dir_key, at.entry.slot)) return Fail(kErrorSharingViolation);
  Mount& m = *at.mount;
  fatfs::Dir* d = m.LoadDir(at.dir_key, &error);
  if (!d) return Fail(error);
  // No entry points at the clusters any more before they are freed.
  if (!fatfs::RemoveEntry(m, *d, at.entry)) return Fail(kErrorWriteFault);
  if (at.entry.FirstCluster() && !m.FreeAfterEntries(at.entry.FirstCluster()))
    return Fail(kErrorWriteFault);
  last_error_ = 0;
  return true;
}

uint32_t FileSystem::CreateFolder(const std::string& path) {
  Located at;
  uint32_t error = Locate(path, false, &at);
  if (error) return error;
  if (at.is_root || at.found) return kErrorAlreadyExists;
  if (fatfs::IsDeviceName(at.Name())) return kErrorInvalidName;
  Mount& m = *at.mount;
  std::vector<uint32_t> cluster;
  if (!m.Allocate(1, 0, &cluster)) return kErrorDiskFull;
  const FileTime now = Now();
  // The cluster starts as zeros, so the slot after "." and ".." reads as the end of the folder and
  // stale bytes do not show up as entries.
  std::vector<uint8_t> data(m.BytesPerCluster(), 0);
  fatfs::MakeShortEntry(data.data(), kAttributeDirectory, cluster[0], 0, now);
  std::memcpy(data.data(), ".          ", 11);
  // The parent is written as 0 when it is the root, as FAT requires, and not as the root's key.
  fatfs::MakeShortEntry(data.data() + 32, kAttributeDirectory,
                        at.dir_key == m.RootKey() ? 0 : at.dir_key, 0, now);
  std::memcpy(data.data() + 32, "..         ", 11);
  // The new folder's cluster is taken and written before an entry points at it.
  if (!m.FlushFat() || !m.WriteChain(cluster, 0, data.data(), data.size()) || !m.EntryBarrier()) {
    m.FreeChain(cluster[0]);
    m.FlushFat();
    return kErrorWriteFault;
  }
  fatfs::Dir* d = m.LoadDir(at.dir_key, &error);
  uint8_t proto[fatfs::kSlotBytes];
  fatfs::MakeShortEntry(proto, kAttributeDirectory, cluster[0], 0, now);
  uint32_t slot = 0;
  if (!d || !fatfs::AddEntry(m, *d, at.Name(), proto, &slot, &error)) {
    m.FreeChain(cluster[0]);
    m.FlushFat();
    return error;
  }
  return m.FlushFat() ? 0 : kErrorWriteFault;
}

bool FileSystem::CreateDirectory(const std::string& path) {
  uint32_t error = CreateFolder(path);
  if (error) return Fail(error);
  last_error_ = 0;
  return true;
}

bool FileSystem::RemoveDirectory(const std::string& path) {
  Located at;
  uint32_t error = Locate(path, false, &at);
  if (error) return Fail(error);
  if (at.is_root) return Fail(kErrorAccessDenied);
  if (!at.found) return Fail(kErrorFileNotFound);
  if (!at.entry.IsDirectory()) return Fail(kErrorDirectory);
  if (at.entry.Attributes() & kAttributeReadOnly) return Fail(kErrorAccessDenied);
  const std::string long_path = at.LongPath();
  // Neither the current folder nor one above it can be removed; relative paths would otherwise
  // start from a folder that is gone.
  if (fatfs::EqualNoCase(current_dir_, long_path) || SamePrefix(current_dir_, long_path))
    return Fail(kErrorSharingViolation);
  Mount& m = *at.mount;
  const uint32_t key = at.entry.FirstCluster();
  fatfs::Dir* sub = m.LoadDir(key, &error);
  if (!sub) return Fail(error);
  // Anything besides "." and ".." blocks the removal, so files open inside need no check of their
  // own.
  for (const auto& e : sub->entries)
    if (!e.IsDot()) return Fail(kErrorDirNotEmpty);
  fatfs::Dir* d = m.LoadDir(at.dir_key, &error);
  if (!d) return Fail(error);
  if (!fatfs::RemoveEntry(m, *d, at.entry) || !m.FreeAfterEntries(key))
    return Fail(kErrorWriteFault);
  // The freed cluster can be given to another file or folder, so the folder cached under that key
  // has to go.
  m.ForgetDir(key);
  last_error_ = 0;
  return true;
}

// Renames or moves by writing entries; the clusters stay where they are. The entry's raw bytes
// serve as the prototype for the new name, which carries over attributes, times, size and first
// cluster.
uint32_t FileSystem::MoveWithin(const std::string& from, const std::string& to) {
  Located src, dst;
  uint32_t error = Locate(from, false, &src);
  if (error) return error;
  if (src.is_root) return kErrorAccessDenied;
  if (!src.found) return kErrorFileNotFound;
  error = Locate(to, false, &dst);
  if (error) return error;
  if (dst.is_root) return kErrorAlreadyExists;
  // The target can be the source itself, as in a change from "readme.txt" to "README.TXT" or a
  // rename to its own short name. This is no clash and takes the remove-first way.
  const bool same_entry =
      dst.found && dst.dir_key == src.dir_key && dst.entry.slot == src.entry.slot;
  if (dst.found && !same_entry) return kErrorAlreadyExists;
  if (fatfs::IsDeviceName(dst.Name())) return kErrorInvalidName;
  const std::string src_long = src.LongPath();
  const bool folder = src.entry.IsDirectory();
  if (folder) {
    if (BusyBelow(src_long)) return kErrorSharingViolation;
    // A folder cannot go into itself.
    std::string dst_dir = dst.dir_long;
    if (fatfs::EqualNoCase(dst_dir, src_long) || SamePrefix(dst_dir, src_long))
      return kErrorAccessDenied;
  } else if (Busy(src.path.drive, src.dir_key, src.entry.slot)) {
    return kErrorSharingViolation;
  }
  Mount& m = *src.mount;
  // A move writes in its own order: what is pending goes out first.
  if (m.Batching() && !m.Commit()) return kErrorWriteFault;
  struct Unbatched {
    Mount& m;
    bool was;
    ~Unbatched() { m.SetBatch(was); }
  } unbatched{m, m.Batching()};
  m.SetBatch(false);
  // The old entries go first and come back if the new ones cannot be written: for a new
  // spelling of the same name (its case), whose one short name cannot be in two entries at
  // once, and for a rename in a folder with no room for both names.
  auto remove_then_add = [&]() -> uint32_t {
    fatfs::Dir* sd = m.LoadDir(src.dir_key, &error);
    if (!sd) return error;
    // Deleting overwrites the first byte of each slot, so the raw bytes from the first long entry
    // to the short one are kept for putting the old name back.
    const std::vector<uint8_t> saved(sd->data.begin() + size_t(src.entry.first_slot) * 32,
                                     sd->data.begin() + size_t(src.entry.slot + 1) * 32);
    if (!fatfs::RemoveEntry(m, *sd, src.entry) || !m.Barrier()) return kErrorWriteFault;
    uint32_t slot = 0;
    if (!fatfs::AddEntry(m, *sd, dst.Name(), src.entry.raw, &slot, &error)) {
      std::copy(saved.begin(), saved.end(), sd->data.begin() + size_t(src.entry.first_slot) * 32);
      m.WriteSlots(*sd, src.entry.first_slot, src.entry.slot - src.entry.first_slot + 1);
      m.FlushFat();
      return error ? error : kErrorWriteFault;
    }
    return m.FlushFat() ? 0 : kErrorWriteFault;
  };
  if (same_entry) return remove_then_add();
  // The new name is written first and the old one removed only after a barrier: a cut
  // leaves the file under its old name, its new one or, for that moment, both; never
  // under none, with its clusters unowned.
  fatfs::Dir* dd = m.LoadDir(dst.dir_key, &error);
  uint32_t slot = 0;
  if (!dd || !fatfs::AddEntry(m, *dd, dst.Name(), src.entry.raw, &slot, &error)) {
    m.FlushFat();
    // Releasing the old slots helps only if both names are in the same folder; a move to another
    // folder reports the error.
    if (dd && (error == kErrorCannotMake || error == kErrorDiskFull) &&
        dst.dir_key == src.dir_key)
      return remove_then_add();
    return error ? error : kErrorWriteFault;
  }
  if (!m.FlushFat() || !m.Barrier()) return kErrorWriteFault;
  fatfs::Dir* sd = m.LoadDir(src.dir_key, &error);
  if (!sd) return error;
  // The old slots are still where Locate saw them, even if both names share a folder, because
  // AddEntry writes into free slots and leaves live entries in place.
  if (!fatfs::RemoveEntry(m, *sd, src.entry)) return kErrorWriteFault;
  // A folder's slot 1 is "..", which has to name the new parent. A rename under the same parent
  // leaves it right.
  if (folder && dst.dir_key != src.dir_key) {
    if (!m.Barrier()) return kErrorWriteFault;
    fatfs::Dir* moved = m.LoadDir(src.entry.FirstCluster(), &error);
    if (!moved) return error;
    fatfs::PutEntryCluster(&moved->data[32], dst.dir_key == m.RootKey() ? 0 : dst.dir_key);
    if (!m.WriteSlots(*moved, 1, 1)) return kErrorWriteFault;
  }
  return 0;
}

// The bytes go to clusters of their own first; only then does an entry point at them: the
// existing entry switches from its old chain to the new one in a single write (the old
// chain freed after it), or a new entry is written whole. A cut leaves the file as it was
// (or not there) or the whole new content, never a short or empty file.
uint32_t FileSystem::PutWhole(Located& at, uint32_t size, uint8_t attributes,
                              const FileTime* last_write, const ContentReader& read) {
  // The caller has already checked the target for open handles, the read-only bit and device
  // names; this function does not. The reader is asked for pieces in ascending order and returns 0
  // or an error, which ends the call with the new chain released.
  Mount& m = *at.mount;
  std::vector<uint32_t> chain;
  if (size && !m.Allocate(ClustersFor(size, m.BytesPerCluster()), 0, &chain))
    return kErrorDiskFull;
  // Nothing points at the new chain yet, so it can be let go again.
  auto undo = [&](uint32_t e) {
    if (!chain.empty()) {
      m.FreeChain(chain[0]);
      m.FlushFat();
    }
    return e;
  };
  if (!m.FlushFat()) return undo(kErrorWriteFault);
  std::vector<uint8_t> buf(std::min<uint32_t>(size, kCopyChunk));
  for (uint32_t pos = 0; pos < size;) {
    const uint32_t k = std::min<uint32_t>(size - pos, kCopyChunk);
    if (const uint32_t e = read(pos, buf.data(), k)) return undo(e);
    if (!m.WriteChain(chain, pos, buf.data(), k)) return undo(kErrorWriteFault);
    pos += k;
  }
  if (!m.EntryBarrier()) return undo(kErrorWriteFault);
  uint32_t error = 0;
  fatfs::Dir* d = m.LoadDir(at.dir_key, &error);
  if (!d) return undo(error);
  const uint32_t first = chain.empty() ? 0 : chain[0];
  const FileTime now = Now();
  const FileTime* written = last_write ? last_write : &now;
  if (at.found) {
    if (at.entry.slot >= d->Slots()) return undo(kErrorFileCorrupt);
    const uint32_t old_first = at.entry.FirstCluster();
    uint8_t* raw = &d->data[size_t(at.entry.slot) * fatfs::kSlotBytes];
    fatfs::PutEntryCluster(raw, first);
    PutLe32(raw + 28, size);
    fatfs::PutEntryTimes(raw, nullptr, &now, written);
    raw[11] = static_cast<uint8_t>(attributes & 0x27);
    // A failed write may still have reached the medium: the new chain stays taken.
    if (!m.WriteSlots(*d, at.entry.slot, 1)) return kErrorWriteFault;
    if (old_first != 0 && !m.FreeAfterEntries(old_first)) return kErrorWriteFault;
    return 0;
  }
  uint8_t proto[fatfs::kSlotBytes];
  fatfs::MakeShortEntry(proto, static_cast<uint8_t>(attributes & 0x27), first, size, now);
  fatfs::PutEntryTimes(proto, nullptr, nullptr, written);
  uint32_t slot = 0;
  // After a write fault the new entry may already own the chain, so the chain is kept. With other
  // errors no entry was written and the chain is released.
  if (!fatfs::AddEntry(m, *d, at.Name(), proto, &slot, &error))
    return error == kErrorWriteFault ? error : undo(error);
  return m.FlushFat() ? 0 : kErrorWriteFault;
}

uint32_t FileSystem::CopyAcross(const std::string& from, const std::string& to,
                                bool fail_if_exists) {
  Located src;
  uint32_t error = Locate(from, false, &src);
  if (error) return error;
  if (src.is_root || (src.found && src.entry.IsDirectory())) return kErrorAccessDenied;
  if (!src.found) return kErrorFileNotFound;
  const uint8_t attributes = src.entry.Attributes();
  const FileTime written = fatfs::EntryLastWrite(src.entry.raw);
  Handle in = CreateFile(from, kGenericRead, kFileShareRead, kOpenExisting);
  if (in == kInvalidHandleValue) return last_error_;
  Located dst;
  error = Locate(to, false, &dst);
  if (!error && dst.is_root) error = kErrorAccessDenied;
  if (!error && dst.found) {
    if (fail_if_exists)
      error = kErrorFileExists;
    else if (dst.mount == src.mount && dst.dir_key == src.dir_key &&
             dst.entry.slot == src.entry.slot)
      error = kErrorSharingViolation;  // a file cannot be copied onto itself
    else if (dst.entry.IsDirectory() || (dst.entry.Attributes() & kAttributeReadOnly))
      error = kErrorAccessDenied;
    else if (Busy(dst.path.drive, dst.dir_key, dst.entry.slot))
      error = kErrorSharingViolation;
  } else if (!error && fatfs::IsDeviceName(dst.Name())) {
    error = kErrorInvalidName;
  }
  if (!error) {
    const uint32_t size = GetFileSize(in, nullptr);
    // The copy is marked for backup unless it is read-only, which keeps the source's bits.
    const uint8_t copy_attributes = static_cast<uint8_t>(
        (attributes & kAttributeReadOnly) ? attributes : attributes | kAttributeArchive);
    error = PutWhole(dst, size, copy_attributes, &written,
                     [&](uint32_t, uint8_t* buf, uint32_t len) -> uint32_t {
                       // The position argument is unused, because PutWhole reads in ascending
                       // order and the handle's own position keeps step with it. A short read is
                       // an error here: the entry would otherwise promise bytes that were not
                       // copied.
                       uint32_t got = 0;
                       if (!ReadFile(in, buf, len, &got)) return last_error_;
                       return got == len ? 0 : kErrorReadFault;
                     });
  }
  // The source is closed on failure too. CloseHandle changes last_error_, so the code travels in
  // error and the callers store it.
  CloseHandle(in);
  return error;
}

bool FileSystem::MoveFile(const std::string& from, const std::string& to) {
  fatfs::WinPath a, b;
  uint32_t error = fatfs::ParsePath(from, current_dir_, false, &a);
  if (!error) error = fatfs::ParsePath(to, current_dir_, false, &b);
  if (error) return Fail(error);
  // On one drive the entries move. Between drives a file is copied and the source deleted, and a
  // folder is refused.
  if (a.drive == b.drive) {
    error = MoveWithin(from, to);
    if (error) return Fail(error);
    last_error_ = 0;
    return true;
  }
  if (GetFileAttributes(from) == kInvalidFileAttributes) return false;
  if (GetFileAttributes(from) & kAttributeDirectory) return Fail(kErrorNotSameDevice);
  if (GetFileAttributes(to) != kInvalidFileAttributes) return Fail(kErrorAlreadyExists);
  error = CopyAcross(from, to, true);
  if (error) return Fail(error);
  if (!DeleteFile(from)) {
    // The source stays; so must nothing else.
    error = last_error_;
    // A copy of a read-only source is read-only as well, and DeleteFile would refuse it. The first
    // error was saved above because these calls replace last_error_.
    SetFileAttributes(to, kAttributeNormal);
    DeleteFile(to);
    return Fail(error);
  }
  last_error_ = 0;
  return true;
}

bool FileSystem::CopyFile(const std::string& from, const std::string& to, bool fail_if_exists) {
  uint32_t error = CopyAcross(from, to, fail_if_exists);
  if (error) return Fail(error);
  last_error_ = 0;
  return true;
}

uint32_t FileSystem::GetFileAttributes(const std::string& path) {
  Located at;
  uint32_t error = Locate(path, false, &at);
  if (!error && !at.is_root && !at.found) error = kErrorFileNotFound;
  if (error) {
    Fail(error);
    return kInvalidFileAttributes;
  }
  last_error_ = 0;
  // The mask drops the label bit and the two bits above archive. The root, which has no entry, is
  // reported as a plain folder.
  return at.is_root ? kAttributeDirectory : (at.entry.Attributes() & 0x37);
}

bool FileSystem::SetFileAttributes(const std::string& path, uint32_t attributes) {
  Located at;
  uint32_t error = Locate(path, false, &at);
  if (error) return Fail(error);
  if (at.is_root) return Fail(kErrorAccessDenied);
  if (!at.found) return Fail(kErrorFileNotFound);
  fatfs::Dir* d = at.mount->LoadDir(at.dir_key, &error);
  if (!d) return Fail(error);
  uint8_t* raw = &d->data[size_t(at.entry.slot) * fatfs::kSlotBytes];
  // The folder bit comes from the disk, so a file cannot be turned into a folder or the reverse. A
  // folder 0x10 given read-only becomes 0x11; bits the caller leaves out, archive among them, are
  // cleared.
  raw[11] = static_cast<uint8_t>((raw[11] & kAttributeDirectory) | (attributes & 0x27));
  if (!at.mount->WriteSlots(*d, at.entry.slot, 1)) return Fail(kErrorWriteFault);
  last_error_ = 0;
  return true;
}

// ---------------------------------------------------------------------------------------
// Searches and paths

Handle FileSystem::FindFirstFile(const std::string& pattern, FindData* data) {
  Located at;
  uint32_t error = Locate(pattern, true, &at);
  if (!error && at.is_root) error = kErrorFileNotFound;
  if (error) {
    Fail(error);
    return kInvalidHandleValue;
  }
  fatfs::Dir* d = at.mount->LoadDir(at.dir_key, &error);
  if (!d) {
    Fail(error);
    return kInvalidHandleValue;
  }
  // The matches are collected at once and kept as copies. FindNextFile hands them out from that
  // list, so files created or deleted during the search do not disturb it.
  auto s = std::make_unique<fatfs::Search>();
  const std::string want = at.Name();
  for (const auto& e : d->entries) {
    if (e.IsLabel()) continue;
    const bool dot = e.IsDot();
    const std::string name = dot ? (e.raw[1] == '.' ? ".." : ".") : e.Name();
    // An entry matches by its long or its short name, so "PROGRA~1" finds a folder that shows a
    // longer name. The dot entries have just the one name.
    if (!fatfs::MatchPattern(want, name) && (dot || !fatfs::MatchPattern(want, e.short_name)))
      continue;
    FindData f;
    f.attributes = e.Attributes() & 0x37;
    f.creation_time = fatfs::EntryCreation(e.raw);
    f.last_access_time = fatfs::EntryLastAccess(e.raw);
    f.last_write_time = fatfs::EntryLastWrite(e.raw);
    f.size = e.IsDirectory() ? 0 : e.Size();
    f.name = name;
    if (!dot && !e.long_name.empty()) f.short_name = e.short_name;
    s->found.push_back(std::move(f));
  }
  if (s->found.empty()) {
    Fail(kErrorFileNotFound);
    return kInvalidHandleValue;
  }
  *data = s->found[0];
  s->next = 1;
  // Files and searches draw on one counter, so a handle value belongs to one of the two maps and
  // CloseHandle does not accept a search handle.
  Handle h = next_handle_++;
  searches_[h] = std::move(s);
  last_error_ = 0;
  return h;
}

bool FileSystem::FindNextFile(Handle h, FindData* data) {
  auto it = searches_.find(h);
  if (it == searches_.end()) return Fail(kErrorInvalidHandle);
  fatfs::Search& s = *it->second;
  if (s.next >= s.found.size()) return Fail(kErrorNoMoreFiles);
  *data = s.found[s.next++];
  last_error_ = 0;
  return true;
}

bool FileSystem::FindClose(Handle h) {
  if (!searches_.erase(h)) return Fail(kErrorInvalidHandle);
  last_error_ = 0;
  return true;
}

// The folder part is the short path that Walk built. The root already ends in a separator and gets
// no second one: "C:\" plus "A.TXT", but "C:\DOCS" plus "\" plus "A.TXT".
bool FileSystem::GetShortPathName(const std::string& path, std::string* out) {
  Located at;
  uint32_t error = Locate(path, false, &at);
  if (!error && !at.is_root && !at.found) error = kErrorFileNotFound;
  if (error) return Fail(error);
  *out = at.is_root
             ? at.dir_short
             : at.dir_short + (at.dir_short.back() == '\\' ? "" : "\\") + at.entry.short_name;
  last_error_ = 0;
  return true;
}

bool FileSystem::GetLongPathName(const std::string& path, std::string* out) {
  Located at;
  uint32_t error = Locate(path, false, &at);
  if (!error && !at.is_root && !at.found) error = kErrorFileNotFound;
  if (error) return Fail(error);
  *out = at.is_root ? at.dir_long : at.LongPath();
  last_error_ = 0;
  return true;
}

// ---------------------------------------------------------------------------------------
// Drives

namespace {
// Gives the drive letter of a root such as "C:\", or that of the current folder when the root is
// empty. The result 0 marks text that names no drive, and callers turn it into their own error.
char RootDrive(const std::string& root, const std::string& current) {
  if (root.empty()) return current.empty() ? 0 : current[0];
  if (root.size() >= 2 && root[1] == ':') return fatfs::UpperAnsi(root[0]);
  return 0;
}
}  // namespace

bool FileSystem::GetDiskFreeSpace(const std::string& root, uint32_t* sectors_per_cluster,
                                  uint32_t* bytes_per_sector, uint32_t* free_clusters,
                                  uint32_t* total_clusters) {
  char drive = RootDrive(root, current_dir_);
  if (!drive) return Fail(kErrorInvalidName);
  uint32_t error = 0;
  Mount* m = MountOf(drive, &error);
  if (!m) return Fail(error);
  if (sectors_per_cluster) *sectors_per_cluster = m->Boot().sectors_per_cluster;
  if (bytes_per_sector) *bytes_per_sector = m->Boot().bytes_per_sector;
  if (free_clusters) *free_clusters = m->FreeClusters();
  if (total_clusters) *total_clusters = m->Boot().cluster_count;
  last_error_ = 0;
  return true;
}

bool FileSystem::GetDiskFreeSpaceEx(const std::string& root, uint64_t* free_to_caller,
                                    uint64_t* total_bytes, uint64_t* free_bytes) {
  uint32_t spc, bps, free_c, total_c;
  if (!GetDiskFreeSpace(root, &spc, &bps, &free_c, &total_c)) return false;
  // Widened to 64 bits before multiplying, since the byte counts of a volume above 4 GB do not fit
  // in 32. There is no quota, so the caller's free space equals the volume's.
  const uint64_t bpc = uint64_t(spc) * bps;
  if (free_to_caller) *free_to_caller = free_c * bpc;
  if (total_bytes) *total_bytes = total_c * bpc;
  if (free_bytes) *free_bytes = free_c * bpc;
  return true;
}

bool FileSystem::GetVolumeInformation(const std::string& root, std::string* label, uint32_t* serial,
                                      std::string* fs_name) {
  char drive = RootDrive(root, current_dir_);
  if (!drive) return Fail(kErrorInvalidName);
  uint32_t error = 0;
  Mount* m = MountOf(drive, &error);
  if (!m) return Fail(error);
  fatfs::Dir* d = m->LoadDir(m->RootKey(), &error);
  if (!d) return Fail(error);
  // The boot sector's label is the fallback; a label entry in the root replaces it, even when its
  // text is blank. "NO NAME" is the filler for a volume without a label.
  std::string text = m->Boot().label == "NO NAME" ? "" : m->Boot().label;
  for (const auto& e : d->entries) {
    if (!e.IsLabel()) continue;
    text.assign(reinterpret_cast<const char*>(e.raw), 11);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // FAT stores a leading 0xE5 as 0x05, because 0xE5 in the first byte marks a deleted entry; it
    // is turned back here.
    if (!text.empty() && static_cast<uint8_t>(text[0]) == 0x05) text[0] = static_cast<char>(0xE5);
    break;
  }
  if (label) *label = text;
  if (serial) *serial = m->Boot().serial;
  if (fs_name) *fs_name = m->Fat32() ? "FAT32" : "FAT";
  last_error_ = 0;
  return true;
}

unsigned FileSystem::GetDriveType(const std::string& root) {
  char drive = RootDrive(root, current_dir_);
  if (!drive) return kDriveNoRootDir;
  return machine_.GetDriveType(std::string(1, drive) + ":\\");
}

bool FileSystem::ReadWholeFile(const std::string& path, std::string* bytes) {
  Handle h = CreateFile(path, kGenericRead, kFileShareRead, kOpenExisting);
  if (h == kInvalidHandleValue) return false;
  const uint32_t size = GetFileSize(h, nullptr);
  // Piece by piece, so that a damaged size in the folder entry (up to 4 GB) never makes
  // the buffer larger than what the file's clusters really hold.
  constexpr uint32_t kPiece = 1u << 20;
  bytes->clear();
  bool ok = true;
  while (ok && bytes->size() < size) {
    const size_t at = bytes->size();
    const uint32_t want = std::min<uint32_t>(kPiece, size - static_cast<uint32_t>(at));
    bytes->resize(at + want);
    uint32_t got = 0;
    ok = ReadFile(h, bytes->data() + at, want, &got);
    // Cuts the buffer back to what was really read, so its size gives the position of the next
    // piece and a failed piece leaves no filler bytes.
    bytes->resize(at + (ok ? got : 0));
    if (ok && got < want) break;  // the end of the file
  }
  uint32_t error = last_error_;
  CloseHandle(h);
  if (!ok) return Fail(error);
  return true;
}

// An existing file's new content goes to clusters of its own first; its entry then switches
// from the old chain to the new one in a single write, and the old chain is freed after that.
// An interruption leaves the old content or the new one, never a short or empty file. With no
// room for both copies the file is rewritten in place, as CreateFile and WriteFile would.
uint32_t FileSystem::ReplaceContent(const std::string& path, const std::string& bytes) {
  Located at;
  uint32_t error = Locate(path, false, &at);
  // kErrorFileNotFound serves here as a sign that there is nothing to replace: the path cannot be
  // resolved, the file is new, or the new content is empty. WriteWholeFile then tries its other
  // ways.
  if (error || at.is_root || !at.found || bytes.empty()) return kErrorFileNotFound;
  const DirEntry& e = at.entry;
  if (e.IsDirectory() || (e.Attributes() & kAttributeReadOnly)) return kErrorAccessDenied;
  if (Busy(at.path.drive, at.dir_key, e.slot)) return kErrorSharingViolation;
  Mount& m = *at.mount;
  const uint32_t old_first = e.FirstCluster();
  const uint32_t slot = e.slot;
  std::vector<uint32_t> chain;
  // The existing file is untouched at this point, so WriteWholeFile can take a full disk as the
  // signal to rewrite in place.
  if (!m.Allocate(ClustersFor(bytes.size(), m.BytesPerCluster()), 0, &chain)) return kErrorDiskFull;
  if (!m.FlushFat() || !m.WriteChain(chain, 0, bytes.data(), bytes.size()) || !m.EntryBarrier()) {
    m.FreeChain(chain[0]);
    m.FlushFat();
    return kErrorWriteFault;
  }
  fatfs::Dir* d = m.LoadDir(at.dir_key, &error);
  if (!d || slot >= d->Slots()) {
    m.FreeChain(chain[0]);
    m.FlushFat();
    return error ? error : kErrorFileCorrupt;
  }
  uint8_t* raw = &d->data[size_t(slot) * fatfs::kSlotBytes];
  fatfs::PutEntryCluster(raw, chain[0]);
  PutLe32(raw + 28, static_cast<uint32_t>(bytes.size()));
  const FileTime now = Now();
  fatfs::PutEntryTimes(raw, nullptr, &now, &now);
  raw[11] = static_cast<uint8_t>(kAttributeArchive);
  if (!m.WriteSlots(*d, slot, 1)) return kErrorWriteFault;
  if (old_first != 0 && !m.FreeAfterEntries(old_first)) return kErrorWriteFault;
  return 0;
}

bool FileSystem::WriteWholeFile(const std::string& path, const std::string& bytes) {
  const uint32_t replaced = ReplaceContent(path, bytes);
  if (replaced == 0) {
    last_error_ = 0;
    return true;
  }
  if (replaced != kErrorFileNotFound && replaced != kErrorDiskFull) return Fail(replaced);
  Located at;
  // The path is located again because ReplaceContent reports several cases under one code, and
  // just a missing name in an existing folder may go to PutWhole.
  if (replaced == kErrorFileNotFound && Locate(path, false, &at) == 0 && !at.is_root &&
      !at.found && !fatfs::IsDeviceName(at.Name())) {
    // A new file appears with all of its content or not at all.
    const uint32_t error = PutWhole(at, static_cast<uint32_t>(bytes.size()), kAttributeArchive,
                                    nullptr, [&](uint32_t pos, uint8_t* buf, uint32_t len) {
                                      std::memcpy(buf, bytes.data() + pos, len);
                                      return uint32_t{0};
                                    });
    if (error == 0) {
      last_error_ = 0;
      return true;
    }
    if (error != kErrorDiskFull) return Fail(error);
  }
  // The last way serves an existing file that becomes empty or has no room for a second copy, and
  // lets CreateFile report the error for paths it cannot use.
  Handle h = CreateFile(path, kGenericWrite, 0, kCreateAlways);
  if (h == kInvalidHandleValue) return false;
  uint32_t put = 0;
  bool ok = bytes.empty() || WriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &put);
  uint32_t error = last_error_;
  // CloseHandle comes first in the expression, so the handle is closed after a failed write too.
  // The write's own error was saved above and takes precedence.
  ok = CloseHandle(h) && ok;
  if (!ok) return Fail(error ? error : last_error_);
  last_error_ = 0;
  return true;
}

// Gives a name to clusters that are already chained in the FAT, allocating none for content and
// moving no data. An existing name is refused, so no entry loses its own chain.
bool FileSystem::NameChain(const std::string& path, uint32_t first_cluster, uint32_t size) {
  Located at;
  uint32_t error = Locate(path, false, &at);
  if (error) return Fail(error);
  if (at.is_root || at.found) return Fail(kErrorFileExists);
  if (fatfs::IsDeviceName(at.Name())) return Fail(kErrorInvalidName);
  Mount& m = *at.mount;
  std::vector<uint32_t> chain;
  // Cluster numbers below 2 hold no data. The chain must be readable and have room for size: 3
  // clusters of 4096 bytes can carry up to 12288.
  if (first_cluster < 2 || !m.Chain(first_cluster, &chain) ||
      uint64_t(chain.size()) * m.BytesPerCluster() < size)
    return Fail(kErrorFileCorrupt);
  fatfs::Dir* d = m.LoadDir(at.dir_key, &error);
  if (!d) return Fail(error);
  uint8_t proto[fatfs::kSlotBytes];
  fatfs::MakeShortEntry(proto, kAttributeArchive, first_cluster, size, Now());
  uint32_t slot = 0;
  if (!fatfs::AddEntry(m, *d, at.Name(), proto, &slot, &error)) return Fail(error);
  if (!m.FlushFat()) return Fail(kErrorWriteFault);
  last_error_ = 0;
  return true;
}

// A result of 0 means a failure or an empty file; last_error_ is 0 in the second case. The root,
// which has no entry, is answered with its key.
uint32_t FileSystem::FirstClusterOf(const std::u16string& path) {
  Located at;
  uint32_t error = Locate(fatfs::FromUnicode(path), false, &at);
  if (error) {
    Fail(error);
    return 0;
  }
  if (at.is_root) return at.mount->RootKey();
  if (!at.found) {
    Fail(kErrorFileNotFound);
    return 0;
  }
  last_error_ = 0;
  return at.entry.FirstCluster();
}

}  // namespace sorbek::platform
