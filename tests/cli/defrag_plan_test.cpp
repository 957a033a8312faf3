// sorbek-cli defrag --dry-run and --exclude: the plan is the run that would happen (the same
// files moved), nothing reaches the image or the machine, and every file left in pieces is
// named with its reason.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

using json = nlohmann::ordered_json;

std::string Sha256(const std::string& path) {
  return Shell("sha256sum " + Quote(path) + " | cut -c1-64").output;
}

// Returns the parsed report. Output that is not JSON is recorded as a test failure and gives a
// null value, so the caller carries on. Standard error is discarded to keep messages out of the
// parsed text.
json RunJson(const std::string& args, int* status = nullptr) {
  CommandResult r =
      Shell("{ " + Quote(CliPath()) + " " + args + " --json </dev/null 2>/dev/null; }");
  if (status) *status = r.status;
  json j;
  EXPECT_NO_THROW(j = json::parse(r.output)) << args << "\n" << r.output;
  return j;
}

// A file that fills the hole of a deleted one and goes on after the file that follows it.
void PutFragmented(const std::string& img, const std::string& name, size_t hole, size_t size,
                   uint32_t seed) {
  // With 512-byte clusters a hole of 9000 bytes is 18 clusters and a file of 30000 bytes is 59: 18
  // go into the hole and 41 land behind the separator. The size must exceed the hole, or the file
  // stays in one piece.
  PutFile(img, "::/HOLE.TMP", Pattern(hole, 90));
  // The seed is part of the name, so calls on one image need different seeds. The separator stays
  // on the image until the caller deletes it.
  PutFile(img, "::/SEP" + std::to_string(seed) + ".TMP", Pattern(3000, seed + 50));
  Mdel(img, "::/HOLE.TMP");
  PutFile(img, "::/" + name, Pattern(size, seed));
}

