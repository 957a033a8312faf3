#pragma once
// What the swapfile setup's end-to-end tests share: a machine made at test time, the
// questions answered so that the work goes on, a manifest of the drive's files, and the
// Swap page played as a user would.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/default_machine/default_machine.h"
#include "platform/running_state.h"
#include "restart/restart_chain.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::swaptest {

using testkit::Quote;
using testkit::Shell;
using testkit::TempDir;

// Questions answered so that the work goes on; every text kept.
class GoOnBoxes : public toolkit::MessageBoxService {
 public:
  toolkit::Answer Show(const toolkit::MessageBoxRequest& r) override {
    texts.push_back(r.text);
    const int buttons = r.style & toolkit::mb::kButtonsMask;
    if (buttons == toolkit::mb::kYesNo || buttons == toolkit::mb::kYesNoCancel)
      return r.text == "Cancel this operation?" ? toolkit::Answer::kNo : toolkit::Answer::kYes;
    // The reboot question of a repair is declined: the test looks at the machine as left.
    if (r.text.find("Reboot now?") != std::string::npos)
      return reboot ? toolkit::Answer::kOk : toolkit::Answer::kCancel;
    return toolkit::Answer::kOk;
  }
  bool Saw(const std::string& text) const {
    for (const auto& t : texts)
      if (t == text) return true;
    return false;
  }
  std::vector<std::string> texts;
  bool reboot = false;  // the repair's reboot question: declined unless set
};

// The paths whose content differs between two manifests, or that only one has.
inline std::string ManifestDifferences(const std::map<std::string, std::string>& a,
                                       const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [path, sum] : a) {
    auto it = b.find(path);
    if (it == b.end())
      out += "gone: " + path + "\n";
    else if (it->second != sum)
      out += "changed: " + path + "\n";
  }
  for (const auto& [path, sum] : b)
    if (!a.count(path)) out += "new: " + path + "\n";
  return out;
}

// The registry's keys and values, without what Sorbek keeps for itself (its settings, the
// last-optimize dates); the values of a key in any order.
inline std::map<std::string, std::set<std::string>> WithoutSettings(const std::string& reg) {
  std::istringstream in(reg);
  std::string line, key;
  std::map<std::string, std::set<std::string>> out;
  bool skip = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '[') {
      key = line;
      skip = line.find("Quillmark") != std::string::npos ||
             line.find("LastOptimize") != std::string::npos;
      if (!skip) out[key];
    } else if (!skip) {
      out[key].insert(line);
    }
  }
  return out;
}

// The registry a setup must leave behind, read before it starts: other programs' one-time
// entries come back when the setup puts the startup programs back, and run once at the
// restart that follows, so they are gone at the end.
inline std::map<std::string, std::set<std::string>> RegistryBefore(const std::string& folder) {
  auto registry = WithoutSettings(testkit::ReadFile(folder + "/registry.reg"));
  for (auto& [key, values] : registry)
    if (key.size() > 9 && key.compare(key.size() - 9, 9, "\\RunOnce]") == 0) values.clear();
  return registry;
}

// sha256 of every file of the image, by path, read with mtools.
inline std::map<std::string, std::string> Manifest(const std::string& image,
                                                   const std::string& scratch) {
  Shell("rm -rf " + Quote(scratch) + " && mkdir -p " + Quote(scratch));
  Shell("mcopy -s -n -m -i " + Quote(image) + " ::/ " + Quote(scratch));
  const auto r = Shell("cd " + Quote(scratch) + " && find . -type f -print0 | xargs -0 sha256sum");
  std::map<std::string, std::string> out;
  std::istringstream in(r.output);
  std::string sum, path;
  while (in >> sum && std::getline(in, path)) out[path.substr(path.find_first_not_of(' '))] = sum;
  return out;
}

struct Machine {
  TempDir dir;
  std::string folder;
  std::string image;
  int fat_bits;

