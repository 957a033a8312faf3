// Power cuts in the swapfile setup's steps: every write of a step, by the engine and by the
// machine's file-system layer, is recorded; the volumes a cut could leave are rebuilt and
// checked with fsck.fat -n and read back with mtools. Every file keeps its old content; the
// step's own work files are found as they were before, as the step leaves them, or empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "tests/optimizer/crash_replay.h"
#include "tests/optimizer/swap_fixture.h"

namespace sorbek::testkit {
namespace {

// Every file of a volume as mtools reads it, by path below the root ("WINDOWS/WIN.INI").
using Files = std::map<std::string, std::string>;

Files ReadAllFiles(const std::string& image) {
  TempDir out;
  Shell("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + Quote(image) + " ::/ " + Quote(out.Path()) +
        " 2>&1");
  Files files;
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(out.Path())) {
    if (!e.is_regular_file()) continue;
    files[fs::relative(e.path(), out.Path()).string()] = ReadFile(e.path().string());
  }
  return files;
}

// What a work file may read as at a cut; "" when `now` (nullptr: the file is not there) is
// one of them.
using WorkCheck = std::function<std::string(const std::string* now)>;

// As before the step, as after it, or empty (an entry that let go of its chain, or was
// made and not yet written).
WorkCheck OldOrNew(const Files& before, const Files& after, const std::string& path) {
  const auto b = before.find(path);
  const auto a = after.find(path);
  std::optional<std::string> old_state, new_state;
  if (b != before.end()) old_state = b->second;
  if (a != after.end()) new_state = a->second;
  return [=](const std::string* now) -> std::string {
    if (!now) return old_state && new_state ? "missing" : "";
    if (now->empty() || (old_state && *now == *old_state) || (new_state && *now == *new_state))
      return "";
    return "neither old nor new (" + std::to_string(now->size()) + " bytes)";
  };
}

// A reservation: its clusters hold no data of its own, so it may hold any content; it is there
// whenever it was there before and after.
WorkCheck Reservation(const Files& before, const Files& after, const std::string& path) {
  const bool stays = before.count(path) && after.count(path);
  return [=](const std::string* now) -> std::string { return !now && stays ? "missing" : ""; };
}

// An INI file whose paging values the step rewrites one by one: every line that is not one of
// those values stays, and each of those is the old or the new one.
WorkCheck PagingValues(const Files& before, const Files& after, const std::string& path) {
  auto split = [](const std::string& text, std::vector<std::string>* kept,
                  std::vector<std::string>* paging) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      const bool is_paging = line.rfind("Paging", 0) == 0 || line.rfind("MinPaging", 0) == 0 ||
                             line.rfind("MaxPaging", 0) == 0;
      (is_paging ? paging : kept)->push_back(line);
    }
  };
  std::vector<std::string> kept_before, paging_before, kept_after, paging_after;
  split(before.at(path), &kept_before, &paging_before);
  split(after.at(path), &kept_after, &paging_after);
  EXPECT_EQ(kept_before, kept_after) << path;
  return [=](const std::string* now) -> std::string {
    if (!now) return "missing";
    std::vector<std::string> kept, paging;
    split(*now, &kept, &paging);
    if (kept != kept_before) return "lines lost or changed";
    for (const std::string& line : paging)
      if (std::find(paging_before.begin(), paging_before.end(), line) == paging_before.end() &&
          std::find(paging_after.begin(), paging_after.end(), line) == paging_after.end())
        return "a paging line neither old nor new: " + line;
    return "";
  };
}

struct StepReplay {
  int states = 0;
  int bad = 0;
  size_t epochs = 0;
};

