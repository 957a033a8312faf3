#include <csignal>

#include "app/cli/registry.h"
#include "platform/text_output.h"

int main(int argc, char** argv) {
  // A write beyond the file size limit (ulimit -f) fails with EFBIG and is reported with
  // the volume intact, instead of the signal ending the process in the middle of a move.
  std::signal(SIGXFSZ, SIG_IGN);
  // Names and lines from volumes and machine files reach the terminal only escaped.
  sorbek::platform::FilterStandardStreams();
  return sorbek::cli::CliMain(argc, argv);
}
