/*
 * Runs one operation over a FAT drive or image from the command line and reports it as text or as
 * one JSON object. RunDriveCommand is the shared path: it parses options, resolves the target,
 * loads settings, connects host, disk, volume, analysis and sequence, runs the sequence, then
 * prints what those objects collected. A DriveCommandPlugin may adjust settings, hook in before
 * the run and add results; analyze and check pass none. What happened is also recorded in a
 * DriveRunOutcome, from which CheckExitCode derives check's own exit codes, so the outcome must be
 * filled before that function is called. The remaining functions describe the options and help of
 * the two commands.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/cli/cli_target.h"
#include "app/cli/commands.h"
#include "app/cli/drive_command.h"
#include "app/cli/json_output.h"
#include "app/cli/linux_hint.h"
#include "app/cli/run_host.h"
#if SORBEK_CLI_PNG
#include "app/headless/png_writer.h"
#endif
#include "engine/analysis/drive_sequence.h"
#include "engine/analysis/volume_analysis.h"
#include "engine/disk/volume.h"
#include "platform/display_text.h"
#include "platform/fatfs/file_system.h"
#include "platform/registry/registry.h"
#include "platform/toolkit/list_box.h"
#include "ui/main/messages.h"
#include "ui/main/report_result.h"
#include "ui/main/run_log.h"
#include "ui/main/settings.h"
#include "ui/map/drive_map.h"
#include "ui/map/format_size.h"
#include "ui/map/map_controls.h"
#include "ui/map/stats_display.h"
#include "ui/map/surface.h"

namespace sorbek::cli {

namespace {

// A file the run left in pieces and why: "locked", "excluded", "too large", "no room",
// or empty when nothing kept it (a run that does not defragment).
struct LeftFile {
  std::string path;
  std::string reason;
};

// A plugin that answers true supplies the whole list, and the list box is then not read. Otherwise
// each row is split at its first tab, so "C:\A.TXT", a tab and "(Locked)" give the path "C:\A.TXT"
// and the reason "locked". A row without a tab has an empty reason unless the plugin supplies one.
std::vector<LeftFile> FilesLeft(const toolkit::ListBox& list, DriveCommandPlugin* plugin) {
  std::vector<LeftFile> out;
  std::vector<std::pair<std::string, std::string>> known;
  if (plugin && plugin->FilesLeftInPieces(&known)) {
    for (const auto& [path, reason] : known) out.push_back({path, reason});
    return out;
  }
  for (int i = 0; i < list.ListCount(); ++i) {
    LeftFile f;
    f.path = list.List(i);
    const size_t tab = f.path.find('\t');
    if (tab != std::string::npos) {
      f.reason = f.path.substr(tab + 1);
      f.path.resize(tab);
    }
    // Strips any mix of leading blanks and opening parentheses, but just one closing parenthesis
    // at the end, so a reason that itself ends in parentheses keeps the inner one.
    while (!f.reason.empty() && (f.reason.front() == ' ' || f.reason.front() == '('))
      f.reason.erase(0, 1);
    if (!f.reason.empty() && f.reason.back() == ')') f.reason.pop_back();
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char above 127 can be.
    for (char& c : f.reason) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The plugin gets the row's item data and the reason parsed so far, and what it returns
    // replaces that reason, so this must follow the parsing.
    if (plugin) f.reason = plugin->ReasonLeft(list.ItemData(i), f.reason);
    out.push_back(f);
  }
  return out;
}

void PrintFilesLeft(const std::vector<LeftFile>& files) {
  if (files.empty()) return;
  std::printf("Fragmented files left:\n");
  // The string built for the reason is a temporary that lives until the end of the printf
  // statement, so its c_str() is valid for the call but must not be stored in a variable.
  for (const LeftFile& f : files)
    std::printf("  %s%s\n", platform::DisplayName(f.path).c_str(),
                f.reason.empty() ? "" : (" (" + f.reason + ")").c_str());
}

// A dry run's copy of the machine's registry, so that the settings the run stores (the
// date of the last defragmentation, defaults filled in) never reach the machine.
class ScratchRegistryFolder {
 public:
  // The error_code form of remove_all keeps a failed removal from throwing out of the destructor.
  // An empty folder_ means no folder was made, and nothing is removed.
  ~ScratchRegistryFolder() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  // The copy of `registry_file`, or empty when it cannot be made.
  std::string CopyOf(const std::string& registry_file, std::string* error) {
    // An unset TMPDIR and an empty one both fall back to /tmp.
    const char* env = std::getenv("TMPDIR");
    std::string pattern = std::string(env && *env ? env : "/tmp") + "/sorbek-dry-run-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of pattern,
    // and folder_ takes the name only on success. A second call reuses the folder already made.
    if (folder_.empty() && mkdtemp(pattern.data())) folder_ = pattern;
    if (folder_.empty()) {
      *error = std::string("cannot make a scratch folder: ") + std::strerror(errno);
      return "";
    }
    const std::string copy = folder_ + "/registry.reg";
    std::error_code ec;
    // A registry file that does not exist is no error: nothing is copied and the path returned
    // names a file that is not there yet. Only a failed copy of an existing file gives the empty
    // result.
    if (std::filesystem::exists(registry_file, ec) &&
        !std::filesystem::copy_file(registry_file, copy, ec)) {
      *error = registry_file + ": " + ec.message();
      return "";
    }
    return copy;
  }

 private:
  // Set once mkdtemp has created the folder; the destructor deletes whatever this names, with its
  // contents.
  std::string folder_;
};

// Whether a picture can be saved at `path`, asked before the run so that a run never ends
// with its map lost: the file writable, or its folder there and writable.
bool PngWritable(const std::string& path, std::string* error) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = "is a folder";
      return false;
    }
    // An existing file only has to be writable itself; the permissions of its folder are not asked
    // for, since no new entry is made there.
    if (access(path.c_str(), W_OK) != 0) {
      *error = std::strerror(errno);
      return false;
    }
    return true;
  }
  // ENOENT alone leads on to the folder test, and it also covers a missing parent folder, which is
  // told apart below. Other errors, such as a path component that is not a folder, are reported as
  // they are.
  if (errno != ENOENT) {
    *error = std::strerror(errno);
    return false;
  }
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare name such as "map.png" has an empty parent path, which stat would reject, so the
  // current folder stands for it.
  if (folder.empty()) folder = ".";
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "no such folder: " + folder;
    return false;
  }
  // Creating a file takes both write and search permission on the folder, hence the two flags
  // together.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write in " + folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The command line after ParseOptions has checked it. The defaults are what a run without any
// option gets, and an empty png means that no map is drawn.
struct Options {
  bool json = false;
  std::string png;
  // Tells --lost=leave from no --lost at all, as both store Leave in lost. The difference counts
  // later, because a named choice overrides the Ignore setting.
  bool lost_named = false;
  engine::LostChoice lost = engine::LostChoice::Leave;
  Answering answering = Answering::kAsk;
  bool verbose = false;
};

// `check` is the file-system checker: its --no writes nothing and its --yes repairs.
bool ParseOptions(const Args& args, bool check, Options* o, std::string* error) {
  o->json = args.Has("json");
  o->png = args.Get("png");
  // "--png=" would leave the name empty, which the rest of the code reads as no picture wanted, so
  // it is refused here rather than dropped silently.
  if (args.Has("png") && o->png.empty()) {
    *error = "--png needs a file name";
    return false;
  }
#if !SORBEK_CLI_PNG
  if (args.Has("png")) {
    *error = "--png: this build of sorbek-cli cannot write pictures (built without libpng)";
    return false;
  }
#endif
  if (args.Has("lost")) {
    const std::string v = args.Get("lost");
    o->lost_named = true;
    if (v == "discard") {
      o->lost = engine::LostChoice::Discard;
    } else if (v == "convert") {
      o->lost = engine::LostChoice::Convert;
    } else if (v == "leave") {
      o->lost = engine::LostChoice::Leave;
    } else {
      *error = "--lost takes discard, convert or leave";
      return false;
    }
  }
  // Must come before the two assignments below, where --no would otherwise win over --yes just by
  // being tested last.
  if (args.Has("yes") && args.Has("no")) {
    *error = "--yes and --no exclude each other";
    return false;
  }
  if (args.Has("yes")) o->answering = Answering::kYes;
  if (args.Has("no")) o->answering = Answering::kNo;
  // check --no is a look that writes nothing, whatever else the line asks for.
  if (check && o->answering == Answering::kNo && o->lost_named &&
      o->lost != engine::LostChoice::Leave) {
    *error = "--lost=" + args.Get("lost") + " and --no exclude each other (--no writes nothing)";
    return false;
  }
  // Repairing without asking: lost chains become files unless --lost says otherwise, so
  // that nothing is thrown away unasked.
  if (check && o->answering == Answering::kYes && !o->lost_named) {
    // Marking the choice as named makes "check --yes" behave like "check --yes --lost=convert"
    // everywhere else, including the decision whether the target is opened for writing. An
    // explicit --lost=leave does not reach this branch and stays as given.
    o->lost_named = true;
    o->lost = engine::LostChoice::Convert;
  }
  o->verbose = args.Has("verbose");
  return true;
}

// 8192 -> "8,192"
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in front of a digit when the count of digits from there to the end is a
    // multiple of three. For "8192" that is at i = 1, with 3 left; for "192" it would be at i = 0,
    // which the first test excludes.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "Discarded 1 lost chain (4 clusters, 8,192 bytes)", "Converted 2 lost chains into
// C:\FILE0001.CHK, C:\FILE0002.CHK (...)": one line per kind of repair the run made.
std::vector<std::string> RepairLines(const std::vector<engine::LostRepair>& repairs,
                                     uint64_t cluster_bytes) {
  std::vector<std::string> lines;
  // Discards are gathered first and conversions second, so there are at most two lines, in that
  // order whatever the order of the repairs.
  for (bool converted : {false, true}) {
    size_t chains = 0;
    uint64_t clusters = 0;
    std::string paths;
    for (const engine::LostRepair& r : repairs) {
      if (r.converted != converted) continue;
      ++chains;
      clusters += r.clusters;
      if (converted) paths += (paths.empty() ? "" : ", ") + r.path;
    }
    // A kind of repair that did not occur gives no line, so a run without repairs returns an empty
    // list.
    if (chains == 0) continue;
    lines.push_back(std::string(converted ? "Converted " : "Discarded ") + Grouped(chains) +
                    " lost chain" + (chains == 1 ? "" : "s") +
                    (converted ? " into " + paths : "") + " (" + Grouped(clusters) + " cluster" +
                    (clusters == 1 ? "" : "s") + ", " + Grouped(clusters * cluster_bytes) +
                    " bytes)");
  }
  return lines;
}

// A folder of the category totals as the scan compares it: the short path in upper case
// without a trailing "\"; empty when the folder is not there.
std::string CategoryFolder(platform::FileSystem& fs, std::string path) {
  // "C:\WINDOWS\TEMP\" loses its last backslash, but "C:\" is just three characters long and keeps
  // it, as "C:" would no longer name the root folder.
  if (path.size() > 3 && path.back() == '\\') path.pop_back();
  std::string short_path;
  // The length test comes first, so a path too short to hold a drive and a root is not looked up
  // at all.
  if (path.size() < 3 || !fs.GetShortPathName(path, &short_path)) return "";
  for (char& c : short_path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return short_path;
}

// The browser's folders from the machine's shell folders (Windows 98's own places when the
// registry does not name them), the Windows temporary folder.
void FillCategoryFolders(platform::Machine& machine, platform::Registry* registry,
                         platform::FileSystem& fs, engine::CategoryFolders* out) {
  // The defaults are set first and replaced one by one, so a registry that names only one of the
  // two folders still leaves a usable path for the other.
  std::string cookies = machine.WindowsDir() + "\\Cookies";
  std::string cache = machine.WindowsDir() + "\\Temporary Internet Files";
  // A bare image has no registry file and passes null here, which leaves the defaults in place.
  if (registry) {
    using namespace platform::win32;
    HKEY key;
    if (registry->RegOpenKeyEx(
            HKEY_CURRENT_USER,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0, KEY_READ,
            &key) == ERROR_SUCCESS) {
      std::string v;
      // A value that is present but empty counts as missing; taking it over would lose the
      // default.
      if (registry->QueryString(key, "Cookies", &v) == ERROR_SUCCESS && !v.empty()) cookies = v;
      if (registry->QueryString(key, "Cache", &v) == ERROR_SUCCESS && !v.empty()) cache = v;
      registry->RegCloseKey(key);
    }
  }
  out->cookies = CategoryFolder(fs, cookies);
  out->temporary_internet_files = CategoryFolder(fs, cache);
  out->downloaded_program_files =
      CategoryFolder(fs, machine.WindowsDir() + "\\Downloaded Program Files");
  out->temp = CategoryFolder(fs, machine.TempDir());
}

// The map as a picture: the cells over the legend row.
bool SaveMapPng(const map::MapSurface& surface, const toolkit::PictureBox& legend,
                const std::string& path, std::string* error) {
  const toolkit::RasterPicture& m = surface.Picture();
  const toolkit::RasterPicture& l = legend.Picture();
  // The canvas takes the greater width and the sum of the heights: a 644 by 418 map over a 644 by
  // 16 legend gives 644 by 434. Where one part is narrower, the grey fill shows beside it.
  toolkit::RasterPicture out(std::max(m.Width(), l.Width()), m.Height() + l.Height(),
                             toolkit::Rgb(0xC0, 0xC0, 0xC0));
  out.BlockCopy(0, 0, m.Width(), m.Height(), m, 0, 0);
  out.BlockCopy(0, m.Height(), l.Width(), l.Height(), l, 0, 0);
#if SORBEK_CLI_PNG
  return headless::SavePicturePng(out, path, error);
#else
  (void)path;
  *error = "this build of sorbek-cli cannot write pictures";
  return false;
#endif
}

}  // namespace

// Both plugin and outcome may be null; a local outcome then stands in so that the code below can
// write to it without asking. The value returned is the plain exit code, and check ignores it in
// favour of the outcome. The caller must have made sure of one operand, because positional[0] is
// read unchecked.
int RunDriveCommand(const Args& args, bool interactive, const char* name,
                    DriveCommandPlugin* plugin, DriveRunOutcome* outcome) {
  (void)name;
  DriveRunOutcome local;
  if (!outcome) outcome = &local;
  // Assumed until the options have passed, so the early return below needs no extra line. Each
  // later return has to leave this flag right, since CheckExitCode looks at it before anything
  // else.
  outcome->usage_error = true;
  Options opt;
  std::string error;
  // Wrapping the literal in std::string compares the text; two char pointers compared directly
  // would compare addresses.
  const bool check = name == std::string("check");
  if (!ParseOptions(args, check, &opt, &error)) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return kExitUsage;
  }
  if (!opt.png.empty() && !PngWritable(opt.png, &error)) {
    std::cerr << "sorbek-cli: --png " << opt.png << ": " << error << "\n";
    // The option was well formed and the file system refused it, so this counts as a failure of
    // the run and not as wrong usage.
    outcome->usage_error = false;
    return kExitFailed;
  }
  Target target;
  // An analysis, and a check of an image that repairs nothing, only read; a machine's drive
  // gets the run's log written to it.
  const bool repairs = opt.lost_named && opt.lost != engine::LostChoice::Leave;
  target.dry_run = plugin && plugin->DryRun();
  const bool look_only = check && opt.answering == Answering::kNo;
  // Examples without a plugin: analyze is read-only for any target; "check C:" is writable because
  // of the log; check of an image is read-only until --lost=convert, --lost=discard or --yes asks
  // for repairs; and --no makes either read-only. A dry run is left out here and is marked by
  // dry_run instead.
  target.read_only = !target.dry_run && !(plugin && plugin->Writes()) &&
                     (!interactive || look_only ||
                      (!IsDriveLetter(args.positional[0]) && !repairs));
  int code = kExitFailed;
  outcome->usage_error = false;
  if (!ResolveTargetOrSay(args.positional[0], args, &target, &code)) {
    // The reason for the failure must go into the outcome as well, because RunCheck does not look
    // at the code returned here.
    outcome->usage_error = code == kExitUsage;
    return code;
  }
  platform::Machine& machine = *target.machine;

  // A machine's drive keeps its settings in the machine's registry; a bare image gets a
  // machine made on the fly, whose settings live in memory with their defaults.
  std::unique_ptr<platform::Registry> registry;
  std::unique_ptr<ui::SettingsBackend> backend;
  ScratchRegistryFolder scratch;
  if (target.from_machine_folder) {
    std::string registry_file = machine.Folder() + "/registry.reg";
    if (target.dry_run) registry_file = scratch.CopyOf(registry_file, &error);
    // Only a failed CopyOf can leave this empty, as the ordinary path ends in "/registry.reg".
    if (registry_file.empty()) {
      std::cerr << "sorbek-cli: " << error << "\n";
      return kExitFailed;
    }
    registry = std::make_unique<platform::Registry>(registry_file);
    backend = std::make_unique<ui::RegistryBackend>(*registry);
  } else {
    backend = std::make_unique<ui::MemoryBackend>();
  }
  platform::FileSystem fs(machine);
  ui::Settings settings(*backend);
  settings.SetFileSystem(&fs);
  // The file system is attached before loading, and the registry's error text is looked at only
  // after it, so that trouble met while reading the settings is caught too.
  settings.LoadSettings(ui::LoadContext{});
  if (target.from_machine_folder && registry && !registry->LastErrorText().empty()) {
    std::cerr << "sorbek-cli: " << registry->LastErrorText() << "\n";
    std::cerr << "Error accessing registry\n";
    return kExitFailed;
  }
  // Placed after loading so that the plugin's changes override the stored values, and before the
  // values are passed to disk, volume, analysis and sequence below. A change made later than those
  // assignments would not reach them through this code.
  if (plugin && !plugin->AdjustSettings(args, settings, &error)) {
    std::cerr << "sorbek-cli: " << error << "\n";
    outcome->usage_error = true;
    return kExitUsage;
  }

  engine::ProgramState program;
  program.InteractiveRun = interactive;
  program.RunKind = -1;
  // A check is asked for on a drive already shown; an analysis is the first look at it.
  program.MapShown = interactive;
  program.ProgramFolder = machine.ProgramDir();
  program.WindowsDir = machine.WindowsDir();
  program.SystemDir = machine.SystemDir();
  program.TempDir = machine.TempDir();

  engine::ErrorState err;
  ui::RunLog log;
  log.SetProgramFolder(machine.ProgramDir());
  CliRunHost host(program, err, log, settings);
  host.SetAnswering(opt.answering);
  host.SetLostChoice(opt.lost_named, opt.lost);
  // Live progress is tied to stderr being a terminal, while --progress asks for progress lines
  // regardless of where the output goes.
  host.SetProgress(isatty(STDERR_FILENO));
  host.SetProgressLines(args.Has("progress"));
  // With --json, stdout is kept for the JSON object so that a program can parse it; messages go to
  // stderr instead.
  if (opt.json) host.SetMessageStream(stderr);
  if (const platform::MachineDrive* d = machine.Drive(target.letter)) host.SetVolumeName(d->host_path);

  engine::DiskAccess disk(err, host, SectorBufferFor(machine));
  disk.options.block_writes = settings.values.BlockWrites;
  disk.options.map_shown = program.MapShown;
  engine::Volume volume(disk, machine);
  volume.options.no_huge_defrag = settings.values.NoHugeDefrag;
  // A negative limit becomes 0 before the cast; -1 converted directly to uint32_t would be
  // 4294967295, a huge limit.
  volume.options.defrag_lim_mb = static_cast<uint32_t>(std::max(settings.values.DefragLim, 0));
  // From here on the volume stands for the chosen drive. A failure returns with ran not set, which
  // check reports as an operational error.
  if (!SelectTargetDrive(volume, target)) return kExitFailed;

  engine::VolumeAnalysis analysis(volume, program);
  analysis.SetHost(&host);
  engine::AnalysisControls analysis_controls;
  analysis_controls.status = &host.Status();
  analysis_controls.progress = &host.Strip();
  // The list of fragmented files the run leaves, as the main window shows it.
  toolkit::ListBox fragmented_list("lstInuse", -1);
  // Analysis and host share this one list box, and FilesLeft reads it after the run, so it has to
  // stay alive and unchanged until the results are printed.
  analysis_controls.lstInuse = &fragmented_list;
  host.SetInuseList(&fragmented_list);
  analysis.SetLostPage(&host);
  analysis.SetFileSystem(&fs);
  // Naming a choice for lost chains means the user wants them handled in this run.
  analysis.settings.Ignore = opt.lost_named ? false : settings.values.Ignore;
  analysis.settings.ExcludedList = settings.ExcludedList;
  FillCategoryFolders(machine, registry.get(), fs, &analysis.categories);

  // The drive map, only when it is saved as a picture.
  std::unique_ptr<map::RasterSurface> surface;
  std::unique_ptr<toolkit::PictureBox> legend;
  map::DriveMap drive_map;
  map::MapControls controls;
  std::unique_ptr<map::StatsDisplay> stats;
  // The map objects exist only with --png; otherwise the pointers stay null and analysis gets no
  // map. The legend is put into controls before StatsDisplay is built from them, and the scale is
  // set once the map has both its surface and its volume.
  if (!opt.png.empty()) {
    surface = std::make_unique<map::RasterSurface>(644, 418, toolkit::Rgb(0xC0, 0xC0, 0xC0));
    legend = std::make_unique<toolkit::PictureBox>("legend", -1);
    legend->Move(0, 0, 644, 16);
    legend->SetBackColour(toolkit::Rgb(224, 224, 224));
    controls.legend = legend.get();
    stats = std::make_unique<map::StatsDisplay>(controls, drive_map, program);
    drive_map.SetSurface(surface.get());
    drive_map.SetVolume(map::ViewOf(volume));
    drive_map.SetMapScale();
    analysis.SetMap(&drive_map);
    host.SetStats(stats.get());
    analysis_controls.stats = stats.get();
  }
  // Handed over only after the branch above, which may still have filled in stats.
  analysis.SetControls(analysis_controls);

  engine::DriveSequence sequence(volume, analysis, program, host);
  sequence.SetFileSystem(&fs);
  sequence.IgSig = settings.values.IgSig;
  host.SetSequence(&sequence);

  // The last member is null when no picture was asked for, so a plugin has to test the map before
  // using it.
  DriveRunParts parts{machine,
                      fs,
                      settings,
                      program,
                      err,
                      host,
                      disk,
                      volume,
                      analysis,
                      sequence,
                      opt.png.empty() ? nullptr : &drive_map};
  // The plugin's last hook before the run: everything is connected, but the log has not been
  // cleared and the sequence has not started.
  if (plugin) plugin->BeforeRun(parts);

  InstallStopHandler();
  log.Clear();
  log.LogLinesOn = true;
  err.abort = false;
  // Raised only around the run itself, so code that consults the program state can tell the run
  // from the setup before and the reporting after.
  program.RunInProgress = true;
  sequence.RunDriveOperation();
  program.RunInProgress = false;
  host.EndProgress();
  // Release comes before the log is appended below, which writes through fs to the machine.
  disk.ReleaseVolume();

  // The log is written only for an interactive run on a machine's drive opened for writing. The
  // tests in front short-circuit, so AppendRunToLog is not even called for a bare image, a dry run
  // or a read-only target. A failure is noted here, ahead of ReportResult reading err.
  if (interactive && target.from_machine_folder && !target.dry_run && !target.read_only &&
      !log.AppendRunToLog(fs, plugin ? plugin->LogTitle() : "Check ", volume.current_letter))
    disk.NoteHostRoomError();

  const engine::RunTotals& t = sequence.Totals();
  const uint64_t cluster_bytes = volume.geometry.bytes_per_cluster;
  const std::vector<std::string> repair_lines = RepairLines(analysis.repairs, cluster_bytes);
  // The chains found lost: those the run repaired (a repair starts the pass again, which
  // then finds the rest) and those left.
  const int32_t lost_found = t.lost_chains + static_cast<int32_t>(analysis.repairs.size());
  uint64_t repaired_clusters = 0;
  for (const engine::LostRepair& r : analysis.repairs) repaired_clusters += r.clusters;
  // A negative count is raised to 0 before it turns unsigned, where -1 would become an enormous
  // number. With 3 clusters left and 4 repaired the result is 7.
  const uint64_t lost_clusters_found = uint64_t(std::max(t.lost_clusters, 0)) + repaired_clusters;
  if (!opt.json) {
    for (const std::string& line : log.TxtLog)
      std::printf("%s\n", platform::DisplayName(line).c_str());
    for (const std::string& line : repair_lines)
      std::printf("%s\n", platform::DisplayName(line).c_str());
    PrintFilesLeft(FilesLeft(fragmented_list, plugin));
    if (plugin) plugin->PrintResults(stdout);
    // Printed only for a complete pass, as partial totals would read like facts. Used clusters are
    // the total less the free ones, with free capped at the total so that the subtraction cannot
    // wrap: 1000 and 250 give 750, and a free count above 1000 gives 0.
    if (opt.verbose && t.complete) {
      std::printf("%s: %d files, %d folders, %s of %s clusters used, %d lost chains found\n",
                  platform::DisplayName(args.positional[0]).c_str(), t.files, t.folders,
                  Grouped(t.cluster_count - std::min(t.free_clusters, t.cluster_count)).c_str(),
                  Grouped(t.cluster_count).c_str(), lost_found);
    }
  }
  std::string note;
  // The hint on how to repair is added only when no choice was named and the settings ignore lost
  // chains. It mentions -y for check alone, because only there does --yes imply a conversion. With
  // --json the note goes to stderr.
  if (t.complete && t.lost_chains > 0 && !analysis.lost_chains_repaired) {
    note = std::to_string(t.lost_chains) + " lost chain" + (t.lost_chains == 1 ? "" : "s") + " (" +
           std::to_string(t.lost_clusters) + (t.lost_clusters == 1 ? " cluster" : " clusters") +
           ") left on the drive" +
           (interactive && !opt.lost_named && analysis.settings.Ignore
                ? check ? "; name --lost=discard, --lost=convert or -y to repair them"
                        : "; name --lost=discard or --lost=convert to repair them"
                : "");
    (opt.json ? std::cerr : std::cout) << note << "\n";
  }
  // stdout may be buffered while stderr is not; flushing keeps the results ahead of the messages
  // that follow when both go to the same place.
  std::fflush(stdout);

  ui::Messages messages(host, program);
  // The callback holds disk by reference, so messages must not be used beyond the life of disk;
  // both are locals of this function.
  messages.SetBeforeErrorBox([&disk] { disk.ReleaseVolume(); });
  ui::ResultNames names;
  names.wrong_size_file = analysis.totals.wrong_size_name;
  ui::ResultReport report = ui::ReportResult(err, names, messages, host);
  // Tested after ReportResult, which is given the host, so a termination raised during the
  // reporting would be seen as well.
  if (host.terminated) {
    std::fprintf(stderr, "%s\n",
                 platform::DisplayText(toolkit::NormaliseLineBreaks(host.terminate_text)).c_str());
    // The drive may have no entry in the machine, in which case the hint is made for the target as
    // the user typed it.
    const platform::MachineDrive* d = machine.Drive(target.letter);
    const std::string hint = LinuxHint(host.terminate_text, d ? d->host_path : args.positional[0]);
    if (!hint.empty()) std::fprintf(stderr, "%s\n", platform::DisplayText(hint).c_str());
  }

  // The picture is saved after a failed or stopped run too, showing the map as far as it got. An
  // error in saving is printed but does not change the exit code.
  if (!opt.png.empty() && surface) {
    std::string png_error;
    if (!SaveMapPng(*surface, *legend, opt.png, &png_error))
      std::cerr << "sorbek-cli: " << opt.png << ": " << png_error << "\n";
  }

  // Row 12 is the one result row treated as success, here and in CheckExitCode; the two tests have
  // to stay in step.
  const bool failed = report.row != 12;
  // A file the command named that it could not deal with fails the command.
  const bool named_failed = plugin && plugin->AnyFailed();
  const bool stopped = program.StopRequested;
  // These fields must be complete before the JSON part below, which calls CheckExitCode on them
  // for its exit_code.
  outcome->ran = true;
  outcome->result_row = report.row;
  outcome->terminated = host.terminated;
  outcome->stopped = stopped;
  outcome->lost_left = t.complete && t.lost_chains > 0 && !analysis.lost_chains_repaired;
  outcome->repaired = host.repair_chosen;
  if (opt.json) {
    Json j = JsonHeader(name, &target);
    // Totals the run did not reach are null, not 0.
    const bool measured = t.complete;
    auto count = [measured](auto v) { return measured ? Json(v) : Json(nullptr); };
    // Also null when the cluster size is 0, since a product of 0 bytes would look like a
    // measurement.
    auto bytes = [&](uint64_t clusters) {
      return measured && cluster_bytes ? Json(clusters * cluster_bytes) : Json(nullptr);
    };
    // An analysis reads the FAT only: files, folders and lost chains are counted by the
    // folder scan of a check or defrag.
    auto scanned = [&](auto v) { return interactive ? count(v) : Json(nullptr); };
    Json totals;
    totals["files"] = scanned(t.files);
    totals["folders"] = scanned(t.folders);
    totals["empty_files"] = scanned(t.empty_files);
    totals["fragmented_files"] = count(t.fragmented_files);
    totals["fragmented_clusters"] = count(t.fragmented_clusters);
    totals["fragmented_bytes"] = bytes(uint64_t(std::max(t.fragmented_clusters, 0)));
    totals["chain_count"] = count(t.chain_count);
    totals["clusters_in_chains"] = count(t.clusters_in_chains);
    totals["lost_chains"] = scanned(lost_found);
    totals["lost_clusters"] = scanned(lost_clusters_found);
    totals["lost_bytes"] = interactive ? bytes(lost_clusters_found) : Json(nullptr);
    totals["free_clusters"] = count(t.free_clusters);
    totals["free_bytes"] = bytes(t.free_clusters);
    totals["cluster_count"] = count(t.cluster_count);
    totals["bytes_per_cluster"] = measured && cluster_bytes ? Json(cluster_bytes) : Json(nullptr);
    // A command that writes reports its totals under "after", because they were taken once its
    // changes were made; the others use "totals". Readers of the JSON depend on both keys.
    j[plugin && plugin->Writes() ? "after" : "totals"] = totals;
    j["passes"] = sequence.PassesRun();
    if (interactive) {
      Json repairs = Json::array();
      for (const engine::LostRepair& r : analysis.repairs)
        repairs.push_back({{"action", r.converted ? "convert" : "discard"},
                           {"path", r.converted ? Json(JsonName(r.path)) : Json(nullptr)},
                           {"clusters", r.clusters},
                           {"bytes", uint64_t(r.clusters) * cluster_bytes}});
      j["repairs"] = repairs;
    }
    Json result;
    // Repeats the rules that decide the process's exit code: CheckExitCode for check, and for the
    // others the same order as the returns at the end of this function. A change to either place
    // has to be made in both.
    result["exit_code"] = name == std::string("check") ? CheckExitCode(*outcome)
                          : failed || host.terminated || named_failed ? int(kExitFailed)
                          : stopped                    ? int(kExitStopped)
                                                       : int(kExitOk);
    result["stopped"] = stopped;
    result["failed"] = failed;
    result["message"] = JsonText(toolkit::NormaliseLineBreaks(report.text));
    result["code"] = report.code;
    j["result"] = result;
    Json left = Json::array();
    for (const LeftFile& f : FilesLeft(fragmented_list, plugin))
      left.push_back({{"path", JsonName(f.path)},
                      {"reason", f.reason.empty() ? Json(nullptr) : Json(f.reason)}});
    // An analysis reads no folders, so it cannot name the files in pieces.
    j["fragmented_left"] = interactive ? left : Json(nullptr);
    Json lines = Json::array();
    for (const std::string& line : log.TxtLog) lines.push_back(JsonName(line));
    j["log"] = lines;
    // Called last before printing, so the plugin sees the finished object and can add to it or
    // replace entries.
    if (plugin) plugin->AddJson(j);
    PrintJson(j);
  }
  // Failure outranks a stop: a run that was interrupted and also failed returns kExitFailed.
  if (failed || host.terminated || named_failed) return kExitFailed;
  if (stopped) return kExitStopped;
  return kExitOk;
}

// The order of the tests is the order of precedence. A run that converted one lost chain but left
// another ends as problems left, not as corrected, and a stopped run ends as cancelled even if a
// repair was already made.
int CheckExitCode(const DriveRunOutcome& o) {
  // Must be first: after a usage error ran is not set either, and the next test would call it an
  // operational error.
  if (o.usage_error) return kCheckUsage;
  if (!o.ran || o.terminated) return kCheckOperationalError;
  // Structural errors, a file size its chain cannot hold, and lost chains that a full root
  // folder kept from being converted are found and left as they are.
  if (o.result_row == 10 || o.result_row == 11 || o.result_row == 14) return kCheckProblemsLeft;
  // The rows for problems found have been dealt with above, so whatever else is not 12 is a
  // failure of the run itself.
  if (o.result_row != 12) return kCheckOperationalError;
  if (o.stopped) return kCheckCancelled;
  if (o.lost_left) return kCheckProblemsLeft;
  if (o.repaired) return kCheckCorrected;
  return kExitOk;
}

int RunAnalyze(const Args& args) { return RunDriveCommand(args, false, "analyze", nullptr); }
int RunCheck(const Args& args) {
  DriveRunOutcome outcome;
  // The return value is dropped on purpose: it knows only the plain exit codes, whereas check
  // needs the finer ones taken from the outcome.
  RunDriveCommand(args, true, "check", nullptr, &outcome);
  return CheckExitCode(outcome);
}

std::vector<OptionSpec> DriveRunOptions(bool interactive) {
  std::vector<OptionSpec> o = TargetOptions();
  o.push_back(JsonOption());
  o.push_back(PngOption());
  o.push_back(ProgressOption());
  // Only an interactive run can meet questions or repair lost chains, so analyze does not offer
  // these three options.
  if (interactive) {
    o.push_back({"lost", OptionKind::kValue, "WHAT",
                 "what to do with lost chains: discard them, convert them to files, or leave "
                 "them (the default unless the machine's settings say otherwise)",
                 OneOf({"discard", "convert", "leave"})});
    o.push_back({"yes", OptionKind::kFlag, "", "answer yes to every question", nullptr});
    o.push_back({"no", OptionKind::kFlag, "", "answer no to every question", nullptr});
  }
  return o;
}

// check's options take the short forms fsck.fat users know.
std::vector<OptionSpec> CheckOptions() {
  std::vector<OptionSpec> o = DriveRunOptions(true);
  // Taken by reference so that the changes land in the list itself. The entries are found by name,
  // so renaming an option in DriveRunOptions would quietly lose its short forms and check's help
  // text.
  for (OptionSpec& s : o) {
    if (s.name == "yes") {
      s.help =
          "repair without asking: answer yes to every question, and convert lost chains into "
          "files unless --lost says otherwise";
      s.short_names = "yap";
    } else if (s.name == "no") {
      s.help = "open the drive read-only and write nothing: answer no to every question";
      s.short_names = "n";
    }
  }
  // Added for check alone, although RunDriveCommand reads the flag for any command that offers it.
  o.push_back({"verbose", OptionKind::kFlag, "",
               "say more: the files, folders and clusters the check counted", nullptr, "v"});
  return o;
}

CommandSpec AnalyzeCommand() {
  CommandSpec c;
  c.name = "analyze";
  c.operands = "TARGET";
  // Exactly one operand: RunDriveCommand relies on this limit when it reads the first operand
  // without looking at the count.
  c.min_operands = c.max_operands = 1;
  c.summary = "chart the drive's FAT: files and folders, free space";
  c.description =
      "Charts the drive as selecting it in the desktop program does: reads the FAT and\n"
      "every folder and counts files, folders, fragments and free space. Nothing is\n"
      "written.";
  c.options = DriveRunOptions(false);
  c.run = RunAnalyze;
  return c;
}

CommandSpec CheckCommand() {
  CommandSpec c;
  c.name = "check";
  c.operands = "TARGET";
  c.min_operands = c.max_operands = 1;
  c.summary = "scan every folder and check the drive's structure";
  c.description =
      "Scans every folder and checks the drive's structure: the FATs, the folders, the\n"
      "cluster chains of every file. Lost chains are repaired only when --lost or --yes\n"
      "says so; questions are asked on a terminal, answered by --yes or --no, and\n"
      "otherwise answered no. With -n (--no) the drive is opened read-only and nothing\n"
      "is written, as with fsck.fat -n.";
  // These numbers are plain text and do not follow the constants CheckExitCode returns, so a
  // changed code needs a changed line here.
  c.description +=
      "\n\nExit codes, as fsck(8)'s:\n"
      "  0  no problems found\n"
      "  1  problems found and corrected (lost chains discarded or converted)\n"
      "  4  problems found and left (structural errors, lost chains left, a file size\n"
      "     its cluster chain cannot hold)\n"
      "  8  operational error (cannot open, busy, not a FAT volume, disk error)\n"
      "  16 wrong usage\n"
      "  32 cancelled (Ctrl-C, SIGTERM, SIGHUP)";
  c.options = CheckOptions();
  // Declares the pair to the command table; ParseOptions tests for it as well, which also covers
  // commands that do not declare it.
  c.exclusive = {{"yes", "no"}};
  c.run = RunCheck;
  // Gives usage errors found before RunCheck is reached the same exit code that CheckExitCode
  // gives for those found inside it.
  c.usage_exit = kCheckUsage;
  return c;
}

}  // namespace sorbek::cli
