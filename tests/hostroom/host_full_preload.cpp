// Preloaded into a program (LD_PRELOAD), this stands in front of the C library's write
// calls: a write to one of the host files named in SORBEK_FULL_PATHS (real paths, joined
// by ":") that reaches byte SORBEK_FULL_FROM or beyond fails with ENOSPC, as it does when
// the host file system that holds the file is full.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool Full(int fd, off_t pos, size_t len) {
  const char* paths = std::getenv("SORBEK_FULL_PATHS");
  const char* from = std::getenv("SORBEK_FULL_FROM");
  if (!paths || !from || len == 0) return false;
  if (static_cast<long long>(pos) + static_cast<long long>(len) <= std::atoll(from)) return false;
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string path(target, size_t(n));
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
