#pragma once
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/cli/cli_target.h"

namespace sorbek {
namespace platform {
class Machine;
class FileSystem;
}  // namespace platform
namespace ui {
class Settings;
}
namespace map {
class DriveMap;
}
namespace engine {
struct ProgramState;
struct ErrorState;
class DiskAccess;
class Volume;
class VolumeAnalysis;
class DriveSequence;
}  // namespace engine
}  // namespace sorbek

namespace sorbek::cli {

class CliRunHost;

// The pieces of one drive command's run, as a plug-in sees them just before the run.
struct DriveRunParts {
  platform::Machine& machine;
  platform::FileSystem& fs;
  ui::Settings& settings;
  engine::ProgramState& program;
  engine::ErrorState& err;
  CliRunHost& host;
  engine::DiskAccess& disk;
  engine::Volume& volume;
  engine::VolumeAnalysis& analysis;
  engine::DriveSequence& sequence;
  map::DriveMap* map;  // null when no map is drawn
};

// What a command adds to the common drive run (analyze and check have none): its
// options, the run kind and collaborators, and its part of the output.
class DriveCommandPlugin {
 public:
  virtual ~DriveCommandPlugin() = default;
  // Applies the command's options over the stored settings; false with `error` on a bad one.
  virtual bool AdjustSettings(const Args& /*args*/, ui::Settings& /*settings*/,
                              std::string* /*error*/) {
    return true;
  }
  virtual void BeforeRun(DriveRunParts& /*parts*/) {}
  // False for a run that never writes (a dry run): the drive is then opened read-only.
  virtual bool Writes() const { return true; }
  // A dry run does all the run would do, but its writes never reach the drive, the
  // machine's registry or its log. Asked before the target is opened.
  virtual bool DryRun() const { return false; }
  virtual std::string LogTitle() const { return "Check "; }
  // The reason a file of the analysis (`record`, -1 for a folder) was left in pieces, given
  // the one the list shows ("locked", "excluded", ...).
  virtual std::string ReasonLeft(int32_t /*record*/, const std::string& reason) { return reason; }
  virtual void PrintResults(FILE* /*out*/) {}
  // The command's own members of the JSON object.
  virtual void AddJson(nlohmann::ordered_json& /*out*/) {}
  // A file the run named that it could not deal with: the run fails (exit 1).
  virtual bool AnyFailed() const { return false; }
  // The files left in pieces, (path, reason), when the command knows them better than the
  // analysis' list (a run that moves only some files); false to use that list.
  virtual bool FilesLeftInPieces(std::vector<std::pair<std::string, std::string>>* /*out*/) {
    return false;
  }
};

// How a drive run ended, for commands with exit codes of their own.
struct DriveRunOutcome {
  bool usage_error = false;
  bool ran = false;     // false: the target could not be opened or is not FAT
  int result_row = 12;  // the result report's row (12: no failure)
  bool terminated = false;
  bool stopped = false;
  bool lost_left = false;  // lost chains found and left on the drive
  bool repaired = false;   // lost chains discarded or converted
};

int RunDriveCommand(const Args& args, bool interactive, const char* name,
                    DriveCommandPlugin* plugin, DriveRunOutcome* outcome = nullptr);

// check's exit code, as a file-system checker's: 0 clean, 1 problems found and corrected,
// 2 wrong usage, 3 stopped, 4 problems found and left, 8 operational error.
int CheckExitCode(const DriveRunOutcome& outcome);

// The options of a drive run: the target's, --json, --png, and for an interactive run
// --lost, --yes and --no.
std::vector<OptionSpec> DriveRunOptions(bool interactive);

}  // namespace sorbek::cli
