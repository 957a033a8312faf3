// Making a file contiguous where it lies, for a file that cannot be moved whole: the plan
// over the volume as it is (nothing is written unless every step can be made), then the
// steps, each a piece of the file moved by the piece mover or another file moved aside
// whole by the file mover.
#include <algorithm>
#include <limits>

#include "engine/optimizer/contig.h"
#include "engine/optimizer/in_place_plan.h"

namespace sorbek::engine {

namespace {
// Contiguous places planned for one file before the cheapest is chosen.
constexpr size_t kPlacesTried = 12;
constexpr int kReplans = 8;
}  // namespace

std::vector<uint32_t> ContigStep::ClustersOf(uint32_t record) {
  std::vector<uint32_t> out;
  RunList runs;
  ChainWalker(volume_).GetChainRuns(analysis_.files[record].first_cluster, runs);
  for (uint32_t k = 1; k <= runs.count; ++k)
    for (uint32_t c = runs.start[k]; c < runs.start[k] + runs.length[k]; ++c) out.push_back(c);
  return out;
}

std::vector<uint32_t> ContigStep::InPlaceOwners(uint32_t file, uint32_t n) const {
  // A file longer than the free space and the file's own clusters together can never
  // step aside: it is an obstacle like one that may not move.
  const uint64_t room = uint64_t(volume_.CountFreeClusters()) + n;
  std::vector<uint32_t> owner = owner_;
  for (uint32_t& o : owner)
    if (o != 0 && o != file && (Blocks(o, file) || length_[o] > room)) o = InPlaceLayout::kBlocked;
  return owner;
}

void ContigStep::MarkDone(uint32_t file, uint32_t n) {
  FileRecord& rec = analysis_.files[file];
  if (rec.Has(FileFlags::Fragmented)) {
    rec.flags &= ~FileFlags::Fragmented;
    --mover_.fragments_left;
    host_.SetStatusValue(1, StatusNumber(mover_.fragments_left));
    analysis_.chains.fragmented_clusters -= static_cast<int32_t>(n);
  }
  ++mover_.moved_files;
  host_.MovedProgress(mover_.moved_files, mover_.moved_clusters);
}

void ContigStep::MakeWholeInPlace(ContigOutcome& out, const std::string& whole_reason) {
  ErrorState& err = volume_.Errors();
  const uint32_t file = out.record;
  out.result = ContigResult::kFailed;
  if (analysis_.files[file].Has(FileFlags::Folder)) {
    out.reason = whole_reason + "; a folder is only ever moved whole";
    return;
  }
  for (int attempt = 0; attempt <= kReplans; ++attempt) {
    std::vector<uint32_t> chain = ClustersOf(file);
    if (err.abort) return;
    const std::vector<uint32_t> owner = InPlaceOwners(file, static_cast<uint32_t>(chain.size()));
    const std::vector<uint32_t> places = InPlaceTargets(
        owner, chain, file, volume_.HighestCluster(),
        [](uint32_t o) { return o == InPlaceLayout::kBlocked; }, kPlacesTried);
    if (places.empty()) {
      out.reason = whole_reason + "; nor in place: no stretch of " + std::to_string(chain.size()) +
                   " clusters is free of what cannot make way (files in use, excluded or "
                   "system files, files too large to step aside, the FAT32 root folder) and "
                   "of bad clusters";
      return;
    }
    uint32_t best = 0;
    uint64_t best_cost = std::numeric_limits<uint64_t>::max();
    std::string why;
    auto clusters_of = [this](uint32_t r) { return ClustersOf(r); };
    for (uint32_t t : places) {
      InPlaceLayout plan(owner, chain, file, t, clusters_of);
      plan.SetTornLink(TornLink());
      if (!plan.Simulate()) {
        if (why.empty()) why = plan.Reason();
        continue;
      }
      if (plan.Cost() < best_cost) {
        best = t;
        best_cost = plan.Cost();
        out.moved_aside_files = plan.aside_files;
        out.moved_aside_clusters = plan.aside_clusters;
        out.pieces = plan.pieces;
      }
      if (err.abort) return;
    }
    if (best == 0) {
      out.reason = whole_reason + "; nor in place: " + why;
      return;
    }
    out.in_place = true;
    out.destination = best;
    if (dry_run) {
      out.result = ContigResult::kPlanned;
      return;
    }
    out.moved_aside_files = 0;
    out.moved_aside_clusters = 0;
    out.pieces = 0;
    bool replan = false;
    if (CarryOutInPlace(out, best, &replan)) return;
    if (err.abort) {
      out.reason = "the run stopped before it was in one piece (it is whole and readable)";
      return;
    }
    // Who holds what is read again for the next plan (this file's or the next file's).
    const std::vector<bool> pinned = pinned_;
    BuildOwners();
    pinned_ = pinned;
    if (!replan || err.abort) return;
  }
  out.reason = "the volume kept changing while the file was being made contiguous";
}

std::function<bool(uint32_t)> ContigStep::TornLink() const {
  const VolumeGeometry& g = volume_.geometry;
  if (g.type != FatType::kFat12) return {};
  const uint32_t bps = g.bytes_per_sector;
  // A FAT12 entry takes a byte and a half; it spans two sectors when it starts on a
  // sector's last byte.
  return [bps](uint32_t c) { return (uint64_t(c) * 3 / 2) % bps == bps - 1; };
}

bool ContigStep::CarryOutInPlace(ContigOutcome& out, uint32_t target, bool* replan) {
  ErrorState& err = volume_.Errors();
  const uint32_t file = out.record;
  FileRecord& rec = analysis_.files[file];
  std::vector<uint32_t> chain = ClustersOf(file);
  std::vector<uint32_t> owner = InPlaceOwners(file, static_cast<uint32_t>(chain.size()));
  InPlaceLayout live(std::move(owner), std::move(chain), file, target,
                     [this](uint32_t r) { return ClustersOf(r); });
  live.SetTornLink(TornLink());
  const uint32_t n = static_cast<uint32_t>(live.Chain().size());
  pieces_.copied_bytes = 0;
  pieces_.total_bytes = uint64_t(n) * volume_.geometry.bytes_per_cluster;
  out.reason = "it is in use, or changed since the drive was read";
  for (;;) {
    if (err.abort) return false;
    const InPlaceStep step = live.Next();
    if (step.kind == InPlaceStep::kDone) break;
    if (step.kind == InPlaceStep::kFail) {
      // The plan saw every step through; only a change of the volume gets here.
      *replan = true;
      return false;
    }
    if (step.kind == InPlaceStep::kPiece) {
      const uint32_t old_first = rec.first_cluster;
      if (!pieces_.MovePiece(file, live.Chain(), step.from, step.count, step.dest)) {
        *replan = pieces_.Stale();
        return false;
      }
      for (ContigTarget& t : targets)
        if (t.first_cluster == old_first) t.first_cluster = rec.first_cluster;
      ++out.pieces;
    } else {
      volume_.BuildFreeRunList();
      if (!MoveWhole(step.file, step.dest)) {
        // A file that could not be moved is left in place and kept out of the next plan.
        *replan = !err.abort;
        return false;
      }
      ++out.moved_aside_files;
      out.moved_aside_clusters += step.count;
    }
    live.Apply(step);
    host_.PumpMessages();
  }
  RunList runs;
  ChainWalker(volume_).GetChainRuns(rec.first_cluster, runs);
  if (err.abort) return false;
  if (runs.count != 1) {
    err.FlagInternalError();
    return false;
  }
  owner_ = std::move(live.Owner());
  out.result = ContigResult::kMoved;
  out.destination = rec.first_cluster;
  out.reason.clear();
  pinned_[file] = true;
  SetOwner(rec.first_cluster, kBlocked);
  MarkDone(file, n);
  return true;
}

}  // namespace sorbek::engine
