// swapfile: the Windows swap file of a machine's drive.
#include <algorithm>
#include <iostream>
#include <string>

#include "app/cli/swapfile_setup.h"
#include "app/cli/swapfile_show.h"

namespace sorbek::cli {

// One command with two ways through it: --show goes to ShowSwapFile, --min to RunSwapfileSetup.
// The lambda at the end picks the way and checks the sizes against each other, which the limits of
// a single option cannot do.
CommandSpec SwapfileCommand() {
  CommandSpec c;
  c.name = "swapfile";
  c.operands = "TARGET";
  c.min_operands = 1;
  c.max_operands = 1;
  c.summary = "set up a new swap file at the start of a drive, or show where it lies";
  c.description =
      "With --show: prints where the drive's swap file lies (the one the machine uses on\n"
      "the drive, else WIN386.SWP in the root), its size, first cluster and runs, and\n"
      "whether it is contiguous (runs split only by root-folder clusters count as\n"
      "contiguous); nothing is written, and TARGET may also be an image or device.\n"
      "With --min: does what the Tools menu's \"Swapfile setup...\" does with the sizes of the\n"
      "Swap page: the drive is prepared, then the machine is restarted as often as the\n"
      "setup needs (each restart as the companion utility does it, each stage run by Sorbek\n"
      "at the logon) until WIN386.SWP lies in one piece at the start of the drive. The\n"
      "stage checklist is printed as it goes. TARGET is a drive of the machine (C:).\n"
      "Exit codes: 0 the swap file is in place, 1 the setup was refused or failed (the\n"
      "message says why; the machine is put back), 2 wrong usage.";
  c.options = {MachineOption("the machine folder (default: the default machine)"),
               {"min", OptionKind::kValue, "MB", "the swap file's size in MB (at least 32)",
                NumberFrom(0, 2097151, "needs a size in MB")},
               {"max", OptionKind::kValue, "MB", "its largest size in MB (0: no maximum)",
                NumberFrom(0, 2097151, "needs a size in MB")},
               {"yes", OptionKind::kFlag, "", "answer every question so that the operation goes on",
                nullptr},
               {"show", OptionKind::kFlag, "", "print where the swap file lies", nullptr},
               JsonOption()};
  // The options that belong to the setup cannot be combined with --show. --json is not in the
  // pairs, so it can go with either way.
  c.exclusive = {{"show", "min"}, {"show", "max"}, {"show", "yes"}};
  c.run = [](const Args& args) {
    // Tested first, because --min is required for the setup only.
    if (args.Has("show")) return ShowSwapFile(args);
    if (!args.Has("min")) {
      std::cerr << "sorbek-cli: swapfile needs --min MB (or --show)\n";
      // The cast makes this return an int like the others; a lambda without a declared return type
      // needs them all to agree.
      return static_cast<int>(kExitUsage);
    }
    // The Swap page answers a maximum below the larger of 32 and the minimum with a beep
    // and stays open; a terminal gets the reason instead.
    const long long minimum = std::stoll(args.Get("min"));
    const long long maximum = std::stoll(args.Get("max", "0"));
    // For example, --min 20 --max 25 is refused because least is 32, and --min 100 --max 64
    // because least is 100. --min 100 --max 100 passes, and so does a --max of 0 with any minimum.
    const long long least = std::max(32LL, minimum);
    if (maximum != 0 && maximum < least) {
      std::cerr << "sorbek-cli: swapfile: --max must be 0 (no maximum) or at least " << least
                << " (the larger of 32 and --min), not " << maximum << "\n";
      return static_cast<int>(kExitUsage);
    }
    // The numbers parsed above serve the check alone; the setup gets the arguments themselves.
    return RunSwapfileSetup(args);
  };
  return c;
}

}  // namespace sorbek::cli
