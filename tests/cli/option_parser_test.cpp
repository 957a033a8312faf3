/*
 * Checks how command-line words become a parse outcome, option values and operands, and what the
 * help text shows. Every test uses the same made-up command: one builds its help from the spec,
 * and the others pass a line through a helper that splits it into an argv array and calls the real
 * parser. A table of lines covers outcomes and messages, and a separate test covers the values
 * kept after a successful parse.
 */
#include "app/cli/option_parser.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sorbek::cli {
namespace {

// Mixes option kinds so that repeats differ: a second --png is a usage error, while --exclude
// gathers its values. The OneOf check limits --lost to two words.
CommandSpec Sample() {
  CommandSpec c;
  c.name = "sample";
  c.operands = "TARGET";
  c.min_operands = c.max_operands = 1;
  c.options = {JsonOption(),
               PngOption(),
               {"lost", OptionKind::kValue, "WHAT", "", OneOf({"discard", "leave"})},
               {"exclude", OptionKind::kList, "PATH", "", nullptr},
               {"yes", OptionKind::kFlag, "", "", nullptr},
               {"no", OptionKind::kFlag, "", "", nullptr}};
  c.exclusive = {{"yes", "no"}};
  return c;
}

// Splits at whitespace only, with no shell quoting, so a value in a test line cannot contain a
// blank.
ParseResult Parse(const std::string& line) {
  std::vector<std::string> words{"sorbek-cli", "sample"};
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<char*> argv;
  // The pointers refer to the strings inside words, so they are taken only after the last
  // push_back; growing the vector later could leave them dangling.
  for (std::string& w : words) argv.push_back(w.data());
  return ParseCommandLine(Sample(), static_cast<int>(argv.size()), argv.data(), 2);
}

TEST(OptionParser, EachFaultIsOneUsageErrorAndHelpWinsAnywhere) {
  struct Case {
    const char* line;
    ParseOutcome outcome;
    const char* error;  // part of the message for usage errors
  } cases[] = {
      {"x.img", ParseOutcome::kRun, ""},
      {"--json x.img --png=a.png", ParseOutcome::kRun, ""},
      {"x.img --jsno", ParseOutcome::kUsageError, "sample: unknown option '--jsno'"},
      {"x.img --js", ParseOutcome::kUsageError, "unknown option '--js' (did you mean --json?)"},
      {"x.img -q", ParseOutcome::kUsageError, "unknown option '-q'"},
      {"x.img --png", ParseOutcome::kUsageError, "option --png needs a value (FILE)"},
      {"x.img --png a --png b", ParseOutcome::kUsageError, "--png given more than once"},
      {"x.img --json=yes", ParseOutcome::kUsageError, "option --json takes no value"},
      {"x.img --lost=keep", ParseOutcome::kUsageError, "--lost takes discard or leave, not 'keep'"},
      {"x.img --yes --no", ParseOutcome::kUsageError, "--yes and --no exclude each other"},
      {"x.img y.img", ParseOutcome::kUsageError, "unexpected operand 'y.img'"},
      {"", ParseOutcome::kUsageError, "TARGET is missing"},
      {"x.img --help", ParseOutcome::kHelp, ""},
      {"-h", ParseOutcome::kHelp, ""},
      {"--bogus x.img y.img --help", ParseOutcome::kHelp, ""},
      {"x.img --png --help", ParseOutcome::kHelp, ""},
      // After "--" every word is an operand.
      {"-- --help", ParseOutcome::kRun, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ParseResult r = Parse(c.line);
    EXPECT_EQ(r.outcome, c.outcome) << r.error;
    // A substring match, so a row may leave out the "sample: " prefix.
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
  }
}

TEST(OptionParser, ValuesAndOperandsKeepTheirOrder) {
  ParseResult r = Parse("--exclude A x.img --exclude=B --lost discard --yes");
  // Stops here on failure, since the checks below read the parsed arguments.
  ASSERT_EQ(r.outcome, ParseOutcome::kRun) << r.error;
  EXPECT_EQ(r.args.positional, std::vector<std::string>{"x.img"});
  EXPECT_EQ(r.args.GetAll("exclude"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(r.args.Get("lost"), "discard");
  EXPECT_TRUE(r.args.Has("yes"));
  EXPECT_FALSE(r.args.Has("json"));
  // A second parse starts afresh.
  r = Parse("-- --help");
  EXPECT_EQ(r.args.positional, std::vector<std::string>{"--help"});
}

TEST(OptionParser, HelpListsEveryOption) {
  const std::string help = CommandHelp(Sample());
  // Searching backwards from position 0 can match only there, so this tests that the help begins
  // with the usage line.
  EXPECT_EQ(help.rfind("usage: sorbek-cli sample TARGET [options]\n", 0), 0u) << help;
  for (const char* o : {"--json", "--png FILE", "--lost WHAT", "--exclude PATH", "-h, --help"})
    EXPECT_NE(help.find(o), std::string::npos) << o;
}

}  // namespace
}  // namespace sorbek::cli
