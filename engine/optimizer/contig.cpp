/*
 * Makes files contiguous by moving them whole into one free run, after clearing a stretch of other
 * files when no run is long enough. RunDefragPass builds the cluster tables, turns the targets
 * into outcomes and hands them one at a time to MakeWhole, which takes the best-fitting run or
 * asks PlanRoom for a stretch to clear. PlanRoom ranks stretches by the clusters that would have
 * to move, and TryWindow finds places for the files inside. These steps share owner_, length_ and
 * pinned_, so BuildOwners must run first, and Move keeps owner_ in step with the volume.
 */
#include "engine/optimizer/contig.h"

#include <algorithm>
#include <map>

namespace sorbek::engine {

namespace {

constexpr uint32_t kNotMovable = FileFlags::Unmovable | FileFlags::Excluded | FileFlags::BootFile;
// Windows tried, cheapest first, before giving up on making room.
constexpr size_t kWindowsTried = 256;
// Plans made again for one file when the free space changed under the plan.
constexpr int kReplans = 8;

std::string Clusters(uint64_t n) { return std::to_string(n) + (n == 1 ? " cluster" : " clusters"); }

}  // namespace

std::string ContigOutcomeText(const ContigOutcome& o) {
  switch (o.result) {
    case ContigResult::kWhole:
      return "already contiguous (" + Clusters(o.clusters) + ")";
    case ContigResult::kMoved:
    case ContigResult::kPlanned: {
      const bool planned = o.result == ContigResult::kPlanned;
      // For a moved file of 120 clusters in 4 extents, with 2 files of 30 clusters cleared away,
      // this builds "made contiguous (120 clusters, 4 extents before; 2 other files (30 clusters)
      // moved aside)".
      std::string s = std::string(planned ? "can be made" : "made") + " contiguous" +
                      (o.in_place ? " in place" : "") + " (" + Clusters(o.clusters) + ", " +
                      std::to_string(o.extents_before) + " extents before";
      if (o.in_place)
        s += "; " + std::to_string(o.pieces) + " pieces " + (planned ? "to move" : "moved");
      if (o.moved_aside_files > 0)
        s += "; " + std::to_string(o.moved_aside_files) + " other files (" +
             Clusters(o.moved_aside_clusters) + ") " + (planned ? "to move" : "moved") + " aside";
      return s + ")";
    }
    case ContigResult::kFailed:
      return "not made contiguous: " + o.reason;
    default:
      return "not reached";
  }
}

// Counts failed outcomes only. A file the run did not reach stays kPending and is not counted.
int32_t ContigStep::FragmentsLeft() const {
  int32_t left = 0;
  for (const ContigOutcome& o : outcomes_)
    left += o.result == ContigResult::kFailed && o.extents_before > 1;
  return left;
}

std::vector<uint32_t> ContigStep::FragmentFiles() const {
  std::vector<uint32_t> out;
  for (const ContigOutcome& o : outcomes_)
    if (o.result == ContigResult::kFailed && o.record != 0 && o.extents_before > 1)
      out.push_back(o.record);
  return out;
}

// Goes through the whole file table, not just the outcomes, so fragmented files nobody asked for
// are listed too. Planned files are skipped by their outcome because a dry run leaves their
// Fragmented flag set.
void ContigStep::NoteFilesLeft() {
  left_.clear();
  std::map<uint32_t, const ContigOutcome*> outcome_of;
  for (const ContigOutcome& o : outcomes_) outcome_of[o.record] = &o;
  // The file table follows the moves; a dry run's plans count as done.
  for (uint32_t i = 1; i < analysis_.files.size(); ++i) {
    const FileRecord& r = analysis_.files[i];
    if (!r.Has(FileFlags::Fragmented)) continue;
    auto it = outcome_of.find(i);
    const ContigOutcome* o = it == outcome_of.end() ? nullptr : it->second;
    if (o && (o->result == ContigResult::kPlanned || o->result == ContigResult::kMoved)) continue;
    LeftInPieces left;
    if (o) {
      left.path = o->path;
    } else if (!mover_.FindEntryPath(i, &left.path)) {
      continue;
    }
    left.reason = o && o->result == ContigResult::kFailed ? o->reason
                  : r.Has(FileFlags::Excluded)           ? "excluded"
                  : r.Has(FileFlags::Unmovable)          ? "locked"
                                                         : "";
    left_.push_back(left);
  }
}

// Outcomes and the list of files left survive this, so a report can still be made. Planning needs
// BuildOwners again afterwards.
void ContigStep::ClearTables() {
  mover_.ClearTables();
  owner_.clear();
  owner_.shrink_to_fit();
  by_first_.clear();
  length_.clear();
  pinned_.clear();
}

// Records start at 1, so searching for the pair (cluster, 0) lands on the lowest record with that
// first cluster. Moves do not update by_first_, so look targets up after BuildOwners and before
// the first move.
uint32_t ContigStep::RecordAt(uint32_t first_cluster) const {
  if (first_cluster == 0) return 0;
  const auto it = std::lower_bound(by_first_.begin(), by_first_.end(),
                                   std::pair<uint32_t, uint32_t>{first_cluster, 0});
  return it != by_first_.end() && it->first == first_cluster ? it->second : 0;
}

void ContigStep::BuildOwners() {
  const FatTable& fat = volume_.fat;
  const uint32_t highest = volume_.HighestCluster();
  // Everything starts blocked and is opened only for a reason: a zero FAT entry makes a cluster
  // free, and the chain of a movable file gives it an owner. Bad clusters, the chains of files
  // that must stay and clusters no record claims therefore remain blocked.
  owner_.assign(size_t(highest) + 1, kBlocked);
  for (uint32_t c = 2; c <= highest && c < fat.entry.size(); ++c)
    if (fat.Get(c) == 0) owner_[c] = 0;
  const size_t count = analysis_.files.size();
  by_first_.clear();
  for (uint32_t i = 1; i < count; ++i)
    if (analysis_.files[i].first_cluster != 0)
      by_first_.emplace_back(analysis_.files[i].first_cluster, i);
  std::sort(by_first_.begin(), by_first_.end());
  length_.assign(count, 0);
  // This forgets which files the run has already placed. A caller that rebuilds the tables in
  // mid-run has to save pinned_ and put it back.
  pinned_.assign(count, false);
  ChainWalker walker(volume_);
  RunList runs;
  for (uint32_t i = 1; i < count; ++i) {
    const FileRecord& r = analysis_.files[i];
    if (r.first_cluster == 0) continue;
    length_[i] = walker.GetChainRuns(r.first_cluster, runs);
    // An abort leaves the tables half filled, so callers check for it before they use them.
    if (volume_.Errors().abort) return;
    if (r.Has(kNotMovable)) continue;
    for (uint32_t k = 1; k <= runs.count; ++k)
      for (uint32_t c = runs.start[k]; c < runs.start[k] + runs.length[k]; ++c) owner_[c] = i;
  }
}

// Follows the chain as the FAT holds it now, so after a move it must be given the new first
// cluster.
void ContigStep::SetOwner(uint32_t first_cluster, uint32_t owner) {
  ChainWalker walker(volume_);
  RunList runs;
  walker.GetChainRuns(first_cluster, runs);
  for (uint32_t k = 1; k <= runs.count; ++k)
    for (uint32_t c = runs.start[k]; c < runs.start[k] + runs.length[k]; ++c) owner_[c] = owner;
}

// kBlocked has to be tested first, since it would index far outside pinned_. The file itself
// counts as an obstacle because its old clusters stay occupied until its new copy is in place.
// Flags are read afresh here, which catches a file marked unmovable after owner_ was built.
// Callers deal with owner 0 (free) beforehand.
bool ContigStep::Blocks(uint32_t owner, uint32_t file) const {
  return owner == kBlocked || owner == file || pinned_[owner] ||
         analysis_.files[owner].Has(kNotMovable);
}

void ContigStep::RunDefragPass() {
  GuardRoutine(volume_.Errors(), "CTG", 0, [&] {
    mover_.ResetMovedTable();
    mover_.fragments_left =
        analysis_.chains.fragmented_files - analysis_.totals.unfixable_fragmented;
    host_.ShowStatusPanel("Defragmenting", "Fragments:", StatusNumber(mover_.fragments_left),
                          "Gaps:", "", "Moved:");
    BuildOwners();
    if (volume_.Errors().abort) return 0;

    outcomes_.clear();
    if (all_fragmented) {
      std::vector<std::pair<uint32_t, uint32_t>> by_size;  // (clusters, record)
      for (uint32_t i = 1; i < analysis_.files.size(); ++i) {
        const FileRecord& r = analysis_.files[i];
        if (r.Has(FileFlags::Fragmented) && !r.Has(kNotMovable))
          by_size.emplace_back(length_[i], i);
      }
      // The largest files choose while the most free space is open, and files of equal size keep
      // their file-table order.
      std::stable_sort(by_size.begin(), by_size.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      for (const auto& [n, i] : by_size) {
        ContigOutcome o;
        o.record = i;
        if (!mover_.FindEntryPath(i, &o.path)) o.path = "#" + std::to_string(i);
        outcomes_.push_back(o);
      }
    } else {
      for (const ContigTarget& t : targets) {
        ContigOutcome o;
        o.path = t.path;
        // An empty target has first cluster 0 and gets record 0, which MakeWhole reports as
        // already whole.
        o.record = RecordAt(t.first_cluster);
        outcomes_.push_back(o);
      }
    }
    for (size_t k = 0; k < outcomes_.size(); ++k) {
      // Outcomes after this point stay kPending and are reported as "not reached".
      if (volume_.Errors().abort) break;
      MakeWhole(outcomes_[k]);
      host_.PumpMessages();
    }
    // The run's summary counts the files still in pieces, as after a defragmentation.
    if (!dry_run)
      analysis_.chains.fragmented_files =
          mover_.fragments_left + analysis_.totals.unfixable_fragmented;
    NoteFilesLeft();
    return 0;
  });
}

void ContigStep::MakeWhole(ContigOutcome& out) {
  ErrorState& err = volume_.Errors();
  const uint32_t file = out.record;
  if (file == 0 || file >= analysis_.files.size()) {
    // An empty file has no clusters to put anywhere.
    out.result = ContigResult::kWhole;
    return;
  }
  const FileRecord& rec = analysis_.files[file];
  RunList runs;
  const uint32_t n = ChainWalker(volume_).GetChainRuns(rec.first_cluster, runs);
  if (err.abort) return;
  out.clusters = n;
  out.extents_before = n == 0 ? 0 : runs.count;
  if (n == 0 || runs.count <= 1) {
    out.result = ContigResult::kWhole;
    out.destination = rec.first_cluster;
    // The pin keeps a later target from pushing this file aside when room is made.
    pinned_[file] = true;
    return;
  }
  if (rec.Has(kNotMovable)) {
    out.result = ContigResult::kFailed;
    out.reason = rec.Has(FileFlags::Excluded) ? "it is excluded from defragmenting"
                                              : "it is in use or kept in place";
    return;
  }
  const uint32_t free = volume_.CountFreeClusters();
  if (free < n) {
    MakeWholeInPlace(out, "not enough free space to move it whole: it needs " + Clusters(n) +
                              " free and the drive has " + std::to_string(free));
    return;
  }

  FreeRunList& fr = volume_.free_runs;
  // A round either moves the file into a run that fits or clears room, and the next round then
  // looks for the run that this opened. With kReplans at 8 there are at most nine rounds.
  for (int attempt = 0; attempt <= kReplans; ++attempt) {
    uint32_t r = mover_.BestFitRun(fr.cursor, n);
    if (r != 0) {
      out.destination = fr.start[r];
      // A dry run changes neither the free runs nor owner_, so each target is planned against the
      // volume as it stands now.
      if (dry_run) {
        out.result = ContigResult::kPlanned;
        return;
      }
      if (Move(file, fr.start[r])) {
        out.result = ContigResult::kMoved;
        out.destination = rec.first_cluster;
        pinned_[file] = true;
        SetOwner(rec.first_cluster, kBlocked);
        return;
      }
      if (err.abort) return;
      out.result = ContigResult::kFailed;
      out.reason = rec.Has(FileFlags::Unmovable)
                       ? "it is in use, or changed since the drive was read"
                       : "the move did not succeed";
      return;
    }
    std::vector<Placement> plan;
    uint64_t cost = 0;
    std::string whole_reason;
    if (!PlanRoom(file, n, &plan, &cost, &whole_reason)) {
      MakeWholeInPlace(out, whole_reason);
      return;
    }
    if (dry_run) {
      out.result = ContigResult::kPlanned;
      out.moved_aside_files = static_cast<uint32_t>(plan.size());
      out.moved_aside_clusters = cost;
      return;
    }
    // A move that did not go as planned leaves the next round to plan again from what the
    // volume is now; one that did leaves the room made.
    for (const Placement& p : plan) {
      const uint32_t len = length_[p.file];
      if (!Move(p.file, p.destination)) {
        if (err.abort) return;
        break;
      }
      // Counts moves actually made, added up over the rounds, so asides from a plan that broke off
      // halfway are included.
      ++out.moved_aside_files;
      out.moved_aside_clusters += len;
    }
  }
  out.result = ContigResult::kFailed;
  out.reason = "the free space kept changing while room was being made";
}

bool ContigStep::MoveWhole(uint32_t file, uint32_t destination) {
  FreeRunList& fr = volume_.free_runs;
  // The run that starts at the destination.
  uint32_t r = 0;
  for (uint32_t i = fr.cursor; i <= fr.count; ++i) {
    // The destination is matched by its start cluster, not by a remembered index, because earlier
    // moves may have changed the list since the plan was made.
    if (fr.start[i] == destination && fr.length[i] >= length_[file]) {
      r = i;
      break;
    }
  }
  if (r == 0) return false;
  // The pass's table of moved files serves lookups this step does not make.
  mover_.ResetMovedTable();
  FileRecord& rec = analysis_.files[file];
  const uint32_t old_first = rec.first_cluster;
  const bool ok = mover_.MoveFileToRun(file, r);
  // An unchanged first cluster means that the file did not move, whatever the mover returned.
  if (rec.first_cluster == old_first) return false;
  // The file is at its new place, even when the move then reports that another program
  // wrote meanwhile (the run then starts again): a target is looked for there.
  for (ContigTarget& t : targets)
    if (t.first_cluster == old_first) t.first_cluster = rec.first_cluster;
  return ok;
}

// The old runs have to be read before the move, because afterwards the record leads to the new
// chain. owner_ changes only when the move succeeds.
bool ContigStep::Move(uint32_t file, uint32_t destination) {
  RunList old_runs;
  ChainWalker(volume_).GetChainRuns(analysis_.files[file].first_cluster, old_runs);
  if (!MoveWhole(file, destination)) return false;
  for (uint32_t k = 1; k <= old_runs.count; ++k)
    for (uint32_t c = old_runs.start[k]; c < old_runs.start[k] + old_runs.length[k]; ++c)
      owner_[c] = 0;
  SetOwner(analysis_.files[file].first_cluster, file);
  return true;
}

bool ContigStep::PlanRoom(uint32_t file, uint32_t n, std::vector<Placement>* plan,
                          uint64_t* cost_out, std::string* reason) {
  const uint32_t highest = volume_.HighestCluster();
  // Data clusters run from 2 to highest, which makes highest - 1 of them. With highest 101, n =
  // 100 passes (101 > 101 is false) and n = 101 is refused. The 64-bit sum cannot wrap.
  if (n == 0 || uint64_t(n) + 1 > highest) {
    *reason = "it is larger than the drive's data area";
    return false;
  }
  // Slide a window of n clusters over the data area, keeping the clusters of the files
  // that would have to leave it (every file with a cluster inside, moved whole).
  std::vector<uint32_t> inside(analysis_.files.size(), 0);
  uint64_t blocked = 0, cost = 0;
  // A file costs its full length once, when its first cluster enters the window: 3 clusters of a
  // 40-cluster file cost 40, not 3. remove must mirror this exactly, taking the 40 off when the
  // last of them leaves.
  auto add = [&](uint32_t c) {
    const uint32_t o = owner_[c];
    if (o == 0) return;
    if (Blocks(o, file))
      ++blocked;
    else if (inside[o]++ == 0)
      cost += length_[o];
  };
  auto remove = [&](uint32_t c) {
    const uint32_t o = owner_[c];
    if (o == 0) return;
    if (Blocks(o, file))
      --blocked;
    else if (--inside[o] == 0)
      cost -= length_[o];
  };
  std::vector<std::pair<uint64_t, uint32_t>> windows;  // (cost, start)
  for (uint32_t c = 2; c < 2 + n; ++c) add(c);
  uint64_t last_cost = UINT64_MAX;
  bool last_open = false;
  for (uint32_t a = 2;; ++a) {
    const bool open = blocked == 0;
    // Neighbouring windows of the same cost nearly always hold the same files.
    if (open && (!last_open || cost != last_cost)) windows.emplace_back(cost, a);
    last_open = open;
    last_cost = cost;
    // Stops before add could read past owner_. With highest 101 and n = 10 the last window starts
    // at 92 and covers 92 to 101.
    if (uint64_t(a) + n > highest) break;
    remove(a);
    add(a + n);
  }
  if (windows.empty()) {
    *reason = "no stretch of " + Clusters(n) +
              " is free of files that cannot be moved (in use, excluded, system files or the "
              "file itself) and of bad clusters";
    return false;
  }
  // Among windows of equal cost, the one nearest the start of the volume is tried first.
  std::stable_sort(windows.begin(), windows.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  const size_t tries = std::min(windows.size(), kWindowsTried);
  for (size_t k = 0; k < tries; ++k) {
    if (TryWindow(windows[k].second, n, plan)) {
      *cost_out = windows[k].first;
      return true;
    }
  }
  *reason =
      "the files in the way cannot be moved aside whole: the free runs outside every "
      "stretch of " +
      Clusters(n) + " are too short for them";
  return false;
}

// Expects a window without blocked clusters, so that every owner found is a valid record. On
// failure the plan may be half filled; the next call clears it.
bool ContigStep::TryWindow(uint32_t start, uint32_t n, std::vector<Placement>* plan) {
  plan->clear();
  const uint64_t end = uint64_t(start) + n;
  std::vector<uint32_t> files;
  for (uint64_t c = start; c < end; ++c) {
    const uint32_t o = owner_[c];
    if (o != 0 && (files.empty() || files.back() != o)) files.push_back(o);
  }
  // The check above drops only neighbouring repeats. A fragmented file can turn up again further
  // on, so duplicates are removed here.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  std::stable_sort(files.begin(), files.end(),
                   [&](uint32_t x, uint32_t y) { return length_[x] > length_[y]; });
  // Free space outside the window that a move can reach: a move always lands at the
  // start of a free run, so a run that begins inside the window is out of reach.
  struct Piece {
    uint32_t start, length;
  };
  std::vector<Piece> pieces;
  const FreeRunList& fr = volume_.free_runs;
  for (uint32_t i = fr.cursor; i <= fr.count; ++i) {
    if (fr.length[i] == 0) continue;
    if (fr.start[i] >= end) {
      pieces.push_back({fr.start[i], fr.length[i]});
    } else if (fr.start[i] < start) {
      // A run that reaches into the window is cut at its edge: with start 100, a run at 90 of
      // length 30 offers only 10 clusters.
      pieces.push_back({fr.start[i], std::min(fr.length[i], start - fr.start[i])});
    }
  }
  // Longest first, each file goes into the shortest piece that holds it. With pieces of 12 and 8,
  // a file of 7 takes the 8 and a file of 5 the 12.
  for (uint32_t f : files) {
    const uint32_t len = length_[f];
    Piece* best = nullptr;
    for (Piece& p : pieces)
      if (p.length >= len && (!best || p.length < best->length)) best = &p;
    if (!best) return false;
    plan->push_back({f, best->start});
    // The next file in this piece goes right behind this one. Its destination becomes the start of
    // a free run only once this move is done, so the plan must be carried out in order.
    best->start += len;
    best->length -= len;
  }
  return true;
}

}  // namespace sorbek::engine
