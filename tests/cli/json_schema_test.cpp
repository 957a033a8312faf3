// Every command's --json output against docs/json.md: the common header, each documented
// member with its type (null where the command may not have measured it), valid UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "app/cli/registry.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

using json = nlohmann::ordered_json;

enum Type { kNumber, kString, kBool, kObject, kArray, kNumberOrNull, kStringOrNull };

bool HasType(const json& v, Type t) {
  switch (t) {
    case kNumber:
      return v.is_number();
    case kString:
      return v.is_string();
    case kBool:
      return v.is_boolean();
    case kObject:
      return v.is_object();
    case kArray:
      return v.is_array();
    case kNumberOrNull:
      return v.is_number() || v.is_null();
    case kStringOrNull:
      return v.is_string() || v.is_null();
  }
  return false;
}

// "a.b" names a member of a member.
void ExpectMembers(const json& j, const std::vector<std::pair<std::string, Type>>& members) {
  for (const auto& [path, type] : members) {
    SCOPED_TRACE(path);
    const json* v = &j;
    size_t start = 0;
    while (true) {
      const size_t dot = path.find('.', start);
      const std::string key = path.substr(start, dot - start);
      ASSERT_TRUE(v->is_object() && v->contains(key)) << j.dump(2);
      v = &(*v)[key];
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    EXPECT_TRUE(HasType(*v, type)) << v->dump();
  }
}

const std::vector<std::pair<std::string, Type>> kTarget = {
    {"target.drive", kString},         {"target.path", kString},
    {"target.machine", kStringOrNull}, {"target.partition", kNumberOrNull},
    {"target.offset", kNumberOrNull},  {"target.length", kNumberOrNull},
    {"target.read_only", kBool}};
const std::vector<std::pair<std::string, Type>> kResult = {{"result.exit_code", kNumber},
                                                           {"result.stopped", kBool},
                                                           {"result.failed", kBool},
                                                           {"result.message", kString},
                                                           {"result.code", kString}};

std::vector<std::pair<std::string, Type>> Totals(const std::string& name, Type scanned) {
  std::vector<std::pair<std::string, Type>> m;
  for (const char* k :
       {"files", "folders", "empty_files", "lost_chains", "lost_clusters", "lost_bytes"})
    m.push_back({name + "." + k, scanned});
  for (const char* k :
       {"fragmented_files", "fragmented_clusters", "fragmented_bytes", "chain_count",
        "clusters_in_chains", "free_clusters", "free_bytes", "cluster_count", "bytes_per_cluster"})
    m.push_back({name + "." + k, kNumber});
  return m;
}

TEST(JsonSchema, EveryCommandFollowsTheDocumentedForm) {
  TempDir dir;
  const std::string img = dir.File("j.img");
  MakeFat(img, 16, 16384, 4);
  PutFile(img, "::/A.TXT", Pattern(30000, 1));
  PutFile(img, "::/B.TXT", Pattern(20000, 2));
  Mdel(img, "::/A.TXT");
  PutFile(img, "::/C.TXT", Pattern(90000, 3));
  const std::string machine = dir.File("m");
  ASSERT_EQ(Shell(Quote(CliPath()) + " machine init " + Quote(machine)).status, 0);

  auto drive_run = [](const std::string& totals, Type scanned) {
    auto m = Totals(totals, scanned);
    m.insert(m.end(), kResult.begin(), kResult.end());
    m.push_back({"passes", kNumber});
    m.push_back({"fragmented_left", kArray});
    m.push_back({"log", kArray});
    return m;
  };
  struct Case {
    std::string line;
    std::string command;
    bool has_target;
    std::vector<std::pair<std::string, Type>> members;
    int exit_code;
  } cases[] = {
      {"info " + Quote(img),
       "info",
       true,
       {{"volume.fat_type", kString},
        {"volume.bytes_per_cluster", kNumber},
        {"volume.root_entries", kNumber},
        {"volume.root_first_cluster", kNumberOrNull},
        {"volume.free_clusters", kNumber},
        {"volume.free_bytes", kNumber},
        {"volume.largest_free_run_bytes", kNumber}},
       0},
      {"analyze " + Quote(img), "analyze", true, drive_run("totals", kNumberOrNull), 0},
      {"check " + Quote(img), "check", true, drive_run("totals", kNumber), 0},
      {"files " + Quote(img),
       "files",
       true,
       {{"bytes_per_cluster", kNumber}, {"fragmented_files", kNumber}, {"files", kArray}},
       0},
      {"rate " + Quote(img),
       "rate",
       true,
       {{"bytes_read", kNumber},
        {"seconds", kNumber},
        {"bytes_per_second", kNumberOrNull},
        {"read_path", kString}},
       0},
      {"machine show --machine " + Quote(machine),
       "machine show",
       false,
       {{"machine.folder", kString},
        {"machine.windows_version", kString},
        {"machine.memory_mb", kNumber},
        {"machine.drives", kArray}},
       0},
      {"defrag " + Quote(img), "defrag", true,
       [&] {
         auto m = drive_run("after", kNumber);
         for (const char* k : {"before.files", "before.fragmented_files", "before.free_bytes",
                               "moved.files", "moved.clusters", "moved.bytes", "fragments_left"})
           m.push_back({k, kNumber});
         return m;
       }(),
       0},
      {"erase-free " + Quote(img),
       "erase-free",
       true,
       {{"erased_clusters", kNumber}, {"erased_bytes", kNumber}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CommandResult r = Shell(Quote(CliPath()) + " " + c.line + " --json </dev/null 2>/dev/null");
    EXPECT_EQ(r.status, c.exit_code);
    json j;
    ASSERT_NO_THROW(j = json::parse(r.output)) << r.output;
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.begin().key(), "schema");
    EXPECT_EQ(j["schema"], 1);
    EXPECT_EQ(j["command"], c.command);
    if (c.has_target) ExpectMembers(j, kTarget);
    ExpectMembers(j, c.members);
    if (j.contains("result")) EXPECT_EQ(j["result"]["exit_code"], c.exit_code);
  }
  // What the defrag changed shows in its before and after.
  EXPECT_EQ(Fsck(img).status, 0);
  EXPECT_EQ(Mtype(img, "::/C.TXT"), Pattern(90000, 3));
}

// Every command that takes --json, run with it: one object that begins with the common
// header. A command added with --json needs a line here.
TEST(JsonSchema, EveryCommandWithJsonBeginsWithTheHeader) {
  TempDir dir;
  const std::string img = Quote(dir.File("h.img"));
  MakeFat(dir.File("h.img"), 12, 1440, 1);
  PutFile(dir.File("h.img"), "::/A.TXT", Pattern(3000, 1));
  const std::string machine = Quote(dir.File("m"));
  ASSERT_EQ(Shell(Quote(CliPath()) + " machine init " + machine).status, 0);
  const std::map<std::string, std::string> lines = {
      {"info", img},
      {"analyze", img},
      {"check", img},
      {"defrag", img + " --dry-run"},
      {"erase-free", img},
      {"rate", img},
      {"files", img},
      {"contig", img + " A.TXT"},
      {"list", "temps --machine " + machine},
      {"clean", "temps --match 'NO SUCH ROW' --machine " + machine},
      {"machine show", "--machine " + machine},
      {"tune show", "--machine " + machine},
      {"swapfile", img + " --show"},
  };
  for (const cli::CommandSpec& c : cli::AllCommands()) {
    const bool has_json = std::any_of(c.options.begin(), c.options.end(),
                                      [](const cli::OptionSpec& o) { return o.name == "json"; });
    if (!has_json) continue;
    SCOPED_TRACE(c.name);
    auto line = lines.find(c.name);
    ASSERT_NE(line, lines.end()) << "no command line for " << c.name;
    CommandResult r = Shell("{ " + Quote(CliPath()) + " " + c.name + " " + line->second +
                            " --json </dev/null 2>/dev/null; }");
    EXPECT_EQ(r.status, 0) << r.output;
    json j;
    ASSERT_NO_THROW(j = json::parse(r.output)) << r.output;
    ASSERT_TRUE(j.is_object());
    ASSERT_GE(j.size(), 2u);
    EXPECT_EQ(j.begin().key(), "schema");
    EXPECT_EQ(j["schema"], 1);
    EXPECT_EQ(std::next(j.begin()).key(), "command");
    EXPECT_EQ(j["command"], c.name);
    if (c.operands.find("TARGET") != std::string::npos) ExpectMembers(j, kTarget);
  }
}

}  // namespace
}  // namespace sorbek::testkit
