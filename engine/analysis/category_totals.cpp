#include "engine/analysis/volume_analysis.h"
#include "platform/le.h"

namespace sorbek::engine {

namespace {

bool InFolder(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() + 1 &&
         path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '\\';
}

bool EndsWith(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

uint8_t ShortNameChecksum(const uint8_t* e) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
  return sum;
}

}  // namespace

void VolumeAnalysis::AddCategoryTotals(const uint8_t* entry, const std::string& full_path,
                                       const std::string& name) {
  // In 512-byte units, which the summary's sizes are counted in whatever the sector size.
  const int32_t sectors = static_cast<int32_t>(dirent::Size(entry) / 512 + 1);
  const CategoryFolders& f = categories;
  if (InFolder(full_path, f.cookies) && EndsWith(name, ".TXT")) totals.cookies += sectors;
  if (InFolder(full_path, f.downloaded_program_files)) totals.downloaded_program_files += sectors;
  if (InFolder(full_path, f.temporary_internet_files) && !EndsWith(name, ".DAT"))
    totals.temporary_internet_files += sectors;
  if (InFolder(full_path, f.recycled)) totals.recycle_bin += sectors;
  if (InFolder(full_path, f.temp) && pass.today - dirent::LastChangeDay(entry) > 7)
    totals.temp_files += sectors;
}

// The long name as the file system would report it: the long-name entries right before
// the short entry, when their checksum matches it; else the short name.
std::string VolumeAnalysis::LongNameOf(const FolderContext& ctx, const uint8_t* entry) const {
  const auto& parts = ctx.long_name;
  const uint8_t sum = ShortNameChecksum(entry);
  std::u16string text;
  bool valid = !parts.empty();
  // Stored last part first; part k (from 1) is the k-th entry counted back from the short one.
  for (size_t k = 1; valid && k <= parts.size(); ++k) {
    const uint8_t* p = parts[parts.size() - k].data();
    if ((p[0] & 0x1F) != k || p[13] != sum) valid = false;
    static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; valid && i < 13; ++i) {
      const char16_t ch = platform::Le16(p + kOffsets[i]);
      if (ch == 0 || ch == 0xFFFF) break;
      text.push_back(ch);
    }
  }
  if (!valid || text.empty()) return EntryName(entry);
  std::string out;
  for (char16_t ch : text) out.push_back(ch < 0x100 ? static_cast<char>(ch) : '?');
  return out;
}

}  // namespace sorbek::engine
