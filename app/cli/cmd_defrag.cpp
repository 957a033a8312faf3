// sorbek-cli defrag: the drive run of the desktop program's Defragment (the drive chosen,
// which analyses it, then Defragment), with the machine's settings and options that
// override them for the run. sorbek-cli erase-free: the Tools menu's Erase free space.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <unordered_map>

#include "app/cli/cli_target.h"
#include "app/cli/commands.h"
#include "app/cli/contig_run.h"
#include "app/cli/drive_command.h"
#include "app/cli/file_listing.h"
#include "app/cli/json_output.h"
#include "app/cli/optimizer_host.h"
#include "app/cli/run_host.h"
#include "engine/analysis/drive_sequence.h"
#include "engine/analysis/volume_analysis.h"
#include "engine/disk/volume.h"
#include "engine/optimizer/file_system_host.h"
#include "engine/optimizer/free_space.h"
#include "engine/optimizer/optimizer.h"
#include "platform/display_text.h"
#include "platform/fatfs/file_system.h"
#include "ui/main/messages.h"
#include "ui/main/report_result.h"
#include "ui/main/run_log.h"
#include "app/cli/linux_hint.h"
#include "platform/code_page.h"
#include "ui/main/settings.h"
#include "ui/map/drive_map.h"
#include "ui/map/status_panel.h"

namespace sorbek::cli {

namespace {

// Three outcomes: on, off, or neither. With neither option the value is left as it came in, so the
// machine's setting stands.
bool ParseSwitch(const Args& args, const char* on, const char* off, bool* value,
                 std::string* error) {
  if (args.Has(on) && args.Has(off)) {
    *error = std::string("--") + on + " and --" + off + " exclude each other";
    return false;
  }
  if (args.Has(on)) *value = true;
  if (args.Has(off)) *value = false;
  return true;
}

// The defrag pass as the sequence runs it, remembering the analysis it starts from: the
// drive as it was before the run ("before" in the JSON output).
class RecordingStep : public engine::DefragStep {
 public:
  RecordingStep(engine::DefragStep& inner, engine::VolumeAnalysis& analysis, engine::Volume& volume)
      : inner_(inner), analysis_(analysis), volume_(volume) {}
  void ResetPass() override { inner_.ResetPass(); }
  void RunDefragPass() override {
    // The figures are copied before the inner pass starts, because moving files changes the FAT
    // and with it the free clusters counted here.
    before.files = analysis_.totals.files;
    before.folders = analysis_.totals.folders;
    before.empty_files = analysis_.totals.empty_files;
    before.fragmented_files = analysis_.chains.fragmented_files;
    before.fragmented_clusters = analysis_.chains.fragmented_clusters;
    before.chain_count = analysis_.chains.chain_count;
    before.clusters_in_chains = analysis_.chains.clusters_in_chains;
    before.lost_chains = analysis_.lost.count;
    before.lost_clusters = analysis_.lost.clusters;
    before.free_clusters = volume_.CountFreeClusters();
    before.cluster_count = volume_.geometry.cluster_count;
    // Tells real zeros from figures that were not taken: AddJson writes null for them while this
    // is false.
    before.complete = true;
    // File numbers are indexes into the file table of one pass, so the per-pass tally starts empty
    // each time. The lasting tally in moved goes by path instead.
    pass_moves_.clear();
    pass_index_.clear();
    inner_.RunDefragPass();
    // Paths are found once the pass is over, while its file table still holds.
    for (const auto& [file, clusters] : pass_moves_) {
      std::string path;
      // A file without a path is still reported, under its number: file 12 becomes "#12".
      if (!inner_.FindEntryPath(file, &path)) path = "#" + std::to_string(file);
      // The index maps a path to its place in moved. A file moved by 10 clusters in one pass and 4
      // in the next ends as one entry of 14, at the place of its first move.
      auto [at, fresh] = moved_index_.try_emplace(path, moved.size());
      if (fresh) moved.push_back({path, 0});
      moved[at->second].clusters += clusters;
    }
  }
  // Called through the optimizer host's on_file_moved callback. Moves of one file are added up: 3
  // and then 5 clusters for file 7 leave one entry of 8. The vector keeps the order of first
  // moves, which the hash map alone would lose.
  void NoteMove(uint32_t file, uint32_t clusters) {
    auto [at, fresh] = pass_index_.try_emplace(file, pass_moves_.size());
    if (fresh) pass_moves_.emplace_back(file, 0);
    pass_moves_[at->second].second += clusters;
  }
  int32_t FragmentsLeft() const override { return inner_.FragmentsLeft(); }
  std::vector<uint32_t> FragmentFiles() const override { return inner_.FragmentFiles(); }
  bool FindEntryPath(uint32_t file, std::string* path) override {
    return inner_.FindEntryPath(file, path);
  }
  void ClearTables() override {
    // The file table goes with the run's other tables: note which of the files kept in
    // place were over the size limit.
    for (uint32_t f = 1; f < analysis_.files.size(); ++f) {
      // Excluded alone does not say why a file was kept, so the size is compared as well. The
      // number stored is the one ReasonLeft later looks up.
      const engine::FileRecord& r = analysis_.files[f];
      if (r.Has(engine::FileFlags::Fragmented) && r.Has(engine::FileFlags::Excluded) &&
          r.size > volume_.geometry.largest_file_to_move)
        too_large.insert(static_cast<int32_t>(f));
    }
    // Must come last: the loop above reads the records that this call gives up.
    inner_.ClearTables();
  }

