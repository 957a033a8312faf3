// The swapfile setup's steps on volumes made by mkfs.fat and mtools: the stage that clears and
// reserves the area, the relocation of locked files, the preparation before the first restart,
// the reservation's failure path and the fast delete. After every run fsck.fat -n finds the
// volume clean and every file reads back with its content.
#include "engine/optimizer/swap_setup.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "platform/boot/autoexec.h"
#include "platform/boot/wininit.h"
#include "platform/running_state.h"
#include "tests/optimizer/crash_replay.h"
#include "tests/optimizer/defrag_fixture.h"
#include "tests/optimizer/recording_device.h"
#include "tests/optimizer/swap_fixture.h"
#include "ui/map/drive_map.h"

namespace sorbek::testkit {
namespace {

class SwapSetupTest : public ::testing::TestWithParam<int> {
 protected:
  // FAT16 with 2 KB clusters, or FAT32 with 512-byte clusters.
  std::unique_ptr<SwapMachine> MakeMachine(uint64_t fat16_kib = 16384) {
    return GetParam() == 16 ? std::make_unique<SwapMachine>(16, fat16_kib, 4)
                            : std::make_unique<SwapMachine>(32, 36864, 1);
  }
  // Files lying across the first megabytes: a folder, files of many sizes, holes.
  void Scatter(SwapMachine& m) {
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 0; i < 60; ++i)
      files.push_back({"F" + std::to_string(i) + ".DAT", size_t(3000 + (i * 7919) % 37000)});
    m.PutMany("::/WINDOWS", files, 100);
    for (int i = 0; i < 60; i += 3) {
      Mdel(m.image, "::/WINDOWS/F" + std::to_string(i) + ".DAT");
      m.contents.erase("::/WINDOWS/F" + std::to_string(i) + ".DAT");
    }
    Mmd(m.image, "::/DATA");
    m.PutMany("::/DATA", {{"A.BIN", 50000}, {"B.BIN", 7000}, {"C.BIN", 120000}}, 900);
  }
};

// Stage 1 with nothing locked: every file leaves the area whole and WIN386.NEW takes it as one
// run from the first data cluster (on FAT32 right after the root folder's cluster). On the
// map the cells below the boundary that stay partly used are shown empty, not stored so.
TEST_P(SwapSetupTest, StageOneClearsTheAreaAndReservesItInOneRun) {
  auto m = MakeMachine();
  Scatter(*m);
  StageRun s;
  ASSERT_TRUE(s.Prepare(*m, 1));
  map::RasterSurface surface(4 + 30 * 5, 18 + 20 * 5, map::Rgb(1, 2, 3));
  map::DriveMap drive_map;
  drive_map.SetSurface(&surface);
  drive_map.SetTwipsPerPixel(15);
  drive_map.UpdateCellPitch(0);
  drive_map.SetMapScale();
  drive_map.PaletteStrip.PaintAll(false);
  s.run.analysis->SetMap(&drive_map);
  s.run.optimizer->SetMap(&drive_map);
  s.setup->Attach(*s.run.analysis, *s.run.optimizer, *s.run.sequence, &drive_map);
  ASSERT_TRUE(s.RunStage(1)) << s.run.err.message << " " << s.run.err.code;
  int partial_below = 0;
  const int below = static_cast<int>(s.params.boundary / drive_map.ClustersPerCell);
  for (int k = 0; k < below; ++k) {
    if (drive_map.StoredState(k) != map::CellState::Partial) continue;
    ++partial_below;
    EXPECT_EQ(*surface.Picture().Pixel(drive_map.CellX(k), drive_map.CellY(k)),
              map::CellColours(map::CellState::Empty, false).first)
        << "cell " << k;
  }
  EXPECT_GT(partial_below, 0);
  EXPECT_TRUE(s.host.messages.empty());
  const std::vector<ClusterRun> area = RunsOf(m->image, "::/WIN386.NEW");
  ASSERT_EQ(area.size(), 1u);
  const uint32_t first = GetParam() == 16 ? 2 : 3;
  EXPECT_EQ(area[0].start, first);
  EXPECT_EQ(area[0].end - area[0].start + 1, engine::ClustersOfMB(1, s.params.bytes_per_cluster));
  EXPECT_EQ(area[0].end + 1, s.params.boundary);
  for (const auto& [path, bytes] : m->contents)
    EXPECT_GE(Lowest(RunsOf(m->image, path)), s.params.boundary) << path;
  for (const char* folder : {"::/WINDOWS", "::/DATA", "::/SORB_REN.TMP"})
    EXPECT_GE(Lowest(RunsOf(m->image, folder)), s.params.boundary) << folder;
  m->Check();
}

// Files held open by the machine inside the area get placeholders outside it and the boot-time
// lines that swap them; the 127th only sets the too-many flag. An excluded file inside the area
// pushes the boundary up and is named. The boot then moves every locked file out, whole.
TEST_P(SwapSetupTest, LockedFilesGetPlaceholdersAndBootLines) {
  auto m = MakeMachine(GetParam() == 16 ? 32768 : 16384);
  std::vector<std::pair<std::string, size_t>> locked;
  for (int i = 0; i < 127; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "L%03d.DAT", i);
    locked.push_back({name, size_t(300 + i * 3)});
  }
  m->PutMany("::/WINDOWS", locked, 1);
  m->PutMany("::", {{"EXCL.DAT", 9000}}, 500);
  Scatter(*m);
  m->state.processes = {{1, "C:\\APP.EXE"}};
  for (const auto& [name, size] : locked)
    m->state.open_files.push_back({3, 1, "C:\\WINDOWS\\" + name});
  m->Save();
  StageRun s;
  ASSERT_TRUE(s.Prepare(*m, 1));
  s.run.analysis->settings.ExcludedList = {"C:\\EXCL.DAT"};
  ASSERT_TRUE(s.RunStage(1)) << s.run.err.message << " " << s.run.err.code;

