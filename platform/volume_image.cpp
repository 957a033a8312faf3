#include "platform/volume_image.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host_room.h"
#include "platform/image_users.h"

namespace sorbek::platform {

VolumeImage::~VolumeImage() {
  if (scratch_fd_ >= 0) close(scratch_fd_);
  if (direct_fd_ >= 0) close(direct_fd_);
  if (fd_ >= 0) {
    if (locked_) flock(fd_, LOCK_UN);
    // Nothing written since the last barrier: no device flush to pay for.
    if (!read_only_ && unsynced_) fdatasync(fd_);
    close(fd_);
  }
}

std::shared_ptr<VolumeImage> VolumeImage::Open(const std::string& host_path, uint64_t offset,
                                               uint64_t length, bool read_only, std::string* error,
                                               bool* busy) {
  if (busy) *busy = false;
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0) {
    if (error) *error = host_path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    if (error) *error = host_path + ": is a directory, not a disk image or device";
    return nullptr;
  }
  const bool block = S_ISBLK(st.st_mode);
  if (!block && !S_ISREG(st.st_mode)) {
    if (error) *error = host_path + ": not a regular file or block device";
    return nullptr;
  }
  // An image without write permission is write-protected like a floppy with its tab open,
  // also for root, whom the kernel would let write it.
  if (!read_only && !block && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    if (error) *error = host_path + ": the image is write-protected (it has no write permission)";
    return nullptr;
  }
  // An image the kernel uses through a loop device, or that another program writes, is
  // as good as mounted.
  if (!read_only && !block) {
    const std::string in_use = ImageInUse(host_path);
    if (!in_use.empty()) {
      if (busy) *busy = true;
      if (error) *error = in_use;
      return nullptr;
    }
  }
  int flags = (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (block) flags |= O_EXCL;
  int fd = open(host_path.c_str(), flags);
  if (fd < 0) {
    if (busy) *busy = (errno == EBUSY);
    if (error) {
      *error = host_path + ": " +
               (errno == EBUSY ? std::string("the device is mounted or in use")
                               : std::string(std::strerror(errno)));
    }
    return nullptr;
  }
  uint64_t host_size = static_cast<uint64_t>(st.st_size);
  if (block) {
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) host_size = bytes;
  }
  if (offset > host_size) {
    close(fd);
    if (error) *error = host_path + ": the volume starts beyond the end of the image";
    return nullptr;
  }
  std::shared_ptr<VolumeImage> img(new VolumeImage());
  img->path_ = host_path;
  img->fd_ = fd;
  img->block_device_ = block;
  img->read_only_ = read_only;
  img->offset_ = offset;
  img->length_ = (length == 0 || offset + length > host_size) ? host_size - offset : length;
  img->Observe();
  return img;
}

bool VolumeImage::Read(uint64_t pos, void* dst, size_t len) {
  if (fd_ < 0 || pos > length_ || len > length_ - pos) return false;
  if (!HostRead(pos, static_cast<char*>(dst), len)) return false;
  return !diverted_ || ScratchRead(pos, static_cast<char*>(dst), len);
}

