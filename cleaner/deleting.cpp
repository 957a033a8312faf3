/*
 * Sends paths to the Recycle Bin and reports what really left the disk. RecyclePaths feeds a
 * RecycleQueue, whose callback hands each batch to the shell and gathers the refusals; it then
 * looks up every path again, so the counts rest on the disk and not on the shell's answer.
 * AllCopiesSelected stands apart: it reads only list rows and their selection.
 */
#include "cleaner/deleting.h"

#include "cleaner/row_format.h"

namespace sorbek::cleaner {

using namespace platform::win32;

// The path is appended before the abort flag is read, so after a false answer it is still queued,
// or already handed over.
bool RecycleQueue::Queue(const std::string& path) {
  pending_ += path;
  pending_ += '\0';
  if (pending_.size() > kFlushAt) Flush();
  return !(abort_ && *abort_);
}

bool RecycleQueue::Flush() {
  if (pending_.empty()) return true;
  ++batches_;
  // Each name brings its own NUL, so one more makes the closing pair. The buffer is emptied
  // whatever the callback answers; a failed batch is not sent twice.
  const bool ok = recycle_(pending_ + std::string(1, '\0'));
  pending_.clear();
  return ok;
}

namespace {

// Why a temporary file is kept ("" when it may go).
std::string TempFileKept(const FinderContext& ctx, const std::string& path) {
  if (ctx.held_open && ctx.held_open(path)) return path + ": it is in use";
  // Share mode 0 asks for sole use, so the open fails while another handle holds the file.
  const platform::Handle h =
      ctx.fs->CreateFile(path, kGenericRead | kGenericWrite, 0, kOpenExisting);
  if (h == platform::kInvalidHandleValue) return path + ": it is in use or protected";
  platform::FileTime written = 0;
  ctx.fs->GetFileTime(h, nullptr, nullptr, &written);
  ctx.fs->CloseHandle(h);
  if (DaysBetween(written, ctx.now) < kMinimumTempAgeDays)
    return path + ": it changed fewer than 7 days ago";
  return "";
}

}  // namespace

RecycleOutcome RecyclePaths(const FinderContext& ctx, platform::RecycleBin& bin,
                            const std::vector<std::string>& paths, bool temp_rules) {
  RecycleOutcome out;
  RecycleQueue queue(
      [&](const std::string& names) {
        const platform::RecycleReport r = platform::RecycleNameList(bin, names);
        out.reasons.insert(out.reasons.end(), r.failed.begin(), r.failed.end());
        ctx.Yield();
        return true;
      },
      ctx.abort);
  for (size_t i = paths.size(); i-- > 0;) {
    if (temp_rules) {
      const std::string why = TempFileKept(ctx, paths[i]);
      if (!why.empty()) {
        out.reasons.push_back(why);
        continue;
      }
    }
    if (!queue.Queue(paths[i])) break;
  }
  queue.Flush();
  out.gone.assign(paths.size(), false);
  for (size_t i = paths.size(); i-- > 0;) {
    // Skipped temporary files and paths not reached after an abort are still found here, and so
    // count as not deleted.
    if (ctx.fs->GetFileAttributes(paths[i]) == kInvalidFileAttributes)
      out.gone[i] = true;
    else
      ++out.not_deleted;
  }
  return out;
}

std::string RecycleQuestion(int count) {
  return "Are you sure you want to move " + std::to_string(count) + " files to the Recycle bin?";
}

std::string UrlDeleteQuestion(int count) {
  return "Are you sure you want to delete " + std::to_string(count) + " URLs?";
}

bool AllCopiesSelected(const std::vector<std::string>& rows, const std::vector<bool>& selected,
                       const bool* abort) {
  auto name_of = [&](size_t i) {
    const size_t tab = rows[i].find('\t');
    return tab == std::string::npos || tab == 0 ? rows[i] : rows[i].substr(0, tab);
  };
  std::string remembered;
  bool have_remembered = false;
  for (size_t i = rows.size(); i-- > 0;) {
    if (abort && *abort) return false;
    const std::string name = name_of(i);
    if (!selected[i]) {
      remembered = name;
      have_remembered = true;
      continue;
    }
    // Rows of one name must be adjacent. With A, A and only the lower selected, the scan from the
    // lower meets the unselected upper, which is then remembered, and the answer is false.
    if (have_remembered && name == remembered) continue;
    size_t j = i;
    bool all = true;
    while (j > 0 && name_of(j - 1) == name) {
      --j;
      if (!selected[j]) {
        all = false;
        break;
      }
    }
    if (all) return true;
    // Continue above the group; the unselected row found becomes the remembered one.
    i = j + 1;
  }
  return false;
}

}  // namespace sorbek::cleaner
