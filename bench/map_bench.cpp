// The drive map's costs: a full repaint of a 32,500-cell map, and the cell updates of a
// defragmentation's moves, against reading one 512-byte sector of an image file with pread.
// Prints the median times and the ratios.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "ui/map/drive_map.h"

namespace {
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  using namespace sorbek;
  if (argc < 2) {
    std::fprintf(stderr, "usage: map_bench IMAGE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;

  // A 1254 x 668 picture holds 250 x 130 = 32,500 cells of 4-pixel blocks.
  map::RasterSurface surface(1254, 668, map::Rgb(224, 224, 224));
  map::DriveMap drive_map;
  drive_map.SetSurface(&surface);
  drive_map.SetTwipsPerPixel(15);
  drive_map.UpdateCellPitch(0);
  drive_map.SetMapScale();

  // One million clusters, used in random stretches with holes between them.
  const uint32_t clusters = 1000000;
  engine::VolumeGeometry geometry;
  geometry.cluster_count = clusters;
  geometry.highest_cluster = clusters + 1;
  engine::FatTable fat;
  fat.entry.assign(clusters + 2, 0);
  engine::FreeRunList free_runs;
  engine::ErrorState errors;
  std::mt19937 rng(7);
  for (uint32_t c = 2; c <= clusters + 1;) {
    uint32_t used = rng() % 200, hole = rng() % 60;
    for (uint32_t i = 0; i < used && c <= clusters + 1; ++i, ++c) fat.entry[c] = engine::kFatEnd;
    if (hole && c <= clusters + 1) {
      free_runs.start.push_back(c);
      free_runs.length.push_back(std::min(hole, clusters + 2 - c));
      ++free_runs.count;
    }
    c += hole;
  }
  drive_map.SetVolume(map::MapVolume{&geometry, &fat, &free_runs, &errors});
  drive_map.BuildCellsFromFat();
  if (drive_map.CellCount() != 32500) {
    std::fprintf(stderr, "unexpected cell count %d\n", drive_map.CellCount());
    return 1;
  }

  std::vector<double> repaint;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    drive_map.RepaintMap();
    repaint.push_back(Seconds(t0));
  }
  // The same repaint on a picture box of the window toolkit, as the main window draws.
  toolkit::PictureBox box("picMap", -1);
  box.Move(0, 0, surface.Width(), surface.Height());
  map::PictureBoxSurface box_surface(box);
  drive_map.SetSurface(&box_surface);
  std::vector<double> box_repaint;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    drive_map.RepaintMap();
    box_repaint.push_back(Seconds(t0));
  }

  // Moves of files of 1 to 400 clusters: highlight source and destination, vacate the
  // source, fill the destination, restore the highlights.
  std::vector<double> per_cell;
  const int moves = 2000;
  for (int r = 0; r < rounds; ++r) {
    long cells = 0;
    auto t0 = Clock::now();
    for (int m = 0; m < moves; ++m) {
      uint32_t length = 1 + rng() % 400;
      uint32_t from = 2 + rng() % (clusters - length), to = 2 + rng() % (clusters - length);
      std::vector<uint32_t> src_len{0, length}, src_start{0, from};
      std::vector<uint32_t> dst_len{0, length}, dst_start{0, to};
      drive_map.HighlightRuns(src_len, src_start, 1, map::CellState::Moving);
      drive_map.HighlightRuns(dst_len, dst_start, 1, map::CellState::To);
      drive_map.VacateRuns(src_len, src_start, 1);
      drive_map.FillRuns(dst_len, dst_start, 1);
      long touched = static_cast<long>((from + length - 1) / drive_map.ClustersPerCell -
                                       from / drive_map.ClustersPerCell + 1) +
                     static_cast<long>((to + length - 1) / drive_map.ClustersPerCell -
                                       to / drive_map.ClustersPerCell + 1);
      cells += 2 * touched;  // each cell highlighted, then stored and drawn
    }
    per_cell.push_back(Seconds(t0) / static_cast<double>(cells));
  }

  // The reference: one 512-byte sector read with pread at a random place of the image.
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  off_t size = lseek(fd, 0, SEEK_END);
  const off_t sectors = size / 512;
  if (sectors < 1) {
    std::fprintf(stderr, "image too small\n");
    return 1;
  }
  char buffer[512];
  std::vector<double> read_times;
  const int reads = 20000;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < reads; ++i) {
      off_t at = static_cast<off_t>(rng() % static_cast<uint64_t>(sectors)) * 512;
      if (pread(fd, buffer, 512, at) != 512) {
        std::perror("pread");
        return 1;
      }
    }
    read_times.push_back(Seconds(t0) / reads);
  }
  close(fd);

  double box_repaint_s = Median(box_repaint);
  double repaint_s = Median(repaint), cell_s = Median(per_cell), read_s = Median(read_times);
  std::printf("cells:                      %d (%d clusters a cell)\n", drive_map.CellCount(),
              drive_map.ClustersPerCell);
  std::printf("full repaint:               %.3f ms (goal <= 5 ms)\n", repaint_s * 1e3);
  std::printf("full repaint, picture box:  %.3f ms\n", box_repaint_s * 1e3);
  std::printf("cell update during a move:  %.1f ns\n", cell_s * 1e9);
  std::printf("pread of one 512-byte sector: %.1f ns\n", read_s * 1e9);
  std::printf("cell update / sector read:  %.3f (goal < 1)\n", cell_s / read_s);
  std::printf("full repaint / sector read: %.1f\n", repaint_s / read_s);
  return 0;
}