bool VolumeImage::Write(uint64_t pos, const void* src, size_t len) {
  if (fd_ < 0 || (read_only_ && !diverted_) || pos > length_ || len > length_ - pos) return false;
  const bool others_before = !StampMatches();
  auto* p = static_cast<const char*>(src);
  if (tap_) tap_->Wrote(pos, src, len);
  if (diverted_) {
    if (!ScratchWrite(pos, p, len)) return false;
    if (others_before) foreign_write_ = true;
    Stamp();
    ++write_count_;
    return true;
  }
  unsynced_ = true;
  const uint64_t at = offset_ + pos, total = len;
  while (len > 0) {
    ssize_t n = pwrite(fd_, p, len, static_cast<off_t>(offset_ + pos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) NoteFailure(errno);
      return false;
    }
    p += n;
    pos += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  StartWriteback(at, total);
  // A foreign write seen before ours must not be hidden by our new stamp.
  if (others_before) foreign_write_ = true;
  Stamp();
  ++write_count_;
  return true;
}

namespace {

constexpr uint64_t kScratchBlock = 512;

bool PwriteAll(int fd, const char* p, size_t len, uint64_t at) {
  while (len > 0) {
    ssize_t n = pwrite(fd, p, len, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool PreadAll(int fd, char* p, size_t len, uint64_t at) {
  while (len > 0) {
    ssize_t n = pread(fd, p, len, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += static_cast<uint64_t>(n);
    len -= static_cast<size_t>(n);
  }
  return true;
}

constexpr size_t kMaxBounce = size_t(4) << 20;

uint64_t RoundUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

void VolumeImage::FreeDeleter::operator()(char* p) const { std::free(p); }

VolumeImage::ReadPath VolumeImage::ReadFromMedium(bool allow_direct) {
  if (fd_ < 0) return read_path_;
  if (allow_direct && direct_fd_ < 0) {
    // The same open file, not whatever the path names by now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    int fd = open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fd = open(path_.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd >= 0) {
      direct_fd_ = fd;
      direct_align_ = 4096;
      int sector = 0;
      if (block_device_ && ioctl(fd, BLKSSZGET, &sector) == 0 && uint64_t(sector) > direct_align_)
        direct_align_ = uint64_t(sector);
    }
  }
  if (!allow_direct && direct_fd_ >= 0) {
    close(direct_fd_);
    direct_fd_ = -1;
  }
  read_path_ = direct_fd_ >= 0 ? ReadPath::kDirect : ReadPath::kDropCache;
  return read_path_;
}

bool VolumeImage::HostRead(uint64_t pos, char* dst, size_t len) {
  const uint64_t at = offset_ + pos;
  if (read_path_ == ReadPath::kDirect) {
    const int err = DirectRead(at, dst, len);
    if (err == 0) return true;
    if (err != EINVAL) return false;
    // Taken at open but refused at the read (some file systems do): drop the cache instead.
    close(direct_fd_);
    direct_fd_ = -1;
    read_path_ = ReadPath::kDropCache;
  }
  if (read_path_ == ReadPath::kDropCache)
    posix_fadvise(fd_, static_cast<off_t>(at), static_cast<off_t>(len), POSIX_FADV_DONTNEED);
  return PreadAll(fd_, dst, len, at);
}

// O_DIRECT wants the offset, the length and the buffer aligned: the aligned span around
// the range is read into the bounce buffer and the range copied out of it.
int VolumeImage::DirectRead(uint64_t at, char* dst, size_t len) {
  const uint64_t a = direct_align_;
  const uint64_t end = at + len;
  uint64_t from = at / a * a;
  while (from < end) {
    const uint64_t want_end = std::min(RoundUp(end, a), from + kMaxBounce);
    const size_t want = static_cast<size_t>(want_end - from);
    if (bounce_size_ < want) {
      bounce_.reset(static_cast<char*>(std::aligned_alloc(a, RoundUp(want, a))));
      bounce_size_ = bounce_ ? want : 0;
      if (!bounce_) return ENOMEM;
    }
    size_t got = 0;
    while (got < want) {
      const ssize_t n = pread(direct_fd_, bounce_.get() + got, want - got,
                              static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      got += static_cast<size_t>(n);
      if (got % a != 0) break;  // the end of the file: the next offset would not be aligned
    }
    const uint64_t lo = std::max(from, at);
    const uint64_t hi = std::min(from + got, end);
    if (hi < std::min(want_end, end)) return EIO;  // the file ends before the range does
    std::memcpy(dst + (lo - at), bounce_.get() + (lo - from), static_cast<size_t>(hi - lo));
    from = want_end;
  }
  return 0;
}

bool VolumeImage::DivertWrites(std::string* error) {
  if (diverted_) return true;
  if (fd_ < 0 || !read_only_) {
    if (error) *error = path_ + ": writes can be kept off only an image opened for reading";
    return false;
  }
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env && *env ? env : "/tmp";
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed temporary files: a named one, unlinked at once.
    std::string name = dir + "/sorbek-scratch-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) {
    if (error) *error = "cannot make a scratch file in " + dir + ": " + std::strerror(errno);
    return false;
  }
  scratch_fd_ = fd;
  scratch_folder_ = dir;
  scratch_blocks_.assign((length_ + kScratchBlock - 1) / kScratchBlock, false);
  diverted_ = true;
  return true;
}

bool VolumeImage::ScratchWrite(uint64_t pos, const char* src, size_t len) {
  while (len > 0) {
    const uint64_t block = pos / kScratchBlock;
    const uint64_t block_start = block * kScratchBlock;
    const uint64_t block_len = std::min<uint64_t>(kScratchBlock, length_ - block_start);
    if (pos == block_start && len >= block_len) {
      // Whole blocks go straight to the scratch file.
      uint64_t whole = len / kScratchBlock * kScratchBlock;
      if (whole == 0) whole = block_len;  // the volume's last, short block
      if (!PwriteAll(scratch_fd_, src, whole, pos)) {
        NoteFailure(errno, true);
        return false;
      }
      for (uint64_t b = block; b < block + (whole + kScratchBlock - 1) / kScratchBlock; ++b)
        scratch_blocks_[b] = true;
      pos += whole;
      src += whole;
      len -= whole;
      continue;
    }
    // Part of a block: what it holds now, with the new bytes over it.
    char buf[kScratchBlock];
    if (!Read(block_start, buf, block_len)) return false;
    const size_t in = static_cast<size_t>(pos - block_start);
    const size_t n = std::min<size_t>(len, block_len - in);
    std::memcpy(buf + in, src, n);
    if (!PwriteAll(scratch_fd_, buf, block_len, block_start)) {
      NoteFailure(errno, true);
      return false;
    }
    scratch_blocks_[block] = true;
    pos += n;
    src += n;
    len -= n;
  }
  return true;
}

bool VolumeImage::ScratchRead(uint64_t pos, char* dst, size_t len) {
  if (len == 0) return true;
  const uint64_t end = pos + len;
  uint64_t b = pos / kScratchBlock;
  const uint64_t last = (end - 1) / kScratchBlock;
  while (b <= last) {
    if (!scratch_blocks_[b]) {
      ++b;
      continue;
    }
    uint64_t e = b;
    while (e + 1 <= last && scratch_blocks_[e + 1]) ++e;
    const uint64_t from = std::max(pos, b * kScratchBlock);
    const uint64_t to = std::min(end, (e + 1) * kScratchBlock);
    if (!PreadAll(scratch_fd_, dst + (from - pos), static_cast<size_t>(to - from), from))
      return false;
    b = e + 1;
  }
  return true;
}

// Every few megabytes written, the host is asked to start writing them to the medium (no
// wait, no ordering: it may write dirty pages at any time anyway). A barrier then finds
// most of its data already out instead of the whole of it, and the medium works while
// the next moves are copied.
void VolumeImage::StartWriteback(uint64_t at, uint64_t len) {
  constexpr uint64_t kKickBytes = 4ull << 20;
  if (kick_bytes_ == 0) {
    kick_from_ = at;
    kick_to_ = at + len;
  } else {
    kick_from_ = std::min(kick_from_, at);
    kick_to_ = std::max(kick_to_, at + len);
  }
  kick_bytes_ += len;
  if (kick_bytes_ < kKickBytes) return;
  sync_file_range(fd_, static_cast<off_t>(kick_from_), static_cast<off_t>(kick_to_ - kick_from_),
                  SYNC_FILE_RANGE_WRITE);
  kick_bytes_ = 0;
}

bool VolumeImage::Barrier() {
  if (fd_ < 0) return false;
  if (tap_) tap_->Synced();
  // A flush costs a device cache flush even with nothing to write; skip it when nothing
  // was written through this descriptor since the last one.
  if (read_only_ || !unsynced_) return true;
  if (fdatasync(fd_) != 0) {
    NoteFailure(errno);
    return false;
  }
  unsynced_ = false;
  return true;
}

void VolumeImage::NoteFailure(int errnum, bool in_scratch) {
  if (HostRoomOf(errnum) == HostRoom::kNone) return;
  host_room_in_scratch_ = in_scratch;
  host_room_errno_ = errnum;
}

int VolumeImage::TakeHostRoomError(std::string* scratch_folder) {
  const int errnum = host_room_errno_.exchange(0);
  const bool in_scratch = host_room_in_scratch_.exchange(false);
  if (scratch_folder) *scratch_folder = errnum != 0 && in_scratch ? scratch_folder_ : "";
  return errnum;
}

bool VolumeImage::TryLock() {
  if (fd_ < 0) return false;
  if (locked_) return true;
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
  locked_ = true;
  // From here on a write by anybody else must show, even one that falls in the same tick
  // of the host's clock as the last change before the lock.
  if (!StampMatches()) foreign_write_ = true;
  Stamp();
  return true;
}

void VolumeImage::Unlock() {
  if (fd_ >= 0 && locked_) flock(fd_, LOCK_UN);
  locked_ = false;
}

bool VolumeImage::OthersHoldLock() {
  if (fd_ < 0 || locked_) return false;
  // flock locks belong to the open file description; another descriptor of the same
  // file (another process, or another open here) conflicts.
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    flock(fd_, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// Our own writes leave a modification time with a nanosecond part the kernel's clock
// never produces on its own (an odd number of nanoseconds with a counter in it); a write
// by anybody else sets a fresh time and so breaks the match.
void VolumeImage::Stamp() {
  if (fd_ < 0 || block_device_) return;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  ++stamp_counter_;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = now.tv_sec;
  times[1].tv_nsec = static_cast<long>((stamp_counter_ % 4000) * 2 + 1 + 777000);
  if (!read_only_) futimens(fd_, times);
  // Keep the time the host actually stored: a file system with coarse times rounds ours,
  // and comparing against the asked-for value would see a foreign write at every check.
  struct stat st {};
  if (fstat(fd_, &st) == 0) {
    stamp_sec_ = st.st_mtim.tv_sec;
    stamp_nsec_ = st.st_mtim.tv_nsec;
  }
}

void VolumeImage::Observe() {
  if (fd_ < 0 || block_device_) return;
  struct stat st {};
  if (fstat(fd_, &st) == 0) {
    stamp_sec_ = st.st_mtim.tv_sec;
    stamp_nsec_ = st.st_mtim.tv_nsec;
  }
}

bool VolumeImage::StampMatches() {
  if (fd_ < 0 || block_device_) return true;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return true;
  return st.st_mtim.tv_sec == stamp_sec_ && st.st_mtim.tv_nsec == stamp_nsec_;
}

bool VolumeImage::TakeChangedByOther() {
  bool changed = foreign_write_.exchange(false);
  if (fs_write_.exchange(false)) changed = true;
  if (!StampMatches()) {
    changed = true;
    // Only the holder of the lock puts its own stamp back; a look from outside only notes
    // the new time.
    if (locked_)
      Stamp();
    else
      Observe();
  }
  return changed;
}

}  // namespace sorbek::platform
