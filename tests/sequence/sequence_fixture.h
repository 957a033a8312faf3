#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/drive_sequence.h"
#include "engine/analysis/volume_analysis.h"
#include "engine/disk/volume.h"
#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "tests/testkit/fat_tools.h"
#include "ui/main/run_log.h"

namespace sorbek::testkit {

// The window around a run, as a test sees it: the run log, the questions asked with their
// scripted answers, the notices, and a hook on every yield.
struct SequenceTestHost : engine::DiskHost, engine::AnalysisHost, engine::SequenceHost {
  platform::SystemClock clock;
  ui::RunLog log;
  engine::DriveSequence* sequence = nullptr;
  std::vector<std::string> questions;
  std::vector<int> answers;  // 6 Yes, 7 No; No when the script runs out
  std::vector<std::string> notices;
  int notices_hidden = 0;
  std::function<void()> on_pump;
  std::function<void()> on_free_space_chart;

  platform::Clock& GetClock() override { return clock; }
  void PumpMessages() override {
    if (on_pump) on_pump();
  }
  void LogErrorLine(const std::string& text) override { sequence->LogErrorLine(text); }
  void BringToForeground() override {}
  bool AskYesNo(const std::string& text) override { return ShowMessage(text, 4, "") == 6; }
  void AddLogLine(const std::string& line) override { log.AddLogLine(line); }
  void SetLogLinesOn(bool on) override { log.LogLinesOn = on; }
  int ShowMessage(const std::string& text, int, const std::string&) override {
    questions.push_back(text);
    if (answers.empty()) return 7;
    int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  void ShowWriteNotice(const std::string& text) override { notices.push_back(text); }
  void HideWriteNotice() override { ++notices_hidden; }
  void DrawFreeSpaceChart() override {
    if (on_free_space_chart) on_free_space_chart();
  }
};

// One drive of a machine with everything a drive operation needs, built as the front ends
// build it.
struct SequenceRun {
  std::unique_ptr<platform::Machine> machine;
  engine::ErrorState err;
  SequenceTestHost host;
  engine::ProgramState program;
  std::unique_ptr<engine::DiskAccess> disk;
  std::unique_ptr<engine::Volume> volume;
  std::unique_ptr<platform::FileSystem> fs;
  std::unique_ptr<engine::VolumeAnalysis> analysis;
  std::unique_ptr<engine::DriveSequence> sequence;

  // A bare image as drive C:, or `letter` of a machine folder.
  bool Open(const std::string& image_or_folder, char letter = 'C', bool folder = false) {
    std::string error;
    machine = folder ? platform::Machine::Load(image_or_folder, &error)
                     : platform::Machine::ForImage(image_or_folder, 0, &error);
    if (!machine) {
      ADD_FAILURE() << error;
      return false;
    }
    disk = std::make_unique<engine::DiskAccess>(err, host, 0x100000);
    volume = std::make_unique<engine::Volume>(*disk, *machine);
    const int index = engine::DriveIndexOf(letter);
    if (volume->DescribeDrive(index, true).empty()) return false;
    volume->SetCurrentDrive(index);
    fs = std::make_unique<platform::FileSystem>(*machine);
    analysis = std::make_unique<engine::VolumeAnalysis>(*volume, program);
    analysis->SetHost(&host);
    analysis->SetFileSystem(fs.get());
    sequence = std::make_unique<engine::DriveSequence>(*volume, *analysis, program, host);
    sequence->SetFileSystem(fs.get());
    host.sequence = sequence.get();
    host.log.LogLinesOn = true;
    return true;
  }

  // A user's check (interactive) or an analysis.
  void Run(bool interactive) {
    program.InteractiveRun = interactive;
    program.RunKind = -1;
    host.log.Clear();
    host.log.LogLinesOn = true;
    sequence->RunDriveOperation();
  }
  const std::vector<std::string>& Log() const { return host.log.TxtLog; }
};

}  // namespace sorbek::testkit
