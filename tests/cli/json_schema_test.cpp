// Every command's --json output against docs/json.md: the common header, each documented
// member with its type (null where the command may not have measured it), valid UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/cli/registry.h"
#include "tests/analysis/analysis_fixture.h"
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

// A member as docs/json.md documents it: "number or null", "array, optional".
struct DocMember {
  std::vector<std::string> types;
  bool optional = false;
};
using DocMembers = std::map<std::string, DocMember>;

std::vector<std::string> Backticked(const std::string& line) {
  std::vector<std::string> out;
  for (size_t at = line.find('`'); at != std::string::npos;) {
    const size_t end = line.find('`', at + 1);
    if (end == std::string::npos) break;
    out.push_back(line.substr(at + 1, end - at - 1));
    at = line.find('`', end + 1);
  }
  return out;
}

// The members of every command, from the tables under the headings that name it.
std::map<std::string, DocMembers> ReadJsonDoc() {
  std::map<std::string, DocMembers> doc;
  std::istringstream in(ReadFile(std::string(SORBEK_SOURCE_DIR) + "/docs/json.md"));
  std::vector<std::string> commands;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      commands = Backticked(line);
      if (commands.empty()) commands = {line.substr(3)};
      continue;
    }
    if (line.rfind("| `", 0) != 0) continue;
    const size_t cell = line.find('|', 1);
    const size_t cell_end = line.find('|', cell + 1);
    const std::string name = Backticked(line.substr(0, cell))[0];
    std::string type = line.substr(cell + 1, cell_end - cell - 1);
    DocMember m;
    m.optional = type.find(", optional") != std::string::npos;
    if (m.optional) type = type.substr(0, type.find(", optional"));
    std::istringstream words(type);
    for (std::string w; words >> w;)
      if (w != "or") m.types.push_back(w);
    for (const std::string& c : commands) doc[c][name] = m;
  }
  return doc;
}

bool HasDocType(const json& v, const DocMember& m) {
  for (const std::string& t : m.types) {
    if ((t == "number" && v.is_number()) || (t == "string" && v.is_string()) ||
        (t == "boolean" && v.is_boolean()) || (t == "object" && v.is_object()) ||
        (t == "array" && v.is_array()) || (t == "null" && v.is_null()))
      return true;
  }
  return false;
}

