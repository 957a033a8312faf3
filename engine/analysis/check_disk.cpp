/*
 * Finds chains in the FAT that no file or folder owns and, as the user chooses, frees them or
 * turns them into files. FindLostChains needs the head flags and totals that the map building and
 * the folder scan leave behind, and it fills the parallel lists lost.heads and lost.lengths.
 * HandleLostChains asks what to do and runs the matching repair. Entry 0 of both lists is a
 * filler, so the repairs count down to index 1. After a repair the answer is false, which sends
 * the drive sequence through a fresh pass.
 */
#include <algorithm>
#include <cstdio>

#include "engine/analysis/volume_analysis.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::engine {

const char* const kDiscardLostText = "Discard lost file fragment(s) and recover disk space";
const char* const kConvertLostText = "Convert the lost file fragment(s) into file(s)";
const char* const kSwapSetupLostQuestion =
    "Swapfile setup cannot proceed while\rthere are lost file fragments.\r\rCancel this "
    "operation?";

std::string LostPageText(const std::string& size_text, int32_t lost_chain_count) {
  return "Check disk found " + size_text + " of data in " + std::to_string(lost_chain_count) +
         " lost file fragment(s). Lost file fragments might be useful files or folders, but "
         "probably are just taking up space.";
}

bool VolumeAnalysis::FindLostChains() {
  // With as many clusters claimed by files as there are in chains, nothing can be lost and the
  // search is skipped.
  if (chains.clusters_in_files >= chains.clusters_in_chains) return true;
  return GuardRoutine(Err(), "MS", false, [&] {
    const uint32_t top = TopCluster();
    ChainWalker walker = Walker();
    RunList runs;
    for (uint32_t c = 2; c <= top; ++c) {
      // Something links to this cluster, so it is not the head of a chain.
      if (pointed_to[c]) continue;
      const uint32_t e = Entry(c);
      if (e == 0 || (e >= 0x0FFFFFF0 && e <= 0x0FFFFFF7)) continue;
      const uint32_t total = walker.GetChainRuns(c, runs);
      if (Err().abort) {
        Err().code = "MS";
        return false;
      }
      if (total == 0) continue;
      if (NamedBySlot(runs)) continue;
      // ChartChains counted this chain as a fragmented file before its owner was known. A lost
      // chain of 12 clusters in 2 runs takes 12 off the clusters and 1 off the files.
      if (runs.count > 1) {
        chains.fragmented_clusters -= static_cast<int32_t>(total);
        --chains.fragmented_files;
      }
      lost.clusters += static_cast<int32_t>(total);
      ++lost.count;
      lost.heads.push_back(c);
      lost.lengths.push_back(total);
      MarkChain(c, CellState::Lost);
      if (Err().abort) return false;
    }
    return CheckRootNotInAFile();
  });
}

bool VolumeAnalysis::HandleLostChains() {
  if (lost.count == 0) return true;
  const int stage = program_.SwapStage;
  if (stage >= 1 && stage <= 3) {
    Err().RecordRuntimeError("Lost file fragments", "Lost file fragments");
    return false;
  }
  if (settings.Ignore) return true;
  for (;;) {
    // Converts to 512-byte units: 3 clusters of 8 sectors give 24 with 512-byte sectors and 96
    // with 2048-byte ones.
    const int32_t sectors = lost.clusters * static_cast<int32_t>(Geo().sectors_per_cluster *
                                                                 (Geo().bytes_per_sector / 512));
    const LostChoice choice =
        lost_page_ ? lost_page_->ShowLostPage(sectors, lost.count) : LostChoice::Leave;
    if (choice == LostChoice::Discard) DiscardLostChains();
    if (choice == LostChoice::Convert) RecoverLostChains();
    if (Err().abort) return false;
    // Another program wrote meanwhile: the pass runs again, with the notice.
    if (repair_saw_change_) return false;
    // Anything repaired changed the FAT or the root folder: analyse afresh.
    if (repaired_chains_ > 0) {
      // Tells the drive sequence that the repeat is due to its own repair, so it does not show the
      // notice about another program's write.
      lost_chains_repaired = true;
      return false;
    }
    // Swapfile setup cannot go on with lost chains left in place: Yes cancels the run, No shows
    // the page again.
    if (stage < 0) {
      if (host_->AskYesNo(kSwapSetupLostQuestion)) {
        Err().abort = true;
        return false;
      }
      continue;
    }
    return true;
  }
}

// Whether the chain found lost still stands in the FAT as it was: the same length, and
// no entry linking to its head.
bool VolumeAnalysis::ChainStillLost(uint32_t head, uint32_t clusters) {
  // A private error state, so that a chain damaged meanwhile only answers false here and does not
  // mark the whole run as failed.
  ErrorState quiet;
  ChainWalker walker(volume_.fat, Geo().highest_cluster, quiet);
  RunList runs;
  if (walker.GetChainRuns(head, runs) != clusters || quiet.abort) return false;
  const uint32_t top = TopCluster();
  for (uint32_t c = 2; c <= top; ++c)
    if (Entry(c) == head) return false;
  return true;
}