// Rebuilds `points` volumes as a cut during the recorded writes could leave them (the groups
// in turn, spread over all of them when there are more, then at random) and checks each:
// fsck.fat finds no more than a cut may leave, every file of `before` that is not a work file
// reads back unchanged, every work file passes its check. The first bad state fails the test.
StepReplay ReplayStep(const RecordingDevice& recorder, const std::string& before_bytes,
                      const Files& before, const std::map<std::string, WorkCheck>& work,
                      const std::string& dir, int points) {
  StepReplay n;
  n.epochs = recorder.Epochs();
  const std::vector<uint8_t> start(before_bytes.begin(), before_bytes.end());
  std::mt19937 rng(EnvInt("SORBEK_CRASH_SEED", 1));
  std::uniform_int_distribution<size_t> pick(0, n.epochs - 1);
  const std::string cut_img = dir + "/cut.img";
  for (int i = 0; i < points; ++i) {
    size_t epoch = pick(rng);
    if (size_t(points) >= n.epochs && size_t(i) < n.epochs) epoch = i;
    if (size_t(points) < n.epochs) epoch = size_t(i) * n.epochs / size_t(points);
    const std::vector<uint8_t> bytes = recorder.CutAt(start, epoch, rng);
    WriteFile(cut_img, std::string(bytes.begin(), bytes.end()));
    const CommandResult fsck = Fsck(cut_img, false);
    // The FAT32 free count is a hint, recounted by whoever doubts it: the file-system layer
    // keeps it up to date, and a cut that leaves lost clusters leaves it counting them.
    std::string output;
    std::istringstream lines(fsck.output);
    bool summary = false;
    for (std::string line; std::getline(lines, line);) {
      const bool skip = line.rfind("Free cluster summary wrong", 0) == 0 ||
                        (summary && line == "  Auto-correcting.");
      summary = line.rfind("Free cluster summary wrong", 0) == 0;
      if (!skip) output += line + "\n";
    }
    std::string bad = UnexpectedFsckLine(output);
    const Files now = ReadAllFiles(cut_img);
    for (const auto& [path, content] : before) {
      if (!bad.empty()) break;
      if (work.count(path)) continue;
      const auto it = now.find(path);
      if (it == now.end())
        bad = path + ": missing";
      else if (it->second != content)
        bad = path + ": content differs";
    }
    for (const auto& [path, check] : work) {
      if (!bad.empty()) break;
      const auto it = now.find(path);
      const std::string why = check(it == now.end() ? nullptr : &it->second);
      if (!why.empty()) bad = path + ": " + why;
    }
    ++n.states;
    if (!bad.empty() && n.bad++ == 0)
      ADD_FAILURE() << "cut in group " << epoch << " of " << n.epochs << ": " << bad << "\n"
                    << fsck.output;
  }
  return n;
}

int Points() { return EnvInt("SORBEK_CRASH_POINTS", 30); }

class SwapPowerCut : public ::testing::TestWithParam<int> {
 protected:
  std::unique_ptr<SwapMachine> MakeMachine(uint64_t fat16_kib, uint64_t fat32_kib) {
    return GetParam() == 16 ? std::make_unique<SwapMachine>(16, fat16_kib, 4)
                            : std::make_unique<SwapMachine>(32, fat32_kib, 1);
  }
  // Files across the first megabytes, some deleted to leave holes.
  static void Scatter(SwapMachine& m, int count) {
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 0; i < count; ++i)
      files.push_back({"F" + std::to_string(i) + ".DAT", size_t(3000 + (i * 7919) % 37000)});
    m.PutMany("::/WINDOWS", files, 100);
    for (int i = 0; i < count; i += 3) Mdel(m.image, "::/WINDOWS/F" + std::to_string(i) + ".DAT");
    Mmd(m.image, "::/DATA");
    m.PutMany("::/DATA", {{"A.BIN", 50000}, {"B.BIN", 7000}}, 900);
  }
  void Report(const char* step, const StepReplay& n) {
    std::printf("FAT%d %s: %d states over %zu barrier groups: %d bad\n", GetParam(), step, n.states,
                n.epochs, n.bad);
    EXPECT_EQ(n.bad, 0);
  }
};

