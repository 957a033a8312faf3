#include "engine/optimizer/in_place_plan.h"

#include <algorithm>
#include <utility>

namespace sorbek::engine {

namespace {
constexpr uint32_t kNoIndex = 0xFFFFFFFF;

std::string Clusters(uint64_t n) { return std::to_string(n) + (n == 1 ? " cluster" : " clusters"); }
}  // namespace

InPlaceLayout::InPlaceLayout(std::vector<uint32_t> owner, std::vector<uint32_t> chain,
                             uint32_t file, uint32_t target, ClustersOf clusters_of)
    : owner_(std::move(owner)),
      chain_(std::move(chain)),
      index_(owner_.size(), kNoIndex),
      file_(file),
      target_(target),
      clusters_of_(std::move(clusters_of)) {
  for (uint32_t i = 0; i < chain_.size(); ++i) index_[chain_[i]] = i;
  uint32_t run = 0;
  for (uint32_t c = 2; c <= owner_.size(); ++c) {
    const bool is_free = c < owner_.size() && owner_[c] == 0;
    if (is_free && run == 0) run = c;
    if (!is_free && run != 0) {
      free_.emplace(run, c - run);
      run = 0;
    }
  }
}

uint32_t InPlaceLayout::FreeRunOutside(uint32_t lo, uint32_t hi, uint32_t len, bool any_length,
                                       uint32_t* got) const {
  uint32_t best = 0, best_len = 0, longest = 0, longest_len = 0;
  for (const auto& [s, l] : free_) {
    if (!(uint64_t(s) + l <= lo || s >= hi)) continue;
    if (l >= len && (best == 0 || l < best_len)) {
      best = s;
      best_len = l;
    }
    if (l > longest_len) {
      longest = s;
      longest_len = l;
    }
  }
  if (best == 0 && any_length) {
    best = longest;
    best_len = longest_len;
  }
  *got = best_len;
  return best;
}

void InPlaceLayout::Take(uint32_t start, uint32_t len, uint32_t owner) {
  auto it = free_.upper_bound(start);
  --it;
  const uint32_t s = it->first, l = it->second;
  free_.erase(it);
  if (start > s) free_.emplace(s, start - s);
  if (uint64_t(start) + len < uint64_t(s) + l) free_.emplace(start + len, s + l - start - len);
  for (uint32_t c = start; c < start + len; ++c) owner_[c] = owner;
}

void InPlaceLayout::Give(uint32_t c) {
  owner_[c] = 0;
  uint32_t start = c, len = 1;
  auto next = free_.find(c + 1);
  if (next != free_.end()) {
    len += next->second;
    free_.erase(next);
  }
  auto after = free_.upper_bound(c);
  if (after != free_.begin()) {
    auto prev = std::prev(after);
    if (prev->first + prev->second == c) {
      start = prev->first;
      len += prev->second;
      free_.erase(prev);
    }
  }
  free_.emplace(start, len);
}

InPlaceStep InPlaceLayout::CheckLink(InPlaceStep step) {
  if (step.from == 0 || !torn_link_ || !torn_link_(chain_[step.from - 1])) return step;
  step.kind = InPlaceStep::kFail;
  reason_ =
      "a piece of it would be linked in through a FAT entry that spans two sectors, which "
      "a power cut could leave half written";
  return step;
}

InPlaceStep InPlaceLayout::Next() {
  InPlaceStep step;
  const uint32_t n = static_cast<uint32_t>(chain_.size());
  while (filled_ < n && chain_[filled_] == target_ + filled_) ++filled_;
  if (filled_ == n) return step;
  const uint32_t t = target_ + filled_;
  const uint32_t end = target_ + n;
  uint32_t at = t;  // the cluster that must make way
  if (owner_[t] == 0) {
    // As much of the file as the free room at t holds comes in.
    auto it = std::prev(free_.upper_bound(t));
    step.kind = InPlaceStep::kPiece;
    step.from = filled_;
    step.count = std::min(it->first + it->second - t, n - filled_);
    step.dest = t;
    // The next piece is linked in through the entry of this piece's last cluster, so a
    // piece never ends on an entry that could tear: it ends one cluster earlier, or, when
    // that cluster is all the room there is, the cluster after it is cleared first so
    // that both come in together.
    const bool last = filled_ + step.count == n;
    if (last || !torn_link_ || !torn_link_(t + step.count - 1)) return CheckLink(step);
    if (step.count > 1) {
      --step.count;
      return CheckLink(step);
    }
    step = InPlaceStep();
    at = t + 1;
  }
  const uint32_t o = owner_[at];
  if (o == file_) {
    // A later piece of the file lies here: out it goes, to come back in its turn.
    const uint32_t q = index_[at];
    uint32_t k = 1;
    while (q + k < n && at + k < end && chain_[q + k] == at + k) ++k;
    uint32_t got = 0;
    const uint32_t d = FreeRunOutside(t, end, k, true, &got);
    if (d == 0) {
      step.kind = InPlaceStep::kFail;
      reason_ =
          "a piece of it lies where it must go and there is no free cluster elsewhere "
          "to put that piece meanwhile";
      return step;
    }
    step.kind = InPlaceStep::kPiece;
    step.from = q;
    step.count = std::min(k, got);
    step.dest = d;
    return CheckLink(step);
  }
  if (o == kBlocked) {
    step.kind = InPlaceStep::kFail;
    reason_ = "something that cannot be moved lies where it must go";
    return step;
  }
  step.old_clusters = clusters_of_(o);
  const uint32_t len = static_cast<uint32_t>(step.old_clusters.size());
  uint32_t got = 0;
  const uint32_t d = len == 0 ? 0 : FreeRunOutside(t, end, len, false, &got);
  if (d == 0) {
    step.kind = InPlaceStep::kFail;
    reason_ = "a file in its way (" + Clusters(len) +
              ") cannot be moved aside whole: no free run outside the file's new place is "
              "long enough";
    return step;
  }
  step.kind = InPlaceStep::kAside;
  step.file = o;
  step.count = len;
  step.dest = d;
  return step;
}

void InPlaceLayout::Apply(const InPlaceStep& step) {
  if (step.kind == InPlaceStep::kPiece) {
    Take(step.dest, step.count, file_);
    for (uint32_t i = 0; i < step.count; ++i) {
      const uint32_t old = chain_[step.from + i];
      index_[old] = kNoIndex;
      Give(old);
      chain_[step.from + i] = step.dest + i;
      index_[step.dest + i] = step.from + i;
    }
    piece_clusters += step.count;
    ++pieces;
  } else if (step.kind == InPlaceStep::kAside) {
    Take(step.dest, step.count, step.file);
    for (uint32_t c : step.old_clusters) Give(c);
    ++aside_files;
    aside_clusters += step.count;
  }
}

bool InPlaceLayout::Simulate() {
  // Every step fills the place further or takes something out of it for good; the bound
  // only guards against a fault turning into an endless loop.
  const uint64_t most = uint64_t(chain_.size()) * 2 + owner_.size();
  for (uint64_t k = 0; k < most; ++k) {
    const InPlaceStep step = Next();
    if (step.kind == InPlaceStep::kDone) return true;
    if (step.kind == InPlaceStep::kFail) return false;
    Apply(step);
  }
  reason_ = "no end to the steps was found";
  return false;
}

std::vector<uint32_t> InPlaceTargets(const std::vector<uint32_t>& owner,
                                     const std::vector<uint32_t>& chain, uint32_t file,
                                     uint32_t highest, const std::function<bool(uint32_t)>& blocks,
                                     size_t most) {
  const uint32_t n = static_cast<uint32_t>(chain.size());
  std::vector<uint32_t> out;
  if (n == 0 || uint64_t(n) + 1 > highest) return out;
  // Prefix counts of clusters that rule a place out and of other files' clusters.
  std::vector<uint32_t> blocked(size_t(highest) + 2, 0), other(size_t(highest) + 2, 0);
  for (uint32_t c = 2; c <= highest; ++c) {
    const uint32_t o = c < owner.size() ? owner[c] : InPlaceLayout::kBlocked;
    const bool own_or_free = o == 0 || o == file;
    blocked[c + 1] = blocked[c] + (!own_or_free && blocks(o));
    other[c + 1] = other[c] + (!own_or_free && !blocks(o));
  }
  const uint32_t last = highest - n + 1;  // the last start whose place fits
  auto open = [&](uint32_t t) { return t >= 2 && t <= last && blocked[t + n] == blocked[t]; };
  auto others = [&](uint32_t t) { return other[t + n] - other[t]; };

  // (estimated clusters to move, start)
  std::vector<std::pair<uint64_t, uint32_t>> cand;
  std::map<uint32_t, uint32_t> kept;  // start -> clusters already at their place
  for (uint32_t i = 0; i < n;) {
    uint32_t j = i + 1;
    while (j < n && chain[j] == chain[j - 1] + 1) ++j;
    if (chain[i] >= i) kept[chain[i] - i] += j - i;
    i = j;
  }
  for (const auto& [t, k] : kept)
    if (open(t)) cand.emplace_back(uint64_t(others(t)) + n - k, t);
  std::vector<std::pair<uint64_t, uint32_t>> slide;
  uint32_t last_cost = 0xFFFFFFFF;
  for (uint32_t t = 2; t <= last; ++t) {
    if (!open(t)) {
      last_cost = 0xFFFFFFFF;
      continue;
    }
    // Neighbouring places of the same cost nearly always hold the same files.
    if (others(t) != last_cost && !kept.count(t)) slide.emplace_back(uint64_t(others(t)) + n, t);
    last_cost = others(t);
  }
  const size_t take = std::min(slide.size(), most);
  std::partial_sort(slide.begin(), slide.begin() + take, slide.end());
  cand.insert(cand.end(), slide.begin(), slide.begin() + take);
  std::stable_sort(cand.begin(), cand.end());
  for (size_t i = 0; i < cand.size() && out.size() < most; ++i) out.push_back(cand[i].second);
  return out;
}

}  // namespace sorbek::engine
