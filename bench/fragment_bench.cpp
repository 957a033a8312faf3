// Builds a fragmented FAT volume for bench/defrag.sh through the machine's FAT file system:
// files are written in groups, a chunk to each file of the group in turn, so that every
// file comes out in as many pieces as it has chunks; then every fifth file is deleted to
// leave holes.
//   fragment_bench make <image> <files> <min KB> <max KB> <chunk KB> <folder>
//       prints "files <kept> bytes <kept bytes>" and writes <image>.<folder>.list with
//       "<path> <size> <seed>" per kept file
//   fragment_bench check <host file> <size> <seed>    exit 0 when the content is right
//   fragment_bench files <host dir> <files> <min KB> <max KB>
//       writes <host dir>/F<i>.BIN with the content `check` expects for seed i and prints
//       "<i> <size>" per file (for volumes written through other tools, say mtools)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fatfs/file_system.h"
#include "platform/machine.h"

using namespace sorbek::platform;

namespace {

// The content of a file: a cheap generator, the same for `check`.
std::string Content(uint32_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 12345;
  for (uint32_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345;
    s[i] = static_cast<char>(x >> 23);
  }
  return s;
}

uint32_t SizeOf(int i, uint32_t min_kb, uint32_t max_kb) {
  const uint32_t span = (max_kb - min_kb) * 1024 + 1;
  return min_kb * 1024 + static_cast<uint32_t>((uint64_t(i) * 2654435761u + 977) % span);
}

int Make(const char* image, int count, uint32_t min_kb, uint32_t max_kb, uint32_t chunk_kb,
         const std::string& folder) {
  std::string error;
  auto machine = Machine::ForImage(image, 0, &error);
  if (!machine) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  FileSystem files(*machine);
  const std::string root = "C:\\" + folder;
  if (!files.CreateDirectory(root)) return 2;
  const int kGroup = 48;
  const uint32_t chunk = chunk_kb * 1024;
  std::vector<std::string> paths;
  files.BeginBatch();
  for (int first = 0; first < count; first += kGroup) {
    const int n = std::min(kGroup, count - first);
    std::string sub = root + "\\Group " + std::to_string(first / kGroup);
    if (!files.CreateDirectory(sub)) return 3;
    std::vector<Handle> handles;
    std::vector<std::string> contents;
    for (int k = 0; k < n; ++k) {
      const int i = first + k;
      paths.push_back(sub + "\\file number " + std::to_string(i) + ".bin");
      handles.push_back(
          files.CreateFile(paths.back(), win32::kGenericWrite, 0, win32::kCreateAlways));
      if (handles.back() == kInvalidHandleValue) return 4;
      contents.push_back(Content(SizeOf(i, min_kb, max_kb), i));
    }
    for (uint32_t pos = 0;; pos += chunk) {
      bool any = false;
      for (int k = 0; k < n; ++k) {
        if (pos >= contents[k].size()) continue;
        any = true;
        const uint32_t len = std::min<uint32_t>(chunk, contents[k].size() - pos);
        uint32_t written = 0;
        if (!files.WriteFile(handles[k], contents[k].data() + pos, len, &written) || written != len)
          return 5;
      }
      if (!any) break;
    }
    for (Handle h : handles) files.CloseHandle(h);
    if (!files.EndBatch()) return 6;
    files.BeginBatch();
  }
  std::ofstream list(std::string(image) + "." + folder + ".list");
  uint64_t bytes = 0;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (i % 5 == 2) {
      if (!files.DeleteFile(paths[i])) return 7;
      continue;
    }
    const uint32_t size = SizeOf(i, min_kb, max_kb);
    bytes += size;
    ++kept;
    std::string dos = paths[i].substr(2);
    for (char& c : dos)
      if (c == '\\') c = '/';
    list << "::" << dos << '\t' << size << '\t' << i << '\n';
  }
  if (!files.EndBatch()) return 8;
  std::printf("files %d bytes %llu\n", kept, static_cast<unsigned long long>(bytes));
  return 0;
}

int Check(const char* host, uint32_t size, uint32_t seed) {
  std::ifstream in(host, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return got == Content(size, seed) ? 0 : 1;
}

int Files(const std::string& dir, int count, uint32_t min_kb, uint32_t max_kb) {
  for (int i = 0; i < count; ++i) {
    const uint32_t size = SizeOf(i, min_kb, max_kb);
    std::ofstream out(dir + "/F" + std::to_string(i) + ".BIN", std::ios::binary);
    const std::string content = Content(size, i);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return 1;
    std::printf("%d %u\n", i, size);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && !std::strcmp(argv[1], "make"))
    return Make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                std::atoi(argv[6]), argv[7]);
  if (argc == 6 && !std::strcmp(argv[1], "files"))
    return Files(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (argc == 5 && !std::strcmp(argv[1], "check"))
    return Check(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
  std::fprintf(stderr, "usage: fragment_bench make|check ...\n");
  return 2;
}
