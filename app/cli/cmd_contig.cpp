// sorbek-cli contig: makes the named files contiguous, for loaders and boot managers that
// need a file in one piece. Only those files move (and, when no free run holds one,
// the fewest clusters of other files that make room, each moved whole).
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <set>

#include "app/cli/commands.h"
#include "app/cli/contig_run.h"
#include "app/cli/drive_command.h"
#include "app/cli/file_listing.h"
#include "platform/code_page.h"
#include "platform/display_text.h"

namespace sorbek::cli {

namespace {

const char kUsage[] =
    "usage: sorbek-cli contig TARGET PATH... [--larger-than MB] [--dry-run] [--json]"
    " [--machine DIR] [--partition N]\n";

// "GAMES\X.ISO", "\GAMES\X.ISO" and "C:\GAMES\X.ISO" all name the file on drive C:.
bool FullPattern(const std::string& path, char letter, std::string* out, std::string* error) {
  // A colon in second place marks a drive prefix, compared without regard to case. A path without
  // a leading separator is taken from the root: "C:X.ISO" and "X.ISO" both become "C:\X.ISO".
  // Slashes inside the path stay as typed.
  if (path.size() >= 2 && path[1] == ':') {
    if (std::toupper(static_cast<unsigned char>(path[0])) != letter) {
      *error = path + " is not on drive " + std::string(1, letter) + ":";
      return false;
    }
    *out = std::string(1, letter) + ":" +
           (path.size() > 2 && (path[2] == '\\' || path[2] == '/') ? path.substr(2)
                                                                   : "\\" + path.substr(2));
    return true;
  }
  *out = std::string(1, letter) + ":" +
         (!path.empty() && (path[0] == '\\' || path[0] == '/') ? path : "\\" + path);
  return true;
}

}  // namespace

int RunContig(const Args& args) {
  if (args.positional.size() < 2 && !args.Has("larger-than")) {
    std::cerr << "sorbek-cli contig: name the files (PATH...) or --larger-than MB\n" << kUsage;
    return kExitUsage;
  }
  uint64_t larger_than = 0;
  if (args.Has("larger-than")) {
    // Megabytes to bytes: 5 becomes 5242880. Without the option the limit stays 0.
    larger_than = uint64_t(std::strtoll(args.Get("larger-than").c_str(), nullptr, 10)) << 20;
  }

  Target target;
  int code = kExitFailed;
  if (!ResolveTargetOrSay(args.positional[0], args, &target, &code)) return code;
  std::vector<std::string> patterns;
  // Operand 0 is the target, so the patterns start at 1.
  for (size_t i = 1; i < args.positional.size(); ++i) {
    // Typed in UTF-8; the volume's names are matched in the Windows code page.
    std::string given, full, error;
    platform::AnsiFromUtf8(args.positional[i], &given);
    if (!FullPattern(given, target.letter, &full, &error)) {
      std::cerr << "sorbek-cli contig: " << platform::DisplayName(error) << "\n";
      return kExitUsage;
    }
    patterns.push_back(full);
  }

  // The files as the file system names them, matched before the run; the run finds each
  // by its first cluster.
  std::vector<engine::FileExtents> files;
  uint32_t bpc = 0;
  if (!ListTargetFiles(target, &files, &bpc)) return kExitFailed;
  std::vector<engine::ContigTarget> targets;
  std::set<uint32_t> chosen;  // first clusters
  std::vector<std::string> not_found;
  // Adds a file unless it is a folder, too small or already chosen. The limit itself is not
  // enough: at 5 MB a file of 5242880 bytes is passed over. With limit 0 this drops empty files.
  // Two patterns may name one file, and its first cluster serves as its identity; a first cluster
  // of 0 identifies nothing, so it bypasses the set.
  auto pick = [&](const engine::FileExtents& f) {
    if (f.folder || f.size <= larger_than) return;
    if (f.first_cluster != 0 && !chosen.insert(f.first_cluster).second) return;
    targets.push_back({f.path, f.first_cluster});
  };
  // No paths means that --larger-than was given, as checked at the start, and the whole drive is
  // searched.
  if (patterns.empty()) {
    for (const auto& f : files) pick(f);
  }
  for (const std::string& pattern : patterns) {
    bool matched = false;
    for (const auto& f : files) {
      if (f.folder) continue;
      if (engine::PathMatches(pattern, f.path) || engine::PathMatches(pattern, f.short_path)) {
        // Set before pick decides, so a file that exists but is below the size limit or already
        // chosen does not make its pattern count as not found.
        matched = true;
        pick(f);
      }
    }
    if (!matched) not_found.push_back(pattern);
  }

  ContigPlugin plugin(std::move(targets), false, args.Has("dry-run"));
  plugin.not_found = not_found;
  plugin.log_title = "Contig ";
  // The drive run gets the target as its one operand. The size limit has already been applied to
  // the list and the dry run is carried by the plugin, so both options are taken out of the copy.
  Args drive_args = args;
  drive_args.positional.resize(1);
  drive_args.options.erase("dry-run");
  drive_args.options.erase("larger-than");
  code = RunDriveCommand(drive_args, true, "contig", &plugin);
  // The run as a whole can end well while single files stayed in pieces; that still has to fail.
  // Other codes, such as a stop, pass through unchanged.
  if (code == kExitOk && plugin.AnyFailed()) return kExitFailed;
  return code;
}

CommandSpec ContigCommand() {
  CommandSpec c;
  c.name = "contig";
  c.operands = "TARGET [PATH...]";
  c.min_operands = 1;
  c.max_operands = 100000;
  c.summary = "make chosen files contiguous (each in one piece)";
  c.description =
      "Makes each named file contiguous: moved whole into the free run that fits it\n"
      "best, or, when none is long enough, into room made by moving the fewest clusters\n"
      "of other files aside, each of them whole. Nothing else is rearranged. PATH is a\n"
      "Windows path, long or short, and may hold * and ? in its names; --larger-than MB\n"
      "picks the files larger than MB (every file of the drive when no PATH is named).\n"
      "A file that cannot be made contiguous is named with the reason; when the free\n"
      "space cannot hold it, that is known before anything is written.\n"
      "Exit codes: 0 done, 1 a file was not made contiguous or the run failed, 2 wrong\n"
      "usage, 3 stopped.";
  c.options = DriveRunOptions(true);
  c.options.push_back({"larger-than", OptionKind::kValue, "MB",
                       "only files larger than MB megabytes",
                       NumberFrom(0, 4096, "takes a size in MB")});
  c.options.push_back(
      {"dry-run", OptionKind::kFlag, "", "say what would be done; write nothing", nullptr});
  c.exclusive = {{"yes", "no"}};
  c.run = RunContig;
  return c;
}

}  // namespace sorbek::cli
