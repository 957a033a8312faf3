// sorbek-utility: the companion utility a machine's "Utility.exe" stands for.
#include <cstring>
#include <iostream>
#include <string>

#include "platform/boot/host_programs.h"
#include "platform/boot/utility.h"
#include "platform/default_machine/default_machine.h"
#include "platform/text_output.h"

namespace {

void Usage() {
  std::cerr << "usage: sorbek-utility r|s|c [--machine DIR]\n"
               "  r  shut the machine down and boot it again (the restart)\n"
               "  s  shut the machine down\n"
               "  c  start the scheduled defrag when it is due\n"
               "Exit codes: 0 done, 1 failed, 2 usage.\n";
}

}  // namespace

// Reads one job letter and an optional machine folder, runs the job and turns its result into the
// exit code. The folder may come before or after the letter, and the last one given wins.
int main(int argc, char** argv) {
  sorbek::platform::FilterStandardStreams();
  std::string folder, letter;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    }
    // A trailing --machine without a value matches no branch and ends in the usage text with code
    // 2.
    if (a == "--machine" && i + 1 < argc) {
      folder = argv[++i];
    } else if (a.rfind("--machine=", 0) == 0) {
      // "--machine=" is 10 characters long, so "--machine=/m" leaves "/m".
      folder = a.substr(10);
    } else if (letter.empty() && (a == "r" || a == "s" || a == "c")) {
      // Only the first letter is taken; a second one is a usage error.
      letter = a;
    } else {
      Usage();
      return 2;
    }
  }
  if (letter.empty()) {
    Usage();
    return 2;
  }
  std::string error;
  // An empty value after "--machine=" also selects the default machine.
  if (folder.empty()) {
    folder = sorbek::platform::EnsureDefaultMachine(&error);
    if (folder.empty()) {
      std::cerr << "sorbek-utility: " << error << "\n";
      return 1;
    }
  }
  sorbek::platform::SpawnedHostPrograms host;
  sorbek::platform::BootLog log;
  const bool ok = sorbek::platform::RunUtilityLetter(folder, letter[0], &host, &log, &error);
  // Programs started at logon run on; the utility stays until they end, as their parent.
  host.WaitAll();
  // Checked after the wait, so programs already started are waited for even when the job failed.
  if (!ok) {
    std::cerr << "sorbek-utility: " << error << "\n";
    return 1;
  }
  return 0;
}
