#pragma once
#include <vector>

#include "app/cli/command.h"

namespace sorbek::cli {

// Every command, in the order of app/cli/command_list.def.
const std::vector<CommandSpec>& AllCommands();

// sorbek-cli's main: picks the command from the first words, parses the rest against its
// table and runs it. Returns the exit code.
int CliMain(int argc, char** argv);

}  // namespace sorbek::cli
