// Folders whose content the scan cannot read as other systems read it (slots in use past an
// end mark, an entry that is a label and a folder at once). fsck.fat still reaches the files
// inside, so their chains are nobody's lost data: every run is refused as structural damage,
// the message names the folder, and the image stays as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {
namespace {

uint32_t FirstClusterOf(const RawVolume& raw, uint32_t folder, const std::string& name) {
  const uint64_t at = raw.FindEntry(folder, name);
  uint32_t c = raw.bytes[at + 26] | (raw.bytes[at + 27] << 8);
  if (raw.fat_bits == 32) c |= (raw.bytes[at + 20] << 16) | (raw.bytes[at + 21] << 24);
  return c;
}

// The folder slot `index` of `folder` (first cluster; the root's for the root).
uint8_t* Slot(RawVolume& raw, uint32_t folder, size_t index) {
  return &raw.bytes[raw.FolderEntries(folder).at(index)];
}

struct DamagedFolder {
  const char* name;
  int fat_bits;
  const char* folder;  // as the message names it
  std::function<void(RawVolume& raw, uint32_t root)> damage;
};

const DamagedFolder kCases[] = {
    // DIR1 ends at its zeroed ".." slot; SUB and A.TXT lie past it.
    {"dotdot_slot_zeroed", 12, "C:\\DIR1",
     [](RawVolume& raw, uint32_t root) {
       std::memset(Slot(raw, FirstClusterOf(raw, root, "DIR1"), 1), 0, 32);
     }},
    {"dotdot_slot_zeroed_fat32", 32, "C:\\DIR1",
     [](RawVolume& raw, uint32_t root) {
       std::memset(Slot(raw, FirstClusterOf(raw, root, "DIR1"), 1), 0, 32);
     }},
    // A deleted slot turned into an end mark, with live entries after it.
    {"deleted_slot_zeroed", 16, "C:\\DIR1",
     [](RawVolume& raw, uint32_t root) {
       const uint32_t dir1 = FirstClusterOf(raw, root, "DIR1");
       for (uint64_t at : raw.FolderEntries(dir1)) {
         if (raw.bytes[at] == 0xE5) {
           std::memset(&raw.bytes[at], 0, 32);
           return;
         }
       }
       FAIL() << "no deleted slot in DIR1";
     }},
    {"folder_entry_attribute_FFh", 12, "C:\\",
     [](RawVolume& raw, uint32_t root) { raw.bytes[raw.FindEntry(root, "DIR1") + 11] = 0xFF; }},
    {"file_entry_attribute_18h", 16, "C:\\",
     [](RawVolume& raw, uint32_t root) { raw.bytes[raw.FindEntry(root, "ROOT.TXT") + 11] = 0x18; }},
    {"first_root_slot_zeroed", 32, "C:\\",
     [](RawVolume& raw, uint32_t root) { std::memset(Slot(raw, root, 0), 0, 32); }},
    {"first_root_slot_zeroed_fixed_root", 12, "C:\\",
     [](RawVolume& raw, uint32_t root) { std::memset(Slot(raw, root, 0), 0, 32); }},
};

void PrintTo(const DamagedFolder& c, std::ostream* os) { *os << c.name; }

class UnreadableFolder : public testing::TestWithParam<DamagedFolder> {};

TEST_P(UnreadableFolder, StopsEveryRunAndNothingIsWritten) {
  const DamagedFolder& c = GetParam();
  TempDir dir;
  const std::string img = dir.File("v.img");
  MakeFat(img, c.fat_bits, c.fat_bits == 32 ? 34000 : c.fat_bits == 16 ? 8192 : 1440, 1);
  // ROOT.TXT comes first in the root, so a zeroed first slot ends the root before DIR1.
  PutFile(img, "::/ROOT.TXT", Pattern(1500, 1));
  Mmd(img, "::/DIR1");
  PutFile(img, "::/DIR1/GONE.TXT", Pattern(700, 2));
  Mmd(img, "::/DIR1/SUB");
  PutFile(img, "::/DIR1/SUB/S.TXT", Pattern(5000, 3));
  PutFile(img, "::/DIR1/A.TXT", Pattern(2500, 4));
  Mdel(img, "::/DIR1/GONE.TXT");
  RawVolume raw(img);
  const uint32_t root = raw.fat_bits == 32 ? raw.root_cluster : 0;
  c.damage(raw, root);
  raw.Save(img);
  const std::string before = ReadFile(img);

  const std::string named = std::string("The folder ") + c.folder + " cannot be read";
  for (const char* command :
       {"check", "check --lost=discard", "check --lost=convert", "defrag", "defrag --quick"}) {
    SCOPED_TRACE(command);
    CommandResult r = Shell(Quote(CliPath()) + " " + command + " " + Quote(img) + " 2>&1");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Structural errors have been detected"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(named), std::string::npos) << r.output;
    ASSERT_TRUE(ReadFile(img) == before);
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, UnreadableFolder, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorbek::testkit
