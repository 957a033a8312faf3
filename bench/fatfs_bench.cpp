// Timed runs of the machine's FAT file system for bench/fatfs_bench.sh.
//   fatfs_bench bigfile <image> <megabytes>   write then read back one file
//   fatfs_bench maketree <host folder> <files> write a tree of small host files
//   fatfs_bench copytree <image> <host folder> copy that tree onto the image, one
//                                              barrier per file
//   fatfs_bench copytree-batch ...             the same between BeginBatch and EndBatch
// Prints "<name> <seconds>" lines.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fatfs/file_system.h"
#include "platform/machine.h"

namespace fs = std::filesystem;
using namespace sorbek::platform;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// On failure the reason has already gone to stderr when the null pointer comes back, so callers
// only have to return their exit code.
std::unique_ptr<Machine> Open(const char* image) {
  std::string error;
  auto m = Machine::ForImage(image, 0, &error);
  if (!m) std::fprintf(stderr, "%s\n", error.c_str());
  return m;
}

// Each pass moves one buffer of 1 << 20 bytes, so mb counts whole megabytes. Every step that can
// fail has its own return value from 1 to 7, which becomes the exit code and tells where the run
// stopped.
int BigFile(const char* image, uint32_t mb) {
  auto machine = Open(image);
  if (!machine) return 1;
  FileSystem files(*machine);
  std::vector<char> buf(1 << 20);
  // The pattern starts 7, 138, 13 (7 + 2 * 131 = 269, cut to a byte) and repeats after 256 bytes,
  // since 131 is odd.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(i * 131 + 7);
  auto t0 = std::chrono::steady_clock::now();
  Handle h = files.CreateFile("C:\\BIG.BIN", win32::kGenericWrite, 0, win32::kCreateAlways);
  if (h == kInvalidHandleValue) return 2;
  for (uint32_t i = 0; i < mb; ++i) {
    uint32_t n;
    if (!files.WriteFile(h, buf.data(), static_cast<uint32_t>(buf.size()), &n)) return 3;
  }
  // Flush and close come before the time is taken, so their cost is part of the write figure.
  if (!files.FlushFileBuffers(h) || !files.CloseHandle(h)) return 4;
  std::printf("write %.4f\n", Seconds(t0));
  std::vector<char> in(1 << 20);
  auto t1 = std::chrono::steady_clock::now();
  h = files.CreateFile("C:\\BIG.BIN", win32::kGenericRead, win32::kFileShareRead,
                       win32::kOpenExisting);
  if (h == kInvalidHandleValue) return 5;
  for (uint32_t i = 0; i < mb; ++i) {
    uint32_t n;
    // A short read counts as a failure, so a pass that goes on has filled the whole buffer.
    if (!files.ReadFile(h, in.data(), static_cast<uint32_t>(in.size()), &n) || n != in.size())
      return 6;
  }
  files.CloseHandle(h);
  std::printf("read %.4f\n", Seconds(t1));
  // The buffer is overwritten on each pass, so this compares the last megabyte only, after the
  // clock has been read.
  if (std::memcmp(in.data(), buf.data(), in.size()) != 0) {
    std::fprintf(stderr, "the data read back differs\n");
    return 7;
  }
  return 0;
}

int MakeTree(const char* host, int count) {
  for (int i = 0; i < count; ++i) {
    // A hundred files share a sub folder and ten sub folders a folder: file 1234 goes to "Folder
    // 1", "Sub folder 2".
    fs::path dir = fs::path(host) / ("Folder " + std::to_string(i / 1000)) /
                   ("Sub folder " + std::to_string(i / 100 % 10));
    fs::create_directories(dir);
    // Sizes run from 100 to 999 bytes: file 1234 gets 100 + 334 = 434 bytes of the letter 'm'
    // (1234 % 26 = 12).
    std::ofstream(dir / ("Small file number " + std::to_string(i) + ".txt"))
        << std::string(100 + i % 900, static_cast<char>('a' + i % 26));
  }
  return 0;
}

int CopyTree(const char* image, const char* host, bool batch) {
  auto machine = Open(image);
  if (!machine) return 1;
  FileSystem files(*machine);
  auto t0 = std::chrono::steady_clock::now();
  if (batch) files.BeginBatch();
  std::vector<fs::path> entries;
  // The iterator yields a folder before what is in it, so each folder is created on the image
  // before its files are copied. The listing is inside the timed part.
  for (const auto& e : fs::recursive_directory_iterator(host)) entries.push_back(e.path());
  std::string data;
  for (const auto& p : entries) {
    std::string rel = fs::relative(p, host).string();
    for (auto& c : rel)
      if (c == '/') c = '\\';
    std::string target = "C:\\" + rel;
    if (fs::is_directory(p)) {
      if (!files.CreateDirectory(target)) return 2;
      continue;
    }
    std::ifstream in(p, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
    if (!files.WriteWholeFile(target, data)) {
      std::fprintf(stderr, "%s: error %u\n", target.c_str(), files.GetLastError());
      return 3;
    }
  }
  // EndBatch runs before the clock is read, so the work it does counts in both the result and the
  // time. Without a batch it is not called.
  if (batch && !files.EndBatch()) return 4;
  std::printf("copytree %.4f\n", Seconds(t0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && !std::strcmp(argv[1], "bigfile"))
    return BigFile(argv[2], static_cast<uint32_t>(std::atoi(argv[3])));
  if (argc == 4 && !std::strcmp(argv[1], "maketree")) return MakeTree(argv[2], std::atoi(argv[3]));
  if (argc == 4 && !std::strcmp(argv[1], "copytree")) return CopyTree(argv[2], argv[3], false);
  if (argc == 4 && !std::strcmp(argv[1], "copytree-batch")) return CopyTree(argv[2], argv[3], true);
  std::fprintf(stderr, "usage: fatfs_bench bigfile|maketree|copytree ...\n");
  return 2;
}