  EXPECT_EQ(s.params.locked_in_area, 126);
  EXPECT_TRUE(s.params.too_many_locked);
  const uint32_t bpc = s.params.bytes_per_cluster;
  const uint32_t excl = (9000 + bpc - 1) / bpc;
  EXPECT_EQ(s.params.embedded_excluded_length, excl);
  EXPECT_EQ(s.params.embedded_excluded_list, "C:\\EXCL.DAT\r");
  EXPECT_EQ(s.params.boundary,
            engine::ClustersOfMB(1, bpc) + 2 + s.params.root_clusters_in_area + excl);
  ASSERT_EQ(s.host.messages.size(), 1u);
  EXPECT_EQ(s.host.messages[0],
            "The following excluded file(s) are embedded\rin the new swap file area:\r"
            "C:\\EXCL.DAT\r");

  const std::string autoexec = Mtype(m->image, "::/AUTOEXEC.ADD");
  EXPECT_EQ(autoexec.rfind("copy C:\\WINDOWS\\L000.DAT,C:\\SORB_REN.TMP\\SORB0000.TMP\r\n", 0), 0u)
      << autoexec;
  EXPECT_EQ(std::count(autoexec.begin(), autoexec.end(), '\n'), 126);
  const std::string wininit = Mtype(m->image, "::/WINDOWS/WININIT.INI");
  EXPECT_EQ(wininit.rfind("[rename]\r\n"
                          "C:\\SORB.TMP=C:\\WINDOWS\\L000.DAT\r\n"
                          "C:\\WINDOWS\\L000.DAT=C:\\SORB_REN.TMP\\SORB0000.TMP\r\n"
                          "C:\\SORB_REN.TMP\\SORB0000.TMP=C:\\SORB.TMP\r\n",
                          0),
            0u)
      << wininit.substr(0, 300);
  EXPECT_EQ(std::count(wininit.begin(), wininit.end(), '\n'), 1 + 3 * 126);
  for (int k : {0, 60, 125}) {
    char name[40];
    std::snprintf(name, sizeof name, "::/SORB_REN.TMP/SORB%04d.TMP", k);
    EXPECT_GE(Lowest(RunsOf(m->image, name)), s.params.boundary) << name;
  }
  // Locked files keep their place until the boot.
  EXPECT_LT(Lowest(RunsOf(m->image, "::/WINDOWS/L000.DAT")), s.params.boundary);
  m->Check();

