#pragma once
// What the swapfile setup's end-to-end tests share: a machine made at test time, the
// questions answered so that the work goes on, a manifest of the drive's files, and the
// Swap page played as a user would.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/default_machine/default_machine.h"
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

  // The default machine with 128 MB of memory; on FAT16 its C: copied onto a FAT16 volume.
  explicit Machine(int bits) : fat_bits(bits) {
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
      testkit::MakeFat(image, 16, 120 * 1024, 4);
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

}  // namespace sorbek::swaptest
