// Squeezing deleted entries out of a folder image: the plain compaction, and the in-place
// order whose every cut leaves each entry whole, once, before the end mark.
#include "engine/optimizer/folder_compaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace sorbek::engine {
namespace {

// A slot per character: '.' a dot entry, 'L' a long-name part (before its short entry), a
// letter other than L a short entry, '-' deleted, '0' free. Each slot carries its position
// in the layout so that copies can be told apart.
std::vector<uint8_t> Slots(const std::string& layout) {
  std::vector<uint8_t> f(layout.size() * 32, 0);
  for (size_t i = 0; i < layout.size(); ++i) {
    uint8_t* e = f.data() + i * 32;
    const char ch = layout[i];
    e[0] = ch == '-' ? 0xE5 : ch == '0' ? 0 : static_cast<uint8_t>(ch);
    e[11] = ch == 'L' ? 0x0F : 0x20;
    e[12] = static_cast<uint8_t>(i);
    e[13] = static_cast<uint8_t>(i >> 8);
  }
  return f;
}

std::string Layout(const std::vector<uint8_t>& f) {
  std::string s;
  for (size_t at = 0; at < f.size(); at += 32)
    s += f[at] == 0xE5 ? '-' : f[at] == 0 ? '0' : static_cast<char>(f[at]);
  return s;
}

TEST(CompactFolder, PlainCompaction) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"..A-B-C000", "..ABC00000"}, {"..ABC00000", "..ABC00000"},  // nothing deleted: unchanged
      {"..AB---000", "..AB000000"},  // deleted only after the last live entry
      {"..-LLA-LB0", "..LLALB000"},  // long-name parts travel with their entry
      {"LA--B0-C00", "LAB0000000"},  // nothing after the first free slot is read
      {"--------", "00000000"},
  };
  for (const Case& c : cases) {
    const FolderCompaction r = CompactFolder(Slots(c.before), 0);
    EXPECT_EQ(Layout(r.image), c.after) << c.before;
    EXPECT_EQ(r.changed, std::string(c.before) != c.after) << c.before;
  }
  const FolderCompaction r = CompactFolder(Slots("..A-LB"), 0);
  EXPECT_EQ(r.new_slot, (std::vector<uint32_t>{0, 1, 2, FolderCompaction::kGone, 3, 4}));
}

// In place, with 4 slots to a sector: a group moves only within its sector; one whose move
// would span two sectors stays, with the gap before it.
TEST(CompactFolder, InPlaceMovesAGroupOnlyWithinItsSector) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"A-LLB000", "A-LLB000"},  // the group straddles a boundary
      {"AB--LLLC", "AB--LLLC"},  // its new place would be in the sector before
      {"A--LLLB0", "A--LLLB0"},
      {"AB-LLC-D", "AB-LLCD0"},  // the later entry still moves within its sector
      {"A-B-C-D-", "AB--CD00"},  // each sector packed on its own
      {"-LB-C---", "LB--C000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Layout(CompactFolder(Slots(c.before), 4).image), c.after) << c.before;
}

// The short entries whose slots hold an intact group (long-name parts then the short entry)
// before the first free slot.
std::multiset<int> WholeGroups(const std::vector<uint8_t>& f, const std::vector<uint8_t>& orig) {
  std::multiset<int> out;
  const size_t n = f.size() / 32;
  for (size_t i = 0; i < n && f[i * 32] != 0; ++i) {
    if (f[i * 32] == 0xE5 || f[i * 32 + 11] == 0x0F) continue;
    const int id = f[i * 32 + 12] | f[i * 32 + 13] << 8;  // its slot in the original
    // Its long-name parts must sit right before it, as they did in the original.
    bool whole = true;
    for (int k = 1; id - k >= 0 && orig[(id - k) * 32] != 0xE5 && orig[(id - k) * 32 + 11] == 0x0F;
         ++k)
      whole = whole && i >= size_t(k) &&
              std::equal(orig.begin() + (id - k) * 32, orig.begin() + (id - k + 1) * 32,
                         f.begin() + (i - k) * 32);
    if (whole) out.insert(id);
  }
  return out;
}

TEST(CompactFolder, InPlaceEveryCutLeavesEveryEntryWholeOnce) {
  std::mt19937 rng(7);
  const char kinds[] = {'-', '-', 'A', 'L'};
  for (int round = 0; round < 400; ++round) {
    const uint32_t per_sector = 1u << (rng() % 3 + 2);  // 4, 8 or 16 slots
    const size_t slots = per_sector * (rng() % 5 + 2);
    std::string layout;
    while (layout.size() < slots) {
      const char k = kinds[rng() % 4];
      if (k == 'L') {
        layout += std::string(rng() % 5 + 1, 'L') + 'B';
      } else {
        layout += k;
      }
    }
    layout.resize(slots);
    if (layout.back() == 'L') layout.back() = 'C';
    const std::vector<uint8_t> orig = Slots(layout);
    const FolderCompaction r = CompactFolder(orig, per_sector);
    const std::multiset<int> all = WholeGroups(orig, orig);
    EXPECT_EQ(std::set<int>(all.begin(), all.end()), [&] {
      const std::multiset<int> w = WholeGroups(r.image, orig);
      return std::set<int>(w.begin(), w.end());
    }()) << layout;
    // Sectors written first to last: every cut between two of them.
    std::vector<uint8_t> disk = orig;
    for (size_t s = 0; s * per_sector < slots; ++s) {
      std::copy(r.image.begin() + s * per_sector * 32, r.image.begin() + (s + 1) * per_sector * 32,
                disk.begin() + s * per_sector * 32);
      const std::multiset<int> w = WholeGroups(disk, orig);
      for (int id : all)
        EXPECT_EQ(w.count(id), 1u) << layout << " entry " << id << " sector " << s;
      if (HasFailure()) return;
    }
    // Every live slot's new place holds it.
    for (size_t i = 0; i < slots; ++i) {
      if (r.new_slot[i] == FolderCompaction::kGone) continue;
      EXPECT_TRUE(std::equal(orig.begin() + i * 32, orig.begin() + (i + 1) * 32,
                             r.image.begin() + r.new_slot[i] * 32))
          << layout;
    }
  }
}

}  // namespace
}  // namespace sorbek::engine
