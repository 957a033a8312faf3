// Plans a deep window's rounds (see WriteStaged): which round takes each file to its place,
// which files leave their old places for scratch runs in round one, and where those runs
// lie.
#include <algorithm>
#include <iterator>
#include <map>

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

// The rounds of a window for at most `limit` rounds: each file's round and whether it goes
// through a scratch run. Files are planned in the order they were first queued; a file goes
// in the round after the last of its blockers (the files whose old places meet its new one)
// has left. A blocker that would leave only in the last round or later, or one not planned
// yet, or the file itself (moved back over its own old place), leaves for a scratch run in
// round one instead. Rounds are only ever moved earlier by that, so every file planned
// before still waits long enough.
struct RoundPlan {
  std::vector<uint32_t> round;
  std::vector<bool> scratch;
  uint32_t rounds = 0;
  uint64_t twice = 0;  // sectors written twice
};

RoundPlan PlanRounds(const std::vector<std::vector<size_t>>& blockers,
                     const std::vector<uint32_t>& sectors, uint32_t limit) {
  const size_t n = blockers.size();
  RoundPlan p;
  p.round.assign(n, 0);
  p.scratch.assign(n, false);
  std::vector<uint32_t> leaves(n, 0);  // 0: not planned yet
  for (size_t i = 0; i < n; ++i) {
    uint32_t r = 1;
    for (size_t b : blockers[i]) {
      if (b == i || leaves[b] == 0 || leaves[b] >= limit) {
        p.scratch[b] = true;
        leaves[b] = 1;
      }
      r = std::max(r, leaves[b] + 1);
    }
    p.round[i] = r;
    if (!p.scratch[i]) leaves[i] = r;
  }
  for (size_t i = 0; i < n; ++i) {
    // A file sent to a scratch run before it was planned, which turned out free to go in
    // round one, goes straight to its place: it leaves its old place in round one either way.
    if (p.scratch[i] && p.round[i] == 1) p.scratch[i] = false;
    if (p.scratch[i]) p.twice += sectors[i];
    p.rounds = std::max(p.rounds, p.round[i]);
  }
  return p;
}
}  // namespace

bool Optimizer::PlanStaging(const std::vector<QueuedMove>& moves, uint32_t generations,
                            std::vector<StagedFile>& staged) {
  staged.clear();
  // A packed folder's image is made for its one place.
  for (const QueuedMove& q : moves)
    if (!q.packed.empty()) return false;
  // Generation by generation, each takes three barriers, and a fourth when it moves a
  // folder with subfolders; so does each round.
  constexpr uint32_t kBarriersPerRound = 3;
  constexpr uint32_t kMostRounds = 32;
  std::vector<bool> links(generations + 1, false);
  for (const QueuedMove& q : moves)
    if (q.folder && !q.subfolders.empty() && q.generation <= generations)
      links[q.generation] = true;
  const uint64_t by_generations =
      uint64_t(generations) * kBarriersPerRound + std::count(links.begin(), links.end(), true);
  if (by_generations <= 2 * kBarriersPerRound || batch_limits.barrier_bytes == 0) return false;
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
    AppendRuns(q.source, sources);
    dests.emplace_back(q.dest, q.n);
  }
  for (StagedFile& f : staged) {
    const std::vector<uint32_t>& ancestors = moves[f.first].ancestors;
    auto parent = ancestors.empty() ? index.end() : index.find(ancestors.front());
    if (parent != index.end()) f.parent = parent->second;
  }
  std::vector<Range> last_dests;
  for (const StagedFile& f : staged) last_dests.emplace_back(moves[f.last].dest, moves[f.last].n);
  if (AnyMeet(last_dests)) {
    staged.clear();
    return false;
  }

  // Each file's blockers: the files whose place on the medium meets its last place.
  std::vector<std::pair<Range, size_t>> held;  // places on the medium, sorted
  uint32_t longest = 0;
  for (size_t i = 0; i < staged.size(); ++i) {
    const RunList& source = moves[staged[i].first].source;
    for (uint32_t r = 1; r <= source.count; ++r)
      if (source.length[r]) {
        held.push_back({{source.start[r], source.length[r]}, i});
        longest = std::max(longest, source.length[r]);
      }
  }
  std::sort(held.begin(), held.end());
  std::vector<std::vector<size_t>> blockers(staged.size());
  std::vector<uint32_t> sectors(staged.size());
  for (size_t i = 0; i < staged.size(); ++i) {
    const QueuedMove& q = moves[staged[i].last];
    sectors[i] = q.sectors;
    const Range place{q.dest, q.n};
    auto it =
        std::lower_bound(held.begin(), held.end(),
                         std::pair<Range, size_t>{{q.dest > longest ? q.dest - longest : 0, 0}, 0});
    for (; it != held.end() && it->first.first < uint64_t(q.dest) + q.n; ++it)
      if (Meet(it->first, place)) blockers[i].push_back(it->second);
  }
  // The rounds that cost the least, as bytes: barriers, and the data written twice.
  const uint64_t bps = Geo().bytes_per_sector;
  auto cost = [&](const RoundPlan& p) {
    std::vector<bool> with_links(p.rounds + 1, false);
    for (size_t i = 0; i < staged.size(); ++i) {
      const QueuedMove& q = moves[staged[i].last];
      if (!q.folder || moves[staged[i].first].subfolders.empty()) continue;
      with_links[p.round[i]] = true;
      if (p.scratch[i]) with_links[1] = true;
    }
    const uint64_t barriers = uint64_t(p.rounds) * kBarriersPerRound +
                              std::count(with_links.begin(), with_links.end(), true);
    return barriers * batch_limits.barrier_bytes + p.twice * bps;
  };
  // The barriers grow with the rounds while the bytes written twice shrink ever less: once a
  // few more rounds in a row bring no saving, more will not either.
  RoundPlan best;
  uint64_t best_cost = 0;
  for (uint32_t limit = 2, worse = 0; limit <= std::min(generations, kMostRounds) && worse < 4;
       ++limit) {
    RoundPlan p = PlanRounds(blockers, sectors, limit);
    const uint64_t c = cost(p);
    if (best.rounds == 0 || c < best_cost) {
      best_cost = c;
      best = std::move(p);
      worse = 0;
    } else {
      ++worse;
    }
  }
  if (best.rounds < 2 || best_cost >= by_generations * batch_limits.barrier_bytes) {
    staged.clear();
    return false;
  }
  uint32_t wanted = 0;
  for (size_t i = 0; i < staged.size(); ++i) {
    staged[i].round = best.round[i];
    if (!best.scratch[i]) continue;
    staged[i].scratch = kNone;  // to be chosen
    wanted += moves[staged[i].last].n;
  }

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

}  // namespace sorbek::engine
