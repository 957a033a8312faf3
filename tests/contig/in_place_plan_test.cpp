// The in-place plan never links a piece in through a FAT entry that could be left half
// written by a cut (a FAT12 entry spanning two sectors), and still brings the file together.
#include "engine/optimizer/in_place_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>

namespace sorbek::engine {
namespace {

struct PlanCase {
  const char* name;
  uint32_t torn;     // the cluster whose entry spans two sectors
  uint32_t blocker;  // a one-cluster file in the place, 0 for none
};

class InPlacePlanTorn : public ::testing::TestWithParam<PlanCase> {};

// 64 clusters; the file's 8 clusters lie in two pieces at 40 and 50, its place starts at 10.
TEST_P(InPlacePlanTorn, NoPieceIsLinkedThroughAnEntryThatCouldTear) {
  const PlanCase c = GetParam();
  std::vector<uint32_t> owner(64, 0);
  const uint32_t file = 1, other = 2;
  std::vector<uint32_t> chain = {40, 41, 42, 43, 50, 51, 52, 53};
  for (uint32_t x : chain) owner[x] = file;
  std::map<uint32_t, std::vector<uint32_t>> others;
  if (c.blocker) {
    owner[c.blocker] = other;
    others[other] = {c.blocker};
  }
  auto clusters_of = [&](uint32_t r) { return others[r]; };
  InPlaceLayout plan(owner, chain, file, 10, clusters_of);
  plan.SetTornLink([&](uint32_t x) { return x == c.torn; });
  for (int k = 0; k < 100; ++k) {
    const InPlaceStep step = plan.Next();
    ASSERT_NE(step.kind, InPlaceStep::kFail) << plan.Reason();
    if (step.kind == InPlaceStep::kDone) break;
    if (step.kind == InPlaceStep::kPiece && step.from > 0)
      EXPECT_NE(plan.Chain()[step.from - 1], c.torn) << "piece " << step.from;
    if (step.kind == InPlaceStep::kAside) others[step.file] = {step.dest};
    plan.Apply(step);
  }
  std::vector<uint32_t> want(8);
  std::iota(want.begin(), want.end(), 10u);
  EXPECT_EQ(plan.Chain(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InPlacePlanTorn,
    ::testing::Values(PlanCase{"free_place_torn_inside", 12, 0},
                      // The room before the blocker ends on the torn cluster, one cluster
                      // long after the first piece: the blocker must go first.
                      PlanCase{"room_ends_on_torn_cluster", 13, 14},
                      PlanCase{"torn_cluster_right_before_blocker", 11, 12}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorbek::engine
