#pragma once
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sorbek::cli {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitStopped = 3 };
// check's own, as fsck(8) callers read them.
enum CheckExit {
  kCheckCorrected = 1,
  kCheckProblemsLeft = 4,
  kCheckOperationalError = 8,
  kCheckUsage = 16,
  kCheckCancelled = 32,
};

// A command's parsed words: its operands and the options given ("--json", "--partition 2",
// "--exclude=A --exclude=B"). Every option has been checked against the command's table.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> options;
  bool Has(const std::string& name) const { return options.count(name) != 0; }
  // The option's value (the only one for single-valued options).
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // Every value of a repeatable option, in command-line order.
  std::vector<std::string> GetAll(const std::string& name) const;
  void Set(const std::string& name, const std::string& value = "") {
    options[name].push_back(value);
  }
};

enum class OptionKind {
  kFlag,   // --json
  kValue,  // --png FILE or --png=FILE, at most once
  kList,   // --exclude PATH, as often as wanted
};

// One option of a command's table.
struct OptionSpec {
  std::string name;  // without the leading "--"
  OptionKind kind = OptionKind::kFlag;
  std::string value_name;  // "FILE", "N" (values only)
  std::string help;
  // Checks a value before anything is opened; false with a one-line reason.
  std::function<bool(const std::string& value, std::string* error)> check;
  // One-letter forms ("yap" for -y, -a and -p), for options known by them elsewhere.
  std::string short_names = "";
};

// A command: its name ("defrag", or "machine show" for a subcommand), its operands, its
// options and the function that runs it once the words have been checked.
struct CommandSpec {
  std::string name;
  std::string operands;  // as the usage line shows them: "TARGET", "[DIR]"
  size_t min_operands = 0;
  size_t max_operands = 0;
  std::string summary;      // one line for the list of commands
  std::string description;  // the help's text, lines of at most 78 characters
  std::vector<OptionSpec> options;
  // Pairs of options that cannot be given together.
  std::vector<std::pair<std::string, std::string>> exclusive;
  std::function<int(const Args&)> run;
  // The exit code of a usage error (check answers 16, as fsck does).
  int usage_exit = kExitUsage;
};

// Options shared by the commands that work on a drive.
OptionSpec MachineOption(const std::string& help = "");
OptionSpec PartitionOption();
OptionSpec OffsetOption();
OptionSpec JsonOption();
OptionSpec PngOption();
OptionSpec ProgressOption();
OptionSpec CodePageOption();
std::vector<OptionSpec> TargetOptions();  // --machine, --partition, --offset and --codepage

// Value checks; their message follows the option's name ("--lost takes discard, ...").
// A whole number from `min` to `max`; `what` says what it is ("needs a size in MB").
std::function<bool(const std::string&, std::string*)> NumberFrom(long long min, long long max,
                                                                 const std::string& what);
// One of the listed words.
std::function<bool(const std::string&, std::string*)> OneOf(std::vector<std::string> words);

}  // namespace sorbek::cli
