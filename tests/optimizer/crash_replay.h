#pragma once
// Shared pieces of the crash tests: the recording of a defrag pass, and the replay of the
// volumes a power cut could leave, each checked with fsck.fat and read back with mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/optimizer/defrag_fixture.h"
#include "tests/optimizer/recording_device.h"

namespace sorbek::testkit {

inline int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// fsck.fat -n findings a crash may leave: lost clusters (also a FAT12 entry of a lost
// chain torn between two FAT sectors), the two FAT copies differing (the first is the newer
// and is used), the free count, a moved folder's subfolder whose ".." still names the old
// copy. With `duplicates`, also what a cut while a root folder is packed
// in place may leave: an entry listed twice in one folder (with the clusters both copies
// share), and long-name parts of a copy not yet whole or no longer whole (the other copy
// keeps the long name). Anything else is a fault. Returns the first line that is not
// allowed.
inline std::string UnexpectedFsckLine(const std::string& output, bool duplicates = false) {
  std::istringstream in(output);
  std::string line;
  static const char* const kAllowed[] = {
      "fsck.fat ",
      "Reclaimed ",
      "FATs differ but appear to be intact.",
      "  Using first FAT.",
      "Leaving filesystem unchanged.",
      // The free count is marked unknown before the first FAT write of a run.
      "Free cluster summary uninitialized",
      // A folder switched to its new chain before its subfolders' ".." follow: those still
      // name the old copy until the next step (no write order avoids this window).
      "  Invalid '..' entry in the second slot. Fixing.",
      // The file or folder the next finding is about.
      "/",
  };
  static const char* const kDuplicate[] = {
      "Orphaned long file name part ",
      "  Auto-deleting.",
      "Long filename fragment ",
      "  (Maybe the start bit is missing on the last fragment)",
      "  Not auto-correcting this.",
      "  Duplicate directory entry.",
      "  First ",
      "  Second ",
      "  Auto-renaming second.",
      "  Renamed to ",
      "  share clusters.",
      "  Truncating second to 0 bytes.",
      "  File size is ",
      "  Truncating file to 0 bytes.",
  };
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    bool ok = false;
    for (const char* a : kAllowed) ok = ok || line.rfind(a, 0) == 0;
    if (duplicates)
      for (const char* a : kDuplicate) ok = ok || line.rfind(a, 0) == 0;
    // "image.img: 12 files, 300/4000 clusters"
    ok = ok || line.find(" files, ") != std::string::npos;
    // A FAT12 entry spanning two FAT sectors, of a chain nothing points at (every FAT write
    // claims a chain not pointed at yet or frees one no longer pointed at), torn by a cut
    // between its two sectors: lost clusters all the same. A torn entry of a file's chain
    // would show as a file lost or changed.
    ok = ok ||
         (line.rfind("Cluster ", 0) == 0 && line.find(" out of range (") != std::string::npos &&
          line.find("). Setting to EOF.") != std::string::npos);
    if (!ok) return line;
  }
  return "";
}

// Records the writes of the defrag pass only (the optimizer's, or another step's such as
// the contig step's): the placeholder the sequence creates through the file system before
// it is part of the starting point.
struct RecordingStep : engine::DefragStep {
  engine::DefragStep* inner = nullptr;
  RecordingDevice* device = nullptr;
  std::string image;
  std::string before;
  void ResetPass() override { inner->ResetPass(); }
  void RunDefragPass() override {
    before = ReadFile(image);
    device->recording = true;
    inner->RunDefragPass();
    device->recording = false;
  }
  int32_t FragmentsLeft() const override { return inner->FragmentsLeft(); }
  std::vector<uint32_t> FragmentFiles() const override { return inner->FragmentFiles(); }
  bool FindEntryPath(uint32_t file, std::string* path) override {
    return inner->FindEntryPath(file, path);
  }
  void ClearTables() override { inner->ClearTables(); }
};

// A whole defrag of `img` with every write of its pass recorded.
struct RecordedRun {
  RecordingDevice* recorder = nullptr;
  RecordingStep step;
  DefragRun run;
  std::unique_ptr<RecordingDevice> device;
  // Settings of the optimizer made before the run.
  std::function<void(engine::Optimizer&)> setup;

  bool Go(const std::string& img, const RunSettings& s) {
    run.device_override = [&](platform::Machine& m) -> platform::VolumeDevice* {
      std::string error;
      device = std::make_unique<RecordingDevice>(m.MakeDevice('C', &error));
      recorder = device.get();
      return recorder;
    };
    run.step_override = &step;
    if (!run.Prepare(img, s)) return false;
    if (setup) setup(*run.optimizer);
    step.inner = run.optimizer.get();
    step.device = recorder;
    step.image = img;
    return run.Run() && !step.before.empty();
  }
};

// What the replay of the cut states found.
struct ReplayCount {
  int states = 0;
  int damaged = 0;     // fsck.fat found more than a cut may leave
  int lost = 0;        // some file missing or changed
  int duplicates = 0;  // an entry listed twice (allowed only with `duplicates`)
};

// Rebuilds `points` volumes as a power cut could leave them during the recorded pass: the
// first ones walk the barrier-separated groups in turn (with `directories_first`, the groups
// that write folder sectors, then the others), the rest are chosen at random.
// Each is checked with fsck.fat and read back against `c` (a cut in a group of
// `duplicates_in` may leave an entry twice); the first bad one is reported
// as a test failure, and the counts of all of them are returned.
inline ReplayCount ReplayCuts(const RecordingDevice& recorder, const std::string& before_bytes,
                              const Contents& c, const std::string& dir, int points,
                              const std::vector<size_t>& duplicates_in, int walk_first,
                              bool directories_first = false) {
  ReplayCount n;
  const std::vector<uint8_t> before(before_bytes.begin(), before_bytes.end());
  const size_t epochs = recorder.Epochs();
  std::vector<size_t> walk;
  if (directories_first) walk = recorder.DirectoryEpochs();
  for (size_t e = 0; e < epochs; ++e)
    if (std::find(walk.begin(), walk.end(), e) == walk.end()) walk.push_back(e);
  std::mt19937 rng(EnvInt("SORBEK_CRASH_SEED", 1));
  std::uniform_int_distribution<size_t> pick(0, epochs - 1);
  const std::string cut_img = dir + "/cut.img";
  bool reported = false;
  for (int i = 0; i < points; ++i) {
    const size_t epoch = i < walk_first && size_t(i) < walk.size() ? walk[i] : pick(rng);
    std::vector<uint8_t> bytes = recorder.CutAt(before, epoch, rng);
    WriteFile(cut_img, std::string(bytes.begin(), bytes.end()));
    CommandResult fsck = Fsck(cut_img, false);
    const bool duplicates =
        std::find(duplicates_in.begin(), duplicates_in.end(), epoch) != duplicates_in.end();
    const std::string bad = UnexpectedFsckLine(fsck.output, duplicates);
    const std::string diff = CompareContents(cut_img, c);
    ++n.states;
    n.damaged += !bad.empty();
    n.lost += !diff.empty();
    n.duplicates += fsck.output.find("Duplicate directory entry.") != std::string::npos;
    if (!reported && (!bad.empty() || !diff.empty())) {
      reported = true;
      ADD_FAILURE() << "cut in group " << epoch << " of " << epochs << ": " << bad << diff << "\n"
                    << fsck.output;
    }
  }
  return n;
}

}  // namespace sorbek::testkit
