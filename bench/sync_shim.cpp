// A preloaded library for bench/defrag.sh: counts the device flushes a program asks for
// (fdatasync and fsync) and, with SORBEK_BENCH_SYNC=off, skips them, so that one run can
// be set against the same run without flushes. The count is written at exit to the file
// named by SORBEK_BENCH_SYNC_COUNT.
//   LD_PRELOAD=build/release/bench/libsync_shim.so SORBEK_BENCH_SYNC=off sorbek-cli ...
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> flushes{0};

bool Off() {
  static const bool off = [] {
    const char* v = std::getenv("SORBEK_BENCH_SYNC");
    return v && std::strcmp(v, "off") == 0;
  }();
  return off;
}

struct Report {
  ~Report() {
    const char* path = std::getenv("SORBEK_BENCH_SYNC_COUNT");
    if (!path) return;
    if (FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%ld\n", flushes.load());
      std::fclose(f);
    }
  }
} report;

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fdatasync(int fd) {
  ++flushes;
  if (Off()) return 0;
  static auto real = Next<int (*)(int)>("fdatasync");
  return real(fd);
}

extern "C" int fsync(int fd) {
  ++flushes;
  if (Off()) return 0;
  static auto real = Next<int (*)(int)>("fsync");
  return real(fd);
}

// Starting write-back early is no flush, but the run without flushes skips it too, so that
// it writes nothing to the medium before its final sync.
extern "C" int sync_file_range(int fd, long offset, long nbytes, unsigned int flags) {
  if (Off()) return 0;
  static auto real = Next<int (*)(int, long, long, unsigned int)>("sync_file_range");
  return real(fd, offset, nbytes, flags);
}