// Before the first restart, after the short defrag: the old swap file deleted fast, the
// temporary swap file linked at the top and attached, WININIT.INI's renames, WIN386.NEW
// reserving the area.
TEST_P(SwapPowerCut, PrepareSwapDrive) {
  auto m = MakeMachine(32768, 40960);
  m->PutMany("::", {{"WIN386.SWP", 2u << 20}, {"WIN386.NUL", 300000}}, 7);
  Scatter(*m, 30);
  m->state.processes = {{1, "C:\\WINDOWS\\KERNEL32.DLL"}};
  m->state.open_files = {{3, 1, "C:\\WIN386.SWP"}};
  m->state.swap_path = "C:\\WIN386.SWP";
  m->state.swap_pages = 512;
  m->Save();
  StageRun s;
  s.Record();
  ASSERT_TRUE(s.Prepare(*m, 2));
  s.params.swap_path = "C:\\WIN386.SWP";
  s.params.swap_drive_index = engine::DriveIndexOf('C');
  s.params.swap_size_mb = 2;
  std::string before_bytes;
  s.host.defrag = [&] {
    const bool ok = s.run.Run() && !s.run.err.abort;
    before_bytes = ReadFile(m->image);
    s.recorder->recording = true;
    return ok;
  };
  ASSERT_TRUE(s.setup->PrepareSwapDrive()) << s.run.err.message << " " << s.run.err.code;
  s.recorder->recording = false;
  ASSERT_EQ(s.host.advanced, 1);
  ASSERT_TRUE(s.recorder->FileSystemWrote());
  TempDir dir;
  WriteFile(dir.File("before.img"), before_bytes);
  const Files before = ReadAllFiles(dir.File("before.img"));
  const Files after = ReadAllFiles(m->image);
  std::map<std::string, WorkCheck> work;
  for (const char* f : {"WIN386.NUL", "WIN386.TMP", "WIN386.NEW", "WINDOWS/WININIT.INI"})
    work[f] = OldOrNew(before, after, f);
  Report("PrepareSwapDrive",
         ReplayStep(*s.recorder, before_bytes, before, work, dir.Path(), Points()));
}

// The drive operation of the clearing stage: WIN386.NUL freed fast and the area reserved
// again, placeholders made for the locked files in the area with their boot-time lines, every
// movable file moved out, WIN386.NEW over the whole area, the rest of the defrag after it.
TEST_P(SwapPowerCut, ClearingStage) {
  auto m = MakeMachine(16384, 36864);
  std::vector<std::pair<std::string, size_t>> locked;
  for (int i = 0; i < 4; ++i) locked.push_back({"L" + std::to_string(i) + ".DAT", 700u + i * 900});
  m->PutMany("::/WINDOWS", locked, 1);
  m->PutMany("::", {{"EXCL.DAT", 5000}, {"WIN386.NUL", 200000}, {"WIN386.NEW", 3000}}, 500);
  Scatter(*m, 24);
  m->PutMany("::", {{"AUTOEXEC.ADD", 9}}, 3);
  WriteFile(m->dir.File("autoexec.add"), ":Sorbek\r\n");
  Mdel(m->image, "::/AUTOEXEC.ADD");
  Mcopy(m->image, m->dir.File("autoexec.add"), "::/AUTOEXEC.ADD");
  m->state.processes = {{1, "C:\\APP.EXE"}};
  for (const auto& [name, size] : locked)
    m->state.open_files.push_back({3, 1, "C:\\WINDOWS\\" + name});
  m->Save();
  StageRun s;
  s.Record();
  ASSERT_TRUE(s.Prepare(*m, 1));
  s.run.analysis->settings.ExcludedList = {"C:\\EXCL.DAT"};
  const std::string before_bytes = ReadFile(m->image);
  s.recorder->recording = true;
  ASSERT_TRUE(s.RunStage(1)) << s.run.err.message << " " << s.run.err.code;
  s.recorder->recording = false;
  ASSERT_EQ(s.params.locked_in_area, 4);
  ASSERT_TRUE(s.recorder->FileSystemWrote());
  TempDir dir;
  WriteFile(dir.File("before.img"), before_bytes);
  const Files before = ReadAllFiles(dir.File("before.img"));
  const Files after = ReadAllFiles(m->image);
  ASSERT_EQ(after.count("WIN386.NUL"), 0u);
  std::map<std::string, WorkCheck> work;
  for (std::string f : {"WIN386.NUL", "AUTOEXEC.ADD", "WINDOWS/WININIT.INI", "VMFILE1.TMP"})
    work[f] = OldOrNew(before, after, f);
  // Reserved twice: before the scan, and over the whole area once it is cleared.
  work["WIN386.NEW"] = Reservation(before, after, "WIN386.NEW");
  for (int k = 0; k < 4; ++k) {
    char name[40];
    std::snprintf(name, sizeof name, "SORB_REN.TMP/SORB%04d.TMP", k);
    work[name] = OldOrNew(before, after, name);
  }
  Report("clearing stage",
         ReplayStep(*s.recorder, before_bytes, before, work, dir.Path(), Points()));
}

