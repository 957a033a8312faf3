#pragma once
// A machine around one test image for the swapfile setup's steps: files put with mtools, the
// steps' host, and a drive operation of a stage with the steps wired in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/optimizer/swap_setup.h"
#include "platform/running_state.h"
#include "tests/optimizer/defrag_fixture.h"
#include "tests/optimizer/recording_device.h"

namespace sorbek::testkit {

using engine::SwapParams;
using engine::SwapSetup;

struct ClusterRun {
  uint32_t start, end;
};

// The runs of a file as mshowfat lists them ("::/A.BIN <2-16> <32-56>").
inline std::vector<ClusterRun> RunsOf(const std::string& image, const std::string& dos_path) {
  const std::string out =
      Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " + Quote(image) + " " + Quote(dos_path)).output;
  std::vector<ClusterRun> runs;
  static const std::regex re("<(\\d+)(?:-(\\d+))?>");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it) {
    const uint32_t a = std::stoul((*it)[1]);
    runs.push_back({a, (*it)[2].matched ? uint32_t(std::stoul((*it)[2])) : a});
  }
  return runs;
}

inline uint32_t Lowest(const std::vector<ClusterRun>& runs) {
  uint32_t low = UINT32_MAX;
  for (const ClusterRun& r : runs) low = std::min(low, r.start);
  return low;
}

// The stage machine as seen from the steps: what they asked for.
struct RecordingSwapHost : engine::SwapHost {
  std::vector<std::string> messages;
  int advanced = 0;
  int compaction_mb = -1;
  std::function<bool()> defrag;
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  bool RunSwapDefrag() override { return defrag && defrag(); }
  void AdvanceSwapStage() override { ++advanced; }
  void StartCompactionStage(uint32_t mb) override { compaction_mb = static_cast<int>(mb); }
};

// A machine folder around one image, with a Windows folder and a running state.
struct SwapMachine {
  TempDir dir;
  std::string image;
  Contents contents;
  platform::RunningState state;

  SwapMachine(int fat_bits, uint64_t kib, int cluster_sectors) {
    image = dir.File("c.img");
    MakeFat(image, fat_bits, kib, cluster_sectors);
    Mmd(image, "::/WINDOWS");
    Mmd(image, "::/SORB_REN.TMP");
    WriteFile(dir.File("machine.ini"), "[drive C]\nimage=c.img\ntype=fixed\n");
  }
  void Save() {
    std::string error;
    ASSERT_TRUE(state.Save(dir.Path(), &error)) << error;
  }
  // Many files in one mcopy: `names` with sizes, content from the seed.
  void PutMany(const std::string& dos_folder,
               const std::vector<std::pair<std::string, size_t>>& files, uint32_t seed) {
    TempDir host;
    std::string list;
    for (const auto& [name, size] : files) {
      const std::string bytes = Pattern(size, seed++);
      WriteFile(host.File(name), bytes);
      contents[dos_folder + "/" + name] = bytes;
      list += " " + Quote(host.File(name));
    }
    CommandResult r = Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(image) + list + " " +
                            Quote(dos_folder + "/") + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  void Check() {
    CommandResult f = Fsck(image);
    EXPECT_EQ(f.status, 0) << f.output;
    EXPECT_EQ(CompareContents(image, contents), "");
  }
};

// A drive operation of a stage on the machine's drive C:, with the steps wired in.
struct StageRun {
  DefragRun run;
  SwapParams params;
  RecordingSwapHost host;
  std::unique_ptr<SwapSetup> setup;
  std::unique_ptr<RecordingDevice> recorder;

  // The drive's writes go through a recorder (call before Prepare).
  void Record() {
    run.device_override = [this](platform::Machine& machine) -> platform::VolumeDevice* {
      std::string error;
      recorder = std::make_unique<RecordingDevice>(machine.MakeDevice('C', &error));
      return recorder.get();
    };
  }

  bool Prepare(SwapMachine& m, uint32_t minimum_mb) {
    run.machine_folder = m.dir.Path();
    if (!run.Prepare(m.image, RunSettings{})) return false;
    run.program.WindowsDir = "C:\\WINDOWS";
    params.drive = 'C';
    params.minimum_mb = minimum_mb;
    params.bytes_per_cluster = 0;
    // The cluster size as the stage command carries it.
    uint32_t spc = 0, bps = 0, free_clusters = 0, total = 0;
    if (!run.machine->GetDiskFreeSpace("C:\\", &spc, &bps, &free_clusters, &total)) return false;
    params.bytes_per_cluster = spc * bps;
    params.ComputeArea();
    setup = std::make_unique<SwapSetup>(params, *run.volume, run.program, *run.fs, host);
    setup->Attach(*run.analysis, *run.optimizer, *run.sequence, nullptr);
    host.defrag = [this] { return run.Run() && !run.err.abort; };
    return true;
  }
  bool RunStage(int stage) {
    run.program.SwapStage = stage;
    run.disk->options.swap_stage = stage;
    const bool ok = run.Run();
    run.program.SwapStage = 0;
    return ok;
  }
};

}  // namespace sorbek::testkit
