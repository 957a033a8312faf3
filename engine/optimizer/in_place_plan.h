#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sorbek::engine {

// One step of making a file contiguous where it lies.
struct InPlaceStep {
  enum Kind { kDone, kFail, kPiece, kAside };
  Kind kind = kDone;
  uint32_t from = 0;                   // kPiece: chain index of the piece's first cluster
  uint32_t count = 0;                  // clusters moved
  uint32_t dest = 0;                   // the first cluster they go to
  uint32_t file = 0;                   // kAside: the other file, moved whole
  std::vector<uint32_t> old_clusters;  // kAside: where that file was
};

// Makes a file contiguous at a chosen place T without ever holding two copies of it: the
// place fills from its start, piece by piece. Whatever holds the next cluster of the place
// makes way first: another file is moved aside whole into a free run beyond the part of
// the place still to fill; a later piece of the file itself is moved out there too (it
// comes back in its turn). Then as much of the file as the free room there holds moves in.
// Each step takes the place's filled part forward or takes something out of the rest of
// it, so the steps end.
//
// The layout follows the steps as they are carried out (or only imagined, for a plan): who
// holds each cluster, the file's chain, the free runs.
class InPlaceLayout {
 public:
  static constexpr uint32_t kBlocked = 0xFFFFFFFF;
  // The clusters of another file, in chain order.
  using ClustersOf = std::function<std::vector<uint32_t>(uint32_t record)>;

  // `owner`: per cluster 0 free, kBlocked (nothing that may move) or the record holding
  // it; `chain`: the file's clusters in chain order; `target`: the first cluster of its
  // contiguous place.
  InPlaceLayout(std::vector<uint32_t> owner, std::vector<uint32_t> chain, uint32_t file,
                uint32_t target, ClustersOf clusters_of);

  InPlaceStep Next();
  void Apply(const InPlaceStep& step);

  // Clusters whose FAT entry cannot be rewritten by one sector write (FAT12 entries that
  // straddle two sectors). A piece is never linked in through such an entry, since a cut
  // between the two sector writes would leave a link that is neither the old nor the new.
  void SetTornLink(std::function<bool(uint32_t)> torn) { torn_link_ = std::move(torn); }

  // Takes every step in the layout alone, writing nothing (the caller keeps a copy to
  // carry them out from); false when some step cannot be made, `Reason()` says why.
  bool Simulate();

  const std::vector<uint32_t>& Chain() const { return chain_; }
  std::vector<uint32_t>& Chain() { return chain_; }
  std::vector<uint32_t>& Owner() { return owner_; }
  uint32_t Target() const { return target_; }
  const std::string& Reason() const { return reason_; }

  // What the steps so far moved.
  uint64_t piece_clusters = 0;
  uint32_t pieces = 0;
  uint32_t aside_files = 0;
  uint64_t aside_clusters = 0;
  uint64_t Cost() const { return piece_clusters + aside_clusters; }

 private:
  // Best fit among the free runs wholly before `lo` or starting at `hi` or later: the
  // smallest of at least `len`, else (with `any_length`) the longest. Returns its start
  // and sets its length; 0 when none.
  uint32_t FreeRunOutside(uint32_t lo, uint32_t hi, uint32_t len, bool any_length,
                          uint32_t* got) const;
  // `step` unless its link entry could tear; then a failure saying so.
  InPlaceStep CheckLink(InPlaceStep step);
  void Take(uint32_t start, uint32_t len, uint32_t owner);
  void Give(uint32_t c);

  std::vector<uint32_t> owner_;
  std::vector<uint32_t> chain_;
  std::vector<uint32_t> index_;        // per cluster: its chain index when the file holds it
  std::map<uint32_t, uint32_t> free_;  // start -> length, maximal runs
  uint32_t file_;
  uint32_t target_;
  uint32_t filled_ = 0;  // chain clusters already at their place
  ClustersOf clusters_of_;
  std::function<bool(uint32_t)> torn_link_;
  std::string reason_;
};

// Starts of contiguous places worth planning for the file, the likeliest cheapest first:
// places that keep one of its extents where it is, and the places with the fewest clusters
// of other files. None holds a cluster for which `blocks(owner)` is true (the file's own
// clusters and free ones never block).
std::vector<uint32_t> InPlaceTargets(const std::vector<uint32_t>& owner,
                                     const std::vector<uint32_t>& chain, uint32_t file,
                                     uint32_t highest, const std::function<bool(uint32_t)>& blocks,
                                     size_t most);

}  // namespace sorbek::engine
