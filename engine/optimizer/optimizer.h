#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/drive_sequence.h"
#include "engine/analysis/volume_analysis.h"
#include "engine/disk/chains.h"
#include "engine/disk/map_cells.h"
#include "engine/disk/program_state.h"
#include "engine/disk/volume.h"
#include "engine/optimizer/move_batch.h"
#include "engine/optimizer/optimizer_host.h"

namespace sorbek::engine {

class MediumFat;

// The defragmenter of one drive operation: the pass that plans every move, the mover that
// carries each one out in a crash-safe order of writes, and folder packing. It works from
// the analysis' file table and the volume's FAT and free-run list, which it keeps current.
class Optimizer : public DefragStep {
 public:
  static constexpr uint32_t kNone = 0x0FFFFFFF;
  static constexpr int kClassCount = 82;
  static constexpr uint32_t kMovedTableFull = 1023;

  Optimizer(Volume& volume, VolumeAnalysis& analysis, ProgramState& program, OptimizerHost& host);

  void SetMap(MapCells* map) { map_ = map; }

  // Settings of the run.
  bool TB = false;
  uint32_t reserved_boundary = 0;  // first cluster after the new swapfile area, else 0
  // The swapfile-setup steps of mode 1 (SwapSetup::Attach sets them).
  std::function<void()> first_swap_step;
  std::function<void()> second_swap_step;

  // The pass's moves share their barriers in batches (see FlushBatch); off, each move has
  // its own. Moves outside a pass always go out one by one.
  bool batch_moves = true;
  BatchLimits batch_limits;
  // What the batches did: windows and generations written, the most generations of one
  // window, entries read from a queued folder's old place, and the windows written through
  // scratch runs with the moves that went through them, the folders among those, the
  // subfolders' ".." such windows rewrote, the entries they wrote into a moved folder's
  // copy, the files they moved after round one straight from their old places and the most
  // rounds one such window took.
  struct BatchStats {
    int32_t windows = 0;
    int32_t generations = 0;
    uint32_t deepest = 0;
    int32_t entries_at_old_parent = 0;
    int32_t staged_windows = 0;
    int32_t staged_moves = 0;
    int32_t staged_folders = 0;
    int32_t staged_links = 0;
    int32_t entries_in_copies = 0;
    int32_t late_moves = 0;
    uint32_t most_rounds = 0;
    int32_t rounds_cut_short = 0;  // windows ended early by another program's write
  } batch_stats;

  // Counters of the pass.
  int32_t moved_files = 0;
  int64_t moved_clusters = 0;
  int32_t fragments_left = 0;

  // --- as the drive operation sequence runs it ------------------------------------------
  void ResetPass() override;
  void RunDefragPass() override { DefragPass(); }
  int32_t FragmentsLeft() const override { return fragments_left; }
  std::vector<uint32_t> FragmentFiles() const override;
  bool FindEntryPath(uint32_t file, std::string* path) override;
  void ClearTables() override;

  // --- defrag pass ----------------------------------------------------------------------
  void DefragPass();
  uint32_t ChooseFileForRun(uint32_t run_index, uint32_t run_length, bool same_class_only,
                            bool allow_partial, bool unlink);
  uint32_t ChooseLargestFitting(uint32_t max_length);
  uint32_t BestFitRun(uint32_t from_index, uint32_t length);
  // Whether moving `file` (n clusters) to the start of free run `run_index` would leave
  // free space in more runs, with no movable file behind the new holes to fill them later.
  bool StrandsFreeSpace(uint32_t file, uint32_t run_index, uint32_t n);
  void UpdateBucket(uint32_t file, bool remove, bool insert);
  void ReleaseRun(uint32_t start, uint32_t length);
  uint32_t FindFileAt(uint32_t cluster);
  void RecordMove(uint32_t file, uint32_t old_first_cluster);
  bool PlugHoles();
  // A fill sweep and a fill loop as the pass runs them (swapfile setup calls them too).
  void FillSweep(uint32_t start_cluster);
  bool FillGaps(uint32_t start_cluster, uint32_t f);
  // Makes `files` the candidate list (sorted by first cluster) and builds the size buckets
  // from it, for ChooseLargestFitting and FillGaps outside a sweep.
  void SetCandidates(const std::vector<uint32_t>& files);
  // The pairs (first cluster, file) of the fragmented files the pass worked on.
  const std::vector<std::pair<uint32_t, uint32_t>>& FragmentList() const { return fragment_list_; }

