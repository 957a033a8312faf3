// The placeholder VMFILE1.TMP that a defrag makes in the root for the holes it cannot fill:
// no run leaves it behind empty, however it ends, and its slot holds no time of the run, so
// the same volume and options give the same image whenever the run is made.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "tests/optimizer/defrag_fixture.h"

namespace sorbek::testkit {
namespace {

// The placeholder's size in bytes, or -1 when there is none.
int64_t PlaceholderBytes(const std::string& img) {
  CommandResult r = Shell("MTOOLS_SKIP_CHECK=1 mdir -a -i " + Quote(img) + " ::/VMFILE1.TMP 2>&1");
  if (r.status != 0) return -1;
  std::istringstream in(r.output);
  std::string word;
  int64_t bytes = -1;
  while (in >> word)
    if (word == "TMP" && (in >> bytes)) break;
  return bytes;
}

// Files with holes between them; the holes are filled from the files behind them.
Contents Holes(const std::string& img) {
  MakeFat(img, 12, 1440, 1);
  Contents c;
  for (int i = 0; i < 12; ++i) Put(img, c, "::/A" + std::to_string(i) + ".BIN", 3000, i);
  for (int i = 0; i < 12; i += 2) Remove(img, c, "::/A" + std::to_string(i) + ".BIN");
  for (int i = 0; i < 4; ++i) Put(img, c, "::/F" + std::to_string(i) + ".BIN", 5000, 40 + i);
  return c;
}

CommandResult Cli(const std::string& args, const std::string& env = "") {
  return Shell(env + " " + Quote(CliPath()) + " " + args + " </dev/null 2>&1");
}

struct Ending {
  const char* name;
  // Runs a defrag on the image; false when the run did not end as the case wants.
  std::function<bool(const std::string& img)> run;
};

const Ending kEndings[] = {
    {"finished", [](const std::string& img) { return Cli("defrag " + Quote(img)).status == 0; }},
    {"with_excluded_files",
     [](const std::string& img) {
       CommandResult r = Cli("defrag " + Quote(img) + " --exclude=F1.BIN --exclude=A3.BIN");
       return r.status == 0;
     }},
    {"stopped_after_the_first_move",
     [](const std::string& img) {
       DefragRun run;
       int shown = 0;
       run.on_repaint = [&] {
         if (++shown == 2) {
           run.program.StopRequested = true;
           run.err.abort = true;
         }
       };
       if (!run.Prepare(img, RunSettings{})) return false;
       run.Run();
       return shown >= 2 && !run.err.failed;
     }},
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class Placeholder : public testing::TestWithParam<Ending> {};

TEST_P(Placeholder, IsNeverLeftBehindEmpty) {
  TempDir dir;
  const std::string img = dir.File("a.img");
  const Contents c = Holes(img);
  ASSERT_TRUE(GetParam().run(img));
  // Gone, or holding the holes the pass could not fill (kept for the next defrag, which
  // empties it first); never there empty.
  EXPECT_NE(PlaceholderBytes(img), 0);
  CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(CompareContents(img, c), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, Placeholder, testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

// Two runs on copies of one volume, made as if fourteen hours apart: the same bytes.
TEST(Placeholder, TheSameVolumeAndOptionsGiveTheSameImage) {
  TempDir dir;
  const std::string a = dir.File("a.img"), b = dir.File("b.img");
  Holes(a);
  WriteFile(b, ReadFile(a));
  ASSERT_EQ(Cli("defrag " + Quote(a), "TZ=UTC0").status, 0);
  ASSERT_EQ(Cli("defrag " + Quote(b), "TZ=XXX-14").status, 0);
  EXPECT_TRUE(ReadFile(a) == ReadFile(b));
  EXPECT_EQ(Fsck(a).status, 0) << Fsck(a, true).output;
}

}  // namespace
}  // namespace sorbek::testkit
