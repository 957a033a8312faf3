// A window whose moves would wait on each other generation after generation (each file's
// target the space the file before it left) is written in a few rounds instead, some files
// through scratch runs: runs free on the medium and outside every target, source and
// pending old chain of the window. A file goes to its place in the first round after every
// file whose old place meets that place has left it; a file that others would otherwise
// wait on for too long leaves its old place for its scratch run in round one, and goes to
// its place from there in a later round. The number of rounds is chosen to cost the least:
// three or four barriers a round against the data written twice. A file moved more than
// once in the window goes from its place on the medium straight to its last one.
// Each round is three steps with a barrier after each (new chains, with the old chains of
// the files that left in the round before freed; data; entries), and a fourth when it
// moves a folder with subfolders (their ".." follow the folder). A cut in any step leaves
// each file whole at its old place, its scratch run or its new place: a chain is on the
// medium before its data, its data (a folder's with its own "." and ".." set) before the
// entry that points at it, and a chain is freed only once no entry or ".." on the medium
// points at it; nothing is written over an old place before its file has left it. A
// folder's copy carries its content's entries as the medium has them: the entry of a file
// of the window is written where its folder is in that round (into the folder's copy, in
// the same step as the folder's own entry when both move: whichever of them a cut leaves,
// every chain they name is still there), and its subfolders' ".." name the folder's place
// of the round. The scratch runs and the old chains of the last round are freed like old
// chains, with the next window's first new chains. The layout the pass chose is the same
// either way.
#include <algorithm>
#include <map>

#include "engine/optimizer/medium_fat.h"
#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

namespace {
using Range = std::pair<uint32_t, uint32_t>;  // start, length
}  // namespace

