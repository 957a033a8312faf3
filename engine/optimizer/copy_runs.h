#pragma once
#include <cstdint>
#include <functional>

#include "engine/disk/chains.h"
#include "engine/disk/volume.h"

namespace sorbek::engine {

// Copies the first `sectors` sectors of `source`'s runs, in order, to the sectors from
// cluster `d` on, through the sector buffer: each write as large as the buffer, or one
// cluster at a time for a file another program has mapped (`mapped`). Between writes the
// write lock is yielded after every fifth one while more follow, except for a mapped file.
// `written` is told the sectors of each write as it is done. False when a read, a write or
// the re-taking of the lock failed (recorded in the error state).
bool CopyRunsThroughBuffer(Volume& volume, const RunList& source, uint32_t d, uint32_t sectors,
                           bool mapped, const std::function<void(uint32_t)>& written);

}  // namespace sorbek::engine
