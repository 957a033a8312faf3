#include <cstring>
#include <iostream>
#include <string>

#include "app/cli/commands.h"

namespace {

void Usage() {
  std::cerr << "usage: sorbek-cli COMMAND TARGET [options]\n"
               "commands:\n"
               "  info TARGET       the geometry and free space of a FAT volume\n"
               "  analyze TARGET    chart the drive's FAT: files and folders, free space\n"
               "  check TARGET      scan every folder and check the drive's structure;\n"
               "                    --lost=discard|convert|leave for lost chains,\n"
               "                    --yes/--no to answer questions\n"
               "  defrag TARGET     defragment the drive; --tb/--no-tb, --block-writes/\n"
               "                    --allow-writes, --huge-limit=MB/--no-huge-limit and\n"
               "                    --exclude=PATH override the settings for the run\n"
               "  erase-free TARGET overwrite every free cluster of the drive\n"
               "  rate TARGET       how fast the drive reads (nothing is written)\n"
               "  files TARGET      every file with its clusters, extents and first cluster;\n"
               "                    --fragmented for those in pieces, most pieces first\n"
               "  machine init [DIR] [--force]   make a Windows 98 machine (default: the\n"
               "                    default machine)\n"
               "  machine show [--machine DIR]   describe a machine and its drives\n"
               "TARGET is an image file, a block device, or a drive letter (C:) of the\n"
               "machine named by --machine DIR. Options: --partition N, --json, --png FILE.\n"
               "Exit codes: 0 done, 1 failed, 2 usage, 3 stopped (Ctrl-C).\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sorbek::cli;
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    Usage();
    return argc < 2 ? kExitUsage : kExitOk;
  }
  const std::string command = argv[1];
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, {"partition", "machine", "png"}, &args, &error)) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return kExitUsage;
  }
  if (command == "info") return RunInfo(args);
  if (command == "analyze") return RunAnalyze(args);
  if (command == "check") return RunCheck(args);
  if (command == "machine") return RunMachine(args);
  if (command == "rate") return RunRate(args);
  if (command == "defrag") return RunDefrag(args);
  if (command == "erase-free") return RunEraseFree(args);
  if (command == "files") return RunFiles(args);
  std::cerr << "sorbek-cli: unknown command '" << command << "'\n";
  Usage();
  return kExitUsage;
}
