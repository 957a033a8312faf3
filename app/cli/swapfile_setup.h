#pragma once
#include "app/cli/command.h"

namespace sorbek::cli {

// swapfile TARGET --min MB [--max MB]: sets up a new swap file at the start of the drive,
// running every stage and restart the setup needs; prints the stage checklist as it goes.
int RunSwapfileSetup(const Args& args);

}  // namespace sorbek::cli
