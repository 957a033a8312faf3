#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/volume_analysis.h"
#include "engine/disk/volume.h"
#include "platform/machine.h"
#include "platform/toolkit/list_box.h"
#include "tests/testkit/fat_tools.h"
#include "ui/map/drive_map.h"

namespace sorbek::testkit {

// Keeps what the analysis shows, so that a test can read it back.
struct RecordingHost : engine::AnalysisHost {
  std::vector<std::string> questions;
  bool answer = true;
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
};

// A disk host whose message pump can act as another program would.
struct TestDiskHost : engine::PlainDiskHost {
  std::function<void()> on_pump;
  void PumpMessages() override {
    if (on_pump) on_pump();
  }
};

// A drive C: over one image, opened and read as a drive operation does, with a drive map
// of one cluster per cell for small volumes.
struct AnalysedDrive {
  std::unique_ptr<platform::Machine> machine;
  engine::ErrorState err;
  TestDiskHost host;
  std::unique_ptr<engine::DiskAccess> disk;
  std::unique_ptr<engine::Volume> volume;
  engine::ProgramState program;
  map::RasterSurface surface{800, 800, 0xC0C0C0};
  map::DriveMap map;
  RecordingHost shown;
  toolkit::ListBox lstInuse{"lstInuse", -1};
  std::unique_ptr<engine::VolumeAnalysis> analysis;

  // Opens the volume at level 1 and loads the FAT; with `machine_folder`, drive C: of that
  // machine (machine.ini), else a machine made around the image.
  bool Open(const std::string& image, const std::string& machine_folder = "") {
    std::string error;
    machine = machine_folder.empty() ? platform::Machine::ForImage(image, 0, &error)
                                     : platform::Machine::Load(machine_folder, &error);
    if (!machine) {
      ADD_FAILURE() << error;
      return false;
    }
    disk = std::make_unique<engine::DiskAccess>(err, host, 0x100000);
    disk->options.extended_io = true;
    volume = std::make_unique<engine::Volume>(*disk, *machine);
    const int index = engine::DriveIndexOf('C');
    if (volume->DescribeDrive(index, true).empty()) return false;
    volume->SetCurrentDrive(index);
    if (!disk->OpenVolume(true) || !volume->ReadVolumeGeometry(true)) return false;
    volume->SizeFatTable();
    if (!volume->LoadFat()) return false;
    map.SetSurface(&surface);
    map.SetMapScale();
    analysis = std::make_unique<engine::VolumeAnalysis>(*volume, program);
    analysis->SetMap(&map);
    analysis->SetHost(&shown);
    engine::AnalysisControls controls;
    controls.lstInuse = &lstInuse;
    analysis->SetControls(controls);
    return true;
  }

  // One pass: the chart of the FAT, then the scan. Returns what AnalyzeVolume returned,
  // false when the chart stopped the run.
  bool Pass() {
    analysis->ResetChainTotals();
    analysis->BuildMapFromFat();
    if (err.abort) return false;
    return analysis->AnalyzeVolume();
  }

  // Reads the FAT again from disk and runs another pass, as the sequence does after a
  // repair.
  bool NextPass() {
    err.ResetErrorState();
    disk->ReleaseVolume();
    if (!disk->OpenVolume(true) || !volume->ReadVolumeGeometry(true)) return false;
    volume->SizeFatTable();
    if (!volume->LoadFat()) return false;
    return Pass();
  }

  int CellOf(uint32_t cluster) const { return map.StoredState(map.CellOfCluster(cluster)); }
};

// The volume as its bytes say, read by the test itself, independent of the engine.
class RawVolume {
 public:
  explicit RawVolume(const std::string& image);

  struct Counts {
    int records = 0;  // entries with clusters, files and folders
    int folders = 0;
    int empty_files = 0;
    int deleted = 0;
    int fragmented = 0;
    int fragmented_clusters = 0;
    int clusters_in_files = 0;
  };
  Counts Count() const;

  int fat_bits = 0;
  uint32_t bytes_per_sector = 0, sectors_per_cluster = 0, reserved = 0, fats = 0, root_entries = 0,
           sectors_per_fat = 0, root_cluster = 0, first_data = 0, clusters = 0;
  uint32_t Next(uint32_t c, int fat_copy = 0) const;
  void SetNext(uint32_t c, uint32_t value);  // both FATs, in the bytes held here
  bool IsEnd(uint32_t v) const;
  std::vector<uint32_t> Chain(uint32_t first) const;
  uint64_t ClusterOffset(uint32_t c) const {
    return (uint64_t(c - 2) * sectors_per_cluster + first_data) * bytes_per_sector;
  }
  uint64_t RootOffset() const {
    return uint64_t(reserved + fats * sectors_per_fat) * bytes_per_sector;
  }
  uint32_t BytesPerCluster() const { return bytes_per_sector * sectors_per_cluster; }
  // Byte offsets of the directory entries of a folder (first cluster 0: the FAT12/16 root).
  std::vector<uint64_t> FolderEntries(uint32_t first) const;
  // The offset of the entry with this 8.3 name ("FILE.TXT") in a folder.
  uint64_t FindEntry(uint32_t folder_first, const std::string& name) const;
  void Save(const std::string& image) const;

  std::vector<uint8_t> bytes;

 private:
  void CountFolder(uint32_t first, Counts& n, int depth) const;
};

}  // namespace sorbek::testkit
