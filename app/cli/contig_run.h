#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/drive_command.h"
#include "app/cli/json_output.h"
#include "engine/optimizer/contig.h"

namespace sorbek::cli {

class ContigCliHost;

// The drive run of `contig` and of `defrag --quick`: the scan, then the files made
// contiguous one by one (each moved once, others moved aside whole only to make room).
class ContigPlugin : public DriveCommandPlugin {
 public:
  ContigPlugin(std::vector<engine::ContigTarget> targets, bool all_fragmented, bool dry_run);
  ~ContigPlugin() override;

  // Names that matched no file; reported with the outcomes, and the run fails.
  std::vector<std::string> not_found;
  std::string log_title = "Defrag ";

  void BeforeRun(DriveRunParts& parts) override;
  std::string LogTitle() const override { return log_title; }
  void PrintResults(FILE* out) override;
  void AddJson(Json& out) override;
  // A named file that could not be made contiguous (or was not found).
  bool AnyFailed() const override;
  bool FilesLeftInPieces(std::vector<std::pair<std::string, std::string>>* out) override;

 private:
  std::vector<engine::ContigTarget> targets_;
  bool all_fragmented_;
  bool dry_run_;
  std::unique_ptr<ContigCliHost> host_;
  std::unique_ptr<engine::Optimizer> mover_;
  std::unique_ptr<engine::ContigStep> step_;
};

}  // namespace sorbek::cli
