#pragma once
// Power cuts in the writers that go through the machine's file-system layer (renames,
// copies, the Recycle Bin, lost-chain files): the writes made while recording are replayed
// up to a cut, each state is checked with fsck.fat -n and every file is read back with
// mtools against its content before and after the recorded work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/optimizer/recording_device.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::testkit {

// Every file of a volume by its path below the root ("WINDOWS/WIN.INI"), long names.
using Files = std::map<std::string, std::string>;

inline Files ReadTree(const std::string& image) {
  TempDir out;
  Shell("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + Quote(image) + " ::/ " + Quote(out.Path()) +
        " 2>&1");
  Files files;
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(out.Path()))
    if (e.is_regular_file())
      files[fs::relative(e.path(), out.Path()).string()] = ReadFile(e.path().string());
  return files;
}

inline int CutPoints(int fallback) {
  const char* v = std::getenv("SORBEK_CRASH_POINTS");
  return v && *v ? std::atoi(v) : fallback;
}

// The fsck.fat -n line a cut of these writers may not leave, "" when every line is one it
// may: lost clusters and the free count (a chain taken before an entry names it), the FAT
// copies differing (the first is the newer), and two entries naming the same clusters (a
// file at its old and its new name for the moment between the two entry writes). A name
// listed twice in one folder, a long name torn from its entry, a size beyond the chain, a
// damaged chain: all faults.
inline std::string UnexpectedCutLine(const std::string& output, bool* both_names) {
  static const char* const kAllowed[] = {
      "fsck.fat ",
      "Reclaimed ",
      "FATs differ but appear to be intact.",
      "  Using first FAT.",
      "Leaving filesystem unchanged.",
      "Free cluster summary",
      "  Auto-correcting.",
      "/",  // the file the next line is about
  };
  // fsck.fat cuts the second of two such entries to nothing, and then finds its size
  // beyond its (now empty) chain.
  static const char* const kShared[] = {"  share clusters.", "  Truncating second to 0 bytes."};
  static const char* const kAfterShared[] = {"  File size is ", "  Truncating file to 0 bytes."};
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.find(" files, ") != std::string::npos) continue;
    bool ok = false;
    for (const char* a : kAllowed) ok = ok || line.rfind(a, 0) == 0;
    for (const char* a : kShared) {
      if (line.rfind(a, 0) != 0) continue;
      ok = true;
      *both_names = true;
    }
    for (const char* a : kAfterShared) ok = ok || (*both_names && line.rfind(a, 0) == 0);
    if (!ok) return line;
  }
  return "";
}

// What may be at a path at a cut; "" when `now` (nullptr: no file there) is allowed.
using PathCheck = std::function<std::string(const std::string* now)>;
// A check of a whole cut state (files that must agree with each other); "" when sound.
using StateCheck = std::function<std::string(const Files& now)>;

// The files of a cut state against the files before and after the work: a file is at its
// old path with its old content or at its new path with its new content (a renamed or moved
// file is found by its content, which must therefore be unique), never at neither; nothing
// else is there. `special` checks the paths whose content goes through steps of its own.
inline std::string CompareCut(const Files& before, const Files& after, const Files& now,
                              const std::map<std::string, PathCheck>& special,
                              const StateCheck& whole = nullptr) {
  auto at = [](const Files& f, const std::string& p) -> const std::string* {
    const auto it = f.find(p);
    return it == f.end() ? nullptr : &it->second;
  };
  for (const auto& [path, check] : special)
    if (std::string why = check(at(now, path)); !why.empty()) return path + ": " + why;
  for (const auto& [path, content] : now) {
    if (special.count(path)) continue;
    const std::string* b = at(before, path);
    const std::string* a = at(after, path);
    if (!b && !a) return path + ": not expected at all";
    if (!(b && *b == content) && !(a && *a == content))
      return path + ": neither its old nor its new content (" + std::to_string(content.size()) +
             " bytes)";
  }
  for (const auto& [path, content] : before) {
    if (special.count(path) || at(now, path)) continue;
    // Gone from its old path: then at its new one.
    bool moved = false;
    for (const auto& [to, final_content] : after)
      moved = moved || (final_content == content && at(now, to) && *at(now, to) == content);
    if (!moved) return path + ": missing";
  }
  for (const auto& [path, content] : after) {
    if (special.count(path) || at(now, path) || at(before, path)) continue;
    // A new file not there yet: its content must still be where it came from, if anywhere.
    for (const auto& [from, old] : before)
      if (old == content && !at(now, from)) return path + ": missing, and " + from + " too";
  }
  return whole ? whole(now) : "";
}

struct CutTally {
  int states = 0;
  int lost = 0;        // a file missing or changed, or fsck.fat finding more than a cut leaves
  int both_names = 0;  // a file at its old and its new name (allowed)
  size_t groups = 0;
};

// Rebuilds `points` volumes as a cut during the recorded writes could leave them: the
// barrier-separated groups in turn (spread over them when there are more groups than
// points), then at random; in the cut group each sector is kept or lost at random. The first
// bad state fails the test.
inline CutTally ReplayCutStates(const RecordingDevice& recorder, const std::string& before_bytes,
                                const Files& before, const Files& after,
                                const std::map<std::string, PathCheck>& special,
                                const std::string& dir, int points,
                                const StateCheck& whole = nullptr) {
  CutTally n;
  n.groups = recorder.Epochs();
  const std::vector<uint8_t> start(before_bytes.begin(), before_bytes.end());
  const char* seed = std::getenv("SORBEK_CRASH_SEED");
  std::mt19937 rng(seed && *seed ? std::atoi(seed) : 1);
  std::uniform_int_distribution<size_t> pick(0, n.groups - 1);
  const std::string cut_img = dir + "/cut.img";
  for (int i = 0; i < points; ++i) {
    size_t group = pick(rng);
    if (size_t(points) < n.groups)
      group = size_t(i) * n.groups / size_t(points);
    else if (size_t(i) < n.groups)
      group = size_t(i);
    const std::vector<uint8_t> bytes = recorder.CutAt(start, group, rng);
    WriteFile(cut_img, std::string(bytes.begin(), bytes.end()));
    const CommandResult fsck = Fsck(cut_img, false);
    bool both = false;
    std::string bad = UnexpectedCutLine(fsck.output, &both);
    if (bad.empty()) bad = CompareCut(before, after, ReadTree(cut_img), special, whole);
    ++n.states;
    n.both_names += both;
    if (!bad.empty() && n.lost++ == 0)
      ADD_FAILURE() << "cut in group " << group << " of " << n.groups << ": " << bad << "\n"
                    << fsck.output;
  }
  return n;
}

// One line for the bench script to collect.
inline void PrintTally(const std::string& writer, const CutTally& n) {
  std::printf("CUTS %s: %d states over %zu barrier groups: %d lost or damaged, %d at both names\n",
              writer.c_str(), n.states, n.groups, n.lost, n.both_names);
}

}  // namespace sorbek::testkit