  // The default machine with 128 MB of memory; on FAT16 its C: copied onto a FAT16 volume of
  // `fat16_kib`, after what `first` puts on it (which therefore lies at the start).
  explicit Machine(int bits, uint64_t fat16_kib = 120 * 1024,
                   const std::function<void(const std::string& image)>& first = {})
      : fat_bits(bits) {
    folder = dir.File("m");
    std::string error;
    EXPECT_TRUE(platform::CreateMachine(folder, false, &error)) << error;
    image = folder + "/c.img";
    std::string ini = testkit::ReadFile(folder + "/machine.ini");
    ini.replace(ini.find("memory_mb=64"), 12, "memory_mb=128");
    testkit::WriteFile(folder + "/machine.ini", ini);
    if (bits == 16) {
      const std::string tree = dir.File("tree");
      Shell("mkdir -p " + Quote(tree) + " && mcopy -s -n -m -i " + Quote(image) + " ::/ " +
            Quote(tree));
      Shell("rm -f " + Quote(image));
      testkit::MakeFat(image, 16, fat16_kib, 4);
      if (first) first(image);
      const auto r =
          Shell("cd " + Quote(tree) + " && mcopy -s -n -m -i " + Quote(image) + " ./* ::/");
      EXPECT_EQ(r.status, 0) << r.output;
    }
  }
};

// What mshowfat says of a file: its runs of clusters, "<a-b>" each.
inline std::vector<std::pair<uint32_t, uint32_t>> Runs(const std::string& image,
                                                       const std::string& path) {
  const auto r = Shell("mshowfat -i " + Quote(image) + " " + Quote(path));
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (size_t i = 0; (i = r.output.find('<', i)) != std::string::npos; ++i) {
    uint32_t a = 0, b = 0;
    if (std::sscanf(r.output.c_str() + i, "<%u-%u>", &a, &b) == 2)
      runs.emplace_back(a, b);
    else if (std::sscanf(r.output.c_str() + i, "<%u>", &a) == 1)
      runs.emplace_back(a, a);
  }
  return runs;
}

