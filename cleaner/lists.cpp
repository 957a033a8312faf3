/*
 * Builds the rows of every cleaner list and later deletes what chosen rows stand for.
 * BuildCleanerList picks a branch by the category's key, gathers data from the drives, the running
 * state, the URL cache, the log or the host, and turns it into ListRow values. CleanRows takes
 * such rows back and acts on their target, client and key, so these must hold what deletion needs
 * and not just what is shown. Both load the running state afresh and wrap it in a FinderContext,
 * whose held_open check also guards the Recycle Bin and the URL cache.
 */
#include "cleaner/lists.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "cleaner/deleting.h"
#include "cleaner/row_format.h"
#include "platform/shell/url_cache.h"

namespace sorbek::cleaner {

using namespace platform::win32;

namespace {

std::string Upper(std::string s) {
  // The cast matters for bytes from 0x80 up: where char is signed they would reach toupper as
  // negative values, which it does not allow.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// `target` is passed apart from the shown path because the cookie list shows bare names while
// deletion needs the full path.
ListRow FileListRow(const FileRow& f, const std::string& target) {
  ListRow r;
  r.fields = {{"date", PadDate(FormatFileDate(f.write_time))},
              {"size", f.folder ? "(folder)" : SizeText(f.size)},
              {"bytes", std::to_string(f.size)},
              {"path", f.path}};
  // A folder row gets the field even when its text is empty, so a reader of the fragmented-files
  // list finds it on each folder.
  if (!f.fragments.empty() || f.folder) r.fields.push_back({"fragments", f.fragments});
  r.target = target;
  r.time = f.write_time;
  r.size = f.size;
  r.folder = f.folder;
  r.plain = f.plain;
  return r;
}

ListRow TextRow(const std::string& name, const std::string& text) {
  ListRow r;
  r.fields = {{name, text}};
  r.target = text;
  return r;
}

}  // namespace

// Callers learn of a failed load only from `error`, so it should be empty on entry. A machine
// without a folder gives an empty state and leaves `error` alone, which callers take as success
// with nothing held open.
platform::RunningState LoadRunningState(const platform::Machine& machine, std::string* error) {
  platform::RunningState state;
  if (!machine.Folder().empty()) platform::RunningState::Load(machine.Folder(), &state, error);
  return state;
}

// Copies what it needs from `state`, so the context may outlive it but does not see later changes.
// The file system and the abort flag are only pointed to and must live as long as the context.
// `notes` stays null until the caller sets it.
FinderContext MakeFinderContext(const CleanerEnv& env, const platform::RunningState& state) {
  FinderContext ctx;
  ctx.fs = env.fs;
  ctx.now = env.now;
  ctx.abort = env.abort;
  ctx.pump = env.pump;
  ctx.progress = env.progress;
  // Shared ownership keeps the set alive in every copy of the callback, even after this context is
  // gone.
  auto held = std::make_shared<std::set<std::string>>();
  platform::FileSystem* fs = env.fs;
  for (const platform::OpenFileEntry& f : state.open_files) {
    std::string s;
    // Keys are upper-case short paths, so a file opened by its long name is also found by its 8.3
    // name and the other way round. held_open has to build its key in the same way. A path without
    // a short form is compared as given.
    held->insert(Upper(fs->GetShortPathName(f.path, &s) ? s : f.path));
  }
  ctx.held_open = [fs, held](const std::string& path) {
    std::string s;
    return held->count(Upper(fs->GetShortPathName(path, &s) ? s : path)) != 0;
  };
  auto files = std::make_shared<platform::RunningState>(state);
  ctx.enum_open_file = [files](int drive, int index, std::string* path) {
    // Drive numbers start at 1, so 3 becomes 'C'.
    const auto on = files->OpenFilesOn(static_cast<char>('A' + drive - 1));
    if (index < 0 || size_t(index) >= on.size()) return -1;
    *path = on[size_t(index)].path;
    return on[size_t(index)].kind;
  };
  return ctx;
}

platform::RecycleBin MakeRecycleBin(CleanerEnv& env, const platform::RunningState& state) {
  const platform::VersionInfo& v = env.machine->Version();
  platform::FileTime now = env.now;
  // The clock hands back a copy of the environment's time, so everything this bin deletes carries
  // the same moment and the bin does not depend on `env` for it.
  platform::RecycleBin bin(*env.fs, platform::Info2VersionFor(v.major, v.minor),
                           [now] { return now; });
  // The context is a temporary, but its callback owns the set of open files and can be kept by the
  // bin.
  bin.SetInUseCheck(MakeFinderContext(env, state).held_open);
  return bin;
}

bool BuildCleanerList(const Category& category, CleanerEnv& env, CleanerList* out,
                      std::string* error) {
  *out = CleanerList();
  out->category = &category;
  out->caption = category.caption;
  std::string state_error;
  const platform::RunningState state = LoadRunningState(*env.machine, &state_error);
  // An unreadable running state only adds a note here, since listing changes nothing; CleanRows
  // refuses to go on in the same case.
  if (!state_error.empty()) out->notes.push_back(state_error);
  FinderContext ctx = MakeFinderContext(env, state);
  // Has to follow the reset of `out` above, so that the walks add their notes to the new list.
  ctx.notes = &out->notes;
  const CleanerFolders folders = FindCleanerFolders(*env.fs, env.registry, *env.machine);
  const std::string key = category.key;
  std::vector<FileRow> files;

  // Adds all of `files` to the rows, so it may run only once per build. Cookies are listed by bare
  // name, and the folder, which ends in a backslash, is put in front to form the target.
  auto one_folder = [&](ListerMode mode, const std::string& folder) {
    if (!ListOneFolder(ctx, mode, folder, category.caption, &files, error)) return false;
    for (const FileRow& f : files)
      out->rows.push_back(FileListRow(f, mode == ListerMode::kCookies ? folder + f.path : f.path));
    return true;
  };

  if (key == "BigFiles") {
    out->caption = "Files larger than " + std::to_string(env.big_megs) + "MB";
    // No file of a FAT volume reaches 2048 MB as a signed size: the limit stays below it.
    const uint32_t threshold = env.big_megs >= 2048 ? 0x7FFFFFFFu : env.big_megs << 20;
    // 2047 MB shifts to 2146435072, which still fits a signed 32-bit size. Without the cap, 4096
    // MB would wrap round to 0 and practically every file would count as large.
    files = SearchDrives(ctx, ListerMode::kLarge, env.letters, threshold);
    for (const FileRow& f : files) out->rows.push_back(FileListRow(f, f.path));
  } else if (key == "OldFiles") {
    files = SearchDrives(ctx, ListerMode::kOld, env.letters, 0);
    for (const FileRow& f : files) out->rows.push_back(FileListRow(f, f.path));
  } else if (key == "Temps") {
    if (!one_folder(ListerMode::kUnused, folders.temp)) return false;
  } else if (key == "Cookies") {
    if (!one_folder(ListerMode::kCookies, folders.cookies)) return false;
  } else if (key == "TempInternet") {
    if (!one_folder(ListerMode::kUnused, folders.temp_internet)) return false;
  } else if (key == "Duplicates") {
    const ExtensionGroup* group = FindExtensionGroup(env.group);
    if (!group || !group->offered) {
      *error = "No similar-files group \"" + env.group +
               "\"; the groups are Documents, Graphics, Internet, Office, Project, Sound and "
               "Video";
      return false;
    }
    out->caption = "Similar files - " + GroupName(group->caption);
    const SimilarResult r =
        FindSimilarFiles(ctx, *group, env.letters, env.machine->WindowsDir(), env.list_limit);
    out->partial = r.partial;
    for (const SimilarFile& f : r.files) {
      ListRow row;
      // The sort below reads the name as field 0 and the folder as field 4, so a change in this
      // order must be made there too.
      row.fields = {{"name", f.name},
                    {"date", PadDate(FormatFileDate(f.write_time))},
                    {"size", SizeText(f.size)},
                    {"bytes", std::to_string(f.size)},
                    {"folder", f.folder}};
      // Only a drive's root already ends in a backslash: "C:\" and "C:\DOCS" give "C:\A.TXT" and
      // "C:\DOCS\A.TXT".
      row.target = f.folder + (f.folder.back() == '\\' ? "" : "\\") + f.name;
      row.time = f.write_time;
      row.size = f.size;
      out->rows.push_back(row);
    }
    std::stable_sort(out->rows.begin(), out->rows.end(), [](const ListRow& a, const ListRow& b) {
      // The tab sorts before any printable character, so all copies of "A" stand together ahead of
      // "A B", ordered by folder within the name.
      return Upper(a.fields[0].second + "\t" + a.fields[4].second) <
             Upper(b.fields[0].second + "\t" + b.fields[4].second);
    });
  } else if (key == "Frags") {
    const std::string root = std::string(1, env.current_drive) + ":\\";
    files = ListFragmentedFiles(ctx, root, env.fragments, env.fragment_folders);
    for (const FileRow& f : files) out->rows.push_back(FileListRow(f, f.path));
  } else if (key == "Opened" || key == "Locked") {
    if (key == "Locked" && !folders.temp.empty()) {
      // Drops the trailing backslash. The drive prefix is put back by hand because DisplayLongPath
      // returns the path without it.
      const std::string temp = folders.temp.substr(0, folders.temp.size() - 1);
      out->rows.push_back(
          TextRow("path", temp.substr(0, 3) + DisplayLongPath(*env.fs, temp, true)));
    }
    for (const std::string& p : ListOpenFiles(ctx, key == "Locked", env.letters))
      out->rows.push_back(TextRow("path", p));
  } else if (key == "TaskList") {
    std::vector<std::string> names;
    for (const platform::RunningProcess& p : state.processes) names.push_back(p.path);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); });
    for (const std::string& n : names) out->rows.push_back(TextRow("task", n));
  } else if (key == "Windows") {
    std::vector<WindowRow> windows = ListWindows(state);
    // Windows with equal titles keep the order of the running state; the handle in `key` tells
    // them apart.
    std::stable_sort(windows.begin(), windows.end(), [](const WindowRow& a, const WindowRow& b) {
      return Upper(a.title) < Upper(b.title);
    });
    for (const WindowRow& w : windows) {
      ListRow r = TextRow("title", w.title);
      r.key = w.handle;
      r.fields.push_back({"handle", std::to_string(w.handle)});
      out->rows.push_back(r);
    }
  } else if (key == "Users") {
    // Sessions are listed only if SVRAPI.DLL is in the system folder; otherwise the list is empty
    // and its caption ends in "(0)".
    const bool server = env.fs->GetFileAttributes(env.machine->SystemDir() + "\\SVRAPI.DLL") !=
                        kInvalidFileAttributes;
    if (server) {
      for (const SessionRow& s : ListSessions(state)) {
        ListRow r;
        r.fields = {{"client", s.client}, {"user", s.user}, {"key", std::to_string(s.key)}};
        r.target = s.Text();
        r.key = s.key;
        r.client = s.client;
        out->rows.push_back(r);
      }
    }
    out->caption = "Network connections (" + std::to_string(out->rows.size()) + ")";
    // Returns early because the caption already has its count.
    return true;
  } else if (key == "URLcache") {
    platform::UrlCache cache(*env.fs, folders.url_containers);
    platform::UrlCacheEntry e;
    const platform::Handle h = cache.FindFirstEntry(&e);
    for (bool more = h != platform::kInvalidHandleValue; more && !ctx.Aborted();
         more = cache.FindNextEntry(h, &e)) {
      ctx.Yield();
      // Cookie entries are passed over before the limit is tested, so they do not use it up.
      if (e.url.rfind("Cookie:", 0) == 0) continue;
      // Tested only when another entry is at hand: a cache with exactly `list_limit` entries is
      // not marked partial.
      if (out->rows.size() >= env.list_limit) {
        out->partial = true;
        break;
      }
      out->rows.push_back(TextRow("url", e.url));
    }
    // Reached after the limit or an abort as well, so the search handle is closed on each way out
    // of the loop.
    if (h != platform::kInvalidHandleValue) cache.FindClose(h);
    out->notes.insert(out->notes.end(), cache.Problems().begin(), cache.Problems().end());
    std::stable_sort(out->rows.begin(), out->rows.end(), [](const ListRow& a, const ListRow& b) {
      // Only the first 1024 characters are compared; URLs alike up to there stay in the order they
      // were found.
      return Upper(a.target.substr(0, 1024)) < Upper(b.target.substr(0, 1024));
    });
  } else if (key == "Log") {
    std::string text;
    if (!env.log_file.empty() && env.fs->ReadWholeFile(env.log_file, &text)) {
      size_t at = 0;
      // Blank lines inside the log become empty rows, but a final line break adds none:
      // "a\r\n\r\nb\r\n" gives "a", "" and "b". A log that cannot be read gives an empty list.
      while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out->rows.push_back(TextRow("line", line));
        at = end + 1;
      }
    }
  } else if (key == "Resources") {
    const MemoryView m =
        DescribeMemory(MachineMemory(env.machine->MemoryMb(), state), env.machine->MemoryMb(),
                       env.host_stats ? env.host_stats->CachePages() : -1);
    int32_t cpu = -1;
    if (env.host_stats) {
      // CpuPercent measures from the reading that Start takes, so the two must be called in this
      // order.
      env.host_stats->Start();
      cpu = env.host_stats->CpuPercent();
      env.host_stats->Stop();
    }
    out->rows.push_back(TextRow("memory", m.free_text));
    for (const std::string& line : m.lines) out->rows.push_back(TextRow("memory", line));
    out->rows.push_back(TextRow("cpu", std::to_string(cpu) + "% usage"));
    return true;
  }
  // An abort still counts as success: the rows gathered so far are kept, and the missing count in
  // the caption is the only sign in the list.
  if (ctx.Aborted()) return true;
  if (key != "Opened" && key != "Locked" && key != "TaskList" && key != "Windows" && key != "Log" &&
      key != "Duplicates")
    out->caption += " (" + std::to_string(out->rows.size()) + ")";
  return true;
}