  engine::RunTotals before;
  // Every file moved, in the order of its first move, with the clusters moved in all.
  struct MovedFile {
    std::string path;
    uint64_t clusters = 0;
  };
  std::vector<MovedFile> moved;
  // Fragmented files left in place for their size.
  std::set<int32_t> too_large;

 private:
  std::vector<std::pair<uint32_t, uint64_t>> pass_moves_;
  std::unordered_map<uint32_t, size_t> pass_index_;
  std::unordered_map<std::string, size_t> moved_index_;
  // Borrowed, not owned. The plugin that makes this step owns the inner one, and the run owns the
  // analysis and the volume.
  engine::DefragStep& inner_;
  engine::VolumeAnalysis& analysis_;
  engine::Volume& volume_;
};

// One --exclude as given, and the files and folders of the drive it names.
struct ExcludePattern {
  // Kept as typed so that messages show the user's own words and not the completed pattern.
  std::string given;
  std::vector<std::string> paths;       // long form, for the report
  std::vector<std::string> scan_forms;  // short form in upper case, as the scan compares
};

class DefragPlugin : public DriveCommandPlugin {
 public:
  // Known before the target is opened: a dry run opens it for reading only.
  DefragPlugin(std::vector<ExcludePattern> excluded, bool dry_run)
      : dry_run_(dry_run), excluded_(std::move(excluded)) {}

  bool AdjustSettings(const Args& args, ui::Settings& settings, std::string* error) override {
    ui::SettingsValues& v = settings.values;
    if (!ParseSwitch(args, "tb", "no-tb", &v.TB, error)) return false;
    if (!ParseSwitch(args, "block-writes", "allow-writes", &v.BlockWrites, error)) return false;
    if (args.Has("huge-limit")) {
      // Giving a limit also switches the limit on. --no-huge-limit below clears just the switch
      // and leaves the stored number alone.
      v.NoHugeDefrag = true;
      v.DefragLim = static_cast<int32_t>(std::stol(args.Get("huge-limit")));
    }
    if (args.Has("no-huge-limit")) v.NoHugeDefrag = false;
    // BeforeRun has neither the arguments nor the settings values at hand, so what it needs is
    // kept here. This method therefore has to run before BeforeRun.
    tb_ = v.TB;
    quick_ = args.Has("quick");
    return true;
  }

  bool DryRun() const override { return dry_run_; }