bool Optimizer::WriteStaged(std::vector<QueuedMove>& moves, const std::vector<StagedFile>& staged,
                            MediumFat& view, bool keep_frees) {
  DiskAccess& disk = Disk();
  FatTable& fat = volume_.fat;
  auto write_fat = [&](const std::vector<Range>& ranges) {
    return view.WriteWith([&] { return WriteFatRuns(ranges); });
  };
  uint32_t rounds = 1;
  std::vector<Range> scratch_runs;
  for (const StagedFile& f : staged) {
    rounds = std::max(rounds, f.round);
    if (f.scratch) scratch_runs.emplace_back(f.scratch, moves[f.last].n);
    batch_stats.staged_folders += f.scratch && moves[f.last].folder;
    batch_stats.late_moves += !f.scratch && f.round > 1;
  }
  batch_stats.staged_moves += static_cast<int32_t>(scratch_runs.size());
  batch_stats.most_rounds = std::max(batch_stats.most_rounds, rounds);
  // A failure before round one's entries: the window is given up in memory, its claims
  // written back as free.
  auto give_up = [&]() {
    DropBatch(moves, false);
    for (const auto& [start, length] : scratch_runs)
      for (uint32_t c = start; c < start + length; ++c) fat.Set(c, 0);
    if (HeldExclusively() || disk.WriteLockHeld()) {
      ErrorState saved = Err();
      std::vector<Range> ranges = scratch_runs;
      for (const QueuedMove& q : moves) ranges.emplace_back(q.dest, q.n);
      if (WriteFatRuns(ranges)) disk.WriteBarrier();
      Err() = saved;
    }
    return false;
  };
  // Where a file is once round `k`'s data is out (0: before round one), whether it moves in
  // round `k`, and where to.
  auto at = [&](const StagedFile& f, uint32_t k) {
    if (k >= f.round) return moves[f.last].dest;
    return f.scratch && k >= 1 ? f.scratch : moves[f.first].old_first;
  };
  auto moves_in = [](const StagedFile& f, uint32_t k) {
    return k == f.round || (f.scratch && k == 1);
  };
  auto target = [&](const StagedFile& f, uint32_t k) {
    return f.scratch && k == 1 ? f.scratch : moves[f.last].dest;
  };
  constexpr size_t kNoParent = StagedFile::kNoParent;
  std::map<uint32_t, size_t> index;  // file -> its entry in `staged`
  for (size_t i = 0; i < staged.size(); ++i) index.emplace(moves[staged[i].first].file, i);
  // A folder's copy at `d` in round `k`: its own "." and "..", set before anything points
  // at it.
  auto own_dots = [&](const StagedFile& f, uint32_t d, uint32_t k) {
    if (!moves[f.last].folder) return true;
    return FixOwnDotEntries(
        d, f.parent == kNoParent ? moves[f.first].parent_first : at(staged[f.parent], k));
  };
  // The entry of a file moving in round `k`: where it was read, unless its folder moves in
  // the window too: then where the folder is in that round, its old chain or its copy (one
  // run), the entry's ordinal giving the sector.
  const VolumeGeometry& g = Geo();
  const uint32_t per_sector = g.dir_entries_per_sector;
  std::vector<EntryFix> fixes;
  auto entry_fix = [&](const StagedFile& f, uint32_t k) {
    const QueuedMove& q = moves[f.first];
    EntryFix fix{q.entry_sector, q.entry_index, at(f, k - 1), target(f, k)};
    if (f.parent != kNoParent) {
      const StagedFile& parent = staged[f.parent];
      const uint32_t folder_at = at(parent, k);
      const uint32_t ordinal = analysis_.files[q.file].entry_ordinal;
      const uint32_t in_folder = ordinal / per_sector;
      if (folder_at == moves[parent.first].old_first) {
        fix.sector = SectorInRuns(moves[parent.first].source, in_folder);
      } else {
        fix.sector = in_folder < moves[parent.last].n * g.sectors_per_cluster
                         ? volume_.ClusterToSector(folder_at) + in_folder
                         : 0;
        ++batch_stats.entries_in_copies;
      }
      if (fix.sector == 0) {
        Err().RecordRuntimeError("FMF", "Invalid entry index");
        return false;
      }
      fix.index = ordinal % per_sector;
    }
    fixes.push_back(fix);
    return true;
  };
  // The ".." of the subfolders of the folders moving in round `k`, then a barrier when any
  // was written. A subfolder moving in the same round has its ".." set in its own copy.
  auto links = [&](uint32_t k) {
    bool any = false;
    for (const StagedFile& f : staged) {
      if (!moves[f.last].folder || !moves_in(f, k)) continue;
      const QueuedMove& q = moves[f.first];
      for (size_t i = 0; i < q.subfolder_records.size() && i < q.subfolders.size(); ++i) {
        uint32_t sub_at = q.subfolders[i];
        auto sub = index.find(q.subfolder_records[i]);
        if (sub != index.end()) {
          const StagedFile& s = staged[sub->second];
          if (moves_in(s, k)) continue;
          sub_at = at(s, k);
        }
        if (!SetDotEntry(sub_at, false, 0, target(f, k))) return false;
        ++batch_stats.staged_links;
        any = true;
      }
    }
    return !any || disk.WriteBarrier();
  };

  std::vector<Range> ranges;
  ranges.swap(pending_frees_);
  for (const auto& [start, length] : ranges) view.Free(start, length);
  for (uint32_t k = 1; k <= rounds; ++k) {
    // 1. The old chains of the files that left in the round before freed (nothing on the
    // medium points at them any more), the new chains of this round claimed.
    if (k > 1) {
      for (const StagedFile& f : staged)
        if (f.Leaves() == k - 1) AppendRuns(moves[f.first].source, ranges);
      for (const auto& [start, length] : ranges) view.Free(start, length);
    }
    for (const StagedFile& f : staged)
      if (moves_in(f, k)) {
        view.Claim(target(f, k), moves[f.last].n);
        ranges.emplace_back(target(f, k), moves[f.last].n);
      }
    if (ranges.empty()) continue;
    if (!write_fat(ranges) || !disk.WriteBarrier()) return k == 1 ? give_up() : false;
    ranges.clear();
    // 2. Data: nothing written in a round meets the old place of a file that has not left.
    for (const StagedFile& f : staged) {
      if (!moves_in(f, k)) continue;
      const QueuedMove& q = moves[f.last];
      RunList from = moves[f.first].source;
      if (k > 1 && f.scratch) {
        from = RunList();
        from.start.push_back(f.scratch);
        from.length.push_back(q.n);
        from.count = 1;
      }
      if (!CopyFileData(q.file, target(f, k), from, q.sectors) || !own_dots(f, target(f, k), k))
        return k == 1 ? give_up() : false;
    }
    if (!disk.WriteBarrier()) return k == 1 ? give_up() : false;
    const bool reloaded = disk.State().fat_reloaded;
    // Another program wrote while round one's data went out, and the FAT was read again:
    // nothing points at the copies yet, so the window is given up.
    if (k == 1 && reloaded) return give_up();
    // 3. Entries.
    fixes.clear();
    for (const StagedFile& f : staged) {
      if (!moves_in(f, k)) continue;
      if (!entry_fix(f, k)) return k == 1 ? give_up() : false;
      if (reloaded && (f.parent == kNoParent || staged[f.parent].round <= k)) {
        // Another program wrote meanwhile: the entry is found again, where the records say
        // its folder is. A folder of the window not at its place yet keeps the entry where
        // this window put it (checked before it is written, as every entry is).
        EntryLocation loc;
        if (!LocateDirectoryEntry(moves[f.first].file, loc)) return false;
        fixes.back().sector = loc.sector;
        fixes.back().index = loc.index;
      }
    }
    if (!WriteEntryFixes(fixes) || !disk.WriteBarrier()) return false;
    // 4. Folder links.
    if (!links(k)) return false;
    if (reloaded) return EndRoundsEarly(moves, staged, k);
  }
  // The scratch runs and the old chains of the files that left in the last round: with the
  // next window's new chains, or now.
  std::vector<Range> after = scratch_runs;
  for (const StagedFile& f : staged)
    if (f.Leaves() == rounds) AppendRuns(moves[f.first].source, after);
  return FreeAfterWindow(std::move(after), view, keep_frees);
}

