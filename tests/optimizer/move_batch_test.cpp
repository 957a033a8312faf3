// The batch planner: a move joins a batch only when its writes cannot meet those of the
// moves already in it.
#include "engine/optimizer/move_batch.h"

#include <gtest/gtest.h>

namespace sorbek::engine {
namespace {

PlannedMove Move(uint32_t file, std::vector<std::pair<uint32_t, uint32_t>> source, uint32_t dest,
                 uint32_t length, std::vector<uint32_t> ancestors = {}, bool folder = false) {
  PlannedMove m;
  m.file = file;
  m.source = std::move(source);
  m.dest = dest;
  m.length = length;
  m.bytes = uint64_t(length) * 4096;
  m.ancestors = std::move(ancestors);
  m.folder = folder;
  return m;
}

TEST(MoveBatchPlanner, RefusesMovesWhoseWritesMeet) {
  // In the batch: file 1 from [100, 104) + [200, 202) to [10, 16); folder 5 (inside folder 9)
  // from [300, 302) to [20, 22).
  const std::vector<PlannedMove> batch = {Move(1, {{100, 4}, {200, 2}}, 10, 6),
                                          Move(5, {{300, 2}}, 20, 2, {9}, true)};
  struct Case {
    const char* what;
    PlannedMove move;
    BatchRefusal expected;
  } cases[] = {
      {"apart from everything", Move(2, {{400, 3}}, 30, 3), BatchRefusal::kNone},
      {"right after a target", Move(2, {{400, 3}}, 16, 3), BatchRefusal::kNone},
      {"right before a source", Move(2, {{400, 3}}, 97, 3), BatchRefusal::kNone},
      {"target over a target's end", Move(2, {{400, 3}}, 15, 3), BatchRefusal::kTargetNotFree},
      {"target inside a target", Move(2, {{400, 1}}, 12, 1), BatchRefusal::kTargetNotFree},
      {"target around a target", Move(2, {{400, 9}}, 8, 9), BatchRefusal::kTargetNotFree},
      {"target on a freed source", Move(2, {{400, 2}}, 103, 2), BatchRefusal::kTargetNotFree},
      {"target on a second source run", Move(2, {{400, 2}}, 201, 2), BatchRefusal::kTargetNotFree},
      {"source on a target", Move(2, {{21, 1}}, 500, 1), BatchRefusal::kTargetNotFree},
      {"target on its own source", Move(2, {{600, 4}}, 602, 4), BatchRefusal::kTargetNotFree},
      {"the same file again", Move(1, {{10, 6}}, 40, 6), BatchRefusal::kSameFile},
      {"a file inside a folder of the batch", Move(3, {{700, 1}}, 50, 1, {5, 9}),
       BatchRefusal::kFolderAndContent},
      {"a folder holding a file of the batch", Move(9, {{800, 1}}, 60, 1, {}, true),
       BatchRefusal::kFolderAndContent},
      {"a folder beside them", Move(8, {{800, 1}}, 60, 1, {9}, true), BatchRefusal::kNone},
  };
  for (const Case& c : cases) {
    MoveBatchPlanner p;
    for (const PlannedMove& m : batch) {
      ASSERT_EQ(p.Check(m), BatchRefusal::kNone);
      p.Add(m);
    }
    EXPECT_EQ(p.Check(c.move), c.expected) << c.what;
  }
}

TEST(MoveBatchPlanner, FullByFilesOrBytesButOneMoveAlwaysFits) {
  MoveBatchPlanner p(BatchLimits{.max_bytes = 10 * 4096, .max_files = 3});
  EXPECT_EQ(p.Check(Move(1, {{100, 20}}, 10, 20)), BatchRefusal::kNone);  // alone, over the bytes
  p.Add(Move(1, {{100, 4}}, 10, 4));
  p.Add(Move(2, {{200, 4}}, 20, 4));
  EXPECT_EQ(p.Check(Move(3, {{300, 3}}, 30, 3)), BatchRefusal::kFull);  // 11 clusters of bytes
  EXPECT_EQ(p.Check(Move(3, {{300, 2}}, 30, 2)), BatchRefusal::kNone);
  p.Add(Move(3, {{300, 1}}, 30, 1));
  EXPECT_EQ(p.Check(Move(4, {{400, 1}}, 40, 1)), BatchRefusal::kFull);  // fourth file
  p.Clear();
  EXPECT_TRUE(p.Empty());
  EXPECT_EQ(p.Check(Move(1, {{10, 4}}, 100, 4)), BatchRefusal::kNone);
}

}  // namespace
}  // namespace sorbek::engine