  void BeforeRun(DriveRunParts& p) override {
    // Choosing the drive has shown it; then the user asks for Defragment.
    p.program.InteractiveRun = true;
    p.program.RunKind = 1;
    p.program.MapShown = true;
    p.disk.options.map_shown = true;
    for (const ExcludePattern& e : excluded_)
      for (const std::string& form : e.scan_forms) p.analysis.settings.ExcludedList.push_back(form);
    if (quick_) {
      // Each fragmented file moved once, whole; nothing is compacted.
      contig_ = std::make_unique<ContigPlugin>(std::vector<engine::ContigTarget>{}, true, dry_run_);
      // The quick mode hands the run over to the contig plugin and returns, so step_ and
      // optimizer_ stay null. The methods below ask contig_ or step_ first for that reason.
      contig_->BeforeRun(p);
      return;
    }
    // These pointers lead into the run's own objects, so the results have to be printed while
    // those still live.
    analysis_ = &p.analysis;
    errors_ = &p.volume.Errors();
    program_ = &p.program;
    // The order matters: the optimizer is given the host, and the recording step is given the
    // optimizer.
    host_ = std::make_unique<CliOptimizerHost>(p.fs, p.host);
    optimizer_ = std::make_unique<engine::Optimizer>(p.volume, p.analysis, p.program, *host_);
    optimizer_->TB = tb_;
    optimizer_->SetMap(p.map);
    step_ = std::make_unique<RecordingStep>(*optimizer_, p.analysis, p.volume);
    // The callback uses step_, which is why it is set once the step exists.
    host_->on_file_moved = [this](uint32_t file, uint32_t clusters) {
      step_->NoteMove(file, clusters);
    };
    // The sequence is given the recorder and not the optimizer itself; otherwise neither the
    // figures from before the pass nor the moved paths would be collected.
    p.sequence.SetDefragStep(step_.get());
    // A pointer, not the number, so that the results use the cluster size the geometry holds when
    // they are printed.
    bytes_per_cluster_ = &p.volume.geometry.bytes_per_cluster;
  }

  std::string LogTitle() const override { return "Defrag "; }
  // Refines the reason for the normal pass. Record 12 with "excluded" becomes "too large" if
  // ClearTables noted it in too_large, and stays "excluded" if it was kept for another cause. In
  // quick mode step_ is null and the reason passes through unchanged.
  std::string ReasonLeft(int32_t record, const std::string& reason) override {
    // The pass lists the files it could move but left in pieces: no free run held them.
    if (step_ && reason.empty()) return "no room";
    return step_ && reason == "excluded" && step_->too_large.count(record) ? "too large" : reason;
  }
  // A fragmented file that --quick could not make contiguous.
  bool AnyFailed() const override { return contig_ && contig_->AnyFailed(); }
  bool FilesLeftInPieces(std::vector<std::pair<std::string, std::string>>* out) override {
    return contig_ && contig_->FilesLeftInPieces(out);
  }

  void PrintResults(FILE* out) override {
    for (const ExcludePattern& e : excluded_) {
      // A pattern without matches is named again here, since the warning given before the run may
      // have scrolled away.
      if (e.paths.empty())
        std::fprintf(out, "Excluded: %s matches no file\n", platform::DisplayName(e.given).c_str());
      for (const std::string& path : e.paths)
        std::fprintf(out, "Excluded: %s\n", platform::DisplayName(path).c_str());
    }
    // From here on the code uses step_ and optimizer_, which quick mode does not create.
    if (contig_) return contig_->PrintResults(out);
    const uint64_t cluster_bytes = bytes_per_cluster_ ? *bytes_per_cluster_ : 0;
    // Every file still in pieces, with those the pass may not move named apart.
    const int32_t kept = analysis_ ? analysis_->totals.unfixable_fragmented : 0;
    // A dry run that failed or was stopped planned only part of the run.
    const bool partial =
        (errors_ && errors_->failed != 0) || (program_ && program_->StopRequested);
    // Single paths are listed for a dry run; a real run prints just the totals.
    if (dry_run_) {
      std::fprintf(out, "%s",
                   partial ? "Dry run stopped before its end: nothing was written. Up to there "
                             "the run would move:\n"
                           : "Dry run: nothing was written. The run would move:\n");
      for (const auto& m : step_->moved)
        std::fprintf(out, "  %s (%llu clusters)\n", platform::DisplayName(m.path).c_str(),
                     static_cast<unsigned long long>(m.clusters));
    }
    // A negative count would turn into a huge unsigned number in the byte total, so it is held at
    // 0. 100 clusters of 4096 bytes print as 409600 bytes.
    const int64_t clusters = std::max<int64_t>(optimizer_->moved_clusters, 0);
    // The optimizer's count leaves out the files it may not move, so those are added. With 3 left
    // and 2 kept the line says 5, and the note after it says that 2 of them were locked, excluded
    // or over the limit.
    std::fprintf(out, "%s %d files, %lld clusters (%llu bytes); %d fragmented files %s",
                 dry_run_ ? "Would move" : "Moved", optimizer_->moved_files,
                 static_cast<long long>(clusters),
                 static_cast<unsigned long long>(uint64_t(clusters) * cluster_bytes),
                 optimizer_->FragmentsLeft() + kept, dry_run_ ? "would be left" : "left");
    if (kept > 0) std::fprintf(out, " (%d locked, excluded or over the size limit)", kept);
    std::fprintf(out, "\n");
  }

