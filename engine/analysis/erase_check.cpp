#include "engine/analysis/erase_check.h"

#include <algorithm>
#include <vector>

#include "engine/analysis/volume_analysis.h"
#include "platform/le.h"

namespace sorbek::engine {

namespace {

constexpr const char* kNotErased = "; the free space was not erased";
constexpr const char* kCode = "Erase";

// An entry of a FAT held as raw bytes, masked as the engine keeps it.
uint32_t RawEntry(const std::vector<uint8_t>& fat, FatType type, uint32_t c) {
  if (type == FatType::kFat32) return platform::Le32(&fat[size_t(c) * 4]) & kFatMask;
  if (type == FatType::kFat16) return platform::Le16(&fat[size_t(c) * 2]);
  const size_t at = c + c / 2;
  const uint32_t w = fat[at] | (at + 1 < fat.size() ? fat[at + 1] << 8 : 0);
  return (c & 1) ? (w >> 4) : (w & 0xFFF);
}

// The first cluster whose entry differs between the first FAT and another copy, 0 when
// they agree. Entries 0 and 1 hold the media byte and the shutdown flags, not links.
bool FirstDifference(Volume& v, uint32_t* cluster) {
  const VolumeGeometry& g = v.geometry;
  const uint32_t bps = g.bytes_per_sector;
  const uint32_t bits = g.type == FatType::kFat32 ? 32 : g.type == FatType::kFat16 ? 16 : 12;
  // FAT12 is read whole; the wider FATs in pieces of whole entries.
  const uint32_t used = g.fat_sectors_used;  // the rest describes no cluster
  const uint32_t step = bits == 12 ? used : std::min<uint32_t>(used, 2048);
  std::vector<uint8_t> first(size_t(step) * bps), other(size_t(step) * bps);
  *cluster = 0;
  for (uint32_t copy = 1; copy < g.fat_count; ++copy) {
    for (uint32_t s = 0; s < used; s += step) {
      const uint32_t n = std::min(step, used - s);
      if (!v.Disk().ReadSectors(g.reserved_sectors + s, first.data(), n) ||
          !v.Disk().ReadSectors(g.reserved_sectors + copy * g.sectors_per_fat + s, other.data(), n))
        return false;
      const uint64_t entry_bytes = bits / 8;
      const uint64_t per = bits == 12 ? g.highest_cluster + 1 : uint64_t(n) * bps / entry_bytes;
      const uint64_t base = bits == 12 ? 0 : uint64_t(s) * bps / entry_bytes;
      for (uint32_t i = 0; i < per; ++i) {
        const uint64_t c = base + i;
        if (c < 2) continue;
        if (c > g.highest_cluster) break;
        if (RawEntry(first, g.type, i) != RawEntry(other, g.type, i)) {
          *cluster = static_cast<uint32_t>(c);
          return true;
        }
      }
    }
  }
  return true;
}

}  // namespace

bool AcceptForErase(Volume& v) {
  DiskAccess& disk = v.Disk();
  ErrorState& err = v.Errors();
  if (!disk.AcquireWriteLock(false)) {
    disk.ReleaseWriteLock();
    return false;
  }
  uint32_t differs = 0;
  const bool read = v.LoadFat() && FirstDifference(v, &differs);
  disk.ReleaseWriteLock();
  disk.State().written_by_other = false;
  if (!read) return false;
  if (differs != 0) {
    err.RecordFatalError(
        "The copies of the FAT differ at cluster " + std::to_string(differs) + kNotErased, kCode);
    return false;
  }

  // The scan of a check that leaves lost chains alone: they are in use, never erased.
  ProgramState program;
  VolumeAnalysis analysis(v, program);
  analysis.settings.Ignore = false;  // a file longer than its chain is named, not passed over
  for (int attempt = 0;; ++attempt) {
    analysis.ResetChainTotals();
    analysis.BuildMapFromFat();
    if (!err.abort && analysis.AnalyzeVolume()) break;
    if (err.abort) {
      if (err.failed && err.structural_error) err.message += kNotErased;
      return false;
    }
    // Another program wrote under the scan: look again from the FAT as it is now.
    if (attempt == 3) {
      err.written_by_other = true;
      err.RecordRuntimeError(kCode, "The drive kept changing during the check");
      return false;
    }
    if (!disk.AcquireWriteLock(false)) {
      disk.ReleaseWriteLock();
      return false;
    }
    const bool reloaded = v.LoadFat();
    disk.ReleaseWriteLock();
    disk.State().written_by_other = false;
    if (!reloaded) return false;
  }
  if (!analysis.totals.wrong_size_name.empty()) {
    err.RecordFatalError(
        "The size of " + analysis.totals.wrong_size_name + " exceeds its clusters" + kNotErased,
        kCode);
    return false;
  }
  return true;
}

}  // namespace sorbek::engine