bool CleanRows(const Category& category, CleanerEnv& env, const std::vector<ListRow>& rows,
               CleanOutcome* out, std::string* error) {
  *out = CleanOutcome();
  // Set before the first check that can fail, so `gone` has one entry per row even when the call
  // returns false.
  out->gone.assign(rows.size(), false);
  const std::string key = category.key;
  std::string state_error;
  const platform::RunningState state = LoadRunningState(*env.machine, &state_error);
  // Without the running state no open file would be spared.
  if (!state_error.empty()) {
    *error = state_error;
    return false;
  }
  if (category.files) {
    const FinderContext ctx = MakeFinderContext(env, state);
    platform::RecycleBin bin = MakeRecycleBin(env, state);
    std::vector<std::string> paths;
    // Maps positions in `paths` back to rows. If row 1 of three is not plain, `paths` holds rows 0
    // and 2, `at` is {0, 2}, and the second result belongs to row 2.
    std::vector<size_t> at;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].plain) {
        paths.push_back(rows[i].target);
        at.push_back(i);
      } else {
        out->reasons.push_back(rows[i].target +
                               ": the name holds characters no file name may have; it is "
                               "left as it is");
      }
    }
    // The last argument is true only for temporary files, which have to meet the stricter
    // conditions for deletion.
    const RecycleOutcome o = RecyclePaths(ctx, bin, paths, key == "Temps");
    for (size_t k = 0; k < at.size(); ++k) out->gone[at[k]] = o.gone[k];
    out->reasons.insert(out->reasons.end(), o.reasons.begin(), o.reasons.end());
    // True even when some files stayed; the caller has to look at `gone` and `reasons` for each
    // row's result.
    return true;
  }
  if (key == "URLcache") {
    const CleanerFolders folders = FindCleanerFolders(*env.fs, env.registry, *env.machine);
    platform::UrlCache cache(*env.fs, folders.url_containers);
    cache.SetInUseCheck(MakeFinderContext(env, state).held_open);
    std::vector<std::string> urls;
    for (const ListRow& r : rows) urls.push_back(r.target);
    cache.DeleteEntries(urls, &out->gone, &out->reasons);
    return true;
  }
  if (key == "Users") {
    if (env.machine->Folder().empty()) {
      *error = "A machine made around one image has no network sessions";
      return false;
    }
    std::string update_error;
    const bool ok = platform::UpdateRunningState(
        env.machine->Folder(),
        [&](platform::RunningState& s) {
          // Works on the state handed to the callback, not on the copy loaded above. Rows are
          // taken from last to first, so the reasons come in reverse order. Only the low 16 bits
          // of the row's key go to DeleteSession.
          for (size_t i = rows.size(); i-- > 0;) {
            out->gone[i] = s.DeleteSession(rows[i].client, uint16_t(rows[i].key & 0xFFFF));
            if (!out->gone[i])
              out->reasons.push_back(rows[i].target + ": the session could not be removed");
          }
          return true;
        },
        &update_error);
    if (!ok) *error = update_error;
    return ok;
  }
  *error = std::string("Nothing can be deleted from the list \"") + category.caption + "\"";
  return false;
}

}  // namespace sorbek::cleaner
