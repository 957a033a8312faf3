#pragma once
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/optimizer/defrag_fixture.h"

namespace sorbek::testkit {

// mtools allocates on FAT32 from the FSInfo next-free hint, so files written after a
// delete go to the end. Rewinding the hint to cluster 2 makes them fill the holes.
inline void RewindFreeHint(const std::string& image) {
  WriteBytes(image, 512 + 0x1EC, {2, 0, 0, 0});
}

inline CommandResult Cli(const std::string& args) {
  return Shell(Quote(CliPath()) + " " + args + " </dev/null");
}

// A file's chain as mtools reads it.
struct Counted {
  uint32_t clusters = 0, extents = 0, first = 0;
};

// mshowfat prints "::/PATH <2-6> <15-29>": one group per run of adjacent clusters.
inline Counted FromMshowfat(const std::string& image, const std::string& dos_path) {
  CommandResult r =
      Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " + Quote(image) + " " + Quote(dos_path));
  EXPECT_EQ(r.status, 0) << r.output;
  Counted c;
  size_t at = 0;
  while ((at = r.output.find('<', at)) != std::string::npos) {
    unsigned a = 0, b = 0;
    const int got = std::sscanf(r.output.c_str() + at, "<%u-%u>", &a, &b);
    if (got == 1) b = a;
    if (got >= 1) {
      if (c.extents == 0) c.first = a;
      ++c.extents;
      c.clusters += b - a + 1;
    }
    ++at;
  }
  return c;
}

// fsck.fat -n findings an interrupted move may leave: lost clusters, the two FATs
// differing (the first is used), the free count. Returns the first line that is not one.
inline std::string UnexpectedFsckLine(const std::string& output) {
  std::istringstream in(output);
  std::string line;
  static const char* const kAllowed[] = {
      "fsck.fat ",
      "Reclaimed ",
      "FATs differ but appear to be intact.",
      "  Using first FAT.",
      "Leaving filesystem unchanged.",
      "Free cluster summary uninitialized",
  };
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    bool ok = line.find(" files, ") != std::string::npos;
    for (const char* a : kAllowed) ok = ok || line.rfind(a, 0) == 0;
    if (!ok) return line;
  }
  return "";
}

// Clusters in use and in all, from fsck.fat's "N files, used/total clusters" line.
inline std::pair<uint32_t, uint32_t> UsedAndTotal(const std::string& image) {
  const CommandResult r = Fsck(image);
  std::smatch m;
  EXPECT_TRUE(std::regex_search(r.output, m, std::regex(R"((\d+)/(\d+) clusters)"))) << r.output;
  return {std::stoul(m[1]), std::stoul(m[2])};
}

// A volume of one sector per cluster: `files` files of `file_clusters` side by side, every
// other one deleted, the rest of the volume filled (FILL.BIN) but for `tail_free` clusters;
// then TARGET.BIN is written into the first holes (so in many pieces) and, when asked,
// BLOCK.BIN into those after it.
struct HoleLayout {
  int bits;
  uint64_t kib;
  int files;
  uint32_t file_clusters;
  uint32_t tail_free;
  uint32_t target_clusters;
  uint32_t block_clusters;
};

inline Contents MakeHoleLayout(const std::string& img, const HoleLayout& k) {
  constexpr size_t kCluster = 512;
  MakeFat(img, k.bits, k.kib, 1);
  Contents c;
  for (int i = 0; i < k.files; ++i)
    Put(img, c, "::/F" + std::to_string(i) + ".BIN", k.file_clusters * kCluster - 7, i);
  const auto [used, total] = UsedAndTotal(img);
  Put(img, c, "::/FILL.BIN", size_t(total - used - k.tail_free) * kCluster, 500);
  for (int i = 1; i < k.files; i += 2) Remove(img, c, "::/F" + std::to_string(i) + ".BIN");
  if (k.bits == 32) RewindFreeHint(img);
  Put(img, c, "::/TARGET.BIN", k.target_clusters * kCluster - 100, 600);
  if (k.block_clusters) Put(img, c, "::/BLOCK.BIN", k.block_clusters * kCluster, 700);
  return c;
}

}  // namespace sorbek::testkit
