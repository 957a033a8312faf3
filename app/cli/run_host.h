#pragma once
#include <array>
#include <map>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/analysis_host.h"
#include "engine/analysis/drive_sequence.h"
#include "engine/disk/disk_host.h"
#include "engine/disk/program_state.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/list_box.h"
#include "platform/toolkit/message_box.h"
#include "ui/main/report_result.h"
#include "ui/main/run_log.h"
#include "ui/main/settings.h"
#include "ui/map/stats_display.h"
#include "ui/map/status_panel.h"

namespace sorbek::cli {

// How questions are answered on the command line.
enum class Answering { kAsk, kYes, kNo };

// Ctrl-C, SIGTERM and SIGHUP are the Stop button: the handler only raises this flag; the run sees
// it at its next yield, through the pump.
void InstallStopHandler();
bool StopSignalled();
void ClearStopSignal();  // for tests

// The window around a drive operation run from a terminal: the pump polls Ctrl-C, the
// status panel becomes a progress line on stderr, message boxes are printed (questions are
// asked on the terminal, answered by an option, or answered No when nobody can be asked),
// and the run log goes to the run log of ui/main.
class CliRunHost : public engine::DiskHost,
                   public engine::AnalysisHost,
                   public engine::SequenceHost,
                   public engine::LostChainsPage,
                   public toolkit::MessageBoxService,
                   public ui::ResultHost {
 public:
  CliRunHost(engine::ProgramState& program, engine::ErrorState& err, ui::RunLog& log,
             ui::Settings& settings);

  void SetSequence(engine::DriveSequence* sequence) { sequence_ = sequence; }
  void SetAnswering(Answering a) { answering_ = a; }
  // `--lost=` named a choice; otherwise the terminal is asked (or the chains are left).
  void SetLostChoice(bool named, engine::LostChoice choice) {
    lost_named_ = named;
    lost_choice_ = choice;
  }
  // Progress on stderr; off when stderr is not a terminal.
  void SetProgress(bool on) { progress_ = on; }
  // --progress: one line on stderr for each step forward, for programs to read:
  // "STEP DONE TOTAL" ("defragmenting 12 40"; TOTAL 0 when not known), as e2fsck -C does.
  void SetProgressLines(bool on) { progress_lines_ = on; }
  // The total of a step the panel does not show ("erasing": the free megabytes).
  void SetStepTotal(const std::string& step, uint64_t total) { step_totals_[step] = total; }
  // Text printed for message boxes goes here (stdout; stderr under --json). Errors and
  // warnings go to stderr always.
  void SetMessageStream(FILE* out) { out_ = out; }
  // The drive's image or device, named in the advice after a message meant for Windows.
  void SetVolumeName(const std::string& name) { volume_name_ = name; }
  // Something to do on each yield (tests write the image from here).
  void SetYieldHook(std::function<void()> hook) { yield_hook_ = std::move(hook); }
  // The legend of a drive map that is saved as a picture.
  void SetStats(map::StatsDisplay* stats) { stats_ = stats; }

  // What the run showed.
  std::vector<std::string> notices;
  std::vector<std::string> questions;
  int lost_pages_shown = 0;
  bool repair_chosen = false;  // lost chains were to be discarded or converted
  bool lost_left_unasked = false;
  bool terminated = false;
  std::string terminate_text;

  // DiskHost
  platform::Clock& GetClock() override { return clock_; }
  void PumpMessages() override;
  void LogErrorLine(const std::string& text) override;
  // AnalysisHost
  void BringToForeground() override {}
  void HideWriteNoticeWhenOld() override {}
  bool AskYesNo(const std::string& text) override;
  // SequenceHost
  void AddLogLine(const std::string& line) override { log_.AddLogLine(line); }
  void SetLogLinesOn(bool on) override { log_.LogLinesOn = on; }
  int ShowMessage(const std::string& text, int style, const std::string& title) override;
  std::string ReadLastOptimize(const std::string& drive) override {
    return settings_.ReadLastOptimize(drive);
  }
  void WriteLastOptimize(const std::string& drive) override { settings_.WriteLastOptimize(drive); }
  void ShowStatusPanel(const std::string& caption, const std::string& name1,
                       const std::string& name2) override;
  void ResetProgressStrip() override { strip_.Reset(); }
  void ShowWriteNotice(const std::string& text) override;
  void DrawLegend(bool defrag_categories) override {
    if (stats_) stats_->DrawLegend(defrag_categories);
  }
  void ClearInuseList() override {
    inuse_.clear();
    if (inuse_list_) inuse_list_->Clear();
  }
  int InuseCount() override {
    return inuse_list_ ? inuse_list_->ListCount() : static_cast<int>(inuse_.size());
  }
  void AddInuseLine(const std::string& text) override {
    if (inuse_list_)
      inuse_list_->AddItem(text);
    else
      inuse_.push_back(text);
  }
  // The list the analysis names the files left in pieces in; the run's own lines join it,
  // as they do in the main window.
  void SetInuseList(toolkit::ListBox* list) { inuse_list_ = list; }
  // LostChainsPage
  engine::LostChoice ShowLostPage(int32_t lost_sectors, int32_t lost_chain_count) override;
  // MessageBoxService
  toolkit::Answer Show(const toolkit::MessageBoxRequest& request) override;
  // ResultHost
  void Terminate(const std::string& text) override;

  // The status panel the analysis writes its counts to.
  map::StatusPanel& Status() { return status_; }
  map::ProgressStrip& Strip() { return strip_; }

  // Ends the progress line so that the next output starts on a line of its own.
  void EndProgress();
  const std::vector<std::string>& Inuse() const { return inuse_; }

 private:
  engine::LostChoice AskLostChoice(int32_t lost_sectors, int32_t lost_chain_count);
  bool CanAsk() const;
  void ShowProgressLine();
  // Reads y/n from the terminal; `fallback` on an empty line or end of input.
  bool AskTerminal(const std::string& prompt, bool fallback);

  engine::ProgramState& program_;
  engine::ErrorState& err_;
  ui::RunLog& log_;
  ui::Settings& settings_;
  engine::DriveSequence* sequence_ = nullptr;
  platform::SystemClock clock_;
  Answering answering_ = Answering::kAsk;
  bool lost_named_ = false;
  engine::LostChoice lost_choice_ = engine::LostChoice::Leave;
  bool progress_ = false;
  bool progress_lines_ = false;
  std::string last_progress_line_;
  std::string current_step_;
  uint64_t step_total_ = 0;
  std::map<std::string, uint64_t> step_totals_;
  bool progress_open_ = false;
  uint32_t last_progress_tick_ = 0;
  toolkit::Frame progress_frame_{"Progress", -1};
  std::array<std::unique_ptr<toolkit::Label>, 6> labels_;
  map::MapControls status_controls_;
  map::ProgressStrip strip_;
  map::StatusPanel status_{status_controls_, strip_};
  FILE* out_ = stdout;
  std::string volume_name_;
  std::function<void()> yield_hook_;
  map::StatsDisplay* stats_ = nullptr;
  std::vector<std::string> inuse_;
  toolkit::ListBox* inuse_list_ = nullptr;
};

}  // namespace sorbek::cli