// Every member of the output is documented with its type; every documented member that is
// not optional is there, in each object of the arrays it belongs to.
void ExpectAsDocumented(const json& j, const DocMembers& doc, const std::string& path,
                        std::set<std::string>* seen) {
  for (const auto& [key, value] : j.items()) {
    const std::string name = path.empty() ? key : path + "." + key;
    auto it = doc.find(name);
    if (it == doc.end() && value.is_object()) {
      // An object whose members are documented one by one ("totals.files").
      ExpectAsDocumented(value, doc, name, seen);
      continue;
    }
    if (it == doc.end()) {
      ADD_FAILURE() << "undocumented member " << name << ": " << value.dump();
      continue;
    }
    seen->insert(name);
    EXPECT_TRUE(HasDocType(value, it->second)) << name << " is " << value.dump();
    if (value.is_object()) ExpectAsDocumented(value, doc, name, seen);
    if (value.is_array())
      for (const json& element : value)
        if (element.is_object()) ExpectAsDocumented(element, doc, name + "[]", seen);
  }
  // The documented members of this object that it lacks.
  const std::string prefix = path.empty() ? "" : path + ".";
  for (const auto& [name, m] : doc) {
    if (m.optional || name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    if (rest.find('.') != std::string::npos || rest.find("[]") != std::string::npos) continue;
    // Members of a member that is null ("swap_file": null) need not be there.
    EXPECT_TRUE(j.contains(rest)) << "missing " << name << " in " << j.dump();
  }
}

// Every command's output against docs/json.md: each member documented with its type, no
// member the document does not name, none it names missing.
TEST(JsonSchema, EveryCommandFollowsTheDocument) {
  const auto doc = ReadJsonDoc();
  TempDir dir;
  const std::string img = dir.File("j.img");
  MakeFat(img, 16, 16384, 4);
  PutFile(img, "::/A.TXT", Pattern(30000, 1));
  PutFile(img, "::/B.TXT", Pattern(20000, 2));
  PutFile(img, "::/X.TXT", Pattern(12000, 5));
  PutFile(img, "::/Y.TXT", Pattern(8000, 6));
  Mdel(img, "::/A.TXT");
  Mdel(img, "::/X.TXT");
  PutFile(img, "::/C.TXT", Pattern(90000, 3));  // in pieces around B.TXT and Y.TXT
  Mdel(img, "::/Y.TXT");
  PutFile(img, "::/E.TXT", Pattern(20000, 7));  // in pieces: Y.TXT's place and beyond
  PutFile(img, "::/D.TXT", Pattern(3000, 4));
  // A lost chain of two clusters near the end, for check to repair.
  auto add_lost_chain = [](const std::string& image) {
    RawVolume raw(image);
    const uint32_t head = raw.clusters - 4;
    raw.SetNext(head, head + 1);
    raw.SetNext(head + 1, 0xFFFF);
    raw.Save(image);
  };
  const std::string lost = dir.File("lost.img");
  WriteFile(lost, ReadFile(img));
  add_lost_chain(lost);
  // Each writing run on a copy with the lost chain, so that its repairs show.
  auto copy = [&](const std::string& name) {
    const std::string to = dir.File(name);
    WriteFile(to, ReadFile(lost));
    return Quote(to);
  };
  const std::string machine = dir.File("m");
  ASSERT_EQ(Shell(Quote(CliPath()) + " machine init " + Quote(machine)).status, 0);
  const std::string on_machine = " --machine " + Quote(machine);
  const std::string swap_machine = dir.File("swap");
  ASSERT_EQ(Shell(Quote(CliPath()) + " machine init " + Quote(swap_machine)).status, 0);

  struct Case {
    std::string doc_name;  // the command as the document names it
    std::string line;
    int exit_code;
  } cases[] = {
      {"info", "info " + Quote(img), 0},
      {"analyze", "analyze " + Quote(img), 0},
      {"check", "check " + copy("check.img") + " --lost=convert", 1},
      {"files", "files " + Quote(img), 0},
      {"rate", "rate " + Quote(img), 0},
      {"defrag", "defrag " + copy("d.img") + " --exclude C.TXT --lost=discard", 0},
      {"defrag", "defrag " + copy("dry.img") + " --dry-run", 0},
      {"defrag --quick",
       "defrag " + copy("q.img") + " --quick --lost=convert --exclude E.TXT", 0},
      {"contig", "contig " + copy("c.img") + " C.TXT NONE.TXT --lost=discard", 1},
      {"erase-free", "erase-free " + [&] {
         WriteFile(dir.File("e.img"), ReadFile(img));
         return Quote(dir.File("e.img"));
       }(),
       0},
      {"list", "list bigfiles --larger-than 1" + on_machine, 0},
      {"list", "list tasklist" + on_machine, 0},
      {"clean", "clean temps --match 'NO SUCH ROW'" + on_machine, 0},
      {"machine show", "machine show" + on_machine, 0},
      {"tune show", "tune show" + on_machine, 0},
      {"swapfile", "swapfile C: --min 48 --yes --machine " + Quote(swap_machine), 0},
      {"swapfile --show", "swapfile C: --show --machine " + Quote(swap_machine), 0},
  };
  std::map<std::string, std::set<std::string>> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(doc.count(c.doc_name)) << "docs/json.md does not document " << c.doc_name;
    CommandResult r = Shell("{ " + Quote(CliPath()) + " " + c.line + " --json </dev/null 2>/dev/null; }");
    EXPECT_EQ(r.status, c.exit_code) << r.output;
    json j;
    ASSERT_NO_THROW(j = json::parse(r.output)) << r.output;
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.begin().key(), "schema");
    EXPECT_EQ(j["schema"], 1);
    ExpectAsDocumented(j, doc.at(c.doc_name), "", &seen[c.doc_name]);
    if (j.contains("result")) EXPECT_EQ(j["result"]["exit_code"], c.exit_code);
  }
  // Every command the document names has a case, and every member it documents was met
  // at least once (an empty array would hide its members' faults).
  for (const auto& [command, members] : doc) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(seen.count(command)) << "no case runs " << command;
    for (const auto& [name, m] : members) {
      if (m.optional) continue;
      EXPECT_TRUE(seen[command].count(name)) << name << " never appeared";
    }
  }
  for (const char* name : {"check.img", "d.img", "q.img", "c.img", "e.img"}) {
    EXPECT_EQ(Fsck(dir.File(name)).status, 0) << name;
    EXPECT_EQ(Mtype(dir.File(name), "::/C.TXT"), Pattern(90000, 3)) << name;
    EXPECT_EQ(Mtype(dir.File(name), "::/B.TXT"), Pattern(20000, 2)) << name;
    EXPECT_EQ(Mtype(dir.File(name), "::/E.TXT"), Pattern(20000, 7)) << name;
  }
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