  void AddJson(Json& out) override {
    Json excluded = Json::array();
    for (const ExcludePattern& e : excluded_) {
      Json paths = Json::array();
      for (const std::string& path : e.paths) paths.push_back(JsonName(path));
      excluded.push_back({{"pattern", JsonName(e.given)}, {"paths", paths}});
    }
    // Written in both modes and as an empty array when nothing was excluded, so the member is
    // there in either case.
    out["excluded"] = excluded;
    // --quick gives the contig run's members.
    if (contig_) contig_->AddJson(out);
    // Quick mode has no step, and its members have been added just above.
    if (!step_) return;
    out["dry_run"] = dry_run_;
    const engine::RunTotals& b = step_->before;
    const uint64_t cluster_bytes = bytes_per_cluster_ ? *bytes_per_cluster_ : 0;
    // Gives null for each figure when the pass was not reached; a 0 would read as a drive without
    // files or fragments.
    auto count = [&b](auto v) { return b.complete ? Json(v) : Json(nullptr); };
    Json before;
    before["files"] = count(b.files);
    before["folders"] = count(b.folders);
    before["fragmented_files"] = count(b.fragmented_files);
    before["fragmented_clusters"] = count(b.fragmented_clusters);
    // Held at 0 before widening, as a negative value would become a huge unsigned one. 25 clusters
    // of 4096 bytes give 102400.
    before["fragmented_bytes"] =
        count(uint64_t(std::max(b.fragmented_clusters, 0)) * cluster_bytes);
    before["lost_chains"] = count(b.lost_chains);
    before["lost_clusters"] = count(b.lost_clusters);
    before["free_clusters"] = count(b.free_clusters);
    before["free_bytes"] = count(uint64_t(b.free_clusters) * cluster_bytes);
    out["before"] = before;
    Json moved;
    moved["files"] = optimizer_->moved_files;
    moved["clusters"] = optimizer_->moved_clusters;
    // The byte total uses the count held at 0, while the clusters member above gives the counter
    // as it stands.
    moved["bytes"] = uint64_t(std::max<int64_t>(optimizer_->moved_clusters, 0)) * cluster_bytes;
    Json paths = Json::array();
    for (const auto& m : step_->moved)
      paths.push_back({{"path", JsonName(m.path)},
                       {"clusters", m.clusters},
                       {"bytes", m.clusters * cluster_bytes}});
    moved["paths"] = paths;
    out["moved"] = moved;
    // Every file still in pieces, those the pass may not move included.
    const int32_t kept = analysis_ ? analysis_->totals.unfixable_fragmented : 0;
    // The same sum as in the printed text, so both forms of output agree.
    out["fragments_left"] = optimizer_->FragmentsLeft() + kept;
  }

