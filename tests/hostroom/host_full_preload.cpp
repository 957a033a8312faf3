// Preloaded into a program (LD_PRELOAD), this stands in front of the C library's write
// calls: a write to one of the host files named in SORBEK_FULL_PATHS (real paths, joined
// by ":"), or to any file in one of the folders named in SORBEK_FULL_DIRS (also unlinked
// ones), that reaches byte SORBEK_FULL_FROM or beyond fails with ENOSPC, as it does when
// the host file system that holds the file is full.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool InFolders(const std::string& path, const char* dirs) {
  const std::string list = dirs;
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(at, end - at) + "/";
    if (dir.size() > 1 && path.compare(0, dir.size(), dir) == 0) return true;
    at = end + 1;
  }
  return false;
}

bool Full(int fd, off_t pos, size_t len) {
  const char* paths = std::getenv("SORBEK_FULL_PATHS");
  const char* dirs = std::getenv("SORBEK_FULL_DIRS");
  const char* from = std::getenv("SORBEK_FULL_FROM");
  if ((!paths && !dirs) || !from || len == 0) return false;
  if (static_cast<long long>(pos) + static_cast<long long>(len) <= std::atoll(from)) return false;
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string path(target, size_t(n));
  if (dirs && InFolders(path, dirs)) return true;
  if (!paths) return false;
  const std::string list = std::string(":") + paths + ":";
  return list.find(":" + path + ":") != std::string::npos;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t len, off_t pos) {
  if (Full(fd, pos, len)) {
    errno = ENOSPC;
    return -1;
  }
  static auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return next(fd, buf, len, pos);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t len, off_t pos) {
  if (Full(fd, pos, len)) {
    errno = ENOSPC;
    return -1;
  }
  static auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  return next(fd, buf, len, pos);
}

extern "C" ssize_t write(int fd, const void* buf, size_t len) {
  if (Full(fd, lseek(fd, 0, SEEK_CUR), len)) {
    errno = ENOSPC;
    return -1;
  }
  static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return next(fd, buf, len);
}