  // --- file mover -----------------------------------------------------------------------
  // Moves the whole chain of `file` to the start of free run `run_index`. `run_index` is
  // set to the free-run cursor on return.
  bool MoveFileToRun(uint32_t file, uint32_t& run_index);
  // Empties the table of moved files, for callers that move files outside the pass.
  void ResetMovedTable() {
    moved_.clear();
    moved_counter_ = 1;
  }
  void ShowOutsideWriteNotice(bool visible);
  uint32_t NoticeShownAt() const { return notice_shown_at_; }

  // The directory sector of a record's entry, as the mover reads it.
  struct EntryLocation {
    uint32_t sector = 0;
    uint32_t index = 0;  // entry within the sector
    std::vector<uint8_t> data;
    std::string name;  // 8.3
    uint8_t* Entry() { return data.data() + size_t(index) * 32; }
  };
  bool LocateDirectoryEntry(uint32_t file, EntryLocation& loc);
  uint32_t SectorInRuns(const RunList& runs, uint32_t index) const;
  bool VerifyBeforeMove(uint32_t file, EntryLocation& loc);
  bool UpdateEntryFirstCluster(EntryLocation& loc, uint32_t old_first, uint32_t new_first);
  bool FixFolderLinks(uint32_t folder, uint32_t new_first);
  // The first clusters of a folder's subfolders, and their records.
  std::vector<uint32_t> SubfolderFirsts(uint32_t folder) const;
  std::vector<uint32_t> SubfolderRecords(uint32_t folder) const;
  // Claims clusters d..d+n-1 as one chain in both FATs.
  bool ClaimRun(uint32_t d, uint32_t n);
  // The same in the in-memory FAT only.
  bool ClaimInMemory(uint32_t d, uint32_t n);
  // Writes the moves queued so far, a generation at a time and each generation one step at
  // a time with a barrier after each: new chains, data, directory entries, folder links;
  // old chains are freed with the next generation's new chains. Every path that writes
  // other than through the mover calls it first. Not `final`, the last old chains wait
  // for the next window's new chains.
  bool FlushBatch(bool final = true);
  size_t QueuedMoves() const { return batch_.size(); }
  void NoteWindowRate(uint64_t bytes, uint32_t ms);
  bool CopyFileData(uint32_t file, uint32_t d, const RunList& source, uint32_t sectors);
  bool FreeRuns(const RunList& runs);

  // --- folder packing -------------------------------------------------------------------
  // Returns the number of folders that were written to a new place.
  int32_t PackFolders();
  // True when the folder was packed into a new chain (its old clusters are free now).
  bool PackFolder(uint32_t file_index);

  // Length in clusters from a record's size.
  uint32_t Length(uint32_t file) const;
  bool HeldExclusively() { return volume_.Disk().State().held_without_level_locks; }

 private:
  using Pair = std::pair<uint32_t, uint32_t>;

  // pass
  void PassBody();
  bool BigFragmentPass(bool update_buckets);
  bool SlideBlockDown(uint32_t run_index);
  bool FillRunWithSeveral(uint32_t run_index);
  bool EvictBlocker(uint32_t run_index);
  bool MoveBlockerAway(uint32_t& run_index, uint32_t file);
  uint32_t FindFarRun(uint32_t from_index, uint32_t n, uint32_t file);
  void BuildSizeBuckets();
  int SizeClass(uint32_t n) const;
  bool Movable(const FileRecord& r) const;
  void RefreshFragBar();
  bool PlugHolesBody();