TEST(DefragPlan, DryRunWritesNothingAndPlansWhatTheRunDoes) {
  // The number of clusters decides the FAT type, so sizes are chosen to fit: about 2880 clusters
  // for FAT12, 8192 for FAT16 and 80000 for FAT32, which needs at least 65525.
  struct Case {
    int fat;
    uint64_t kib;
    int cluster_sectors;
  } cases[] = {{12, 1440, 1}, {16, 16384, 4}, {32, 40000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("FAT" + std::to_string(c.fat));
    TempDir dir;
    const std::string img = dir.File("f.img");
    MakeFat(img, c.fat, c.kib, c.cluster_sectors);
    PutFragmented(img, "Long name one.txt", 9000, 30000, 1);
    PutFile(img, "::/KEEP.TXT", Pattern(5000, 2));
    Mmd(img, "::/SUB");
    PutFragmented(img, "SUB/INNER.BIN", 4000, 20000, 3);
    // Deleted only after the other files are in place, so that none of them is written into the
    // gap it leaves between the pieces of the first file.
    Mdel(img, "::/SEP1.TMP");
    // An old, fixed time makes a write during the dry run show up as a changed modification time.
    ASSERT_EQ(Shell("touch -d '2001-02-03 04:05:06' " + Quote(img)).status, 0);
    const std::string mtime = Shell("stat -c %y " + Quote(img)).output;
    const std::string before = Sha256(img);

    int status = -1;
    json plan = RunJson("defrag " + Quote(img) + " --dry-run", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Sha256(img), before);
    EXPECT_EQ(Shell("stat -c %y " + Quote(img)).output, mtime);
    EXPECT_EQ(plan["dry_run"], true);
    EXPECT_EQ(plan["target"]["read_only"], true);
    // Without a planned move, the comparisons below would also hold for a run that does nothing.
    ASSERT_GT(plan["moved"]["files"].get<int>(), 0) << plan.dump(2);
    // The text form names the same files.
    CommandResult text = Shell(Quote(CliPath()) + " defrag " + Quote(img) + " --dry-run 2>&1");
    EXPECT_EQ(text.status, 0);
    for (const json& m : plan["moved"]["paths"])
      EXPECT_NE(text.output.find(m["path"].get<std::string>()), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Dry run: nothing was written"), std::string::npos);
    EXPECT_EQ(Sha256(img), before);

    // The image is still unchanged here, so the real run starts from the state the plan was made
    // for and has to match it in moves, final state and files left in pieces.
    json done = RunJson("defrag " + Quote(img), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(done["dry_run"], false);
    EXPECT_EQ(done["moved"], plan["moved"]);
    EXPECT_EQ(done["after"], plan["after"]);
    EXPECT_EQ(done["fragmented_left"], plan["fragmented_left"]);
    EXPECT_EQ(Fsck(img).status, 0) << Fsck(img, true).output;
    EXPECT_EQ(Mtype(img, "::/Long name one.txt"), Pattern(30000, 1));
    EXPECT_EQ(Mtype(img, "::/SUB/INNER.BIN"), Pattern(20000, 3));
    EXPECT_EQ(Mtype(img, "::/KEEP.TXT"), Pattern(5000, 2));
  }
}

// A dry run on a machine's drive leaves the whole machine folder as it was: the drive's
// image, the registry (no date of the last defragmentation, no lock file) and the log on
// the drive.
TEST(DefragPlan, DryRunLeavesTheMachineAlone) {
  TempDir dir;
  const std::string machine = dir.File("m");
  ASSERT_EQ(Shell(Quote(CliPath()) + " machine init " + Quote(machine)).status, 0);
  // The hashes cover every file below the folder, and a new file adds a line. The ls part adds
  // times and sizes at the top level; tail drops its first three lines, the total and the entries
  // for the folder and its parent.
  const std::string listing =
      "cd " + Quote(machine) +
      " && find . -type f | sort | xargs sha256sum; ls -la --time-style=full-iso . | tail -n +4";
  const std::string before = Shell(listing).output;
  int status = -1;
  json plan = RunJson("defrag C: --machine " + Quote(machine) + " --dry-run", &status);
  EXPECT_EQ(status, 0);
  EXPECT_GT(plan["moved"]["files"].get<int>(), 0) << plan.dump(2);
  EXPECT_EQ(Shell(listing).output, before);
}

TEST(DefragPlan, ExcludedAndLeftFilesAreNamedWithTheirReason) {
  TempDir dir;
  const std::string img = dir.File("f.img");
  MakeFat(img, 16, 16384, 4);
  PutFragmented(img, "BIG.BIN", 1 << 20, 1536 << 10, 1);      // over --huge-limit 1
  PutFragmented(img, "Excluded one.txt", 100000, 200000, 2);  // by a wildcard
  PutFragmented(img, "EXACT.TXT", 50000, 90000, 3);           // by its short name
  PutFragmented(img, "NOROOM.DAT", 300 << 10, 600 << 10, 4);  // no free run holds it
  json info = RunJson("info " + Quote(img));
  const uint64_t free_bytes = info["volume"]["free_bytes"].get<uint64_t>();
  // The free space was read with the four files in place. This one takes all but 400 KiB of it, so
  // no free run can hold the 600 KiB of NOROOM.DAT.
  PutFile(img, "::/FILL.DAT", Pattern(free_bytes - (400 << 10), 5));

  // The patterns cover lower case with forward slashes and wildcards, a path without a drive, and
  // one that matches nothing. Single quotes keep the shell from expanding them.
  const std::string line = "defrag " + Quote(img) +
                           " --huge-limit 1 --exclude 'c:/exclu*.t?t' --exclude "
                           "'\\EXACT.TXT' --exclude 'C:\\NOTHERE\\*.*'";
  CommandResult text = Shell(Quote(CliPath()) + " " + line + " --dry-run </dev/null 2>&1");
  EXPECT_EQ(text.status, 0) << text.output;
  // The "Excluded:" lines use the long name and the list of files left uses the short one, hence
  // two spellings of the same file.
  for (const char* shown : {"--exclude C:\\NOTHERE\\*.* matches no file; the run goes on",
                            "Excluded: C:\\Excluded one.txt", "Excluded: C:\\EXACT.TXT",
                            "  C:\\BIG.BIN (too large)", "  C:\\EXCLUD~1.TXT (excluded)",
                            "  C:\\EXACT.TXT (excluded)", "  C:\\NOROOM.DAT (no room)"})
    EXPECT_NE(text.output.find(shown), std::string::npos) << shown << "\n" << text.output;

  int status = -1;
  // The same options without --dry-run, so the reasons are checked for the real run as well as for
  // the plan.
  json done = RunJson(line, &status);
  EXPECT_EQ(status, 0);
  std::map<std::string, std::string> reasons;
  for (const json& f : done["fragmented_left"]) reasons[f["path"]] = f["reason"];
  // The whole map is compared, so a further file left in pieces, FILL.DAT for example, would fail
  // the test.
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"C:\\BIG.BIN", "too large"},
                                                         {"C:\\EXCLUD~1.TXT", "excluded"},
                                                         {"C:\\EXACT.TXT", "excluded"},
                                                         {"C:\\NOROOM.DAT", "no room"}}))
      << done.dump(2);
  // One entry for each --exclude, in the order given; the pattern without a match keeps its entry,
  // with an empty list.
  ASSERT_EQ(done["excluded"].size(), 3u);
  EXPECT_EQ(done["excluded"][0]["paths"], json::array({"C:\\Excluded one.txt"}));
  EXPECT_EQ(done["excluded"][2]["paths"], json::array());
  EXPECT_EQ(Fsck(img).status, 0) << Fsck(img, true).output;
  EXPECT_EQ(Mtype(img, "::/NOROOM.DAT"), Pattern(600 << 10, 4));
  EXPECT_EQ(Mtype(img, "::/BIG.BIN"), Pattern(1536 << 10, 1));
}

}  // namespace
}  // namespace sorbek::testkit
