// File menu "Make contiguous...": files chosen one by one through the machine's file dialog,
// then made contiguous drive by drive by the drive operation sequence with the contig step
// in place of the defrag pass, the map showing every move as a defrag does.
#include <algorithm>

#include "engine/optimizer/contig.h"
#include "platform/fatfs/names.h"
#include "ui/main/file_dialog.h"
#include "ui/main/main_window.h"

namespace sorbek::ui {

namespace {

// Copies of files at least this large show their progress in the panel's caption.
constexpr uint64_t kShownCopy = uint64_t(8) << 20;

// The window's optimizer calls, with the copy of a large file shown in the caption of the
// status panel ("Copying: 120 of 3584 MB (3%)") until it is done.
class ContigWindowHost : public engine::OptimizerHost {
 public:
  explicit ContigWindowHost(engine::OptimizerHost& window) : w_(window) {}

  void PumpMessages() override { w_.PumpMessages(); }
  void ShowStatusPanel(const std::string& caption, const std::string& name1,
                       const std::string& value1, const std::string& name2,
                       const std::string& value2, const std::string& name3) override {
    caption_ = caption;
    w_.ShowStatusPanel(caption, name1, value1, name2, value2, name3);
  }
  void SetStatusValue(int pair, const std::string& text) override { w_.SetStatusValue(pair, text); }
  void SetProgressCaption(const std::string& caption) override {
    caption_ = caption;
    w_.SetProgressCaption(caption);
  }
  void TickProgress() override { w_.TickProgress(); }
  void UpdateFragBar(const engine::ChainTotals& totals) override { w_.UpdateFragBar(totals); }
  void ShowMapNow() override { w_.ShowMapNow(); }
  void ShowNotice(const std::string& text, bool visible) override { w_.ShowNotice(text, visible); }
  intptr_t HoldFileOpen(const std::string& path) override { return w_.HoldFileOpen(path); }
  void CloseHeldFile(intptr_t handle) override { w_.CloseHeldFile(handle); }
  bool FileOpensForReading(const std::string& path) override {
    return w_.FileOpensForReading(path);
  }
  bool DeleteFile(const std::string& path) override { return w_.DeleteFile(path); }
  void MovedProgress(int32_t files, int64_t clusters) override {
    w_.MovedProgress(files, clusters);
  }
  void CopyProgress(uint64_t done, uint64_t total) override {
    if (total < kShownCopy) return;
    if (done >= total) {
      shown_percent_ = -1;
      w_.SetProgressCaption(caption_);
      return;
    }
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == shown_percent_) return;
    shown_percent_ = percent;
    w_.SetProgressCaption("Copying: " + std::to_string(done >> 20) + " of " +
                          std::to_string(total >> 20) + " MB (" + std::to_string(percent) + "%)");
  }

 private:
  engine::OptimizerHost& w_;
  std::string caption_;
  int shown_percent_ = -1;
};

// The contig step, with a line in the run log for each file when it is done.
class LoggedContigStep : public engine::DefragStep {
 public:
  LoggedContigStep(engine::ContigStep& step, engine::SequenceHost& log) : step_(step), log_(log) {}
  void ResetPass() override { step_.ResetPass(); }
  void RunDefragPass() override {
    step_.RunDefragPass();
    for (const engine::ContigOutcome& o : step_.Outcomes())
      log_.AddLogLine(o.path + ": " + engine::ContigOutcomeText(o));
  }
  int32_t FragmentsLeft() const override { return step_.FragmentsLeft(); }
  std::vector<uint32_t> FragmentFiles() const override { return step_.FragmentFiles(); }
  bool FindEntryPath(uint32_t file, std::string* path) override {
    return step_.FindEntryPath(file, path);
  }
  void ClearTables() override { step_.ClearTables(); }

 private:
  engine::ContigStep& step_;
  engine::SequenceHost& log_;
};

}  // namespace

void MainWindow::MakeContiguousCommand() {
  if (Busy || program.RunInProgress) return;
  std::vector<std::string> chosen;
  for (;;) {
    const std::string path = ShowFileDialog(*this, ContigFolder, "", "", "", "Make contiguous",
                                            &form_, kDialogFileMustExist);
    if (path.empty()) break;
    if (std::find(chosen.begin(), chosen.end(), path) == chosen.end()) chosen.push_back(path);
    if (messages_.ShowMessage(path + "\r\rChoose another file to make contiguous?",
                              toolkit::mb::kYesNo | toolkit::mb::kIconQuestion) !=
        static_cast<int>(toolkit::Answer::kYes))
      break;
  }
  std::vector<std::string> not_made;
  std::vector<char> done;
  for (const std::string& first : chosen) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
    if (std::find(done.begin(), done.end(), letter) != done.end()) continue;
    done.push_back(letter);
    const int index = engine::DriveIndexOf(letter);
    if (index < 0 || !DriveVisible(index)) continue;
    std::vector<engine::ContigTarget> targets;
    for (const std::string& path : chosen)
      if (std::toupper(static_cast<unsigned char>(path[0])) == letter)
        targets.push_back({path, fs_.FirstClusterOf(platform::fatfs::ToUnicode(path))});
    SelectDrive(index);
    MakeContiguousOnDrive(targets, &not_made);
    if (program.BatchStopped || terminated_) return;
  }
  if (!not_made.empty()) {
    std::string text = "Not every file was made contiguous:\r";
    for (const std::string& line : not_made) text += "\r" + line;
    messages_.ShowMessage(text, toolkit::mb::kIconExclamation);
  }
}

void MainWindow::MakeContiguousOnDrive(const std::vector<engine::ContigTarget>& targets,
                                       std::vector<std::string>* not_made) {
  ContigWindowHost host(host_);
  engine::Optimizer mover(*volume_, *analysis_, program, host);
  mover.SetMap(&map_);
  engine::ContigStep step(*volume_, *analysis_, mover, host);
  step.SetMap(&map_);
  step.targets = targets;
  LoggedContigStep logged(step, host_);
  // As Defragment, but without the placeholder for holes: free space is left as it is.
  sequence_->SetDefragStep(&logged);
  sequence_->SetFileSystem(nullptr);
  program.RunKind = 1;
  program.InteractiveRun = true;
  StartRun();
  sequence_->SetFileSystem(&fs_);
  sequence_->SetDefragStep(optimizer_.get());
  if (program.BatchStopped || last_run_failed_) return;
  for (const engine::ContigOutcome& o : step.Outcomes())
    if (o.result == engine::ContigResult::kFailed) not_made->push_back(o.path + ": " + o.reason);
}

}  // namespace sorbek::ui
