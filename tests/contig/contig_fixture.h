#pragma once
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

}  // namespace sorbek::testkit
