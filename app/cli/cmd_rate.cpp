/*
 * Measures the read speed of one drive and reports it as text or JSON. RunRate resolves the
 * target, selects the drive and switches its image to reads from the medium before the timing
 * starts, since a later switch would let cached data into the figures. ui::MeasureTransferRate
 * then does the reading and calls back into a lambda that redraws the progress line and passes
 * Ctrl-C on. One ErrorState links the parts: the disk layer is built on it, the lambda sets its
 * abort flag, and the code after the measurement takes the message and exit code from it.
 */
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/cli/cli_target.h"
#include "app/cli/commands.h"
#include "app/cli/json_output.h"
#include "app/cli/run_host.h"
#include "engine/disk/disk_access.h"
#include "engine/disk/volume.h"
#include "platform/text_output.h"
#include "platform/toolkit/message_box.h"
#include "ui/main/report_result.h"
#include "ui/main/transfer_rate.h"

namespace sorbek::cli {

// `rate TARGET`: how fast the drive reads, in whole sector buffers from its first sector
// up. Nothing is written. Ctrl-C stops after the current read; the figures so far stay.
int RunRate(const Args& args) {
  // Marked read-only before it is resolved, so that ResolveTargetOrSay already knows nothing will
  // be written.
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
  // The medium's speed, not the page cache's: a second run must not read from memory what
  // the first one left there.
  std::string image_error;
  // A null image does not end the command: the read path is then reported as cached and the
  // measurement goes on.
  const std::shared_ptr<platform::VolumeImage> image =
      machine.DriveImage(target.letter, &image_error);
  const platform::VolumeImage::ReadPath read_path =
      image ? image->ReadFromMedium() : platform::VolumeImage::ReadPath::kCached;

  InstallStopHandler();
  // Progress is drawn only when stderr is a terminal, which keeps control sequences out of a
  // redirected file.
  const bool progress = isatty(STDERR_FILENO);
  std::vector<std::string> lines;
  platform::SystemClock clock;
  const auto started = std::chrono::steady_clock::now();
  // The callback reads lines[1] and lines[2] without a size check, so it relies on
  // MeasureTransferRate having filled at least three lines before calling it.
  ui::TransferRateResult result = ui::MeasureTransferRate(volume, clock, lines, [&] {
    if (progress) {
      // Goes back to the first column and erases the line, so a shorter text leaves no tail of the
      // longer one before it.
      platform::WriteTerminalControl(stderr, "\r\033[K");
      std::fprintf(stderr, "%s%s", lines[1].c_str(), lines[2].c_str());
      std::fflush(stderr);
    }
    // Only raises a flag; the measurement itself has to notice it and return, which lets the
    // figures gathered so far be printed.
    if (StopSignalled()) err.abort = true;
  });
  // Spans the whole call, opening the drive included, and feeds the JSON figures. The text lines
  // come from MeasureTransferRate, which works with its own clock argument.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (progress && result.reads > 0) platform::WriteTerminalControl(stderr, "\r\033[K");
  const bool json = args.Has("json");
  if (!json)
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::string message;
  std::string error_code = err.code;
  // A disk error comes first and has a fixed text; a drive that did not open gets its text from
  // the composed report. If that report is empty, the general read error replaces it, because an
  // empty message counts as no failure below.
  if (err.disk_error) {
    message = ui::kErrorReadingDrive;
  } else if (!result.opened) {
    ui::ResultReport report = ui::ComposeResult(err, ui::ResultNames{});
    error_code = report.code;
    message =
        toolkit::NormaliseLineBreaks(report.text.empty() ? ui::kErrorReadingDrive : report.text);
  }
  // A failure outranks a stop: with a message present the exit code is kExitFailed even if Ctrl-C
  // was pressed too.
  const int exit_code = !message.empty()  ? int(kExitFailed)
                        : StopSignalled() ? int(kExitStopped)
                                          : int(kExitOk);
  if (json) {
    Json j = JsonHeader("rate", &target);
    // The first factor is widened so that the product is computed in 64 bits: 70000 reads of 128
    // sectors of 512 bytes make 4587520000, more than 32 bits hold.
    const uint64_t bytes =
        uint64_t(result.reads) * result.sectors_per_read * volume.geometry.bytes_per_sector;
    // With no completed read the three figures are null rather than 0, which a script could take
    // for a measured speed. The extra test of seconds guards the division.
    const bool measured = result.opened && result.reads > 0;
    j["bytes_read"] = measured ? Json(bytes) : Json(nullptr);
    j["seconds"] = measured ? Json(seconds) : Json(nullptr);
    j["bytes_per_second"] =
        measured && seconds > 0 ? Json(uint64_t(bytes / seconds)) : Json(nullptr);
    // Which way the bytes came past the host's cache ("direct": O_DIRECT, "cache_dropped":
    // the range dropped from the cache before each read).
    j["read_path"] = read_path == platform::VolumeImage::ReadPath::kDirect      ? "direct"
                     : read_path == platform::VolumeImage::ReadPath::kDropCache ? "cache_dropped"
                                                                               : "cached";
    j["result"] = {{"exit_code", exit_code},
                   {"stopped", exit_code == kExitStopped},
                   {"failed", exit_code == kExitFailed},
                   {"message", message},
                   {"code", error_code}};
    PrintJson(j);
  } else if (!message.empty()) {
    // Flushes the printed lines first so that the message comes after them when both streams share
    // a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
  }
  return exit_code;
}

CommandSpec RateCommand() {
  CommandSpec c;
  c.name = "rate";
  c.operands = "TARGET";
  // Exactly one operand is required, which is what lets RunRate use positional[0] without a check.
  c.min_operands = c.max_operands = 1;
  c.summary = "how fast the drive reads (nothing is written)";
  c.description =
      "Reads the drive in whole sector buffers from its first sector up and prints how\n"
      "many megabytes it read per second. The reads bypass the host's page cache\n"
      "(O_DIRECT, or the range dropped from the cache where the host refuses that), so\n"
      "the figures are the medium's. Nothing is written. Ctrl-C stops after the current\n"
      "read; the figures so far are printed.";
  c.options = TargetOptions();
  c.options.push_back(JsonOption());
  c.run = RunRate;
  return c;
}

}  // namespace sorbek::cli