 private:
  bool tb_ = false;
  bool quick_ = false;
  bool dry_run_ = false;
  const engine::ErrorState* errors_ = nullptr;
  const engine::ProgramState* program_ = nullptr;
  // Set for --quick; otherwise the host, optimizer and step below are set. The two sets do not
  // occur together.
  std::unique_ptr<ContigPlugin> contig_;
  std::vector<ExcludePattern> excluded_;
  // Declared in the order they depend on one another. Destruction runs backwards, so the step goes
  // before the optimizer and the optimizer before its host.
  std::unique_ptr<CliOptimizerHost> host_;
  std::unique_ptr<engine::Optimizer> optimizer_;
  std::unique_ptr<RecordingStep> step_;
  const uint32_t* bytes_per_cluster_ = nullptr;
  const engine::VolumeAnalysis* analysis_ = nullptr;
};

// "WINDOWS/WIN.INI", "\WINDOWS\WIN.INI" and "C:\WINDOWS\WIN.INI" all name the file on the
// target's drive; false when the path names another drive.
bool FullExcludePath(std::string path, char letter, std::string* out) {
  // Done first, so that the checks below have to know just one separator.
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.size() >= 2 && path[1] == ':') {
    if (std::toupper(static_cast<unsigned char>(path[0])) != letter) return false;
    path = path.substr(2);
  }
  // A path without a leading backslash is taken from the root. Trailing backslashes go next, so
  // "WINDOWS/" on drive C becomes "C:\WINDOWS"; a lone backslash is kept and gives "C:\".
  if (path.empty() || path[0] != '\\') path = "\\" + path;
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  *out = std::string(1, letter) + ":" + path;
  return true;
}

// Matches every --exclude against the drive's files and folders (long or short names, * and
// ? within a name). False, with the message printed, when the drive cannot be listed or a
// path names another drive.
bool MatchExcludes(const Args& args, std::vector<ExcludePattern>* out, int* code) {
  // Without --exclude the drive is not opened or listed here, and code is left alone.
  if (!args.Has("exclude")) return true;
  Target target;
  // Matching just reads, so the target is opened that way and ResolveTarget does not ask for the
  // running state. The target is gone when this function returns, before the run itself opens the
  // drive.
  target.read_only = true;
  if (!ResolveTargetOrSay(args.positional[0], args, &target, code)) return false;
  std::vector<engine::FileExtents> files;
  uint32_t bpc = 0;
  *code = kExitFailed;
  if (!ListTargetFiles(target, &files, &bpc)) return false;
  for (const std::string& typed : args.GetAll("exclude")) {
    // Typed in UTF-8; the volume's names are matched in the Windows code page.
    std::string given;
    platform::AnsiFromUtf8(typed, &given);
    ExcludePattern e;
    e.given = given;
    std::string pattern;
    if (!FullExcludePath(given, target.letter, &pattern)) {
      std::cerr << "sorbek-cli: --exclude " << platform::DisplayName(given) << ": not on drive "
                << target.letter << ":\n";
      *code = kExitUsage;
      return false;
    }
    // Folders are matched like files, unlike in the contig command. A match on the long or the
    // short path is enough, and one pattern may collect many entries.
    for (const engine::FileExtents& f : files) {
      if (!engine::PathMatches(pattern, f.path) && !engine::PathMatches(pattern, f.short_path))
        continue;
      e.paths.push_back(f.path);
      // Upper-cased byte by byte on a copy; the long path for the report keeps its case.
      std::string form = f.short_path;
      for (char& c : form) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      e.scan_forms.push_back(form);
    }
    if (e.paths.empty())
      std::cerr << "sorbek-cli: warning: --exclude " << platform::DisplayName(given)
                << " matches no file; the run goes on\n";
    // Stored even without a match, so that the report and the JSON output can name the pattern.
    out->push_back(std::move(e));
  }
  return true;
}

}  // namespace

// The patterns are resolved to real paths first because the plugin hands them to the analysis in
// BeforeRun. A failure there ends the command before the run starts.
int RunDefrag(const Args& args) {
  std::vector<ExcludePattern> excluded;
  int code = kExitFailed;
  if (!MatchExcludes(args, &excluded, &code)) return code;
  DefragPlugin plugin(std::move(excluded), args.Has("dry-run"));
  code = RunDriveCommand(args, true, "defrag", &plugin);
  // Just --quick can report failed files here. A code other than success is kept, so a stop still
  // shows as a stop.
  return code == kExitOk && plugin.AnyFailed() ? kExitFailed : code;
}

