// Charts the FAT and scans every folder of a volume, as one pass of a drive operation
// does, and prints the best time of the runs asked for (seconds) for the chart plus the
// scan, then for the whole pass with the FAT load, then the file and folder counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/analysis/volume_analysis.h"
#include "ui/map/drive_map.h"
#include "ui/map/surface.h"

int main(int argc, char** argv) {
  using namespace sorbek;
  using Clock = std::chrono::steady_clock;
  if (argc < 2) {
    std::fprintf(stderr, "usage: analysis_bench IMAGE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string error;
  auto machine = platform::Machine::ForImage(argv[1], 0, &error);
  if (!machine) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  engine::ErrorState err;
  engine::PlainDiskHost host;
  engine::DiskAccess disk(err, host, platform::SectorBufferSize(machine->TotalPhysicalBytes()));
  engine::Volume volume(disk, *machine);
  engine::ProgramState program;
  volume.DescribeDrive(1, true);
  volume.SetCurrentDrive(1);
  map::RasterSurface surface(640, 400, 0xC0C0C0);
  map::DriveMap drive_map;
  drive_map.SetSurface(&surface);
  drive_map.SetMapScale();
  double best_scan = 1e9, best_pass = 1e9;
  int32_t files = 0, folders = 0;
  for (int i = 0; i < runs; ++i) {
    err.ResetErrorState();
    const auto t0 = Clock::now();
    if (!disk.OpenVolume(true) || !volume.ReadVolumeGeometry(false)) return 1;
    volume.SizeFatTable();
    if (!volume.LoadFat()) return 1;
    engine::VolumeAnalysis analysis(volume, program);
    analysis.SetMap(&drive_map);
    const auto t1 = Clock::now();
    analysis.BuildMapFromFat();
    const bool ok = !err.abort && analysis.AnalyzeVolume();
    const auto t2 = Clock::now();
    disk.ReleaseVolume();
    if (!ok) {
      std::fprintf(stderr, "analysis failed: %s %s\n", err.message.c_str(), err.code.c_str());
      return 1;
    }
    files = analysis.totals.files;
    folders = analysis.totals.folders;
    best_scan = std::min(best_scan, std::chrono::duration<double>(t2 - t1).count());
    best_pass = std::min(best_pass, std::chrono::duration<double>(t2 - t0).count());
  }
  std::printf("%.6f %.6f %d %d\n", best_scan, best_pass, files, folders);
  return 0;
}