// Another program wrote while round `k`'s data went out (after round one), and the FAT was
// read again: the window ends with round `k`. A file still to move stays where the medium
// has it: in its scratch run, or at its old place (undone in memory like a dropped move, its
// new place never claimed on the medium). The chains nothing points at any more are freed
// in the reloaded FAT.
bool Optimizer::EndRoundsEarly(std::vector<QueuedMove>& moves,
                               const std::vector<StagedFile>& staged, uint32_t k) {
  if (std::any_of(staged.begin(), staged.end(), [k](const StagedFile& f) { return f.round > k; }))
    ++batch_stats.rounds_cut_short;
  std::vector<Range> frees;
  std::vector<QueuedMove> undone;
  for (const StagedFile& f : staged) {
    const QueuedMove& last = moves[f.last];
    if (f.round <= k) {
      if (f.Leaves() == k) AppendRuns(moves[f.first].source, frees);
      if (f.scratch) frees.emplace_back(f.scratch, last.n);
      continue;
    }
    if (f.scratch) {
      // Its old chain went in round two; the record and the table of moved files follow
      // it to its scratch run.
      analysis_.files[last.file].first_cluster = f.scratch;
      auto it = std::lower_bound(moved_.begin(), moved_.end(), Pair{last.dest, 0});
      if (it != moved_.end() && it->first == last.dest && it->second == last.file) moved_.erase(it);
      moved_.insert(std::lower_bound(moved_.begin(), moved_.end(), Pair{f.scratch, last.file}),
                    Pair{f.scratch, last.file});
      continue;
    }
    for (size_t i = f.first; i <= f.last; ++i)
      if (moves[i].file == last.file) undone.push_back(moves[i]);
  }
  DropBatch(undone, false);
  FatTable& fat = volume_.fat;
  for (const auto& [start, length] : frees)
    for (uint32_t c = start; c < start + length; ++c) fat.Set(c, 0);
  return WriteFatRuns(frees) && Disk().WriteBarrier();
}

}  // namespace sorbek::engine
