#pragma once
#include <cstdio>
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

}  // namespace sorbek::testkit