int RunEraseFree(const Args& args) {
  const bool json = args.Has("json");
  Target target;
  int code = kExitFailed;
  if (!ResolveTargetOrSay(args.positional[0], args, &target, &code)) return code;
  platform::Machine& machine = *target.machine;
  ui::MemoryBackend backend;
  ui::Settings settings(backend);
  engine::ProgramState program;
  engine::ErrorState err;
  ui::RunLog log;
  log.SetProgramFolder(machine.ProgramDir());
  CliRunHost host(program, err, log, settings);
  // The live progress display is for a terminal; --progress asks for lines separately.
  host.SetProgress(isatty(STDERR_FILENO));
  host.SetProgressLines(args.Has("progress"));
  // With --json stdout must hold one JSON document, so messages move to stderr.
  if (json) host.SetMessageStream(stderr);
  platform::FileSystem fs(machine);
  CliOptimizerHost optimizer_host(fs, host);

  engine::DiskAccess disk(err, host, SectorBufferFor(machine));
  engine::Volume volume(disk, machine);
  if (!SelectTargetDrive(volume, target)) return kExitFailed;
  // The progress counts megabytes erased; their total is the free space as the FAT has it.
  platform::BootSector boot;
  std::string boot_error;
  uint32_t free_before = 0;
  // Serves the progress display alone: if the boot sector or the count cannot be read, the run
  // goes on without a total. 1000 free clusters of 8 sectors at 512 bytes are 4096000 bytes, shown
  // as 3 MB. The product is widened to 64 bits first, since a large drive exceeds 32.
  if (machine.ReadBootSector(target.letter, &boot, &boot_error) &&
      machine.CountFreeClusters(target.letter, boot, &free_before))
    host.SetStepTotal("erasing-free-space",
                      (uint64_t(free_before) * boot.sectors_per_cluster * boot.bytes_per_sector) >>
                          20);

  InstallStopHandler();
  program.RunInProgress = true;
  uint32_t free_clusters = 0;
  // Starts true so that a failed OpenVolume is not taken for a geometry error. It turns false just
  // when the volume opened and its geometry could not be read, and then gets its own message
  // below.
  bool geometry_read = true;
  if (disk.OpenVolume(true) && (geometry_read = volume.ReadVolumeGeometry(true))) {
    volume.SizeFatTable();
    // The erase loop begins by loading the FAT.
    disk.State().written_by_other = true;
    engine::EraseFreeSpace(volume, optimizer_host);
    free_clusters = volume.CountFreeClusters();
    // A log entry is made for a machine folder, not for a bare image, and not after an abort. A
    // failed write of the log is noted before the report is made.
    if (!err.abort && target.from_machine_folder &&
        !log.AppendRunToLog(fs, "Erase ", volume.current_letter))
      disk.NoteHostRoomError();
  }
  // These three steps run whatever happened above, so the progress display is closed and the drive
  // released before any message appears.
  program.RunInProgress = false;
  host.EndProgress();
  disk.ReleaseVolume();
  if (!geometry_read) {
    std::cerr << "sorbek-cli: drive " << target.letter << ": Error reading drive\n";
    return kExitFailed;
  }

  ui::Messages messages(host, program);
  messages.SetBeforeErrorBox([&disk] { disk.ReleaseVolume(); });
  ui::ResultNames names;
  ui::ResultReport report = ui::ReportResult(err, names, messages, host);
  // Row 12 is the one result not counted as a failure. A stop is held apart from this, in stopped.
  const bool failed = report.row != 12 || host.terminated;
  if (host.terminated) {
    std::fprintf(stderr, "%s\n",
                 platform::DisplayText(toolkit::NormaliseLineBreaks(host.terminate_text)).c_str());
    const platform::MachineDrive* d = machine.Drive(target.letter);
    const std::string hint = LinuxHint(host.terminate_text, d ? d->host_path : "");
    if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
  }
  const bool stopped = program.StopRequested;
  const uint64_t bytes = uint64_t(free_clusters) * volume.geometry.bytes_per_cluster;
  if (json) {
    Json j = JsonHeader("erase-free", &target);
    Json result;
    // Uses the same precedence as the returns at the end: a failure outranks a stop. The two must
    // be changed together.
    result["exit_code"] = failed ? int(kExitFailed) : stopped ? int(kExitStopped) : int(kExitOk);
    result["stopped"] = stopped;
    result["failed"] = failed;
    result["message"] = JsonText(toolkit::NormaliseLineBreaks(report.text));
    result["code"] = report.code;
    j["result"] = result;
    const bool done = !failed && !stopped;
    // After a failure or a stop the free cluster count does not say how much was erased, so null
    // is given instead.
    j["erased_clusters"] = done ? Json(free_clusters) : Json(nullptr);
    j["erased_bytes"] = done ? Json(bytes) : Json(nullptr);
    PrintJson(j);
  } else if (!failed && !stopped) {
    std::printf("Erased the free space of %c: (%u clusters, %llu bytes)\n", target.letter,
                free_clusters, static_cast<unsigned long long>(bytes));
  }
  if (failed) return kExitFailed;
  if (stopped) return kExitStopped;
  return kExitOk;
}

