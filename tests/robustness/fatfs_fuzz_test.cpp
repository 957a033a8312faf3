// The machine's file system over volumes with random damage in their boot sector, FAT and
// folders: every call ends with a result, nothing crashes or hangs, and nothing is written
// outside the volume the boot sector describes.
#include <gtest/gtest.h>

#include <random>

#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "tests/robustness/damaged_volume.h"

namespace sorbek::testkit {
namespace {

using platform::FileSystem;
namespace win32 = platform::win32;

// One volume layout and the seed of its random generator.
struct FuzzCase {
  int fat_bits;
  uint64_t kib;
  int cluster_sectors;
  uint32_t seed;
};

// Lists a folder tree as far as it can be read, reading every file on the way.
void WalkTree(FileSystem& fs, const std::string& folder, int depth, int* budget,
              std::vector<std::string>* files) {
  // Damage can make a folder contain itself, so two limits end the walk: `budget` counts entries
  // over the whole tree, and `depth` stops at 8, which is nine levels with the root. Once the
  // budget is negative, every folder still to come stops at its first entry.
  platform::FindData data;
  platform::Handle h = fs.FindFirstFile(folder + "\\*", &data);
  if (h == platform::kInvalidHandleValue) return;
  // Collected now and walked after `FindClose`, so no search handle stays open during the
  // recursion.
  std::vector<std::string> subfolders;
  do {
    if (--*budget < 0) break;
    if (data.name == "." || data.name == "..") continue;
    const std::string path = folder + "\\" + data.name;
    std::string other;
    fs.GetShortPathName(path, &other);
    fs.GetLongPathName(path, &other);
    fs.GetFileAttributes(path);
    if (data.attributes & win32::kAttributeDirectory) {
      subfolders.push_back(path);
    } else {
      std::string bytes;
      // Failing is a fair answer on a damaged volume; a read that succeeds must deliver as many
      // bytes as the folder entry claims.
      if (fs.ReadWholeFile(path, &bytes)) {
        EXPECT_EQ(bytes.size(), data.size) << path;
      }
      files->push_back(path);
    }
  } while (fs.FindNextFile(h, &data));
  fs.FindClose(h);
  if (depth < 8)
    for (const std::string& sub : subfolders) WalkTree(fs, sub, depth + 1, budget, files);
}

class FatfsFuzz : public testing::TestWithParam<FuzzCase> {};

TEST_P(FatfsFuzz, DamagedVolumeGivesErrorsNotCrashesNorStrayWrites) {
  const FuzzCase& c = GetParam();
  DamagedVolume volume(c.fat_bits, c.kib, c.cluster_sectors);
  std::mt19937 rng(c.seed);
  Watchdog watchdog(120);
  for (int iteration = 0; iteration < 100; ++iteration) {
    const std::string damage = volume.Damage(rng);
    SCOPED_TRACE("case " + std::to_string(iteration) + ", damage" + damage);
    // Restarts the countdown, so the 120 seconds apply to one case and not to all 100.
    watchdog.Start("FAT" + std::to_string(c.fat_bits) + " case " + std::to_string(iteration) +
                   ", damage" + damage);
    const std::vector<uint8_t> s0 = volume.BootSectorNow();
    platform::BootSector boot;
    std::string error;
    const bool parses =
        platform::ParseBootSector(s0.data(), volume.Pristine().size(), &boot, &error);
    {
      // Both objects are destroyed at the end of this block, so what they write while closing is
      // in the image before it is compared.
      auto machine = platform::Machine::ForImage(volume.Image(), 0, &error);
      ASSERT_TRUE(machine) << error;
      FileSystem fs(*machine);
      uint32_t spc, bps, free_c, total_c;
      // Results are ignored here and for the changes below, since damage may make these calls
      // fail; what counts is that they return.
      fs.GetDiskFreeSpace("C:\\", &spc, &bps, &free_c, &total_c);
      std::string label, fs_name;
      uint32_t serial;
      fs.GetVolumeInformation("C:\\", &label, &serial, &fs_name);
      int budget = 2000;
      std::vector<std::string> files;
      WalkTree(fs, "C:", 0, &budget, &files);
      // Changes of every kind on top of the damage.
      fs.WriteWholeFile("C:\\NEW.TXT", Pattern(3000, 7));
      fs.CreateDirectory("C:\\NEWDIR");
      fs.WriteWholeFile("C:\\NEWDIR\\A long new name.txt", Pattern(700, 8));
      fs.WriteWholeFile("C:\\WINDOWS\\WIN.INI", "[windows]\r\n");
      fs.MoveFile("C:\\NEW.TXT", "C:\\My Documents\\Moved here.txt");
      // Draws from the generator that also makes the damage, and only if the walk found a file.
      // Whether it did therefore shifts the damage of later cases.
      if (!files.empty()) fs.DeleteFile(files[Pick(rng, files.size())]);
      fs.DeleteFile("C:\\FRAG.BIN");
      fs.RemoveDirectory("C:\\My Documents\\Old letters");
    }
    const std::vector<uint64_t> changed = volume.ChangedSinceDamage();
    if (!parses) {
      EXPECT_TRUE(changed.empty()) << "a volume that is not FAT was written";
    } else {
      // The damaged size counts if it is smaller, the true one if it is larger. On the 360 KB
      // volume (368640 bytes), a total damaged to 600 sectors of 512 bytes puts the limit at
      // 307200.
      const uint64_t end = std::min<uint64_t>(uint64_t(boot.total_sectors) * boot.bytes_per_sector,
                                              volume.VolumeBytes());
      for (uint64_t at : changed) EXPECT_LT(at, end) << "written beyond the end of the volume";
    }
    volume.Restore();
    // A failed ASSERT inside a helper such as `Restore` leaves just that helper, so the loop has
    // to stop itself.
    if (HasFatalFailure()) return;
  }
}

// The names come from `fat_bits` alone, so a second case with the same width would need another
// name.
INSTANTIATE_TEST_SUITE_P(Volumes, FatfsFuzz,
                         testing::Values(FuzzCase{12, 360, 1, 1201}, FuzzCase{16, 2200, 1, 1601},
                                         FuzzCase{32, 34000, 1, 3201}),
                         [](const auto& info) {
                           return "Fat" + std::to_string(info.param.fat_bits);
                         });

}  // namespace
}  // namespace sorbek::testkit
