/*
 * Holds the table of commands and dispatches the command line to one of them. CliMain answers the
 * program-wide options itself, finds the command by its first one or two words, has
 * ParseCommandLine read the rest and calls the command's run function. The general help, the group
 * help and the lookup all walk the table from AllCommands, so an entry in command_list.def is
 * enough to appear in each.
 */
#include "app/cli/registry.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "app/cli/option_parser.h"
#include "platform/version.h"

namespace sorbek::cli {

// command_list.def is included twice with different meanings of the macro: here it declares the
// functions that make the specs, and in AllCommands it calls them, which keeps both in the same
// order.
#define SORBEK_COMMAND(make) CommandSpec make();
#include "app/cli/command_list.def"
#undef SORBEK_COMMAND

// The table is built on the first call and lives until the program ends, so pointers to its
// entries, such as the one CliMain keeps, stay valid.
const std::vector<CommandSpec>& AllCommands() {
  static const std::vector<CommandSpec> commands = {
#define SORBEK_COMMAND(make) make(),
#include "app/cli/command_list.def"
#undef SORBEK_COMMAND
  };
  return commands;
}

namespace {

// Without a space find returns npos and substr yields the whole name, so a one-word command is its
// own first word.
std::string FirstWord(const std::string& name) { return name.substr(0, name.find(' ')); }

bool IsHelp(const std::string& word) { return word == "--help" || word == "-h"; }

// The list of commands, or of a group's subcommands when `group` is given.
std::string Overview(const std::string& group) {
  std::string out;
  if (group.empty()) {
    out =
        "usage: sorbek-cli COMMAND [OPERANDS] [options]\n"
        "\n"
        "Analyses, checks, defragments and cleans FAT12, FAT16 and FAT32 volumes.\n"
        "\n"
        "Commands:\n";
  } else {
    out = "usage: sorbek-cli " + group + " SUBCOMMAND [OPERANDS] [options]\n\nSubcommands:\n";
  }
  for (const CommandSpec& c : AllCommands()) {
    if (!group.empty() && FirstWord(c.name) != group) continue;
    std::string left = "  " + c.name + (c.operands.empty() ? "" : " " + c.operands);
    // Summaries start at column 28; a left part of 28 characters or more moves its summary to a
    // new line at that column.
    left += left.size() < 28 ? std::string(28 - left.size(), ' ') : "\n" + std::string(28, ' ');
    out += left + c.summary + "\n";
  }
  if (group.empty()) {
    out +=
        "\n"
        "TARGET is an image file, a block device, or a drive letter (C:) of the machine named\n"
        "by --machine DIR (the default machine without it).\n"
        "'sorbek-cli COMMAND --help' describes a command and its options.\n"
        "Exit codes: 0 done, 1 failed, 2 wrong usage, 3 stopped (Ctrl-C, SIGTERM, SIGHUP);\n"
        "check answers as fsck does (see 'sorbek-cli check --help').\n";
  }
  return out;
}

int UsageError(const std::string& text, int code = kExitUsage) {
  std::cerr << "sorbek-cli: " << text << "\n";
  return code;
}

}  // namespace

int CliMain(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: sorbek-cli COMMAND [OPERANDS] [options]; "
                 "'sorbek-cli --help' lists the commands\n";
    return kExitUsage;
  }
  const std::string first = argv[1];
  if (IsHelp(first)) {
    std::cout << Overview("");
    return kExitOk;
  }
  if (first == "--version") {
    std::cout << "sorbek-cli " << platform::SorbekVersion() << "\n";
    return kExitOk;
  }
  // The command whose words match the most of the command line.
  const CommandSpec* found = nullptr;
  bool group = false;
  // A one-word match is kept while the loop goes on, and a two-word match replaces it and ends the
  // search, so the longer name wins whatever the table's order.
  for (const CommandSpec& c : AllCommands()) {
    if (c.name == first) found = &c;
    if (FirstWord(c.name) == first && c.name != first) {
      group = true;
      if (argc > 2 && c.name == first + " " + argv[2]) {
        found = &c;
        break;
      }
    }
  }
  if (!found && group) {
    // Only a group's name matched, so help anywhere before "--" lists its subcommands, even after
    // an unknown one.
    for (int i = 2; i < argc && std::string(argv[i]) != "--"; ++i) {
      if (IsHelp(argv[i])) {
        std::cout << Overview(first);
        return kExitOk;
      }
    }
    std::string names;
    for (const CommandSpec& c : AllCommands())
      if (FirstWord(c.name) == first)
        names += (names.empty() ? "" : ", ") + c.name.substr(first.size() + 1);
    if (argc > 2)
      return UsageError(first + ": unknown subcommand '" + argv[2] + "' (one of: " + names + ")");
    return UsageError(first + ": name a subcommand: " + names);
  }
  if (!found) {
    if (first.rfind("-", 0) == 0)
      return UsageError("unknown option '" + first + "'; options follow the command");
    return UsageError("unknown command '" + first + "'; 'sorbek-cli --help' lists them");
  }
  // Command names have one or two words. For a one-word command the options start at argv[2], for
  // a subcommand at argv[3].
  const int words = found->name.find(' ') == std::string::npos ? 1 : 2;
  ParseResult parsed = ParseCommandLine(*found, argc, argv, 1 + words);
  switch (parsed.outcome) {
    case ParseOutcome::kHelp:
      std::cout << CommandHelp(*found);
      return kExitOk;
    case ParseOutcome::kUsageError:
      // The command supplies its own exit code for wrong usage, so one with its own exit code
      // convention can keep to it.
      return UsageError(parsed.error, found->usage_exit);
    case ParseOutcome::kRun:
      break;
  }
  std::cout.flush();
  return found->run(parsed.args);
}

}  // namespace sorbek::cli