CommandSpec DefragCommand() {
  CommandSpec c;
  c.name = "defrag";
  c.operands = "TARGET";
  c.min_operands = c.max_operands = 1;
  c.summary = "defragment the drive: files whole, free space in one block";
  c.description =
      "Analyses the drive, then moves every file into one piece and the free space into\n"
      "one block, in an order of writes that keeps each file whole at its old or its new\n"
      "place if the run is interrupted. The machine's settings apply; the options below\n"
      "override them for this run. Ctrl-C, SIGTERM or SIGHUP stop at the next safe point.\n"
      "Exit codes: 0 done, 1 failed, 2 wrong usage, 3 stopped.";
  c.options = DriveRunOptions(true);
  c.options.push_back(
      {"tb", OptionKind::kFlag, "",
       "allow placing files at the bottom (end) of the drive: files beyond its last "
       "free block stay there and that block is not filled",
       nullptr});
  c.options.push_back({"no-tb", OptionKind::kFlag, "",
                       "pull every file forward, filling the free space from the start", nullptr});
  c.options.push_back({"block-writes", OptionKind::kFlag, "",
                       "hold the drive exclusively while it is defragmented; on Linux this "
                       "lock is advisory: mtools, the kernel and other programs that ignore "
                       "it can still write, and such a write is found before the next move "
                       "and the drive's FAT read again",
                       nullptr});
  c.options.push_back(
      {"allow-writes", OptionKind::kFlag, "",
       "other programs may write; a write by one of them stops the run with a notice", nullptr});
  c.options.push_back({"huge-limit", OptionKind::kValue, "MB",
                       "leave files larger than MB megabytes where they are",
                       NumberFrom(1, 999, "takes a size in MB")});
  c.options.push_back({"no-huge-limit", OptionKind::kFlag, "", "move files of any size", nullptr});
  c.options.push_back({"quick", OptionKind::kFlag, "",
                       "only make each fragmented file contiguous: moved once, whole, into a "
                       "free run that holds it (other files step aside only to make room); "
                       "free space is not compacted, and a file left in pieces fails the run",
                       nullptr});
  c.options.push_back({"exclude", OptionKind::kList, "PATH",
                       "leave this file where it is, given as a Windows path, long or short, "
                       "such as C:\\WINDOWS\\WIN386.SWP; * and ? match within a name "
                       "(C:\\GAMES\\*.ISO); a path that matches nothing is reported and the "
                       "run goes on",
                       nullptr});
  c.options.push_back({"dry-run", OptionKind::kFlag, "",
                       "plan the whole run and say what it would move and what it would leave "
                       "in pieces, writing nothing to the drive, the machine's registry or its "
                       "log",
                       nullptr});
  // ParseSwitch checks the tb and the write pairs again; the huge-limit pair is not tested a
  // second time in AdjustSettings, where --no-huge-limit would win.
  c.exclusive = {{"yes", "no"},
                 {"tb", "no-tb"},
                 {"block-writes", "allow-writes"},
                 {"huge-limit", "no-huge-limit"}};
  c.run = RunDefrag;
  return c;
}

CommandSpec EraseFreeCommand() {
  CommandSpec c;
  c.name = "erase-free";
  c.operands = "TARGET";
  c.min_operands = c.max_operands = 1;
  c.summary = "overwrite every free cluster of the drive";
  c.description =
      "Overwrites every free cluster of the drive, so that deleted files cannot be read\n"
      "back. Files and folders are not touched.";
  c.options = TargetOptions();
  // RunEraseFree looks up json and progress by name, so both are added to the target options here.
  c.options.push_back(JsonOption());
  c.options.push_back(ProgressOption());
  c.run = RunEraseFree;
  return c;
}

}  // namespace sorbek::cli
