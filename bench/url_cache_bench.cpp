// Timed deletion of URL cache entries for bench/url_cache.sh.
//   url_cache_bench make <image> <entries>    put an index of that many entries (a cached
//                                              file for every tenth) into C:\TIF
//   url_cache_bench delete <image>            delete every entry in one command
// Prints "<name> <seconds>" lines.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "platform/shell/url_cache.h"

using namespace sorbek::platform;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Url(size_t i) { return "http://host" + std::to_string(i % 97) + ".example/p" + std::to_string(i); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: url_cache_bench make IMAGE ENTRIES | delete IMAGE\n");
    return 2;
  }
  std::string error;
  auto machine = Machine::ForImage(argv[2], 0, &error);
  if (!machine) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  FileSystem files(*machine);
  const std::string mode = argv[1];
  if (mode == "make" && argc == 4) {
    const size_t n = std::strtoul(argv[3], nullptr, 10);
    files.CreateDirectory("C:\\TIF");
    files.CreateDirectory("C:\\TIF\\K3J8Q2WX");
    std::vector<UrlCacheEntry> entries(n);
    for (size_t i = 0; i < n; ++i) {
      entries[i].url = Url(i);
      if (i % 10 == 0) {
        entries[i].cache_folder = "K3J8Q2WX";
        entries[i].local_file = "p" + std::to_string(i) + ".htm";
        if (!files.WriteWholeFile("C:\\TIF\\K3J8Q2WX\\" + entries[i].local_file, "x")) return 3;
      }
    }
    // Two blocks an entry plus 64 for each started group of 500 and 64 more at exact multiples:
    // 1000 entries give 2000 + 64 * 3 = 2192.
    const uint32_t blocks = uint32_t(n * 2 + 64 * (n / 500 + 1));
    if (!files.WriteWholeFile("C:\\TIF\\index.dat", BuildUrlCache({"K3J8Q2WX"}, entries, blocks)))
      return 3;
    return 0;
  }
  if (mode == "delete") {
    UrlCache cache(files, {"C:\\TIF\\"});
    std::vector<std::string> urls;
    UrlCacheEntry e;
    // The URLs are gathered before the clock starts, so only the deletion is timed. The loop ends
    // from inside, where the handle is closed after the last entry; with no entry the first handle
    // is invalid and the body never runs.
    for (Handle h = cache.FindFirstEntry(&e); h != kInvalidHandleValue;) {
      urls.push_back(e.url);
      if (!cache.FindNextEntry(h, &e)) {
        cache.FindClose(h);
        break;
      }
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<bool> gone;
    std::vector<std::string> reasons;
    // The whole selection goes in one call, which is what the figure measures.
    cache.DeleteEntries(urls, &gone, &reasons);
    std::printf("delete %.4f\n", Seconds(t0));
    // One entry left behind makes the exit code 4, though the time has been printed by then.
    for (bool g : gone)
      if (!g) return 4;
    return 0;
  }
  return 2;
}