  // The boot: the batch lines, then the renames.
  {
    std::string error;
    auto machine = platform::Machine::Load(m->dir.Path(), &error);
    ASSERT_TRUE(machine) << error;
    platform::FileSystem fs(*machine);
    platform::BootEnvironment env;
    platform::BootLog log;
    platform::RunAutoexec(fs, "C:\\AUTOEXEC.ADD", &env, log);
    ASSERT_TRUE(platform::ApplyWininit(fs, "C:\\WINDOWS", log)) << log.Text();
  }
  for (int i = 0; i < 126; ++i) {
    char path[40];
    std::snprintf(path, sizeof path, "::/WINDOWS/L%03d.DAT", i);
    EXPECT_GE(Lowest(RunsOf(m->image, path)), s.params.boundary) << path;
  }
  EXPECT_LT(Lowest(RunsOf(m->image, "::/WINDOWS/L126.DAT")), s.params.boundary);
  m->Check();
}

// Before the first restart: the short defrag, the temporary swap file of 24 MB at the very top
// (the 8 MB swap file in use lies in the area), WININIT.INI's renames, WIN386.NEW over the free
// space of the area, and the next stage asked for. Without room at the top the compaction stage
// is asked for instead.
TEST_P(SwapSetupTest, PrepareSwapDriveMakesTheTemporarySwapFileAtTheTop) {
  auto m = GetParam() == 16 ? std::make_unique<SwapMachine>(16, 65536, 4)
                            : std::make_unique<SwapMachine>(32, 65536, 1);
  m->PutMany("::", {{"WIN386.SWP", 8u << 20}}, 7);
  Scatter(*m);
  m->state.processes = {{1, "C:\\WINDOWS\\KERNEL32.DLL"}};
  m->state.open_files = {{3, 1, "C:\\WIN386.SWP"}};
  m->state.swap_path = "C:\\WIN386.SWP";
  m->state.swap_pages = 2048;
  m->Save();
  StageRun s;
  ASSERT_TRUE(s.Prepare(*m, 4));
  s.params.swap_path = "C:\\WIN386.SWP";
  s.params.swap_drive_index = engine::DriveIndexOf('C');
  s.params.swap_size_mb = 8;
  ASSERT_TRUE(s.setup->PrepareSwapDrive()) << s.run.err.message << " " << s.run.err.code;
  EXPECT_EQ(s.host.advanced, 1);
  EXPECT_EQ(s.host.compaction_mb, -1);
  const std::vector<ClusterRun> temp = RunsOf(m->image, "::/WIN386.TMP");
  ASSERT_EQ(temp.size(), 1u);
  EXPECT_EQ(temp[0].end, s.run.volume->HighestCluster());
  EXPECT_EQ(temp[0].end - temp[0].start + 1, engine::ClustersOfMB(24, s.params.bytes_per_cluster));
  EXPECT_EQ(Mtype(m->image, "::/WINDOWS/WININIT.INI"),
            "[rename]\r\nC:\\WIN386.NUL=C:\\WIN386.SWP\r\nC:\\WIN386.SWP=C:\\WIN386.TMP\r\n");
  for (const ClusterRun& r : RunsOf(m->image, "::/WIN386.NEW"))
    EXPECT_LT(r.end, s.params.area_end + s.params.root_clusters_in_area);
  m->Check();

  // A volume too small for 24 MB at the top.
  auto small = MakeMachine();
  Scatter(*small);
  small->Save();
  StageRun t;
  ASSERT_TRUE(t.Prepare(*small, 12));
  ASSERT_TRUE(t.setup->PrepareSwapDrive()) << t.run.err.message;
  EXPECT_EQ(t.host.compaction_mb, 24);
  EXPECT_EQ(t.host.advanced, 0);
  EXPECT_TRUE(t.params.no_room);
  small->Check();
}

