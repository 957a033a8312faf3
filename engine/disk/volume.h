#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/disk/disk_access.h"
#include "platform/boot_sector.h"
#include "platform/machine.h"

namespace sorbek::engine {

using platform::FatType;

constexpr uint32_t kFatMask = 0x0FFFFFFF;
constexpr uint32_t kFatBad = 0x0FFFFFF7;
constexpr uint32_t kFatEnd = 0x0FFFFFFF;
constexpr uint32_t kFatEndMin = 0x0FFFFFF8;

// The drive menu: A:, C:, D:, ... Z: (no B:), indexed 0..24.
constexpr int kDriveEntries = 25;
char DriveLetterOf(int drive_index);
int DriveIndexOf(char letter);  // -1 for B: or a non-letter
// The drive index of the drive that holds a path: its first letter minus "B", 0 if negative.
int DriveIndexOfPath(const std::string& path);

struct DriveEntry {
  std::string caption;  // "&C:  Label"
  bool visible = false;
  uint32_t serial = 0;
};

struct VolumeGeometry {
  std::string file_system_name;
  bool fat32 = false;
  FatType type = FatType::kFat12;
  uint32_t bytes_per_sector = 512;
  uint32_t fat32_entries_per_sector = 128;
  uint32_t fat16_entries_per_sector = 256;
  uint32_t dir_entries_per_sector = 16;
  uint32_t sectors_per_cluster = 0;
  uint32_t reserved_sectors = 0;
  uint32_t fat_count = 0;
  uint32_t root_entries = 0;
  uint32_t sectors_per_fat = 0;
  // The leading sectors of each FAT that hold the entries of the volume's clusters; the
  // rest of a FAT larger than the volume needs is never read or written.
  uint32_t fat_sectors_used = 0;
  uint32_t root_first_cluster = 0;
  uint32_t root_first_sector = 0;
  // FAT12/16: the sectors the root folder occupies, a partly used last one included; only
  // the first `root_entries` slots of them belong to the root.
  uint32_t root_sectors = 0;
  uint32_t first_data_sector = 0;
  uint32_t bytes_per_cluster = 0;
  uint32_t clusters_per_largest_file = 0;
  uint32_t cluster_count = 0;
  uint32_t free_clusters = 0;
  uint32_t highest_cluster = 0;
  uint32_t total_data_sectors = 0;
  // Without a size limit, files of every size FAT allows (up to 4 GB - 1) may be moved.
  uint32_t largest_file_to_move = 0xFFFFFFFF;
  uint32_t fsinfo_sector = 0;  // FAT32: the FSInfo sector, 0 when there is none
  std::string swap_path;       // short form
  std::string swap_long_path;
  uint32_t swap_size_mb = 0;
  bool no_swap_file = false;
  bool swap_known = false;
  int swap_drive_index = 0;
};

// The whole FAT as 32-bit FAT32-style entries, with the raw image the narrower FATs use.
struct FatTable {
  std::vector<uint32_t> entry;
  std::vector<uint16_t> image16;  // FAT16
  std::vector<uint8_t> image12;   // FAT12
  uint32_t Get(uint32_t c) const { return entry[c] & kFatMask; }
  // Sets a link; the top four bits of a FAT32 entry stay as they were read.
  void Set(uint32_t c, uint32_t value) { entry[c] = (entry[c] & 0xF0000000u) | (value & kFatMask); }
};

// The free space as runs, indexed from 1, with a cursor.
struct FreeRunList {
  std::vector<uint32_t> start{0};
  std::vector<uint32_t> length{0};
  uint32_t count = 0;
  uint32_t cursor = 1;
  size_t capacity = 0;
};

// Settings of the program that the geometry depends on.
struct GeometryOptions {
  bool no_huge_defrag = false;  // NoHugeDefrag
  uint32_t defrag_lim_mb = 0;   // DefragLim
};

// The volume in work: geometry, FAT and free runs over the disk layer.
class Volume : public FatKeeper {
 public:
  Volume(DiskAccess& disk, platform::Machine& machine);
  ~Volume() override;

  DiskAccess& Disk() { return disk_; }
  ErrorState& Errors() { return disk_.Errors(); }
  platform::Machine& GetMachine() { return machine_; }

  std::array<DriveEntry, kDriveEntries> drives;
  int current_drive_index = -1;
  std::string current_caption;
  std::string current_letter;  // "C:"
  std::string current_root;    // "C:\"
  GeometryOptions options;

  VolumeGeometry geometry;
  FatTable fat;
  FreeRunList free_runs;

  std::string DescribeDrive(int drive_index, bool probe_removable);
  void SetCurrentDrive(int drive_index);
  bool ReadVolumeGeometry(bool report_errors);
  void SizeFatTable();
  bool LoadFat();
  bool WriteFatRange(uint32_t first_cluster, uint32_t count);
  // Before an entry lets go of a chain that is freed afterwards: the FAT32 summary is marked
  // unknown first (as before any FAT write), so that a cut in between leaves no count that
  // disagrees with the FAT beyond the lost clusters.
  bool PrepareFatChange() { return fsinfo_marked_ || MarkFsInfoUnknown(); }
  void WriteFatSignature();
  uint32_t BuildFreeRunList();
  bool LoadVolumeForUpdate();
  uint32_t ClusterToSector(uint32_t c) const {
    return (c - 2) * geometry.sectors_per_cluster + geometry.first_data_sector;
  }
  uint32_t HighestCluster() const { return geometry.highest_cluster; }
  // Free entries in the in-memory FAT.
  uint32_t CountFreeClusters() const;

  // FatKeeper
  void ReloadFatAndFreeRuns() override;
  void BeforeVolumeRelease() override;
  // Writes the FAT32 summary (free count, next-free hint) when the FAT changed.
  bool WriteFsInfo();

 private:
  bool ReadGeometry();
  bool MarkFsInfoUnknown();
  void GrowFreeRuns(size_t wanted, bool* restart);

  DiskAccess& disk_;
  platform::Machine& machine_;
  std::unique_ptr<platform::ImageDevice> device_;
  // The FAT32 summary is marked unknown on disk before our first FAT change (so a cut never
  // leaves a wrong count) and written right once, when the volume is released.
  bool fsinfo_stale_ = false;   // we owe the volume a correct summary
  bool fsinfo_marked_ = false;  // our "unknown" mark is on disk since the FAT was last read
};

}  // namespace sorbek::engine
