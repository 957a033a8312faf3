/*
 * Marks files that defragmentation has to leave in place and looks up paths among the open files.
 * MarkLocked and MarkExcluded list a fragmented file with its reason, then set flags through
 * SetFileFlags, which keeps the unfixable count. Both pass over the listing and counting when the
 * record's flags already hold it in place.
 */
#include "engine/analysis/volume_analysis.h"
#include "platform/toolkit/list_box.h"

namespace sorbek::engine {

namespace {
// Fragmented and kept in place: the defrag pass cannot make it whole.
bool Unfixable(uint32_t flags) {
  return (flags & FileFlags::Fragmented) && (flags & (FileFlags::Unmovable | FileFlags::Excluded));
}
}  // namespace

// A file that cannot be fixed is counted once, when it first becomes one, however many of
// the flags that keep it in place it receives.
void VolumeAnalysis::SetFileFlags(uint32_t record, uint32_t bits) {
  FileRecord& r = files[record];
  // Taken before the new bits go in, so only the change to unfixable counts: Fragmented and then
  // Unmovable adds one, and Excluded after that adds nothing.
  const bool before = Unfixable(r.flags);
  r.flags |= bits;
  if (!before && Unfixable(r.flags)) ++totals.unfixable_fragmented;
}

void VolumeAnalysis::MarkLocked(uint32_t record, const std::string& name) {
  FileRecord& r = files[record];
  if (r.Has(FileFlags::Unmovable | FileFlags::Excluded)) return;
  if (r.Has(FileFlags::Fragmented)) {
    // Within a defrag pass the file also leaves that pass's fragmented count, if one is attached.
    if (pass.defrag_pass_running) {
      if (pass.defrag_fragmented_files) --*pass.defrag_fragmented_files;
      if (name.empty() || static_cast<uint8_t>(name[0]) == dirent::kDeleted) {
        r.flags |= FileFlags::Unmovable;
        --totals.unmovable_files;
        return;
      }
    }
    ListFragmentedFile(FolderPathOf(record) + "\\" + name, record, " (locked)");
  }
  SetFileFlags(record, FileFlags::Unmovable);
  ++totals.unmovable_files;
}

void VolumeAnalysis::MarkExcluded(uint32_t record, const std::string& name) {
  FileRecord& r = files[record];
  if (!r.Has(FileFlags::Unmovable | FileFlags::Excluded)) {
    if (r.Has(FileFlags::Fragmented))
      ListFragmentedFile(FolderPathOf(record) + "\\" + name, record, " (Excluded)");
    SetFileFlags(record, FileFlags::Unmovable);
    ++totals.unmovable_files;
    MarkChain(files[record].first_cluster, CellState::Excluded);
  }
  // Set even when the block above is skipped, so a record already held in place still gains
  // Excluded without a second list line.
  SetFileFlags(record, FileFlags::Excluded);
}

void VolumeAnalysis::ListFragmentedFile(const std::string& path, uint32_t record,
                                        const std::string& suffix) {
  toolkit::ListBox* list = controls_.lstInuse;
  if (!list) return;
  const bool folder = files[record].Has(FileFlags::Folder);
  list->AddItem(path + "\t" + suffix);
  // A folder's line carries -1 instead of a record number.
  list->SetItemData(list->NewIndex(), folder ? -1 : static_cast<int32_t>(record));
}

std::string VolumeAnalysis::FolderPathOf(uint32_t record) const {
  return folders.FolderPath(static_cast<int>(files[record].FolderIndex()));
}

int VolumeAnalysis::FindOpenFile(const std::string& full_path, const std::string& name) const {
  const OpenFileTable& t = volume_.Disk().open_files;
  // Slots run from 1 to count, so the vector needs count + 1 elements; a shorter or empty table
  // answers 0, as for a file not found.
  if (t.count <= 0 || t.by_hash.size() <= size_t(t.count)) return 0;
  const uint32_t hash = NameHash(name);
  int lo = 1, hi = t.count, hit = 0;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const uint32_t h = t.by_hash[mid].first;
    if (h == hash) {
      hit = mid;
      break;
    }
    if (h < hash)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  if (hit == 0) return 0;
  auto kind_if_same = [&](int i) {
    const int index = t.by_hash[i].second;
    return t.path[index] == full_path ? t.kind[index] : 0;
  };
  // Different names can share a hash, so the full path decides. The search needs ascending hashes
  // and may land anywhere in an equal run, hence the scan both ways: with 5, 9, 9, 9 in slots 1 to
  // 4, looking for 9 hits slot 2, stops at 1, then tries 3 and 4.
  for (int i = hit; i >= 1 && t.by_hash[i].first == hash; --i)
    if (int k = kind_if_same(i)) return k;
  for (int i = hit + 1; i <= t.count && t.by_hash[i].first == hash; ++i)
    if (int k = kind_if_same(i)) return k;
  return 0;
}

}  // namespace sorbek::engine