// A device that refuses the n-th folder write.
struct FailingDevice : RecordingDevice {
  using RecordingDevice::RecordingDevice;
  int directory_writes_left = -1;
  bool WriteRaw(uint32_t start, uint32_t count, uint32_t bps, const void* src,
                platform::WriteKind kind) override {
    if (kind == platform::WriteKind::kDirectoryData && directory_writes_left >= 0 &&
        directory_writes_left-- == 0)
      return false;
    return RecordingDevice::WriteRaw(start, count, bps, src, kind);
  }
};

// WIN386.NEW is given every free run below the limit; when its entry cannot take the new chain,
// the chain is given back, "RNS" is recorded and the volume is clean. The fast delete leaves
// no trace of a large root file.
TEST_P(SwapSetupTest, ReserveNewAreaAndItsFailurePathAndTheFastDelete) {
  auto m = MakeMachine();
  Scatter(*m);
  m->PutMany("::", {{"WIN386.NEW", 5000}, {"BIG.DAT", 300000}}, 40);
  m->contents.erase("::/WIN386.NEW");
  m->contents.erase("::/BIG.DAT");
  m->Save();
  std::unique_ptr<FailingDevice> device;
  StageRun s;
  s.run.device_override = [&](platform::Machine& machine) -> platform::VolumeDevice* {
    std::string error;
    device = std::make_unique<FailingDevice>(machine.MakeDevice('C', &error));
    return device.get();
  };
  ASSERT_TRUE(s.Prepare(*m, 1));
  s.setup->Detach();  // the steps open the volume themselves
  uint32_t free_before = 0;
  {
    Afterwards a = Analyse(m->image);
    free_before = a.free_clusters;
  }
  EXPECT_TRUE(s.setup->DeleteRootFileFast("BIG.DAT"));
  EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + Quote(m->image) + " ::/BIG.DAT").status == 0,
            false);
  EXPECT_EQ(Analyse(m->image).free_clusters,
            free_before + (300000 + s.params.bytes_per_cluster - 1) / s.params.bytes_per_cluster);
  m->Check();

  // Every free run below the limit, whole.
  const uint32_t limit = s.params.area_end + 400;
  ASSERT_TRUE(s.setup->ReserveNewArea(limit, 0)) << s.run.err.message;
  for (const ClusterRun& r : RunsOf(m->image, "::/WIN386.NEW")) EXPECT_LT(r.end, limit);
  {
    StageRun look;
    ASSERT_TRUE(look.Prepare(*m, 1));
    engine::Volume& v = *look.run.volume;
    ASSERT_TRUE(look.run.disk->OpenVolume(true) && v.ReadVolumeGeometry(true));
    v.SizeFatTable();
    ASSERT_TRUE(v.LoadFat());
    v.BuildFreeRunList();
    EXPECT_TRUE(v.free_runs.count == 0 || v.free_runs.start[1] >= limit);
    look.run.disk->ReleaseVolume();
  }
  m->Check();

  // The entry refuses the new chain (the second folder write: the first lets go of the old).
  device->directory_writes_left = 1;
  EXPECT_FALSE(s.setup->ReserveNewArea(0, 30));
  EXPECT_EQ(s.run.err.code, "RNS");
  EXPECT_TRUE(RunsOf(m->image, "::/WIN386.NEW").empty());
  m->Check();
}