void VolumeAnalysis::DiscardLostChains() {
  DiskAccess& disk = volume_.Disk();
  if (!ReacquireUnchanged()) {
    if (!Err().abort) repair_saw_change_ = true;
    return;
  }
  for (size_t i = lost.heads.size() - 1; i >= 1; --i) {
    if (lost.heads[i] == 0) continue;
    // The head is passed by reference and becomes 0 on success, which makes later loops skip it.
    FreeChain(lost.heads[i]);
    if (Err().abort) break;
    --lost.count;
    ++repaired_chains_;
    repairs.push_back({false, "", lost.lengths[i]});
  }
  disk.ReleaseWriteLock();
}

// Frees a chain in memory first and then on disk. The head is cleared only after the write barrier
// succeeds, so a nonzero head means the release was not confirmed.
bool VolumeAnalysis::FreeChain(uint32_t& first_cluster) {
  RunList runs;
  Walker().GetChainRuns(first_cluster, runs);
  if (Err().abort) return false;
  for (uint32_t r = 1; r <= runs.count; ++r)
    for (uint32_t c = runs.start[r]; c < runs.start[r] + runs.length[r]; ++c)
      volume_.fat.entry[c] &= 0xF0000000u;
  bool ok = true;
  if (Geo().type == FatType::kFat12) {
    ok = volume_.WriteFatRange(runs.start[1], 1);  // the whole table goes out at once
  } else {
    for (uint32_t r = 1; ok && r <= runs.count; ++r)
      ok = volume_.WriteFatRange(runs.start[r], runs.length[r]);
  }
  ok = ok && volume_.Disk().WriteBarrier();
  if (ok) first_cluster = 0;
  // Rebuilt even after a failed write, because the table in memory has already changed.
  volume_.BuildFreeRunList();
  return ok;
}

void VolumeAnalysis::RecoverLostChains() {
  DiskAccess& disk = volume_.Disk();
  if (!fs_) {
    Err().RecordRuntimeError("CLC", "The drive's file system is not available");
    return;
  }
  // Carries on across chains, so a name tried for one chain is not tried again for the next; the
  // first is FILE0001.CHK and the last FILE9999.CHK.
  int number = 0;
  for (size_t i = lost.heads.size() - 1; i >= 1; --i) {
    const uint32_t head = lost.heads[i];
    if (head == 0) continue;
    std::string name, path;
    for (;;) {
      ++number;
      if (number >= 10000) {
        disk.Host().ReportError("Too many recovered files");
        return;
      }
      char buf[32];
      std::snprintf(buf, sizeof buf, "FILE%04d.CHK", number);
      name = buf;
      path = volume_.current_root + name;
      if (fs_->GetFileAttributes(path) != platform::win32::kInvalidFileAttributes) continue;
      // Only "file not found" proves the name is free; any other error stops the recovery.
      if (fs_->GetLastError() == platform::win32::kErrorFileNotFound) break;
      Err().RecordRuntimeError("CLC", "Could not create " + path);
      return;
    }
    // Cleared first, so that after the lock is taken the flag speaks for this acquisition alone.
    disk.State().fat_reloaded = false;
    if (!disk.ReacquireWriteLock()) return;
    // Another program's write since the scan: the chain must still be there, unclaimed.
    if (disk.State().fat_reloaded && !ChainStillLost(head, lost.lengths[i])) {
      disk.ReleaseWriteLock();
      repair_saw_change_ = true;
      return;
    }
    disk.ReleaseWriteLock();
    // The file's one entry is written with the chain and its size together: a cut leaves
    // the chain lost as it was or the whole file.
    const uint64_t bytes = uint64_t(lost.lengths[i]) * Geo().bytes_per_cluster;
    // The directory entry holds a 32-bit size. A chain of 131072 clusters of 32768 bytes is
    // 4294967296 bytes and is recorded as 4294967295.
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
    if (!fs_->NameChain(path, head, size)) {
      // Read before anything else can replace the file system's last error.
      const uint32_t why = fs_->GetLastError();
      Err().RecordRuntimeError("CLC", "Could not create " + path);
      // Room, not a fault of the program: say which room is missing.
      if (why == platform::win32::kErrorCannotMake) Err().root_folder_full = true;
      if (why == platform::win32::kErrorDiskFull) Err().not_enough_free_space = true;
      return;
    }
    lost.heads[i] = 0;
    --lost.count;
    ++repaired_chains_;
    repairs.push_back({true, volume_.current_root + name, lost.lengths[i]});
  }
}

}  // namespace sorbek::engine