// The renames that make WIN386.NEW the swap file at the next boot, appended to a pending
// WININIT.INI, and SYSTEM.INI's paging values rewritten one by one.
TEST_P(SwapPowerCut, FinalSwapRename) {
  auto m = MakeMachine(16384, 36864);
  Scatter(*m, 12);
  const std::string system_ini =
      "[boot]\r\nshell=Explorer.exe\r\nsystem.drv=system.drv\r\n\r\n"
      "[386Enh]\r\nebios=*ebios\r\nPaging=off\r\nPagingDrive=C:\r\n"
      "PagingFile=C:\\WIN386.SWP\r\nMinPagingFileSize=24576\r\nMaxPagingFileSize=32768\r\n"
      "woafont=dosapp.fon\r\n\r\n[drivers]\r\nwave=mmsystem.dll\r\n" +
      std::string(3000, ';') + "\r\n";
  WriteFile(m->dir.File("system.ini"), system_ini);
  Mcopy(m->image, m->dir.File("system.ini"), "::/WINDOWS/SYSTEM.INI");
  WriteFile(m->dir.File("wininit.ini"), "[rename]\r\nC:\\WIN386.NUL=C:\\WIN386.SWP\r\n");
  Mcopy(m->image, m->dir.File("wininit.ini"), "::/WINDOWS/WININIT.INI");
  m->Save();
  StageRun s;
  s.Record();
  ASSERT_TRUE(s.Prepare(*m, 40));
  s.setup->Detach();
  s.params.maximum_mb = 64;
  s.params.swap_path = "C:\\WIN386.SWP";
  s.params.swap_drive_index = engine::DriveIndexOf('C');
  const std::string before_bytes = ReadFile(m->image);
  s.recorder->recording = true;
  ASSERT_TRUE(s.setup->FinalSwapRename()) << s.run.err.message;
  s.recorder->recording = false;
  TempDir dir;
  WriteFile(dir.File("before.img"), before_bytes);
  const Files before = ReadAllFiles(dir.File("before.img"));
  const Files after = ReadAllFiles(m->image);
  ASSERT_NE(after.at("WINDOWS/SYSTEM.INI").find("MinPagingFileSize=40960"), std::string::npos);
  std::map<std::string, WorkCheck> work;
  work["WINDOWS/WININIT.INI"] = OldOrNew(before, after, "WINDOWS/WININIT.INI");
  work["WINDOWS/SYSTEM.INI"] = PagingValues(before, after, "WINDOWS/SYSTEM.INI");
  Report("FinalSwapRename",
         ReplayStep(*s.recorder, before_bytes, before, work, dir.Path(), Points()));
}

// After an abandoned setup: the placeholder pool, the temp pool file, and the three work
// files of the root (their chains freed first).
TEST_P(SwapPowerCut, RemoveSwapWorkFiles) {
  auto m = MakeMachine(16384, 36864);
  Scatter(*m, 12);
  m->PutMany("::",
             {{"WIN386.NEW", 400000},
              {"WIN386.NUL", 100000},
              {"WIN386.TMP", 250000},
              {"SORB_DEL.TMP", 3000}},
             70);
  m->PutMany("::/SORB_REN.TMP", {{"SORB0000.TMP", 5000}, {"SORB0001.TMP", 9000}}, 80);
  m->Save();
  StageRun s;
  s.Record();
  ASSERT_TRUE(s.Prepare(*m, 1));
  s.setup->Detach();
  const std::string before_bytes = ReadFile(m->image);
  s.recorder->recording = true;
  s.setup->RemoveSwapWorkFiles();
  s.recorder->recording = false;
  ASSERT_FALSE(s.run.err.failed) << s.run.err.message;
  TempDir dir;
  WriteFile(dir.File("before.img"), before_bytes);
  const Files before = ReadAllFiles(dir.File("before.img"));
  const Files after = ReadAllFiles(m->image);
  std::map<std::string, WorkCheck> work;
  for (const char* f : {"WIN386.NEW", "WIN386.NUL", "WIN386.TMP", "SORB_DEL.TMP",
                        "SORB_REN.TMP/SORB0000.TMP", "SORB_REN.TMP/SORB0001.TMP"}) {
    ASSERT_EQ(after.count(f), 0u) << f;
    work[f] = OldOrNew(before, after, f);
  }
  Report("RemoveSwapWorkFiles",
         ReplayStep(*s.recorder, before_bytes, before, work, dir.Path(), Points()));
}

INSTANTIATE_TEST_SUITE_P(Fat, SwapPowerCut, ::testing::Values(16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

}  // namespace
}  // namespace sorbek::testkit
