// The swapfile setup's wiring into a drive operation and its small volume helpers: the
// volume opened for update when nobody holds it, root entries read and repointed.
#include "engine/optimizer/swap_setup.h"

#include "platform/fatfs/file_system.h"

namespace sorbek::engine {

SwapSetup::SwapSetup(SwapParams& params, Volume& volume, ProgramState& program,
                     platform::FileSystem& fs, SwapHost& host)
    : params_(params), volume_(volume), program_(program), fs_(fs), host_(host) {}

// The sequence holds a pointer to steps_ and the optimizer holds callbacks that capture this
// object, so both are unhooked before the memory goes. An attached analysis, optimizer and
// sequence must therefore outlive this object unless Detach ran earlier.
SwapSetup::~SwapSetup() { Detach(); }

void SwapSetup::Attach(VolumeAnalysis& analysis, Optimizer& optimizer, DriveSequence& sequence,
                       MapCells* map, const std::string& stage_file,
                       std::function<void()> recalculate) {
  analysis_ = &analysis;
  optimizer_ = &optimizer;
  sequence_ = &sequence;
  map_ = map;
  // An area computed earlier is kept. This has to come before the stage boundary and the reserved
  // boundary are set, since both read area_end.
  if (params_.area_end == 0) params_.ComputeArea();
  steps_.stage_boundary = params_.area_end;
  const std::string special = params_.PathOf(kNewSwapName);
  steps_.special_file.assign(special.begin(), special.end());
  steps_.prepare_stage_one = [this] { return PrepareStageOne(); };
  steps_.recalculate_swap_space = std::move(recalculate);
  sequence.SetSwapStageSteps(&steps_);
  analysis.pass.stage_work_folder = params_.PoolFolder();
  analysis.pass.stage_file = stage_file;
  // A stage is never run under the exclusive lock: Windows keeps writing its swap file.
  Disk().options.swap_stage = program_.SwapStage;
  // Clusters of the root folder inside the area cannot serve the swap file, so the boundary grows
  // by their number: an area ending at 6000 with 2 root clusters gives 6002.
  // CountRootClustersInArea sets it again after a fresh count.
  optimizer.reserved_boundary = params_.area_end + params_.root_clusters_in_area;
  optimizer.first_swap_step = [this] { RelocateLockedFiles(); };
  optimizer.second_swap_step = [this] { ClearAndReserveArea(); };
}

// May be called repeatedly or without Attach: each pointer is tested first and set to null at the
// end.
void SwapSetup::Detach() {
  if (sequence_) sequence_->SetSwapStageSteps(nullptr);
  if (optimizer_) {
    optimizer_->reserved_boundary = 0;
    optimizer_->first_swap_step = nullptr;
    optimizer_->second_swap_step = nullptr;
  }
  if (analysis_) {
    analysis_->pass.stage_work_folder.clear();
    analysis_->pass.stage_file.clear();
  }
  analysis_ = nullptr;
  optimizer_ = nullptr;
  sequence_ = nullptr;
  map_ = nullptr;
}

// Reports through was_open whether the volume was open before, and the caller hands that value to
// CloseAfterUpdate so that a volume opened by someone else stays open. The geometry is read only
// after a fresh open.
bool SwapSetup::OpenForUpdate(bool* was_open) {
  DiskAccess& disk = Disk();
  *was_open = disk.State().device_open;
  // Our own file-system calls are not another program's writes.
  disk.AcknowledgeOwnWrites();
  if (!*was_open) {
    if (!disk.OpenVolume(true)) return false;
    if (!volume_.ReadVolumeGeometry(true)) {
      disk.ReleaseVolume();
      return false;
    }
  }
  // Held already, the FAT in memory is not read again by LoadVolumeForUpdate; the file
  // system may have written since (our own work files), so it is read here.
  const bool held = disk.State().level3_held;
  if (!volume_.LoadVolumeForUpdate()) {
    if (!*was_open) disk.ReleaseVolume();
    return false;
  }
  if (held) {
    if (!volume_.LoadFat()) return false;
    // The free runs are derived from the FAT, so the old list would no longer match the entries
    // just read.
    volume_.BuildFreeRunList();
  }
  return true;
}

void SwapSetup::CloseAfterUpdate(bool was_open) {
  DiskAccess& disk = Disk();
  // The write lock goes back even when the volume was open before the update, except when it is
  // held without the level locks. The volume itself is released only if OpenForUpdate opened it.
  if (disk.WriteLockHeld() && !disk.State().held_without_level_locks) disk.ReleaseWriteLock();
  if (!was_open) disk.ReleaseVolume();
}

VolumeAnalysis& SwapSetup::Analysis() {
  if (analysis_) return *analysis_;
  // Built on first need and kept for later calls, so work outside a run shares one analysis. An
  // attached run's analysis takes precedence.
  if (!own_analysis_) own_analysis_ = std::make_unique<VolumeAnalysis>(volume_, program_);
  return *own_analysis_;
}

uint32_t SwapSetup::RootFirstCluster(const std::string& name, bool* found) {
  uint32_t cluster = 0;
  *found = Analysis().RootEntry(name, cluster, 0, false);
  // An entry without a chain also yields 0, so only found tells an empty file from a missing one.
  return *found ? cluster : 0;
}

bool SwapSetup::PointRootEntry(const std::string& name, uint32_t old_first, uint32_t new_first) {
  uint32_t cluster = old_first;
  return Analysis().RootEntry(name, cluster, new_first, true);
}

// The reading is done by OpenForUpdate; the volume is closed again at once, and an error recorded
// along the way still turns the answer to false.
bool SwapSetup::ReloadFat() {
  bool was_open = false;
  if (!OpenForUpdate(&was_open)) return false;
  CloseAfterUpdate(was_open);
  return !Err().abort;
}

// Finds the record by first cluster, not by path, and changes at most one. Without an attached run
// there is no table to refresh, and a failed lookup leaves the record as it was.
void SwapSetup::RefreshRecord(const std::string& path) {
  if (!analysis_) return;
  const std::u16string path16(path.begin(), path.end());
  const uint32_t first = fs_.FirstClusterOf(path16);
  // Cluster 0 means no chain, so it cannot identify a record.
  if (first == 0) return;
  FileTable& files = analysis_->files;
  for (uint32_t f = 1; f < files.size(); ++f) {
    FileRecord& r = files[f];
    if (r.first_cluster != first) continue;
    uint32_t count = 0, last = 0;
    const bool fragmented = ChainWalker(volume_).GetChainInfo(first, count, last);
    if (Err().abort) return;
    if (r.Has(FileFlags::Folder)) {
      // FAT keeps no size in a folder's entry, so it is taken from the chain: 3 clusters of 4096
      // bytes give 12288.
      r.size = count * volume_.geometry.bytes_per_cluster;
    } else {
      platform::FindData d;
      platform::Handle h = fs_.FindFirstFile(path, &d);
      if (h == platform::kInvalidHandleValue) return;
      fs_.FindClose(h);
      r.size = d.size;
    }
    r.flags = fragmented ? (r.flags | FileFlags::Fragmented) : (r.flags & ~FileFlags::Fragmented);
    return;
  }
}

bool SwapSetup::FreeChainOf(uint32_t& first) {
  // No chain counts as freed, so FreeChain is not called with cluster 0.
  if (first == 0) return true;
  return Analysis().FreeChain(first);
}

void SwapSetup::CountRootClustersInArea() {
  const VolumeGeometry& g = volume_.geometry;
  // A root_first_cluster of 0 means the root is not a cluster chain, as on FAT16, and takes
  // nothing from the area. Otherwise a root chain of 2, 3 and 9000 with area_end 6000 counts 2,
  // and the boundary becomes 6002.
  params_.root_clusters_in_area =
      g.root_first_cluster == 0
          ? 0
          : ChainWalker(volume_).CountClustersBelow(g.root_first_cluster, params_.area_end);
  params_.boundary = params_.area_end + params_.root_clusters_in_area;
  if (optimizer_) optimizer_->reserved_boundary = params_.boundary;
}

std::string SwapSetup::PlaceholderPath(int32_t k) const {
  char name[16];
  // Four padded digits keep the name within 8.3 up to k = 9999: 12 gives SORB0012.TMP.
  std::snprintf(name, sizeof name, "SORB%04d.TMP", static_cast<int>(k));
  return params_.PoolFolder() + "\\" + name;
}

}  // namespace sorbek::engine
