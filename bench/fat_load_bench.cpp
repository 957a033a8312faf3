// Loads the FAT of a volume and builds its free-run list, as a drive operation does at its
// start, and prints the time taken in seconds (best of the runs asked for).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/disk/volume.h"

int main(int argc, char** argv) {
  using namespace sorbek;
  if (argc < 2) {
    std::fprintf(stderr, "usage: fat_load_bench IMAGE [RUNS]\n");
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
  volume.DescribeDrive(1, true);
  volume.SetCurrentDrive(1);
  double best = 1e9;
  uint32_t free_runs = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!disk.OpenVolume(true) || !volume.ReadVolumeGeometry(false)) return 1;
    volume.SizeFatTable();
    if (!volume.LoadFat()) return 1;
    free_runs = volume.BuildFreeRunList();
    disk.ReleaseVolume();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  std::printf("%.6f %u %u %u\n", best, volume.geometry.cluster_count, free_runs,
              volume.geometry.sectors_per_fat * volume.geometry.bytes_per_sector);
  return 0;
}
