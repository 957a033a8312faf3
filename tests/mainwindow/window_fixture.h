#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "platform/toolkit/toolkit.h"
#include "tests/testkit/fat_tools.h"
#include "ui/main/main_window.h"
#include "ui/main/options_window.h"

namespace sorbek::testkit {

// Files put on a test drive, by mtools path, with their content.
using DriveFiles = std::map<std::string, std::string>;

// A drive image with files written so that some of them lie in pieces: small files in a
// row, every other one deleted, then larger files that must fill the holes.
inline DriveFiles MakeFragmentedDrive(const std::string& image, int fat_bits, uint64_t kib,
                                      uint32_t seed) {
  MakeFat(image, fat_bits, kib, fat_bits == 32 ? 1 : 4);
  DriveFiles files;
  Mmd(image, "::/DOCS");
  for (int i = 0; i < 24; ++i) {
    const std::string path = "::/DOCS/S" + std::to_string(i) + ".TXT";
    files[path] = Pattern(3000 + 97 * i, seed + i);
    PutFile(image, path, files[path]);
  }
  for (int i = 0; i < 24; i += 2) {
    const std::string path = "::/DOCS/S" + std::to_string(i) + ".TXT";
    Mdel(image, path);
    files.erase(path);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string path = "::/BIG" + std::to_string(i) + ".BIN";
    files[path] = Pattern(40000 + 5000 * i, seed + 100 + i);
    PutFile(image, path, files[path]);
  }
  Mmd(image, "::/SORBEK");
  return files;
}

// A machine folder with fixed drives C: (FAT16) and E: (FAT12) and a floppy A:, and an
// empty registry.
struct TestMachine {
  TempDir dir;
  DriveFiles c_files, e_files;

  explicit TestMachine(const std::string& version = "4.10.2222", bool with_e = true) {
    c_files = MakeFragmentedDrive(dir.File("c.img"), 16, 16384, 1);
    if (with_e) e_files = MakeFragmentedDrive(dir.File("e.img"), 12, 2048, 7);
    MakeFat(dir.File("a.img"), 12, 1440);
    std::string ini =
        "[machine]\nwindows_version=" + version +
        "\nmemory_mb=64\nwindows_dir=C:\\WINDOWS\nsystem_dir=C:\\WINDOWS\\SYSTEM\n"
        "temp_dir=C:\\WINDOWS\\TEMP\nprogram_dir=C:\\SORBEK\\\n\n"
        "[drive A]\nimage=a.img\ntype=removable\n\n[drive C]\nimage=c.img\ntype=fixed\n";
    if (with_e) ini += "\n[drive E]\nimage=e.img\ntype=fixed\n";
    WriteFile(dir.File("machine.ini"), ini);
    WriteFile(dir.File("registry.reg"), "REGEDIT4\r\n\r\n");
  }
  std::string Image(char letter) const {
    return dir.File(std::string(1, static_cast<char>(std::tolower(letter))) + ".img");
  }
  const DriveFiles& Files(char letter) const { return letter == 'C' ? c_files : e_files; }
};

// Every file of `files` reads back with its content; the first difference, or empty.
inline std::string CheckFiles(const std::string& image, const DriveFiles& files) {
  for (const auto& [path, bytes] : files) {
    if (Mtype(image, path) != bytes) return path + ": content differs";
  }
  return "";
}

// The main window on a test machine, with the window system played by the test.
struct WindowTest {
  std::unique_ptr<platform::Machine> machine;
  std::unique_ptr<platform::Registry> registry;
  toolkit::ScriptedMessageBoxes boxes;
  toolkit::HeadlessDesktop desktop;
  toolkit::ScriptedEventPump pump;
  toolkit::ScriptedFormHost forms;
  platform::SystemClock clock;
  std::unique_ptr<ui::MainWindow> window;
  int ended = 0;  // times the process would have ended
  int pumps = 0;
  // The lists the menus asked the cleaner window for, when `with_cleaner` is set.
  bool with_cleaner = false;
  std::vector<std::string> cleaner_calls;

  bool Open(const std::string& folder) {
    std::string error;
    machine = platform::Machine::Load(folder, &error);
    if (!machine) {
      ADD_FAILURE() << error;
      return false;
    }
    registry = std::make_unique<platform::Registry>(folder + "/registry.reg");
    ui::WindowServices s;
    s.boxes = &boxes;
    s.desktop = &desktop;
    s.pump = &pump;
    s.forms = &forms;
    s.clock = &clock;
    s.end_process = [this](int) { ++ended; };
    if (with_cleaner) {
      s.open_cleaner = [this](const std::string& list, const std::string& group) {
        cleaner_calls.push_back(group.empty() ? list : list + " " + group);
      };
      s.cleaner_folder_found = [](const std::string& list) { return list != "History"; };
    }
    window = std::make_unique<ui::MainWindow>(*machine, registry.get(), s);
    window->RunHost().on_pump = [this] { ++pumps; };
    return true;
  }
  bool Start(const std::string& folder, const std::string& command_line = "") {
    return Open(folder) && window->Start(command_line);
  }
  // Calls `action` once, on the yield number `n` of the next run.
  void OnPump(int n, std::function<void()> action) {
    auto count = std::make_shared<int>(0);
    window->RunHost().on_pump = [this, n, count, action] {
      ++pumps;
      if (++*count == n) action();
    };
  }
  toolkit::Control& Menu(const std::string& name, int index) {
    toolkit::Control* c = window->GetForm().Find(name, index);
    EXPECT_NE(c, nullptr) << name << "(" << index << ")";
    return *c;
  }
  void Click(const std::string& name, int index) { Menu(name, index).Click.Raise(); }
  std::vector<std::string> Log() const { return window->log.TxtLog; }
  bool LogHas(const std::string& line) const {
    for (const std::string& l : window->log.TxtLog)
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    for (const auto& r : boxes.Shown()) out.push_back(r.text);
    return out;
  }
};

}  // namespace sorbek::testkit
