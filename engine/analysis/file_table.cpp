/*
 * Builds folder paths from parent links and decodes fields of raw FAT directory entries: names,
 * first clusters, sizes and dates. Dates become day numbers through DaysFromCivil, so they can be
 * compared by subtraction.
 */
#include "engine/analysis/file_table.h"

#include "platform/code_page.h"
#include "platform/le.h"

namespace sorbek::engine {

// Climbs from the folder to its topmost parent, then joins the names in reverse. An index outside
// the table ends the climb, so an invalid start gives an empty path.
std::string FolderTable::FolderPath(int i) const {
  std::vector<int> chain;
  for (int f = i; f >= 0 && f < Count(); f = entries[f].parent) {
    chain.push_back(f);
    if (chain.size() > entries.size()) break;  // a parent loop cannot come from the scan
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '\\';
    path += entries[*it].name;
  }
  return path;
}

namespace dirent {

uint8_t Attributes(const uint8_t* e) { return e[0x0B]; }

uint32_t FirstCluster(const uint8_t* e, bool fat32) {
  uint32_t c = platform::Le16(e + 0x1A);
  // The high half counts only on FAT32: high 0x0002 and low 0x0010 give cluster 0x00020010.
  if (fat32) c |= uint32_t(platform::Le16(e + 0x14)) << 16;
  return c;
}

void SetFirstCluster(uint8_t* e, uint32_t cluster, bool fat32) {
  platform::PutLe16(e + 0x1A, static_cast<uint16_t>(cluster & 0xFFFF));
  if (fat32) platform::PutLe16(e + 0x14, static_cast<uint16_t>(cluster >> 16));
}

uint32_t Size(const uint8_t* e) { return platform::Le32(e + 0x1C); }

void SetSize(uint8_t* e, uint32_t size) { platform::PutLe32(e + 0x1C, size); }

int32_t LastChangeDay(const uint8_t* e) {
  const uint16_t d = platform::Le16(e + 0x18);
  // The word packs year since 1980, month and day in 7, 4 and 5 bits: 0x5865 is 5 March 2024. A
  // zero month or day is raised to 1, so an empty date reads as 1 January 1980.
  unsigned month = (d >> 5) & 0x0F, day = d & 0x1F;
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  if (day < 1) day = 1;
  return DaysFromCivil(1980 + (d >> 9), month, day);
}

}  // namespace dirent

std::string EntryName(const uint8_t* entry) {
  // Cuts at the first NUL, then drops trailing padding; spaces inside the name stay.
  auto field = [&](size_t at, size_t len) {
    size_t n = 0;
    while (n < len && entry[at + n] != 0) ++n;
    while (n > 0 && entry[at + n - 1] == ' ') --n;
    return std::string(reinterpret_cast<const char*>(entry + at), n);
  };
  std::string name = field(0, 8);
  std::string ext = field(8, 3);
  if (!ext.empty()) name += "." + ext;
  // Stored in the OEM code page; the program's paths are in the Windows one.
  return platform::OemToAnsi(name);
}

int32_t DaysFromCivil(int32_t y, unsigned m, unsigned d) {
  // Years start in March here, which puts the leap day last. For 5 March 2024, era is 5, yoe 24,
  // doy 4 and doe 8770, giving 19787 days since 1 January 1970.
  y -= m <= 2;
  const int32_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int32_t>(doe) - 719468;
}

}  // namespace sorbek::engine
