// The batch planner: a move shares a generation of barriers only with moves whose writes
// cannot meet its own; anything it meets goes out in an earlier generation.
#include "engine/optimizer/move_batch.h"

#include <gtest/gtest.h>

namespace sorbek::engine {
namespace {

PlannedMove Move(uint32_t file, std::vector<std::pair<uint32_t, uint32_t>> source, uint32_t dest,
                 uint32_t length, std::vector<uint32_t> ancestors = {}, bool folder = false,
                 bool packed = false) {
  PlannedMove m;
  m.file = file;
  m.source = std::move(source);
  m.dest = dest;
  m.length = length;
  m.bytes = uint64_t(length) * 4096;
  m.ancestors = std::move(ancestors);
  m.folder = folder;
  m.packed = packed;
  return m;
}

TEST(MoveBatchPlanner, MovesThatMeetGoInALaterGeneration) {
  // Queued: file 1 from [100, 104) + [200, 202) to [10, 16) and folder 5 (inside folder 9)
  // from [300, 302) to [20, 22), both in generation 1; file 7 from [900, 902) to [103, 105),
  // on file 1's old place, in generation 2.
  struct Queued {
    PlannedMove move;
    uint32_t generation;
  };
  const std::vector<Queued> window = {{Move(1, {{100, 4}, {200, 2}}, 10, 6), 1},
                                      {Move(5, {{300, 2}}, 20, 2, {9}, true), 1},
                                      {Move(7, {{900, 2}}, 103, 2), 2}};
  struct Case {
    const char* what;
    PlannedMove move;
    uint32_t generation;
  } cases[] = {
      {"apart from everything", Move(2, {{400, 3}}, 30, 3), 1},
      {"right after a target", Move(2, {{400, 3}}, 16, 3), 1},
      {"right before a source", Move(2, {{400, 3}}, 97, 3), 1},
      {"target over a target's end", Move(2, {{400, 3}}, 15, 3), 2},
      {"target inside a target", Move(2, {{400, 1}}, 12, 1), 2},
      {"target around a target", Move(2, {{400, 9}}, 8, 9), 2},
      {"target on a freed source", Move(2, {{400, 2}}, 101, 2), 2},
      {"target on a second source run", Move(2, {{400, 2}}, 201, 2), 2},
      {"source on a target", Move(2, {{21, 1}}, 500, 1), 2},
      {"target on a source and on a later target", Move(2, {{400, 3}}, 102, 3), 3},
      {"target on a later source", Move(2, {{400, 1}}, 901, 1), 3},
      {"the same file again", Move(1, {{10, 6}}, 40, 6), 2},
      {"the file moved twice, again", Move(7, {{103, 2}}, 40, 2), 3},
      {"a file inside a folder of the window", Move(3, {{700, 1}}, 50, 1, {5, 9}), 2},
      {"a folder holding a file of the window", Move(9, {{800, 1}}, 60, 1, {}, true), 2},
      {"a folder beside them", Move(8, {{800, 1}}, 60, 1, {9}, true), 1},
  };
  for (const Case& c : cases) {
    // The generations alone, without the depth limit of windows holding a folder.
    MoveBatchPlanner p(BatchLimits{.folder_generations = 99});
    for (const Queued& q : window) {
      uint32_t g = 0;
      ASSERT_EQ(p.Check(q.move, g), BatchRefusal::kNone);
      ASSERT_EQ(g, q.generation);
      p.Add(q.move, g);
    }
    uint32_t g = 0;
    ASSERT_EQ(p.Check(c.move, g), BatchRefusal::kNone) << c.what;
    EXPECT_EQ(g, c.generation) << c.what;
  }
}

TEST(MoveBatchPlanner, ATargetOnItsOwnSourceIsRefused) {
  MoveBatchPlanner p;
  uint32_t g = 0;
  EXPECT_EQ(p.Check(Move(2, {{600, 4}}, 602, 4), g), BatchRefusal::kOwnSource);
  EXPECT_EQ(p.Check(Move(2, {{600, 4}}, 596, 4), g), BatchRefusal::kNone);
}

TEST(MoveBatchPlanner, APackedFolderNeverSharesAWindowWithItsContentOrItself) {
  // Its packed image is taken when it is queued: the content's entries must be on the
  // medium by then, and the content's entries cannot be found in a packed copy.
  MoveBatchPlanner p;
  uint32_t g = 0;
  p.Add(Move(5, {{300, 2}}, 20, 2, {9}, true, true), 1);
  EXPECT_EQ(p.Check(Move(3, {{700, 1}}, 50, 1, {5, 9}), g), BatchRefusal::kFolderAndContent);
  EXPECT_EQ(p.Check(Move(4, {{710, 1}}, 51, 1, {9}), g), BatchRefusal::kNone);
  EXPECT_EQ(g, 1u);

  MoveBatchPlanner q;
  q.Add(Move(3, {{700, 1}}, 50, 1, {5, 9}), 1);
  EXPECT_EQ(q.Check(Move(5, {{300, 2}}, 20, 2, {9}, true, true), g),
            BatchRefusal::kFolderAndContent);
  EXPECT_EQ(q.Check(Move(5, {{300, 2}}, 20, 2, {9}, true, false), g), BatchRefusal::kNone);
  EXPECT_EQ(g, 2u);

  // Nor with an earlier move of itself, whose copy is not on the medium yet.
  MoveBatchPlanner r;
  r.Add(Move(5, {{300, 2}}, 20, 2, {9}, true), 1);
  EXPECT_EQ(r.Check(Move(5, {{20, 2}}, 40, 2, {9}, true, true), g),
            BatchRefusal::kFolderAndContent);
}

TEST(MoveBatchPlanner, OnlyAWindowHoldingAPackedFolderStaysShallow) {
  // Deep windows go through scratch runs, folders and their content too; a packed folder's
  // image is made for its one place, so a window holding one stops at two generations.
  auto deep_window = [](MoveBatchPlanner& p) {
    uint32_t g = 0;
    for (uint32_t i = 0; i < 5; ++i) {
      // Files inside folder 20, each onto the place the one before left.
      const PlannedMove m = Move(i + 1, {{100 + 10 * (i + 1), 2}}, 100 + 10 * i, 2, {20});
      ASSERT_EQ(p.Check(m, g), BatchRefusal::kNone);
      ASSERT_EQ(g, i + 1);
      p.Add(m, g);
    }
    // Folder 9 (inside folder 30) onto the last file's old place: the sixth.
    const PlannedMove folder = Move(9, {{700, 1}}, 150, 1, {30}, true);
    ASSERT_EQ(p.Check(folder, g), BatchRefusal::kNone);
    ASSERT_EQ(g, 6u);
    p.Add(folder, g);
  };
  struct Case {
    const char* what;
    PlannedMove move;
    BatchRefusal refusal;
  } cases[] = {
      {"a folder holding none of them", Move(12, {{810, 1}}, 61, 1, {}, true), BatchRefusal::kNone},
      {"a folder holding files of the window", Move(20, {{820, 1}}, 62, 1, {}, true),
       BatchRefusal::kNone},
      {"a file inside a folder of the window", Move(13, {{830, 1}}, 63, 1, {9, 30}),
       BatchRefusal::kNone},
      {"a subfolder of a folder of the window", Move(14, {{840, 1}}, 64, 1, {9, 30}, true),
       BatchRefusal::kNone},
      {"a folder holding a folder of the window", Move(30, {{850, 1}}, 65, 1, {}, true),
       BatchRefusal::kNone},
      {"a packed folder", Move(15, {{860, 1}}, 66, 1, {}, true, true),
       BatchRefusal::kDeepWithFolder},
  };
  for (const Case& c : cases) {
    MoveBatchPlanner p;
    deep_window(p);
    if (HasFatalFailure()) return;
    uint32_t g = 0;
    EXPECT_EQ(p.Check(c.move, g), c.refusal) << c.what;
    // Without scratch runs (no barrier is worth a byte) there is no limit.
    MoveBatchPlanner q(BatchLimits{.barrier_bytes = 0});
    deep_window(q);
    EXPECT_EQ(q.Check(c.move, g), BatchRefusal::kNone) << c.what;
  }

  // A packed folder in a shallow window: nothing may make it deeper.
  uint32_t g = 0;
  MoveBatchPlanner p;
  p.Add(Move(5, {{300, 2}}, 20, 2, {9}, true, true), 1);
  p.Add(Move(1, {{100, 2}}, 300, 2), 2);  // onto its old place
  EXPECT_EQ(p.Check(Move(2, {{400, 2}}, 100, 2), g), BatchRefusal::kDeepWithFolder);
  EXPECT_EQ(p.Check(Move(2, {{400, 2}}, 500, 2), g), BatchRefusal::kNone);
  EXPECT_EQ(g, 1u);
}

TEST(MoveBatchPlanner, FullByFilesOrBytesButOneMoveAlwaysFits) {
  MoveBatchPlanner p(BatchLimits{.max_bytes = 10 * 4096, .max_files = 3});
  uint32_t g = 0;
  EXPECT_EQ(p.Check(Move(1, {{100, 20}}, 10, 20), g), BatchRefusal::kNone);  // alone, over
  p.Add(Move(1, {{100, 4}}, 10, 4), 1);
  p.Add(Move(2, {{200, 4}}, 20, 4), 1);
  EXPECT_EQ(p.Check(Move(3, {{300, 3}}, 30, 3), g), BatchRefusal::kFull);  // 11 clusters
  EXPECT_EQ(p.Check(Move(3, {{300, 2}}, 30, 2), g), BatchRefusal::kNone);
  p.Add(Move(3, {{300, 1}}, 100, 1), 2);
  EXPECT_EQ(p.Generations(), 2u);
  EXPECT_EQ(p.Check(Move(4, {{400, 1}}, 40, 1), g), BatchRefusal::kFull);  // fourth file
  p.Clear();
  EXPECT_TRUE(p.Empty());
  EXPECT_EQ(p.Generations(), 0u);
  EXPECT_EQ(p.Check(Move(1, {{10, 4}}, 100, 4), g), BatchRefusal::kNone);
  EXPECT_EQ(g, 1u);
}

// A window's bytes follow how fast the windows before it went out, between a floor and the
// limit; the count is left alone.
TEST(PacedLimits, CutTheBytesToTheWindowTimeOnSlowMedia) {
  constexpr uint64_t kMB = 1ull << 20;
  struct Case {
    uint64_t rate;       // bytes a second, 0 unmeasured
    uint32_t window_ms;  // 0: no pacing
    uint64_t bytes;      // the window's bytes then
  } cases[] = {
      {0, 2000, 64 * kMB},          // nothing measured yet: the limit
      {10 * kMB, 2000, 20 * kMB},   // a 10 MB/s stick: two seconds of it
      {200 * kMB, 2000, 64 * kMB},  // fast: the limit
      {100 * 1024, 2000, 2 * kMB},  // a floppy: the floor
      {10 * kMB, 0, 64 * kMB},      // pacing off
      {0, 0, 64 * kMB},
  };
  for (const Case& c : cases) {
    BatchLimits l;
    l.window_ms = c.window_ms;
    const BatchLimits paced = PacedLimits(l, c.rate);
    EXPECT_EQ(paced.max_bytes, c.bytes) << c.rate << " " << c.window_ms;
    EXPECT_EQ(paced.max_files, l.max_files);
  }
}

}  // namespace
}  // namespace sorbek::engine
