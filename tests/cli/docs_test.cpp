// The man page and the bash completion against the command table: every command is
// described and completed, and the completion offers exactly the options each one takes.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/cli/registry.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {
namespace {

// The man page and the completion script are read from the source tree at this compile-time path,
// so the tree must be present when the test runs.
const std::string kSource = SORBEK_SOURCE_DIR;

// Runs the completion function in a real bash as if Tab were pressed on the last of `words`. The
// result is a set, so the order of candidates and repeats are lost.
std::set<std::string> Complete(const std::vector<std::string>& words) {
  std::string array = "sorbek-cli";
  for (const std::string& w : words) array += " " + Quote(w);
  // The program name is word 0 of COMP_WORDS, so words.size() is the index of the last word: 2 for
  // {"machine", ""}.
  const std::string script = "source " + Quote(kSource + "/packaging/sorbek-cli.bash-completion") +
                             "; COMP_WORDS=(" + array +
                             "); COMP_CWORD=" + std::to_string(words.size()) +
                             "; _sorbek_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
  CommandResult r = Shell("bash -c " + Quote(script));
  EXPECT_EQ(r.status, 0) << r.output;
  std::set<std::string> out;
  std::istringstream in(r.output);
  // With COMPREPLY empty, printf still prints one blank line; skipping it makes "no candidates" an
  // empty set.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

// "--dry-run" as troff writes it.
std::string Troff(const std::string& text) {
  std::string out;
  // "--dry-run" becomes "\-\-dry\-run".
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(Docs, EveryCommandHasItsManPageEntryAndCompletion) {
  const std::string man = ReadFile(kSource + "/docs/man/sorbek-cli.1");
  // The slice needs COMMANDS to come before OPTIONS; it keeps a mention elsewhere from passing as
  // an entry.
  const std::string commands_section =
      man.substr(man.find(".SH COMMANDS"), man.find(".SH OPTIONS") - man.find(".SH COMMANDS"));
  const std::set<std::string> first_words = Complete({""});
  for (const cli::CommandSpec& c : cli::AllCommands()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words;
    std::istringstream in(c.name);
    for (std::string w; in >> w;) words.push_back(w);
    EXPECT_TRUE(first_words.count(words[0]));
    if (words.size() > 1) {
      std::vector<std::string> group = {words[0], ""};
      EXPECT_TRUE(Complete(group).count(words[1]));
    }
    // An entry of its own under COMMANDS: ".B name", ".BI name ...", ".BR "name" ...".
    EXPECT_TRUE(commands_section.find("\n.B " + c.name) != std::string::npos ||
                commands_section.find("\n.BI " + c.name) != std::string::npos ||
                commands_section.find("\n.BR \"" + c.name + "\"") != std::string::npos);
    // Completion offers --help for every command, beyond the options in its table entry.
    std::set<std::string> expected = {"--help"};
    for (const cli::OptionSpec& o : c.options) {
      expected.insert("--" + o.name);
      EXPECT_NE(man.find(Troff("--" + o.name)), std::string::npos) << "--" << o.name;
    }
    words.push_back("--");
    // Equality of sets catches both a missing option and one the command does not take.
    EXPECT_EQ(Complete(words), expected);
  }
}

}  // namespace
}  // namespace sorbek::testkit
