#pragma once
#include "app/cli/command.h"

namespace sorbek::cli {

// swapfile TARGET --show: where the drive's swap file lies (the one the machine uses on the
// drive, else WIN386.SWP in the root), its runs and whether it is contiguous; --json as
// docs/json.md says. Nothing is written.
int ShowSwapFile(const Args& args);

}  // namespace sorbek::cli
