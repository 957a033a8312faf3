#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/drive_sequence.h"
#include "engine/analysis/volume_analysis.h"
#include "engine/disk/volume.h"
#include "engine/optimizer/file_system_host.h"
#include "engine/optimizer/optimizer.h"
#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {

// A sequence host that answers No and keeps the run log.
struct QuietSequenceHost : engine::SequenceHost {
  std::vector<std::string> log;
  void AddLogLine(const std::string& line) override { log.push_back(line); }
  void SetLogLinesOn(bool) override {}
  int ShowMessage(const std::string& text, int, const std::string&) override {
    log.push_back("message: " + text);
    return 7;
  }
};

// The files put on a test volume, by mtools path ("::/DIR/FILE.BIN"), with their content.
using Contents = std::map<std::string, std::string>;

inline void Put(const std::string& image, Contents& c, const std::string& path, size_t size,
                uint32_t seed) {
  c[path] = Pattern(size, seed);
  PutFile(image, path, c[path]);
}

inline void Remove(const std::string& image, Contents& c, const std::string& path) {
  Mdel(image, path);
  c.erase(path);
}

// Every file of `c` read back with mtools has its content; returns the first difference.
inline std::string CompareContents(const std::string& image, const Contents& c) {
  TempDir out;
  CommandResult r = Shell("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + Quote(image) + " ::/ " +
                          Quote(out.Path()) + " 2>&1");
  for (const auto& [path, bytes] : c) {
    std::string host = out.Path() + "/" + path.substr(3);
    std::ifstream in(host, std::ios::binary);
    if (!in) return path + ": not found (" + r.output + ")";
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (got != bytes) return path + ": content differs";
  }
  return "";
}

// The optimizer's file-system calls, with a hook on every immediate showing of the map (one
// before each move takes the write lock, one after it).
struct HookedOptimizerHost : engine::FileSystemOptimizerHost {
  using FileSystemOptimizerHost::FileSystemOptimizerHost;
  std::function<void()> on_repaint;
  void ShowMapNow() override {
    if (on_repaint) on_repaint();
  }
};

// Settings of a defrag run.
struct RunSettings {
  bool TB = false;
  bool block_writes = false;
  bool map_shown = false;  // with block_writes: the volume is held exclusively
  bool no_huge_defrag = false;
  uint32_t defrag_lim_mb = 0;
  bool use_file_system = true;            // the placeholder and held files go through fatfs
  size_t sector_buffer_bytes = 0x100000;  // the disk layer's: copies are written in such pieces
};

// A whole defragment of drive C: over one image, through the drive operation sequence,
// as the desktop program's Defragment runs it.
struct DefragRun {
  std::unique_ptr<platform::Machine> machine;
  std::unique_ptr<platform::FileSystem> fs;
  engine::ErrorState err;
  engine::PlainDiskHost disk_host;
  std::unique_ptr<engine::DiskAccess> disk;
  std::unique_ptr<engine::Volume> volume;
  engine::ProgramState program;
  std::unique_ptr<engine::VolumeAnalysis> analysis;
  QuietSequenceHost sequence_host;
  engine::OptimizerHost quiet_host;
  std::unique_ptr<HookedOptimizerHost> fs_host;
  std::function<void()> on_repaint;  // see HookedOptimizerHost
  std::unique_ptr<engine::Optimizer> optimizer;
  std::unique_ptr<engine::DriveSequence> sequence;
  // Replaces the drive's device after it is chosen (a recording wrapper).
  std::function<platform::VolumeDevice*(platform::Machine&)> device_override;
  engine::DefragStep* step_override = nullptr;
  // A machine folder (machine.ini, running.txt) to load instead of a machine made around
  // the image.
  std::string machine_folder;

  bool Prepare(const std::string& image, const RunSettings& s, int run_kind = 1) {
    std::string error;
    machine = machine_folder.empty() ? platform::Machine::ForImage(image, 0, &error)
                                     : platform::Machine::Load(machine_folder, &error);
    if (!machine) {
      ADD_FAILURE() << error;
      return false;
    }
    fs = std::make_unique<platform::FileSystem>(*machine);
    disk = std::make_unique<engine::DiskAccess>(err, disk_host, s.sector_buffer_bytes);
    disk->options.extended_io = true;
    disk->options.block_writes = s.block_writes;
    disk->options.map_shown = s.map_shown;
    volume = std::make_unique<engine::Volume>(*disk, *machine);
    volume->options.no_huge_defrag = s.no_huge_defrag;
    volume->options.defrag_lim_mb = s.defrag_lim_mb;
    const int index = engine::DriveIndexOf('C');
    if (volume->DescribeDrive(index, true).empty()) return false;
    volume->SetCurrentDrive(index);
    if (device_override) disk->SetDevice(device_override(*machine), "C:");
    program.InteractiveRun = true;
    program.RunKind = run_kind;
    program.MapShown = s.map_shown;
    analysis = std::make_unique<engine::VolumeAnalysis>(*volume, program);
    if (s.use_file_system) {
      analysis->SetFileSystem(fs.get());
      fs_host = std::make_unique<HookedOptimizerHost>(*fs);
      fs_host->on_repaint = [this] {
        if (on_repaint) on_repaint();
      };
    }
    optimizer = std::make_unique<engine::Optimizer>(
        *volume, *analysis, program,
        fs_host ? static_cast<engine::OptimizerHost&>(*fs_host) : quiet_host);
    optimizer->TB = s.TB;
    sequence = std::make_unique<engine::DriveSequence>(*volume, *analysis, program, sequence_host);
    sequence->SetDefragStep(step_override ? step_override : optimizer.get());
    if (s.use_file_system) sequence->SetFileSystem(fs.get());
    return true;
  }

  // Runs the sequence; true when it did not fail.
  bool Run() {
    sequence->RunDriveOperation();
    return !err.failed;
  }
};

// A fresh analysis of an image: what a second look at the volume finds.
struct Afterwards {
  int32_t fragmented_movable = 0;  // fragmented files and folders not kept in place
  uint32_t free_runs = 0;
  uint32_t first_free = 0;
  uint32_t free_clusters = 0;
  uint32_t highest = 0;
  int32_t files = 0;
};

inline Afterwards Analyse(const std::string& image) {
  DefragRun run;
  Afterwards a;
  if (!run.Prepare(image, RunSettings{.use_file_system = false}, -1)) return a;
  engine::Volume& v = *run.volume;
  EXPECT_TRUE(run.disk->OpenVolume(true));
  EXPECT_TRUE(v.ReadVolumeGeometry(true));
  v.SizeFatTable();
  EXPECT_TRUE(v.LoadFat());
  run.analysis->BuildMapFromFat();
  EXPECT_TRUE(run.analysis->AnalyzeVolume());
  EXPECT_FALSE(run.err.failed) << run.err.message;
  for (size_t i = 1; i < run.analysis->files.size(); ++i) {
    const engine::FileRecord& r = run.analysis->files[i];
    if (r.Has(engine::FileFlags::Fragmented) &&
        !r.Has(engine::FileFlags::Unmovable | engine::FileFlags::Excluded))
      ++a.fragmented_movable;
  }
  a.files = static_cast<int32_t>(run.analysis->files.size()) - 1;
  v.BuildFreeRunList();
  a.free_runs = v.free_runs.count;
  a.first_free = v.free_runs.count ? v.free_runs.start[1] : 0;
  a.free_clusters = v.CountFreeClusters();
  a.highest = v.HighestCluster();
  run.disk->ReleaseVolume();
  return a;
}

}  // namespace sorbek::testkit
