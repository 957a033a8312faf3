// A window whose moves would wait on each other generation after generation (each file's
// target the space the file before it left) is written in two rounds through scratch runs
// instead: runs free on the medium and outside every target, source and pending old chain
// of the window. Round one moves the files whose places are free on the medium to their
// places and every other file to its scratch run; round two frees all the old chains and
// moves the files from their scratch runs to their places, which are all free on the medium
// by then. A file moved more than once in the window goes from its place on the medium
// straight to its last one.
// Each round is three steps with a barrier after each (new chains; data; entries), and a
// fourth when it moves a folder with subfolders (their ".." follow the folder), so the
// window takes six to eight barriers whatever its generations, for the price of writing
// the data of the later generations twice. A cut in any step leaves each file whole at its
// old place, its scratch run or its new place: a chain is on the medium before its data,
// its data (a folder's with its own "." and ".." set) before the entry that points at it,
// and a chain is freed only once no entry or ".." on the medium points at it. A folder's
// copy carries its content's entries as the medium has them: the entries of the files of
// the window inside it are written into the copy of the round (in the same step as the
// folder's own entry: whichever of them a cut leaves, every chain they name is still
// there), and its subfolders' ".." name that copy. The scratch runs are freed like old
// chains, with the next window's first new chains. The layout the pass chose is the same
// either way.
#include <algorithm>
#include <iterator>
#include <map>

#include "engine/optimizer/medium_fat.h"
#include "engine/optimizer/optimizer.h"

