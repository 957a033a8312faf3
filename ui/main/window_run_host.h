#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/analysis/analysis_host.h"
#include "engine/analysis/drive_sequence.h"
#include "engine/disk/disk_host.h"
#include "engine/optimizer/optimizer_host.h"
#include "ui/main/report_result.h"

namespace sorbek::ui {

class MainWindow;

// The main window as the engine sees it during a run: the pump, the map's repaints, the
// status panel, the notice that another program wrote, the run log, message boxes, the
// "Lost" page and the file calls of the optimizer.
class WindowRunHost : public engine::DiskHost,
                      public engine::AnalysisHost,
                      public engine::SequenceHost,
                      public engine::OptimizerHost,
                      public engine::LostChainsPage,
                      public ResultHost {
 public:
  explicit WindowRunHost(MainWindow& window) : w_(window) {}

  // Shared by the disk layer, the sequence and the optimizer.
  void PumpMessages() override;
  void RepaintMap() override;
  void BringToForeground() override;

  // DiskHost
  platform::Clock& GetClock() override;
  void UpdateWindow() override {}
  void RepaintProgress() override {}
  void ReportError(const std::string& text) override;
  void LogErrorLine(const std::string& text) override;

  // AnalysisHost
  void HideWriteNoticeWhenOld() override;
  bool AskYesNo(const std::string& text) override;

  // SequenceHost
  void AddLogLine(const std::string& line) override;
  void SetLogLinesOn(bool on) override;
  int ShowMessage(const std::string& text, int style, const std::string& title) override;
  std::string ReadLastOptimize(const std::string& drive) override;
  void WriteLastOptimize(const std::string& drive) override;
  bool MainWindowVisible() override;
  void ShowStatusPanel(const std::string& caption, const std::string& name1,
                       const std::string& name2) override;
  void ResetProgressStrip() override;
  void ShowWriteNotice(const std::string& text) override;
  void HideWriteNotice() override;
  void ClearNoticePicture() override;
  void ClearMapPicture() override;
  void SetMapScale() override;
  void DrawLegend(bool defrag_categories) override;
  void DrawFreeSpaceChart() override;
  void ShowSharedLabel() override;
  void ClearInuseList() override;
  int InuseCount() override;
  void AddInuseLine(const std::string& text) override;
  void MarkFragCell(uint32_t cluster) override;

  // OptimizerHost
  void ShowStatusPanel(const std::string& caption, const std::string& name1,
                       const std::string& value1, const std::string& name2,
                       const std::string& value2, const std::string& name3) override;
  void SetStatusValue(int pair, const std::string& text) override;
  void SetProgressCaption(const std::string& caption) override;
  void ShowMapNow() override;
  void TickProgress() override;
  void UpdateFragBar(const engine::ChainTotals& totals) override;
  void ShowNotice(const std::string& text, bool visible) override;
  intptr_t HoldFileOpen(const std::string& path) override;
  void CloseHeldFile(intptr_t handle) override;
  bool FileOpensForReading(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;

  // LostChainsPage
  engine::LostChoice ShowLostPage(int32_t lost_sectors, int32_t lost_chain_count) override;

  // ResultHost
  void Terminate(const std::string& text) override;
  void MakeVisible() override;

  // Called on every yield of a run (tests act from here, as a user would).
  std::function<void()> on_pump;

 private:
  MainWindow& w_;
  uint32_t notice_shown_at_ = 0;
  bool notice_visible_ = false;
  bool map_shown_ = false;
  uint32_t map_shown_at_ = 0;
};

}  // namespace sorbek::ui
