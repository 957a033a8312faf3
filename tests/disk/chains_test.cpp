/*
 * Checks the two walks over a cluster chain: GetChainRuns, which lists the contiguous runs, and
 * GetChainInfo, which gives the cluster count, the last cluster and whether the chain is
 * fragmented. The tables are built in memory with MakeFat, and some are then damaged by
 * overwriting single entries. Both walks report damage through the ErrorState given to the walker,
 * so a test that walks several times with one ErrorState also sees what earlier walks left there.
 * Runs are numbered from 1.
 */
#include <gtest/gtest.h>

#include "engine/disk/chains.h"

namespace sorbek::engine {
namespace {

// The expected messages contain this number as text, so they must change with it.
constexpr uint32_t kHighest = 5000;

// A FAT built from chains given as cluster lists; the last cluster gets `end`.
FatTable MakeFat(const std::vector<std::vector<uint32_t>>& chains, uint32_t end = kFatEnd) {
  FatTable fat;
  // One entry more than the highest cluster, so that the cluster number itself is the index.
  fat.entry.assign(kHighest + 1, 0);
  fat.entry[0] = 0x0FFFFFF8;
  fat.entry[1] = 0x0FFFFFFF;
  for (const auto& chain : chains) {
    // Links each cluster to the next: {10, 11, 20} sets entry 10 to 11 and entry 11 to 20. A chain
    // must have at least one cluster, because back() needs one.
    for (size_t i = 0; i + 1 < chain.size(); ++i) fat.entry[chain[i]] = chain[i + 1];
    fat.entry[chain.back()] = end;
  }
  return fat;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

TEST(ChainRuns, ContiguousAndFragmentedChains) {
  FatTable fat = MakeFat({Range(100, 1000), {10, 11, 20, 21}});
  ErrorState err;
  ChainWalker walk(fat, kHighest, err);
  RunList runs;
  EXPECT_EQ(walk.GetChainRuns(100, runs), 1000u);
  ASSERT_EQ(runs.count, 1u);
  EXPECT_EQ(runs.start[1], 100u);
  EXPECT_EQ(runs.length[1], 1000u);
  uint32_t count = 0, last = 0;
  EXPECT_FALSE(walk.GetChainInfo(100, count, last));
  EXPECT_EQ(count, 1000u);
  EXPECT_EQ(last, 1099u);

  EXPECT_EQ(walk.GetChainRuns(10, runs), 4u);
  ASSERT_EQ(runs.count, 2u);
  EXPECT_EQ(runs.start[1], 10u);
  EXPECT_EQ(runs.length[1], 2u);
  EXPECT_EQ(runs.start[2], 20u);
  EXPECT_EQ(runs.length[2], 2u);
  EXPECT_TRUE(walk.GetChainInfo(10, count, last));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(last, 21u);
  EXPECT_FALSE(err.abort);
}

// First cluster 0 means no chain. The walk returns 0 but still leaves one run of start 0 and
// length 0, so runs.count alone doesn't tell that there is data.
TEST(ChainRuns, EmptyChainRecordsNothing) {
  FatTable fat = MakeFat({});
  ErrorState err;
  ChainWalker walk(fat, kHighest, err);
  RunList runs;
  EXPECT_EQ(walk.GetChainRuns(0, runs), 0u);
  ASSERT_EQ(runs.count, 1u);
  EXPECT_EQ(runs.start[1], 0u);
  EXPECT_EQ(runs.length[1], 0u);
  // Starting at 7 shows that the walk itself sets both to 0.
  uint32_t count = 7, last = 7;
  EXPECT_FALSE(walk.GetChainInfo(0, count, last));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(walk.CountClustersBelow(0, 100), 0u);
  EXPECT_FALSE(err.abort);
  EXPECT_TRUE(err.message.empty());
}

TEST(ChainRuns, CountClustersBelowCountsWholeRunsByTheirStart) {
  FatTable fat = MakeFat({{10, 11, 20, 21}, Range(12, 6)});
  ErrorState err;
  ChainWalker walk(fat, kHighest, err);
  // The run 10..11 starts below 15 and counts 2; the run at 20 doesn't count.
  EXPECT_EQ(walk.CountClustersBelow(10, 15), 2u);
  // The run 12..17 starts below 15, so all 6 clusters count, though 15, 16 and 17 are not below
  // it.
  EXPECT_EQ(walk.CountClustersBelow(12, 15), 6u);
}

// The run walk takes the bad mark as the end of the chain and returns 3. The info walk takes it as
// a cluster number, which is beyond the highest.
TEST(ChainRuns, BadMarkEndsTheRunWalkButNotTheInfoWalk) {
  FatTable fat = MakeFat({{30, 31, 32}}, kFatBad);
  ErrorState err;
  ChainWalker walk(fat, kHighest, err);
  RunList runs;
  EXPECT_EQ(walk.GetChainRuns(30, runs), 3u);
  EXPECT_FALSE(err.abort);
  uint32_t count, last;
  walk.GetChainInfo(30, count, last);
  EXPECT_TRUE(err.abort);
  EXPECT_TRUE(err.structural_error);
  EXPECT_EQ(err.message, "Cluster > 5000");
  EXPECT_EQ(err.code, "Frag");
  EXPECT_EQ(last, 0u);
}

struct DamageCase {
  const char* name;
  std::function<void(FatTable&)> damage;
  uint32_t first;
  const char* message;
};

class ChainDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(ChainDamage, BothWalksStopWithTheirMessageAndCode) {
  const DamageCase& c = GetParam();
  for (bool runs_walk : {true, false}) {
    // Each walk gets a new table and ErrorState, since a message left by the first would hide the
    // second's.
    FatTable fat = MakeFat({Range(40, 10)});
    c.damage(fat);
    ErrorState err;
    ChainWalker walk(fat, kHighest, err);
    if (runs_walk) {
      RunList runs;
      EXPECT_EQ(walk.GetChainRuns(c.first, runs), 0u);
    } else {
      uint32_t count, last;
      walk.GetChainInfo(c.first, count, last);
      EXPECT_EQ(last, 0u);
    }
    EXPECT_TRUE(err.abort);
    EXPECT_TRUE(err.structural_error);
    EXPECT_EQ(err.failed, 1);
    EXPECT_EQ(err.message, c.message) << c.name;
    // The message is the same for both walks; only the code tells which one found the damage.
    EXPECT_EQ(err.code, runs_walk ? "F_Frag" : "Frag") << c.name;
  }
}

// Damage is done to the chain 40..49. First cluster 5007 lies outside the table, so it must be
// refused before its entry is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChainDamage,
    testing::Values(
        DamageCase{"open", [](FatTable& f) { f.entry[45] = 0; }, 40, "Open chain"},
        DamageCase{"beyond", [](FatTable& f) { f.entry[45] = kHighest + 1; }, 40,
                   "Cluster > 5000"},
        DamageCase{"first above highest", [](FatTable&) {}, kHighest + 7, "Cluster > 5000"},
        DamageCase{"loop on itself", [](FatTable& f) { f.entry[49] = 40; }, 40,
                   "Invalid chain"},
        DamageCase{"self link", [](FatTable& f) { f.entry[42] = 42; }, 40, "Invalid chain"}),
    [](const auto& info) {
      std::string n = info.param.name;
      // Test names may not contain spaces, so "self link" becomes "self_link".
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ChainRuns, FirstMessageWinsButClusterBeyondReplacesIt) {
  FatTable fat = MakeFat({Range(40, 10), Range(60, 5)});
  fat.entry[45] = 0;
  fat.entry[62] = kHighest + 3;
  ErrorState err;
  ChainWalker walk(fat, kHighest, err);
  RunList runs;
  walk.GetChainRuns(40, runs);
  EXPECT_EQ(err.message, "Open chain");
  // Mends the open link and closes 40..49 into a ring, so the same chain now fails for another
  // reason.
  fat.entry[45] = 46;
  fat.entry[49] = 40;
  walk.GetChainRuns(40, runs);
  EXPECT_EQ(err.message, "Open chain");  // "Invalid chain" comes second
  walk.GetChainRuns(60, runs);
  EXPECT_EQ(err.message, "Cluster > 5000");
  EXPECT_EQ(err.code, "F_Frag");
}

}  // namespace
}  // namespace sorbek::engine