  // batches
  struct QueuedMove {
    uint32_t file = 0;
    uint32_t old_first = 0;
    uint32_t dest = 0;
    uint32_t n = 0;
    uint32_t sectors = 0;  // data sectors to copy
    RunList source;
    std::vector<uint32_t> source_links;  // the old chain's FAT entries, in chain-run order
    uint32_t entry_sector = 0;
    uint32_t entry_index = 0;
    bool folder = false;
    std::vector<uint8_t> packed;  // a packed folder's new image, else empty
    intptr_t held_file = 0;
    uint32_t generation = 1;
    // As they were when the move was queued: the parent's first cluster (for "..") and a
    // folder's subfolders' first clusters (whose ".." name it).
    uint32_t parent_first = 0;
    std::vector<uint32_t> subfolders;
    std::vector<uint32_t> subfolder_records;
    std::vector<uint32_t> ancestors;  // records of the folders holding it, the parent first
  };
  PlannedMove PlanOf(uint32_t file, const RunList& source, uint32_t d, uint32_t n) const;
  const QueuedMove* FirstQueued(uint32_t file) const;
  bool WriteBatch(std::vector<QueuedMove>& moves, bool keep_frees);
  // A directory entry's first cluster set to `first`, checked to be `expected` first.
  struct EntryFix {
    uint32_t sector = 0;
    uint32_t index = 0;
    uint32_t expected = 0;
    uint32_t first = 0;
  };
  bool WriteEntryFixes(const std::vector<EntryFix>& fixes);
  // A file of a window written in rounds (see WriteStaged): its first and last queued
  // moves, the entry in `staged` of its folder when that moves too, its scratch run (0:
  // none) and the round that takes it to its place.
  struct StagedFile {
    static constexpr size_t kNoParent = ~size_t(0);
    size_t first = 0;
    size_t last = 0;
    uint32_t scratch = 0;
    size_t parent = kNoParent;
    uint32_t round = 1;
    // The round after which its old place no longer holds it.
    uint32_t Leaves() const { return scratch ? 1 : round; }
  };
  bool PlanStaging(const std::vector<QueuedMove>& moves, uint32_t generations,
                   std::vector<StagedFile>& staged);
  bool WriteStaged(std::vector<QueuedMove>& moves, const std::vector<StagedFile>& staged,
                   MediumFat& view, bool keep_frees);
  bool EndRoundsEarly(std::vector<QueuedMove>& moves, const std::vector<StagedFile>& staged,
                      uint32_t k);
  // Chains no entry on the medium points at any more: freed with the next window's first
  // FAT write when `keep_frees`, else now.
  bool FreeAfterWindow(std::vector<std::pair<uint32_t, uint32_t>> ranges, MediumFat& view,
                       bool keep_frees);
  bool WritePendingFrees();
  void DropBatch(std::vector<QueuedMove>& moves, bool give_back_on_disk);
  bool WriteFatRuns(std::vector<std::pair<uint32_t, uint32_t>> ranges);
  void SetSourceLinks(const QueuedMove& q, bool linked);
  void DropQueuedMoves();
  // Another program wrote: the FAT is reloaded when that is allowed, else the run stops.
  void HandleWriteByOther();

  // folder packing
  void PackRootInPlace(uint32_t first_sector, uint32_t sectors);
  void RenumberEntries(uint32_t folder_record, const std::vector<uint32_t>& new_slot);

  // mover
  bool MoveBody(uint32_t file, uint32_t& run_index, bool& cleanup);
  bool FixOwnDotEntries(uint32_t d, uint32_t parent_first);
  bool SetDotEntry(uint32_t folder_first, bool set_dot, uint32_t dot, uint32_t dotdot);
  uint32_t ParentFirstCluster(uint32_t file) const;
  std::string FullPath(uint32_t file, const std::string& name) const;
  void MarkLocked(uint32_t file, const std::string& name);
  void StatusTick();

  ErrorState& Err() { return volume_.Errors(); }
  DiskAccess& Disk() { return volume_.Disk(); }
  const VolumeGeometry& Geo() const { return volume_.geometry; }
  FreeRunList& Runs() { return volume_.free_runs; }

  Volume& volume_;
  VolumeAnalysis& analysis_;
  ProgramState& program_;
  OptimizerHost& host_;
  MapCells* map_ = nullptr;

  // Tables of the pass.
  std::vector<uint32_t> class_bound_;  // 1..82
  std::vector<uint32_t> bucket_head_;  // 0..83
  std::vector<uint32_t> bucket_next_;  // one per record
  std::vector<Pair> candidates_;       // sorted by first cluster
  std::vector<Pair> moved_;            // sorted by first cluster, at most 1022
  uint32_t moved_counter_ = 1;
  std::vector<Pair> fragment_list_;
  uint32_t three_quarter_point_ = 0;
  bool three_quarter_ = false;
  uint32_t smallest_failed_ = kNone;
  bool big_retry_ = false;
  uint32_t best_size_ = 0;
  int mode_ = 0;
  uint32_t last_status_ = 0;
  uint32_t noted_gaps_ = 0;
  uint32_t notice_shown_at_ = 0;
  bool notice_visible_ = false;
  // Set while a folder is packed: gives the packed copy of the folder (read under the
  // mover's lock) that the mover writes in place of the data; false leaves it as it is.
  std::function<bool(const RunList& source, std::vector<uint8_t>& image)> packed_image_;
  // Moves done in memory whose writes wait for the batch's barriers.
  std::vector<QueuedMove> batch_;
  // Old chains free in memory whose entries are on the medium, not yet freed there.
  std::vector<std::pair<uint32_t, uint32_t>> pending_frees_;
  MoveBatchPlanner planner_;
  uint64_t window_rate_ = 0;  // bytes a second the windows were written at, 0 unmeasured
  bool batch_lock_ = false;   // the write lock is held for the queued moves
  bool batching_ = false;     // within a pass with batch_moves
};

}  // namespace sorbek::engine