// Opens the machine's main window and answers the Swap page with `minimum` and `maximum`.
inline bool StartSetup(const std::string& folder, GoOnBoxes& boxes, platform::Clock& clock,
                       restart::NotedHostPrograms& host, uint32_t minimum, uint32_t maximum,
                       const std::function<void(restart::HeadlessSession&)>& prepare = {}) {
  restart::HeadlessSession s;
  std::string error;
  if (!s.Open(folder, boxes, clock, &host, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  if (!s.window->PrepareWithoutWindow()) return false;
  if (prepare) prepare(s);
  s.forms.OnModal("Settings", [=](toolkit::Form& form) {
    auto* drives = form.FindAs<toolkit::ComboBox>("Combo", 1);
    ASSERT_GT(drives->ListCount(), 0);
    drives->UserChooseItem(0);
    form.FindAs<toolkit::TextBox>("Txt", 3)->SetText(std::to_string(minimum));
    form.FindAs<toolkit::TextBox>("Txt", 4)->SetText(std::to_string(maximum));
    form.FindAs<toolkit::CommandButton>("SwapCmd", 0)->Click.Raise();
  });
  s.window->StartSwapfileSetup();
  return s.window->Exiting;
}

inline std::string Ini(const std::string& image, const std::string& path) {
  std::string text = testkit::Mtype(image, path);
  std::erase(text, '\r');
  return text;
}

// Windows holds `paths` open from now on (kind 3: locked for the defragmenter), each once.
inline void HoldOpen(const std::string& folder, const std::vector<std::string>& paths) {
  std::string error;
  EXPECT_TRUE(platform::UpdateRunningState(
      folder,
      [&](platform::RunningState& s) {
        for (const auto& p : paths) {
          bool held = false;
          for (const auto& f : s.open_files) held = held || f.path == p;
          if (!held) s.open_files.push_back({3, 0, p});
        }
        return true;
      },
      &error))
      << error;
}

// The bytes free on the image, as mdir counts them.
inline uint64_t FreeBytes(const std::string& image) {
  const std::string out = Shell("mdir -i " + Quote(image) + " ::/").output;
  const size_t end = out.rfind("bytes free");
  if (end == std::string::npos) return 0;
  const size_t start = out.rfind('\n', end);
  std::string digits;
  for (size_t i = start == std::string::npos ? 0 : start; i < end; ++i)
    if (std::isdigit(static_cast<unsigned char>(out[i]))) digits += out[i];
  return digits.empty() ? 0 : std::stoull(digits);
}

// Replaces the machine's swap file by one of `mb` near the top of the drive (1 MB below it),
// with the running state's swap size to match.
inline void PutSwapFileAtTop(Machine& m, uint32_t mb) {
  testkit::Mdel(m.image, "::/WIN386.SWP");
  const uint64_t bytes = uint64_t(mb) << 20;
  const uint64_t free_bytes = FreeBytes(m.image);
  ASSERT_GT(free_bytes, bytes + (2u << 20));
  testkit::PutFile(m.image, "::/FILLER.TMP", std::string(free_bytes - bytes - (1u << 20), '\0'));
  testkit::PutFile(m.image, "::/WIN386.SWP", std::string(bytes, '\0'));
  testkit::Mdel(m.image, "::/FILLER.TMP");
  std::string error;
  EXPECT_TRUE(platform::UpdateRunningState(
      m.folder,
      [&](platform::RunningState& s) {
        s.swap_pages = static_cast<uint32_t>(bytes / 4096);
        return true;
      },
      &error))
      << error;
}

// What the end of a setup is compared with, taken before it starts.
struct Before {
  std::map<std::string, std::set<std::string>> registry;
  std::string autoexec;
  std::map<std::string, std::string> manifest;
};

inline Before TakeBefore(const Machine& m) {
  Before b;
  b.registry = RegistryBefore(m.folder);
  b.autoexec = testkit::Mtype(m.image, "::/AUTOEXEC.BAT");
  b.manifest = Manifest(m.image, m.dir.File("before"));
  return b;
}

// The machine as a finished setup of `min_mb`/`max_mb` leaves it: WIN386.SWP one run from the
// first data cluster (after the root's cluster on FAT32) of at least the minimum, the paging
// values in SYSTEM.INI, no work file, AUTOEXEC.BAT and the registry as they were, fsck.fat
// clean and every other file with its old content. With `one_run` false the swap file only has
// to start there and hold the minimum.
inline void ExpectSetupDone(const Machine& m, const Before& before, uint32_t min_mb,
                            uint32_t max_mb, uint32_t bytes_per_cluster, bool one_run = true) {
  const auto runs = Runs(m.image, "::/WIN386.SWP");
  ASSERT_FALSE(runs.empty());
  if (one_run) {
    EXPECT_EQ(runs.size(), 1u) << testing::PrintToString(runs);
  }
  EXPECT_EQ(runs[0].first, m.fat_bits == 32 ? 3u : 2u);
  uint64_t clusters = 0;
  for (const auto& [first, last] : runs) clusters += last - first + 1;
  EXPECT_GE(clusters * bytes_per_cluster, uint64_t(min_mb) << 20);

  const std::string system_ini = Ini(m.image, "::/WINDOWS/SYSTEM.INI");
  EXPECT_NE(system_ini.find("PagingDrive=C:\n"), std::string::npos) << system_ini;
  EXPECT_NE(system_ini.find("PagingFile=C:\\WIN386.SWP\n"), std::string::npos);
  EXPECT_NE(system_ini.find("MinPagingFileSize=" + std::to_string(min_mb * 1024) + "\n"),
            std::string::npos);
  if (max_mb != 0)
    EXPECT_NE(system_ini.find("MaxPagingFileSize=" + std::to_string(max_mb * 1024) + "\n"),
              std::string::npos);
  else
    EXPECT_EQ(system_ini.find("MaxPagingFileSize="), std::string::npos);
  EXPECT_EQ(system_ini.find("Paging="), std::string::npos);

  const std::string root = Shell("mdir -b -i " + Quote(m.image) + " ::/").output;
  for (const char* name : {"WIN386.NEW", "WIN386.TMP", "WIN386.NUL", "SORB.TMP", "SORB_REN.TMP",
                           "AUTOEXEC.ADD", "AUTOEXEC.___", "SORBEK.___", "SORB_DEL.TMP"})
    EXPECT_EQ(root.find(name), std::string::npos) << name << " left:\n" << root;
  EXPECT_NE(Shell("mdir -b -i " + Quote(m.image) + " ::/WINDOWS/WININIT.INI").status, 0);
  EXPECT_EQ(testkit::Mtype(m.image, "::/AUTOEXEC.BAT"), before.autoexec);
  // TMP, the desktop values and every startup program as they were.
  EXPECT_EQ(WithoutSettings(testkit::ReadFile(m.folder + "/registry.reg")), before.registry);

  const auto fsck = testkit::Fsck(m.image);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  auto was = before.manifest;
  auto after = Manifest(m.image, m.dir.File("after"));
  for (auto* files : {&was, &after})
    for (const char* changed : {"./WIN386.SWP", "./WINDOWS/SYSTEM.INI", "./WINDOWS/WININIT.BAK",
                                "./Program Files/Sorbek/Sorbek.LOG"})
      files->erase(changed);
  // The last stage's defrag may leave the holes it could not plug in its hidden root file, as
  // every defrag may.
  after.erase("./VMFILE1.TMP");
  EXPECT_EQ(ManifestDifferences(was, after), "");
}

}  // namespace sorbek::swaptest
