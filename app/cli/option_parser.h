#pragma once
#include <string>

#include "app/cli/command.h"

namespace sorbek::cli {

enum class ParseOutcome { kRun, kHelp, kUsageError };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::kUsageError;
  Args args;
  std::string error;  // one line, for kUsageError
};

// Parses the words after the command's name (argv[first] on) against the command's table
// with getopt_long. "--help" or "-h" anywhere before "--" asks for help, whatever else is
// wrong; otherwise the first fault (unknown option, missing or bad value, a single-valued
// option given twice, options that exclude each other, too many or too few operands) is
// a usage error. Long names are taken whole, never abbreviated.
ParseResult ParseCommandLine(const CommandSpec& spec, int argc, char** argv, int first);

// The command's help as `--help` prints it.
std::string CommandHelp(const CommandSpec& spec);
// "usage: sorbek-cli NAME OPERANDS [options]"
std::string UsageLine(const CommandSpec& spec);

}  // namespace sorbek::cli
