#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/cli/cli_target.h"
#include "app/cli/commands.h"
#include "app/cli/run_host.h"
#include "engine/disk/disk_access.h"
#include "engine/disk/volume.h"
#include "platform/toolkit/message_box.h"
#include "ui/main/report_result.h"
#include "ui/main/transfer_rate.h"

namespace sorbek::cli {

// `rate TARGET`: how fast the drive reads, in whole sector buffers from its first sector
// up. Nothing is written. Ctrl-C stops after the current read; the figures so far stay.
int RunRate(const Args& args) {
  Target target;
  target.read_only = true;
  int code = kExitFailed;
  if (!ResolveTargetOrSay(args.positional[0], args, &target, &code)) return code;
  platform::Machine& machine = *target.machine;
  engine::ErrorState err;
  engine::PlainDiskHost host;
  engine::DiskAccess disk(err, host, SectorBufferFor(machine));
  engine::Volume volume(disk, machine);
  if (!SelectTargetDrive(volume, target)) return kExitFailed;

  InstallStopHandler();
  const bool progress = isatty(STDERR_FILENO);
  std::vector<std::string> lines;
  platform::SystemClock clock;
  ui::TransferRateResult result = ui::MeasureTransferRate(volume, clock, lines, [&] {
    if (progress) {
      std::fprintf(stderr, "\r\033[K%s%s", lines[1].c_str(), lines[2].c_str());
      std::fflush(stderr);
    }
    if (StopSignalled()) err.abort = true;
  });
  if (progress && result.reads > 0) std::fprintf(stderr, "\r\033[K");
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  if (err.disk_error) {
    std::printf("%s\n", ui::kErrorReadingDrive);
    return kExitFailed;
  }
  if (!result.opened) {
    ui::ResultReport report = ui::ComposeResult(err, ui::ResultNames{});
    std::printf("%s\n", toolkit::NormaliseLineBreaks(report.text.empty() ? ui::kErrorReadingDrive
                                                                         : report.text)
                            .c_str());
    return kExitFailed;
  }
  return StopSignalled() ? kExitStopped : kExitOk;
}

CommandSpec RateCommand() {
  CommandSpec c;
  c.name = "rate";
  c.operands = "TARGET";
  c.min_operands = c.max_operands = 1;
  c.summary = "how fast the drive reads (nothing is written)";
  c.description =
      "Reads the drive in whole sector buffers from its first sector up and prints how\n"
      "many megabytes it read per second. Nothing is written. Ctrl-C stops after the\n"
      "current read; the figures so far are printed.";
  c.options = TargetOptions();
  c.run = RunRate;
  return c;
}

}  // namespace sorbek::cli