namespace sorbek::engine {

namespace {
using Range = std::pair<uint32_t, uint32_t>;  // start, length

bool Meet(const Range& a, const Range& b) {
  return a.first < uint64_t(b.first) + b.second && b.first < uint64_t(a.first) + a.second;
}

// Whether any two ranges of the list meet (the list is sorted here).
bool AnyMeet(std::vector<Range>& list) {
  std::sort(list.begin(), list.end());
  for (size_t i = 1; i < list.size(); ++i)
    if (Meet(list[i - 1], list[i])) return true;
  return false;
}

// Sorted ranges joined where they meet or touch: disjoint and sorted.
std::vector<Range> Merged(const std::vector<Range>& sorted) {
  std::vector<Range> out;
  for (const Range& r : sorted) {
    if (!out.empty() && r.first <= uint64_t(out.back().first) + out.back().second) {
      const uint64_t end =
          std::max(uint64_t(out.back().first) + out.back().second, uint64_t(r.first) + r.second);
      out.back().second = static_cast<uint32_t>(end - out.back().first);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Whether [start, start + length) meets a range of a merged list.
bool MeetsAny(const std::vector<Range>& merged, uint32_t start, uint32_t length) {
  auto it = std::upper_bound(merged.begin(), merged.end(), Range{start, 0xFFFFFFFFu});
  if (it != merged.begin() && Meet(*std::prev(it), Range{start, length})) return true;
  return it != merged.end() && Meet(*it, Range{start, length});
}
}  // namespace

bool Optimizer::PlanStaging(const std::vector<QueuedMove>& moves, uint32_t generations,
                            std::vector<StagedFile>& staged) {
  staged.clear();
  // A packed folder's image is made for its one place.
  for (const QueuedMove& q : moves)
    if (!q.packed.empty()) return false;
  // Generation by generation, each takes three barriers, and a fourth when it moves a
  // folder with subfolders; two rounds take three each, and a fourth in the same case.
  constexpr uint32_t kBarriersPerRound = 3;
  std::vector<bool> links(generations + 1, false);
  for (const QueuedMove& q : moves)
    if (q.folder && !q.subfolders.empty() && q.generation <= generations)
      links[q.generation] = true;
  const uint64_t by_generations =
      uint64_t(generations) * kBarriersPerRound + std::count(links.begin(), links.end(), true);
  if (by_generations <= 2 * kBarriersPerRound) return false;
  std::map<uint32_t, size_t> index;  // file -> its entry in `staged`
  std::vector<Range> dests, sources;
  for (size_t i = 0; i < moves.size(); ++i) {
    const QueuedMove& q = moves[i];
    auto [it, fresh] = index.emplace(q.file, staged.size());
    if (fresh) {
      staged.push_back({i, i, 0});
    } else {
      staged[it->second].last = i;
    }
    for (uint32_t r = 1; r <= q.source.count; ++r)
      if (q.source.length[r]) sources.emplace_back(q.source.start[r], q.source.length[r]);
    dests.emplace_back(q.dest, q.n);
  }
  for (StagedFile& f : staged) {
    const std::vector<uint32_t>& ancestors = moves[f.first].ancestors;
    auto parent = ancestors.empty() ? index.end() : index.find(ancestors.front());
    if (parent != index.end()) f.parent = parent->second;
  }
  // A place that meets no source of the window was free on the medium when the window
  // began; the others are free once every old chain is.
  std::vector<Range> sorted_sources = sources;
  std::sort(sorted_sources.begin(), sorted_sources.end());
  const std::vector<Range> merged_sources = Merged(sorted_sources);
  const VolumeGeometry& g = Geo();
  uint64_t twice = 0;
  uint32_t wanted = 0;
  std::vector<Range> last_dests;
  bool links_one = false, links_two = false;
  for (StagedFile& f : staged) {
    const QueuedMove& q = moves[f.last];
    const bool with_subfolders = q.folder && !moves[f.first].subfolders.empty();
    links_one = links_one || with_subfolders;
    last_dests.emplace_back(q.dest, q.n);
    if (MeetsAny(merged_sources, q.dest, q.n)) {
      f.scratch = kNone;  // to be chosen
      twice += uint64_t(q.sectors) * g.bytes_per_sector;
      wanted += q.n;
      links_two = links_two || with_subfolders;
    }
  }
  const uint64_t by_rounds = 2 * kBarriersPerRound + links_one + links_two;
  if (wanted == 0 || by_generations <= by_rounds ||
      (by_generations - by_rounds) * batch_limits.barrier_bytes <= twice)
    return false;
  if (AnyMeet(last_dests)) return false;

  // Scratch runs from the end of the volume down, outside everything the window touches
  // (free in memory and outside the window's ranges is free on the medium too).
  std::vector<Range> busy = dests;
  busy.insert(busy.end(), sources.begin(), sources.end());
  busy.insert(busy.end(), pending_frees_.begin(), pending_frees_.end());
  std::sort(busy.begin(), busy.end());
  const std::vector<Range> merged = Merged(busy);
  const uint32_t lowest = std::max<uint32_t>(2, reserved_boundary);
  const FatTable& fat = volume_.fat;
  // Downwards with the busy ranges alongside: `below` is the highest busy range starting at
  // or below the cluster looked at, the only one that can hold it.
  auto below = merged.rbegin();
  auto busy_at = [&](uint32_t c) {
    while (below != merged.rend() && below->first > c) ++below;
    return below != merged.rend() && c < uint64_t(below->first) + below->second;
  };
  std::vector<Range> runs;  // free runs found, highest first
  uint64_t found = 0;
  for (uint32_t c = volume_.HighestCluster(); c >= lowest && found < uint64_t(wanted) * 2;) {
    if (busy_at(c)) {
      if (below->first <= lowest) break;
      c = below->first - 1;
      continue;
    }
    if (fat.Get(c) != 0) {
      --c;
      continue;
    }
    uint32_t start = c;
    while (start > lowest && fat.Get(start - 1) == 0 && !busy_at(start - 1)) --start;
    runs.emplace_back(start, c - start + 1);
    found += c - start + 1;
    if (start <= lowest) break;
    c = start - 1;
  }
  // First fit from the top, larger files first so that the small ones fill what is left.
  std::vector<StagedFile*> order;
  for (StagedFile& f : staged)
    if (f.scratch) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [&](const StagedFile* a, const StagedFile* b) {
    return moves[a->last].n > moves[b->last].n;
  });
  for (StagedFile* f : order) {
    const uint32_t n = moves[f->last].n;
    auto run =
        std::find_if(runs.begin(), runs.end(), [n](const Range& r) { return r.second >= n; });
    if (run == runs.end()) {
      staged.clear();
      return false;
    }
    // From the top of the run: what stays is the lower part.
    f->scratch = run->first + run->second - n;
    run->second -= n;
  }
  return true;
}

bool Optimizer::WriteStaged(std::vector<QueuedMove>& moves, const std::vector<StagedFile>& staged,
                            MediumFat& view, bool keep_frees) {
  DiskAccess& disk = Disk();
  FatTable& fat = volume_.fat;
  auto write_fat = [&](const std::vector<Range>& ranges) {
    return view.WriteWith([&] { return WriteFatRuns(ranges); });
  };
  std::vector<Range> scratch_runs;
  for (const StagedFile& f : staged)
    if (f.scratch) scratch_runs.emplace_back(f.scratch, moves[f.last].n);
  batch_stats.staged_moves += static_cast<int32_t>(scratch_runs.size());
  for (const StagedFile& f : staged)
    batch_stats.staged_folders += f.scratch && moves[f.last].folder;
  // A failure before the first round's entries: the window is given up in memory, its
  // claims written back as free.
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
  // Each file: where it is on the medium (its first move's source), where it goes now.
  auto where = [&](const StagedFile& f) { return f.scratch ? f.scratch : moves[f.last].dest; };
  auto last = [&](const StagedFile& f) { return moves[f.last].dest; };
  constexpr size_t kNoParent = StagedFile::kNoParent;
  std::map<uint32_t, size_t> index;  // file -> its entry in `staged`
  for (size_t i = 0; i < staged.size(); ++i) index.emplace(moves[staged[i].first].file, i);
  // A folder's copy at `d`: its own "." and "..", set before anything points at it. `round`
  // gives the place of a folder of the window in this round.
  auto own_dots = [&](const StagedFile& f, uint32_t d, auto&& round) {
    if (!moves[f.last].folder) return true;
    return FixOwnDotEntries(
        d, f.parent == kNoParent ? moves[f.first].parent_first : round(staged[f.parent]));
  };
  // The entry of a file: where it was read, or, when its folder moves in the window too, in
  // the folder's copy in this round (one run, so the entry's ordinal gives the sector).
  const uint32_t per_sector = Geo().dir_entries_per_sector;
  std::vector<EntryFix> fixes;
  auto entry_fix = [&](const StagedFile& f, uint32_t expected, uint32_t first, auto&& round) {
    const QueuedMove& q = moves[f.first];
    EntryFix fix{q.entry_sector, q.entry_index, expected, first};
    if (f.parent != kNoParent) {
      const StagedFile& parent = staged[f.parent];
      const uint32_t sector = analysis_.files[q.file].entry_ordinal / per_sector;
      if (sector >= moves[parent.last].n * Geo().sectors_per_cluster) {
        Err().RecordRuntimeError("FMF", "Invalid entry index");
        return false;
      }
      fix.sector = volume_.ClusterToSector(round(parent)) + sector;
      fix.index = analysis_.files[q.file].entry_ordinal % per_sector;
      ++batch_stats.entries_in_copies;
    }
    fixes.push_back(fix);
    return true;
  };
  // The ".." of the subfolders of the folders that `to` gives a place for (0: none), then a
  // barrier when any was written. A subfolder of the window has its ".." set in its own
  // copy, unless it stays at its place of round one while its folder moves on (`settled`).
  auto links = [&](auto&& to, bool settled) {
    bool any = false;
    for (const StagedFile& f : staged) {
      const uint32_t d = moves[f.last].folder ? to(f) : 0;
      if (d == 0) continue;
      const QueuedMove& q = moves[f.first];
      for (size_t i = 0; i < q.subfolder_records.size() && i < q.subfolders.size(); ++i) {
        uint32_t at = q.subfolders[i];
        auto sub = index.find(q.subfolder_records[i]);
        if (sub != index.end()) {
          const StagedFile& s = staged[sub->second];
          if (!settled || s.scratch) continue;
          at = where(s);
        }
        if (!SetDotEntry(at, false, 0, d)) return false;
        ++batch_stats.staged_links;
        any = true;
      }
    }
    return !any || disk.WriteBarrier();
  };

  // Round one. 1. The old chains of the window before freed; the new chains of the files
  // whose places are free, and the scratch runs, claimed.
  std::vector<Range> ranges;
  ranges.swap(pending_frees_);
  for (const auto& [start, length] : ranges) view.Free(start, length);
  for (const StagedFile& f : staged) {
    view.Claim(where(f), moves[f.last].n);
    ranges.emplace_back(where(f), moves[f.last].n);
  }
  if (!write_fat(ranges) || !disk.WriteBarrier()) return give_up();
  // 2. Data.
  for (const StagedFile& f : staged) {
    const QueuedMove& first = moves[f.first];
    if (!CopyFileData(first.file, where(f), first.source, moves[f.last].sectors) ||
        !own_dots(f, where(f), where))
      return give_up();
  }
  if (!disk.WriteBarrier()) return give_up();
  if (disk.State().fat_reloaded) {
    // Another program wrote while the data went out, and the FAT was read again: nothing
    // points at the copies yet, so the window is given up.
    return give_up();
  }
  // 3. Entries.
  for (const StagedFile& f : staged)
    if (!entry_fix(f, moves[f.first].old_first, where(f), where)) return give_up();
  if (!WriteEntryFixes(fixes) || !disk.WriteBarrier()) return false;
  // 4. Folder links.
  if (!links(where, false)) return false;

  // Round two. 1. Every old chain on the medium freed (nothing on the medium points at
  // them any more), the new chains of the files in scratch runs claimed.
  ranges.clear();
  for (const StagedFile& f : staged) {
    const RunList& source = moves[f.first].source;
    for (uint32_t r = 1; r <= source.count; ++r)
      if (source.length[r]) {
        view.Free(source.start[r], source.length[r]);
        ranges.emplace_back(source.start[r], source.length[r]);
      }
  }
  for (const StagedFile& f : staged)
    if (f.scratch) {
      view.Claim(moves[f.last].dest, moves[f.last].n);
      ranges.emplace_back(moves[f.last].dest, moves[f.last].n);
    }
  if (!write_fat(ranges) || !disk.WriteBarrier()) return false;
  // 2. Data, from the scratch runs.
  for (const StagedFile& f : staged) {
    if (!f.scratch) continue;
    const QueuedMove& q = moves[f.last];
    RunList from;
    from.start.push_back(f.scratch);
    from.length.push_back(q.n);
    from.count = 1;
    if (!CopyFileData(q.file, q.dest, from, q.sectors) || !own_dots(f, q.dest, last)) return false;
  }
  if (!disk.WriteBarrier()) return false;
  const bool reloaded = disk.State().fat_reloaded;
  // 3. Entries.
  fixes.clear();
  for (const StagedFile& f : staged) {
    if (!f.scratch) continue;
    const QueuedMove& q = moves[f.last];
    if (!entry_fix(f, f.scratch, q.dest, last)) return false;
    if (reloaded) {
      // Another program wrote meanwhile: the entry is found again.
      EntryLocation loc;
      if (!LocateDirectoryEntry(q.file, loc)) return false;
      fixes.back().sector = loc.sector;
      fixes.back().index = loc.index;
    }
  }
  if (!WriteEntryFixes(fixes) || !disk.WriteBarrier()) return false;
  // 4. Folder links.
  if (!links([&](const StagedFile& f) { return f.scratch ? last(f) : 0; }, true)) return false;
  // The scratch runs: with the next window's new chains, or now.
  if (reloaded) {
    // The reloaded FAT still has them.
    for (const auto& [start, length] : scratch_runs)
      for (uint32_t c = start; c < start + length; ++c) fat.Set(c, 0);
    return WriteFatRuns(scratch_runs) && disk.WriteBarrier();
  }
  return FreeAfterWindow(std::move(scratch_runs), view, keep_frees);
}

}  // namespace sorbek::engine
