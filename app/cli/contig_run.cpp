/*
 * Plugs the step that makes files contiguous into the common drive run and reports what it did.
 * BeforeRun builds a host, a mover and the step, and hands the step to the drive sequence; the
 * printing and JSON methods later read the outcomes back from that same step. The step is null
 * until BeforeRun has run, so the reporting methods test it first, while names in not_found are
 * reported without it.
 */
#include "app/cli/contig_run.h"

#include <unistd.h>

#include "app/cli/file_listing.h"
#include "app/cli/json_output.h"
#include "app/cli/optimizer_host.h"
#include "app/cli/run_host.h"
#include "engine/analysis/drive_sequence.h"
#include "engine/disk/volume.h"
#include "engine/optimizer/file_system_host.h"
#include "platform/display_text.h"
#include "platform/fatfs/file_system.h"
#include "platform/text_output.h"

namespace sorbek::cli {

// The terminal's optimizer host with a line of its own for the copy of a large file.
class ContigCliHost : public CliOptimizerHost {
 public:
  ContigCliHost(platform::FileSystem& fs, CliRunHost& host)
      : CliOptimizerHost(fs, host), tty_(isatty(STDERR_FILENO)) {}
  // Bytes and percent of the file being copied, at most five times a second.
  void CopyProgress(uint64_t done, uint64_t total) override {
    // The size limit, 8 MiB, also keeps total above zero for the percentage below.
    if (!tty_ || total < (uint64_t(8) << 20)) return;
    const uint32_t now = clock_.TickCount();
    // The last call (done >= total) skips the rate limit, so the line is always erased at the end.
    // The unsigned difference survives a wrap of the counter: last_ 0xFFFFFFF0 and now 0x10 give
    // 32.
    if (done < total && now - last_ < 200) return;
    last_ = now;
    // Clears the old text first, or a shorter line would leave the tail of a longer one behind.
    platform::WriteTerminalControl(stderr, "\r\033[K");
    std::fprintf(stderr, "Copying: %llu of %llu bytes (%llu%%)",
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(done * 100 / total));
    if (done >= total) platform::WriteTerminalControl(stderr, "\r\033[K");
    std::fflush(stderr);
  }

 private:
  bool tty_;
  platform::SystemClock clock_;
  uint32_t last_ = 0;
};

namespace {

const char* ResultName(engine::ContigResult r) {
  switch (r) {
    case engine::ContigResult::kWhole:
      return "whole";
    case engine::ContigResult::kMoved:
      return "moved";
    case engine::ContigResult::kPlanned:
      return "planned";
    case engine::ContigResult::kFailed:
      return "failed";
    default:
      return "not reached";
  }
}

}  // namespace

ContigPlugin::ContigPlugin(std::vector<engine::ContigTarget> targets, bool all_fragmented,
                           bool dry_run)
    : targets_(std::move(targets)), all_fragmented_(all_fragmented), dry_run_(dry_run) {}

// Defined here because the header only forward-declares ContigCliHost, and unique_ptr needs the
// complete type to delete it.
ContigPlugin::~ContigPlugin() = default;

void ContigPlugin::BeforeRun(DriveRunParts& p) {
  // As Defragment after choosing the drive, but without the placeholder for holes: this
  // run leaves free space as it is.
  p.program.InteractiveRun = true;
  p.program.RunKind = 1;
  p.program.MapShown = true;
  p.disk.options.map_shown = true;
  p.sequence.SetFileSystem(nullptr);
  // Each object is built from the ones before it, so this order matters. The members are declared
  // in the same order and are therefore destroyed in reverse, the step first.
  host_ = std::make_unique<ContigCliHost>(p.fs, p.host);
  mover_ = std::make_unique<engine::Optimizer>(p.volume, p.analysis, p.program, *host_);
  mover_->SetMap(p.map);
  step_ = std::make_unique<engine::ContigStep>(p.volume, p.analysis, *mover_, *host_);
  step_->SetMap(p.map);
  step_->targets = targets_;
  step_->all_fragmented = all_fragmented_;
  step_->dry_run = dry_run_;
  // Only a raw pointer is handed over; the plugin keeps ownership and must live as long as the
  // sequence uses the step.
  p.sequence.SetDefragStep(step_.get());
}

// False means no step was built, and the caller uses the analysis' list. True with nothing
// appended means the step reports no files left.
bool ContigPlugin::FilesLeftInPieces(std::vector<std::pair<std::string, std::string>>* out) {
  if (!step_) return false;
  for (const auto& f : step_->FilesLeft()) out->push_back({f.path, f.reason});
  return true;
}

// An unmatched name fails the run even when no step was built. Among the outcomes only kFailed
// counts, so a dry run's kPlanned rows do not.
bool ContigPlugin::AnyFailed() const {
  if (!not_found.empty()) return true;
  if (!step_) return false;
  for (const engine::ContigOutcome& o : step_->Outcomes())
    if (o.result == engine::ContigResult::kFailed) return true;
  return false;
}

void ContigPlugin::PrintResults(FILE* out) {
  for (const std::string& name : not_found)
    std::fprintf(out, "%s: no such file\n", platform::DisplayName(name).c_str());
  if (!step_) return;
  for (const engine::ContigOutcome& o : step_->Outcomes())
    std::fprintf(out, "%s: %s\n", platform::DisplayName(o.path).c_str(),
                 engine::ContigOutcomeText(o).c_str());
  // A dry run gets its outcome lines but no total of moved files.
  if (!dry_run_)
    std::fprintf(out, "Moved %d files, %lld clusters\n", step_->MovedFiles(),
                 static_cast<long long>(step_->MovedClusters()));
}

void ContigPlugin::AddJson(Json& out) {
  out["dry_run"] = dry_run_;
  out["moved_files"] = step_ ? step_->MovedFiles() : 0;
  out["moved_clusters"] = step_ ? step_->MovedClusters() : 0;
  out["fragments_left"] = step_ ? step_->FragmentsLeft() : 0;
  // Starting from an explicit array makes a run without rows print [] and not null.
  Json rows = Json::array();
  // A name that matched no file has every member of a row, those about a file null.
  for (const std::string& name : not_found)
    rows.push_back({{"path", JsonName(name)},
                    {"result", "failed"},
                    {"reason", "no such file"},
                    {"clusters", nullptr},
                    {"extents_before", nullptr},
                    {"first_cluster", nullptr},
                    {"moved_aside_files", nullptr},
                    {"moved_aside_clusters", nullptr},
                    {"in_place", nullptr},
                    {"pieces", nullptr}});
  if (step_) {
    // These rows must keep the same keys in the same order as those above, so that a reader can
    // treat both alike.
    for (const engine::ContigOutcome& o : step_->Outcomes())
      rows.push_back({{"path", JsonName(o.path)},
                      {"result", ResultName(o.result)},
                      {"reason", JsonName(o.reason)},
                      {"clusters", o.clusters},
                      {"extents_before", o.extents_before},
                      {"first_cluster", o.destination},
                      {"moved_aside_files", o.moved_aside_files},
                      {"moved_aside_clusters", o.moved_aside_clusters},
                      {"in_place", o.in_place},
                      {"pieces", o.pieces}});
  }
  out["contig"] = rows;
}

}  // namespace sorbek::cli
