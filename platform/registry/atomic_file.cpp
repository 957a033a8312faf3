/*
 * Replaces a file by writing a complete copy beside it, syncing that copy, renaming it over the
 * old name and syncing the folder, so a reader of the name finds either the old content or the
 * new. A hook can stop the save before each stage. FileLock is separate: the save takes no lock
 * itself, so callers that must exclude one another hold one around it.
 */
#include "platform/registry/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/host_room.h"

namespace sorbek::platform {

namespace {

// Reads errno, so it must run before any other call that could change it.
std::string SysError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + HostErrorText(errno);
}

// write may take fewer bytes than asked, so the loop advances by what was taken; a call
// interrupted by a signal is repeated.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// "a.dat" gives ".", "/a.dat" gives "/", and "/x/a.dat" gives "/x".
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error,
                         const SaveFaultHook& hook) {
  auto step = [&](SaveStep s) {
    if (hook && !hook(s)) {
      *error = "the save of " + path + " was interrupted";
      return false;
    }
    return true;
  };
  // The copy lies in the same folder because rename cannot cross file systems.
  const std::string temp = path + ".new";
  // The file that is replaced keeps what the user gave it: its mode, owner and group. One
  // without write permission is refused, as a write-protected image is, also for root.
  struct stat old {};
  const bool replacing = ::stat(path.c_str(), &old) == 0;
  if (replacing && (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    *error = path + ": the file is write-protected (it has no write permission)";
    return false;
  }
  if (!step(SaveStep::kCreateTemp)) return false;
  // A leftover copy is truncated and reused, but a symbolic link at that name is refused. When
  // replacing, a new copy starts as 0600, so content is not exposed before the old mode is
  // applied.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  replacing ? 0600 : 0644);
  if (fd < 0) {
    *error = SysError("cannot create", temp);
    return false;
  }
  bool ok = true;
  if (replacing) {
    struct stat now {};
    if (::fstat(fd, &now) != 0 ||
        ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
         ::fchown(fd, old.st_uid, old.st_gid) != 0)) {
      *error = SysError("cannot keep the owner and group of", path);
      // The owner is set before the mode, since changing the owner can clear the set-user-ID and
      // set-group-ID bits.
      ok = false;
    } else if (::fchmod(fd, old.st_mode & 07777) != 0) {
      *error = SysError("cannot keep the permissions of", path);
      ok = false;
    }
  }
  // Two halves give the hook a point where the copy is incomplete; 5 bytes are written as 2 and
  // then 3.
  const size_t half = content.size() / 2;
  // Testing `ok` first skips the hook and all later work after a failure, so the first error text
  // survives until the shared cleanup.
  ok = ok && step(SaveStep::kWriteTemp);
  if (ok && !WriteAll(fd, content.data(), half)) {
    *error = SysError("cannot write", temp);
    ok = false;
  }
  ok = ok && step(SaveStep::kWriteMiddle);
  if (ok && !WriteAll(fd, content.data() + half, content.size() - half)) {
    *error = SysError("cannot write", temp);
    ok = false;
  }
  ok = ok && step(SaveStep::kSyncTemp);
  // The data must reach the disk before the rename, or a crash could leave the name on an
  // incomplete file.
  if (ok && ::fsync(fd) != 0) {
    *error = SysError("cannot sync", temp);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    *error = SysError("cannot close", temp);
    ok = false;
  }
  if (!ok) {
    // A half-written copy helps nobody and, on a full disk, holds room the user needs.
    const int why = errno;
    ::unlink(temp.c_str());
    // unlink may overwrite errno, so the cause is put back for the caller.
    errno = why;
    return false;
  }
  if (!step(SaveStep::kRename)) return false;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    *error = SysError("cannot replace", path);
    ::unlink(temp.c_str());
    return false;
  }
  // From here on the new content is already in place, so a false result no longer means the old
  // file remains.
  if (!step(SaveStep::kSyncFolder)) return false;
  const std::string folder = FolderOf(path);
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0) {
    *error = SysError("cannot sync the folder", folder);
    if (dfd >= 0) ::close(dfd);
    return false;
  }
  ::close(dfd);
  return true;
}

FileLock::FileLock(const std::string& lock_path, bool exclusive) {
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    error_ = SysError("cannot open the lock file", lock_path);
    return;
  }
  int r;
  do {
    // Waits until the lock is granted; a signal only restarts the wait.
    r = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    error_ = SysError("cannot lock", lock_path);
    ::close(fd_);
    // A negative descriptor marks a lock that is not held and keeps the destructor from closing it
    // again.
    fd_ = -1;
  }
}

// Closing the descriptor releases the lock; the lock file itself stays on disk.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace sorbek::platform
