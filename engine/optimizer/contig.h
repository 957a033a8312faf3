#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/drive_sequence.h"
#include "engine/optimizer/optimizer.h"
#include "engine/optimizer/piece_mover.h"

namespace sorbek::engine {

// A file the user wants in one piece, as found before the run.
struct ContigTarget {
  std::string path;
  uint32_t first_cluster = 0;  // kept current while the run moves the file
};

enum class ContigResult {
  kPending,  // not reached (the run stopped before)
  kWhole,    // already in one piece, or empty
  kMoved,    // made contiguous
  kPlanned,  // dry run: it would be made contiguous
  kFailed,   // could not be made contiguous; `reason` says why
};

struct ContigOutcome {
  std::string path;
  ContigResult result = ContigResult::kPending;
  std::string reason;
  uint32_t record = 0;
  uint32_t clusters = 0;
  uint32_t extents_before = 0;
  uint32_t destination = 0;  // first cluster of its place in one piece
  // Other files moved (or to be moved) out of the way, and their clusters.
  uint32_t moved_aside_files = 0;
  uint64_t moved_aside_clusters = 0;
  // Made contiguous where it lies, piece by piece (it could not be moved whole).
  bool in_place = false;
  uint32_t pieces = 0;
};

// What became of a file, as a run's report says it after "PATH: ".
std::string ContigOutcomeText(const ContigOutcome& o);

// Makes chosen files contiguous, each moved once, whole, by the file mover (with its
// crash-safe order of writes) into the free run that fits it best. When no free run is
// long enough, room is made where the fewest clusters of other files lie: those files are
// moved aside whole into free runs elsewhere, so none of them ends in more pieces than it
// had. Nothing else is rearranged and free space is not compacted.
//
// A file that cannot be moved whole (its old copy and a new one do not both fit) is made
// contiguous in place instead, piece by piece (see InPlaceLayout and PieceMover), so that
// it stays whole with its old content at every moment.
//
// Runs as the defrag step of a drive operation, after the scan, over the file table and
// free-run list that the mover keeps current.
class ContigStep : public DefragStep {
 public:
  ContigStep(Volume& volume, VolumeAnalysis& analysis, Optimizer& mover, OptimizerHost& host)
      : volume_(volume),
        analysis_(analysis),
        mover_(mover),
        host_(host),
        pieces_(volume, analysis, mover, host) {}

  void SetMap(MapCells* map) { pieces_.SetMap(map); }

  // The files to make contiguous; with none and `all_fragmented`, every fragmented file
  // that may be moved, the largest first.
  std::vector<ContigTarget> targets;
  bool all_fragmented = false;
  // Plan only: say what would happen, write nothing.
  bool dry_run = false;

  // One per target (per fragmented file with `all_fragmented`), after the run.
  const std::vector<ContigOutcome>& Outcomes() const { return outcomes_; }
  int32_t MovedFiles() const { return mover_.moved_files; }
  // The files the run left in pieces (would leave, in a dry run), with why: the reason a
  // named file failed, "excluded", "locked", or "" for a file the run was not asked to move.
  struct LeftInPieces {
    std::string path;
    std::string reason;
  };
  const std::vector<LeftInPieces>& FilesLeft() const { return left_; }
  int64_t MovedClusters() const { return mover_.moved_clusters; }

  // DefragStep
  void ResetPass() override { mover_.ResetPass(); }
  void RunDefragPass() override;
  int32_t FragmentsLeft() const override;
  std::vector<uint32_t> FragmentFiles() const override;
  bool FindEntryPath(uint32_t file, std::string* path) override {
    return mover_.FindEntryPath(file, path);
  }
  void ClearTables() override;

 private:
  struct Placement {
    uint32_t file;
    uint32_t destination;
  };
  static constexpr uint32_t kBlocked = 0xFFFFFFFF;

  void BuildOwners();
  void NoteFilesLeft();
  void MakeWhole(ContigOutcome& out);
  // Piece by piece where it lies; `whole_reason` says why it could not be moved whole.
  void MakeWholeInPlace(ContigOutcome& out, const std::string& whole_reason);
  bool CarryOutInPlace(ContigOutcome& out, uint32_t target, bool* replan);
  // True for a cluster whose FAT entry spans two sectors (FAT12 only).
  std::function<bool(uint32_t)> TornLink() const;
  std::vector<uint32_t> ClustersOf(uint32_t record);
  // Who holds each cluster, as the in-place plan sees it: 0 free, kBlocked for whatever
  // can never make way, else the record.
  std::vector<uint32_t> InPlaceOwners(uint32_t file, uint32_t n) const;
  void MarkDone(uint32_t file, uint32_t n);
  // The cheapest window of n clusters that can be cleared, and where each file in it goes.
  bool PlanRoom(uint32_t file, uint32_t n, std::vector<Placement>* plan, uint64_t* cost,
                std::string* reason);
  bool TryWindow(uint32_t start, uint32_t n, std::vector<Placement>* plan);
  bool Blocks(uint32_t owner, uint32_t file) const;
  bool Move(uint32_t file, uint32_t destination);
  // The mover's move to the free run starting at `destination`; `owner_` is left as it is.
  bool MoveWhole(uint32_t file, uint32_t destination);
  void SetOwner(uint32_t first_cluster, uint32_t owner);
  uint32_t RecordAt(uint32_t first_cluster) const;

  Volume& volume_;
  VolumeAnalysis& analysis_;
  Optimizer& mover_;
  OptimizerHost& host_;
  PieceMover pieces_;
  std::vector<ContigOutcome> outcomes_;
  std::vector<LeftInPieces> left_;
  // Per cluster: 0 free, kBlocked (nothing we may move), else the file-table record.
  std::vector<uint32_t> owner_;
  std::vector<uint32_t> length_;  // chain length per record
  std::vector<bool> pinned_;      // per record: made whole by this run, stays put
  std::vector<std::pair<uint32_t, uint32_t>> by_first_;  // (first cluster, record), sorted
};

}  // namespace sorbek::engine
