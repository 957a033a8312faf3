// Chains that a directory slot names are someone's data: the scan must see the file or, when
// it does not record the slot, at least never offer its chain as lost.
#include <gtest/gtest.h>

#include <functional>

#include "platform/fatfs/file_system.h"
#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {
namespace {

using engine::FixedLostChoice;
using engine::LostChoice;

void SetRootEntries(const std::string& img, uint16_t entries) {
  WriteBytes(img, 17, {uint8_t(entries), uint8_t(entries >> 8)});
}

struct NamedCase {
  const char* name;
  // Builds the volume; returns the files the scan must record.
  std::function<int(const std::string& img)> make;
};

// A floppy with A.TXT and B.TXT whose A.TXT entry has the attribute byte `attr`.
int OddAttribute(const std::string& img, uint8_t attr) {
  MakeFat(img, 12, 1440, 1);
  PutFile(img, "::/A.TXT", Pattern(1500, 1));
  PutFile(img, "::/B.TXT", Pattern(1000, 2));
  RawVolume raw(img);
  raw.bytes[raw.FindEntry(0, "A.TXT") + 11] = attr;
  raw.Save(img);
  return 1;
}

const NamedCase kCases[] = {
    // A root of 20 entries takes two sectors; its last four slots lie in the second one.
    // (Made with 32 entries, which mtools and fsck.fat handle, then cut to 20: the layout
    // stays the same.)
    {"root_slots_in_a_partly_used_last_sector",
     [](const std::string& img) {
       MakeFat(img, 12, 1440, 1, "-r 32");
       for (int i = 0; i < 18; ++i)
         PutFile(img, "::/F" + std::to_string(i) + ".TXT", Pattern(600, i));
       SetRootEntries(img, 20);
       return 18;
     }},
    // A label's slot in the root that names a cluster. (Slots a folder could hide behind
    // are structural damage: see unreadable_folder_test.cpp.)
    {"attribute_08h", [](const std::string& img) { return OddAttribute(img, 0x08); }},
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class NamedChains : public testing::TestWithParam<NamedCase> {};

// With discarding chosen, a pass finds nothing lost and the image stays as it was.
TEST_P(NamedChains, AreNeverTakenForLost) {
  TempDir dir;
  const std::string img = dir.File("v.img");
  const int files = GetParam().make(img);
  const std::string before = ReadFile(img);
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(img));
  FixedLostChoice page(LostChoice::Discard);
  d.analysis->SetLostPage(&page);
  d.analysis->settings.Ignore = false;
  EXPECT_TRUE(d.Pass()) << d.err.message;
  EXPECT_FALSE(d.err.abort) << d.err.message;
  EXPECT_EQ(d.analysis->lost.count, 0);
  EXPECT_EQ(page.shown, 0);
  EXPECT_EQ(d.analysis->totals.files, files);
  d.disk->ReleaseVolume();
  EXPECT_TRUE(ReadFile(img) == before);
}

INSTANTIATE_TEST_SUITE_P(Slots, NamedChains, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file system layer keeps to the root's own slots: a new file never lands in the slack
// of the root's last sector, where other systems would not see it.
TEST(NamedChains, FixedRootEndsAtItsLastSlot) {
  TempDir dir;
  const std::string img = dir.File("v.img");
  MakeFat(img, 12, 1440, 1, "-r 32");
  SetRootEntries(img, 20);
  std::string error;
  auto machine = platform::Machine::ForImage(img, 0, &error);
  ASSERT_TRUE(machine) << error;
  {
    platform::FileSystem fs(*machine);
    namespace w = platform::win32;
    for (int i = 0; i < 21; ++i) {
      const platform::Handle h =
          fs.CreateFile("C:\\F" + std::to_string(i) + ".TXT", w::kGenericRead | w::kGenericWrite, 0,
                        w::kCreateNew);
      if (i < 20) {
        ASSERT_NE(h, platform::kInvalidHandleValue) << i;
        fs.CloseHandle(h);
      } else {
        EXPECT_EQ(h, platform::kInvalidHandleValue);
        EXPECT_EQ(fs.GetLastError(), w::kErrorCannotMake);
      }
    }
  }
  machine.reset();
  SetRootEntries(img, 32);  // for fsck.fat, which takes only whole sectors
  CommandResult fsck = Fsck(img, true);
  EXPECT_NE(fsck.output.find("20 files"), std::string::npos) << fsck.output;
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

}  // namespace
}  // namespace sorbek::testkit