// A power cut at any point of the reservation leaves at most lost clusters: the entry lets go
// of the old chain before it is freed, and points at the new one only once it is complete.
TEST_P(SwapSetupTest, AReservationCutAnywhereLeavesOnlyLostClusters) {
  auto m = MakeMachine();
  Scatter(*m);
  m->PutMany("::", {{"WIN386.NEW", 9000}}, 60);
  m->contents.erase("::/WIN386.NEW");
  m->Save();
  std::unique_ptr<RecordingDevice> device;
  StageRun s;
  s.run.device_override = [&](platform::Machine& machine) -> platform::VolumeDevice* {
    std::string error;
    device = std::make_unique<RecordingDevice>(machine.MakeDevice('C', &error));
    return device.get();
  };
  ASSERT_TRUE(s.Prepare(*m, 1));
  s.setup->Detach();
  const std::string before = ReadFile(m->image);
  device->recording = true;
  ASSERT_TRUE(s.setup->ReserveNewArea(s.params.area_end + 300, 0)) << s.run.err.message;
  device->recording = false;
  ASSERT_GE(device->Epochs(), 4u);
  const int epochs = static_cast<int>(device->Epochs());
  const ReplayCount n = ReplayCuts(*device, before, m->contents, m->dir.Path(), epochs, {}, epochs);
  EXPECT_EQ(n.damaged, 0);
  EXPECT_EQ(n.lost, 0);
  m->Check();
}

INSTANTIATE_TEST_SUITE_P(Fat, SwapSetupTest, ::testing::Values(16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

}  // namespace
}  // namespace sorbek::testkit

namespace sorbek::testkit {
namespace {

// swapfile --show: where the swap file lies, in text and JSON; a drive without one; a
// command line that says nothing to do.
TEST(SwapfileShow, TellsWhereTheSwapFileLiesAndWhetherItIsContiguous) {
  SwapMachine m(16, 16384, 4);
  m.PutMany("::", {{"X.BIN", 2048}, {"Y.BIN", 2048}}, 3);
  Mdel(m.image, "::/X.BIN");
  m.PutMany("::", {{"WIN386.SWP", 4096}}, 9);  // the freed cluster, then one after Y
  const std::vector<ClusterRun> runs = RunsOf(m.image, "::/WIN386.SWP");
  ASSERT_EQ(runs.size(), 2u);
  const std::string cli = CliPath() + " swapfile " + Quote(m.image);
  CommandResult text = Shell(cli + " --show 2>&1");
  ASSERT_EQ(text.status, 0) << text.output;
  EXPECT_NE(text.output.find("Swap file C:\\WIN386.SWP (not in use)"), std::string::npos);
  EXPECT_NE(text.output.find("First cluster  " + std::to_string(runs[0].start)), std::string::npos);
  EXPECT_NE(text.output.find("Contiguous     no"), std::string::npos) << text.output;

  CommandResult json = Shell(cli + " --show --json");
  ASSERT_EQ(json.status, 0) << json.output;
  const auto j = nlohmann::json::parse(json.output);
  EXPECT_EQ(j["command"], "swapfile");
  EXPECT_EQ(j["swap_file"]["first_cluster"], runs[0].start);
  EXPECT_EQ(j["swap_file"]["runs"].size(), 2u);
  EXPECT_EQ(j["swap_file"]["runs"][1][0], runs[1].start);
  EXPECT_EQ(j["swap_file"]["contiguous"], false);
  EXPECT_EQ(j["swap_file"]["in_use"], false);

  // The machine uses it: named in use; held in one run it is contiguous.
  Mdel(m.image, "::/WIN386.SWP");
  Mdel(m.image, "::/Y.BIN");
  m.PutMany("::", {{"WIN386.SWP", 40960}}, 11);
  m.state.swap_path = "C:\\WIN386.SWP";
  m.state.swap_pages = 10;
  m.Save();
  text = Shell(CliPath() + " swapfile C: --show --machine " + Quote(m.dir.Path()) + " 2>&1");
  EXPECT_NE(text.output.find("(in use by Windows)"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("Contiguous     yes"), std::string::npos) << text.output;

  Mdel(m.image, "::/WIN386.SWP");
  text = Shell(cli + " --show");
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.output, "No swap file on C:\n");
  EXPECT_EQ(Shell(cli + " --json --show").output.find("\"swap_file\": null") != std::string::npos,
            true);
  EXPECT_EQ(Shell(cli + " 2>&1").status, 2);
  EXPECT_EQ(Shell(CliPath() + " swapfile 2>&1").status, 2);
}

}  // namespace
}  // namespace sorbek::testkit
