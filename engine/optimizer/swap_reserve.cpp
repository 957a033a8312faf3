// The reservation of the area with "WIN386.NEW" and the temporary swap file at the top.
#include <algorithm>

#include "engine/optimizer/free_space.h"
#include "engine/optimizer/swap_setup.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::engine {

namespace {

bool WindowsMe(const platform::VersionInfo& v) {
  return v.major > 4 || (v.major == 4 && v.minor >= 90);
}

}  // namespace

void SwapSetup::RecordReservationFailure() {
  Err().RecordRuntimeError("RNS", "WIN386.NEW could not be written");
  if (Err().code.empty()) Err().code = "RNS";
}

// The entry lets go of its old chain before the chain is freed, and points at the new chain
// only once that is complete in both FATs, each step behind a barrier: a cut leaves at most
// lost clusters, never an entry pointing into free space or the middle of a chain.
bool SwapSetup::ReserveNewArea(uint32_t limit, uint32_t wanted) {
  return GuardRoutine(Err(), "RNS", false, [&] {
    if (optimizer_ && !optimizer_->FlushBatch()) return false;
    const std::string windows_drive = program_.WindowsDir.substr(0, 2);
    if (!windows_drive.empty() &&
        std::toupper(static_cast<unsigned char>(windows_drive[0])) == params_.drive) {
      fs_.DeleteFile(program_.WindowsDir + "\\WININIT.BAK");
      if (WindowsMe(volume_.GetMachine().Version())) {
        fs_.DeleteFile(params_.PathOf("AUTOEXEC.BAK"));
        fs_.DeleteFile(params_.PathOf("CONFIG.BAK"));
      }
    }
    bool was_open = false;
    if (!OpenForUpdate(&was_open)) return false;
    bool ok = false;
    bool found = false;
    const uint32_t old_first = RootFirstCluster(kNewSwapName, &found);
    if (!found) {
      RecordReservationFailure();
    } else {
      uint32_t freed = old_first;
      // 1. The entry to no cluster, 2. the old chain freed.
      if ((old_first == 0 ||
           (volume_.PrepareFatChange() && PointRootEntry(kNewSwapName, old_first, 0))) &&
          FreeChainOf(freed)) {
        // 3. The new chain in both FATs.
        uint32_t first = 0;
        if (wanted == 0) {
          first = AllocateFreeRuns(volume_, limit, UINT32_MAX, false);
        } else {
          first = AllocateFreeRuns(volume_, volume_.HighestCluster() + 1, wanted, true);
        }
        if (first == 0 && !Err().abort) {
          ok = true;  // nothing free to reserve: WIN386.NEW stays empty
        } else if (first != 0 && Disk().WriteBarrier()) {
          // 4. The entry to the new chain.
          if (PointRootEntry(kNewSwapName, 0, first)) {
            ok = true;
          } else {
            // Nobody may be left pointing at the chain given back; the failure stays recorded.
            const ErrorState failure = Err();
            Err().abort = false;
            Err().failed = 0;
            bool still = false;
            const uint32_t now = RootFirstCluster(kNewSwapName, &still);
            if (!(still && now == first)) {
              uint32_t give_back = first;
              FreeChainOf(give_back);
            }
            Err() = failure;
            RecordReservationFailure();
          }
        }
      } else {
        RecordReservationFailure();
      }
    }
    // The scan of the stage knows the reservation by its first cluster.
    bool present = false;
    const uint32_t now = RootFirstCluster(kNewSwapName, &present);
    if (analysis_ && present) analysis_->pass.special_cluster = now;
    CloseAfterUpdate(was_open);
    volume_.BuildFreeRunList();
    return ok && !Err().abort;
  });
}

uint32_t SwapSetup::LinkTopClusters(uint32_t limit, uint32_t n) {
  FreeRunList& fr = volume_.free_runs;
  uint32_t need = n;
  if (need == 0) return 0;
  uint32_t from = 0;
  for (uint32_t i = fr.count; i >= fr.cursor && i >= 1; --i) {
    if (fr.length[i] == 0) continue;
    uint32_t start = fr.start[i], len = fr.length[i];
    if (start + len <= limit) break;
    if (start < limit) {
      len -= limit - start;
      start = limit;
    }
    if (len > need) {
      start += len - need;
      len = need;
    }
    fr.start[i] = start;
    fr.length[i] = len;
    need -= len;
    from = i;
    if (need == 0) break;
  }
  uint32_t first = 0;
  if (need == 0 && from != 0) {
    first = LinkFreeRuns(volume_, from, fr.count);
    if (first != 0 && !Disk().WriteBarrier()) first = 0;
  }
  // The runs were cut to what was taken.
  volume_.BuildFreeRunList();
  return first;
}

uint32_t SwapSetup::AllocateTempSwap(uint32_t limit) {
  const uint32_t first =
      LinkTopClusters(limit, ClustersOfMB(kTempSwapMB, volume_.geometry.bytes_per_cluster));
  if (first == 0 && !Err().abort) params_.no_room = true;
  return first;
}

}  // namespace sorbek::engine
