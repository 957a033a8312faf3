#include "app/cli/contig_run.h"

#include <unistd.h>

#include "app/cli/file_listing.h"
#include "app/cli/optimizer_host.h"
#include "app/cli/run_host.h"
#include "engine/analysis/drive_sequence.h"
#include "engine/disk/volume.h"
#include "engine/optimizer/file_system_host.h"
#include "platform/display_text.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::cli {

// The terminal's optimizer host with a line of its own for the copy of a large file.
class ContigCliHost : public CliOptimizerHost {
 public:
  ContigCliHost(platform::FileSystem& fs, CliRunHost& host)
      : CliOptimizerHost(fs, host), tty_(isatty(STDERR_FILENO)) {}
  // Bytes and percent of the file being copied, at most five times a second.
  void CopyProgress(uint64_t done, uint64_t total) override {
    if (!tty_ || total < (uint64_t(8) << 20)) return;
    const uint32_t now = clock_.TickCount();
    if (done < total && now - last_ < 200) return;
    last_ = now;
    std::fprintf(stderr, "\r\033[KCopying: %llu of %llu bytes (%llu%%)",
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(done * 100 / total));
    if (done >= total) std::fprintf(stderr, "\r\033[K");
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

ContigPlugin::~ContigPlugin() = default;

void ContigPlugin::BeforeRun(DriveRunParts& p) {
  // As Defragment after choosing the drive, but without the placeholder for holes: this
  // run leaves free space as it is.
  p.program.InteractiveRun = true;
  p.program.RunKind = 1;
  p.program.MapShown = true;
  p.disk.options.map_shown = true;
  if (any_file_size) {
    p.volume.options.any_file_size = true;
  }
  p.sequence.SetFileSystem(nullptr);
  host_ = std::make_unique<ContigCliHost>(p.fs, p.host);
  mover_ = std::make_unique<engine::Optimizer>(p.volume, p.analysis, p.program, *host_);
  mover_->SetMap(p.map);
  step_ = std::make_unique<engine::ContigStep>(p.volume, p.analysis, *mover_, *host_);
  step_->SetMap(p.map);
  step_->targets = targets_;
  step_->all_fragmented = all_fragmented_;
  step_->dry_run = dry_run_;
  p.sequence.SetDefragStep(step_.get());
}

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
  if (!dry_run_)
    std::fprintf(out, "Moved %d files, %lld clusters\n", step_->MovedFiles(),
                 static_cast<long long>(step_->MovedClusters()));
}

std::string ContigPlugin::JsonFields() {
  std::string s = ", \"dry_run\": " + std::string(dry_run_ ? "true" : "false");
  s += ", \"moved_files\": " + std::to_string(step_ ? step_->MovedFiles() : 0);
  s += ", \"moved_clusters\": " + std::to_string(step_ ? step_->MovedClusters() : 0);
  s += ", \"fragments_left\": " + std::to_string(step_ ? step_->FragmentsLeft() : 0);
  s += ", \"contig\": [";
  bool first = true;
  auto add = [&](const std::string& item) {
    s += (first ? "" : ", ") + item;
    first = false;
  };
  for (const std::string& name : not_found)
    add("{\"path\": " + JsonQuote(name) +
        ", \"result\": \"failed\", \"reason\": " + JsonQuote("no such file") + "}");
  if (step_) {
    for (const engine::ContigOutcome& o : step_->Outcomes()) {
      add("{\"path\": " + JsonQuote(o.path) + ", \"result\": \"" + ResultName(o.result) +
          "\", \"reason\": " + JsonQuote(o.reason) + ", \"clusters\": " +
          std::to_string(o.clusters) + ", \"extents_before\": " + std::to_string(o.extents_before) +
          ", \"first_cluster\": " + std::to_string(o.destination) +
          ", \"moved_aside_files\": " + std::to_string(o.moved_aside_files) +
          ", \"moved_aside_clusters\": " + std::to_string(o.moved_aside_clusters) +
          ", \"in_place\": " + (o.in_place ? "true" : "false") +
          ", \"pieces\": " + std::to_string(o.pieces) + "}");
    }
  }
  return s + "]";
}

}  // namespace sorbek::cli
