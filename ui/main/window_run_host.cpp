/*
 * Passes what the engine asks for during a run on to one MainWindow, held by reference, which must
 * outlive this object. Most calls are plain forwards to the window's map, status panel,
 * statistics, log or file system. The state kept here is about time: when the write notice was
 * last shown and when the map was last painted, both read from the clock in the window's services.
 */
#include "ui/main/window_run_host.h"

#include "ui/main/main_window.h"
#include "ui/main/options_window.h"
#include "ui/map/drive_map.h"
#include "ui/map/format_size.h"
#include "ui/map/palette.h"

namespace sorbek::ui {

using namespace platform::win32;

namespace {
// The notice that another program wrote stays at least this long.
constexpr uint32_t kNoticeMinimumMs = 3000;
// A mover asks for the map after every move, hundreds a second when moves share their
// barriers: it is painted at once at most this often; the event rounds between paint what
// changed meanwhile.
constexpr uint32_t kShowMapMs = 50;
}  // namespace

void WindowRunHost::PumpMessages() {
  w_.Pump();
  // Runs after the window has handled its messages. Calling an empty std::function would throw,
  // hence the test.
  if (on_pump) on_pump();
}

void WindowRunHost::RepaintMap() { w_.Map().RepaintMap(); }

void WindowRunHost::ShowMapNow() {
  const uint32_t now = GetClock().TickCount();
  // The unsigned difference stays right when the tick counter wraps: painted at 0xFFFFFFF0 and
  // asked at 0x10, 32 ms have passed and the call is skipped. map_shown_ lets the first request
  // through, since 0 is also a valid tick value.
  if (map_shown_ && now - map_shown_at_ < kShowMapMs) return;
  map_shown_ = true;
  map_shown_at_ = now;
  if (w_.picMap) w_.picMap->Refresh();
}

void WindowRunHost::BringToForeground() {
  if (w_.GetForm().Visible() && !w_.program.ClosingApps) w_.GetForm().SetForeground();
}

platform::Clock& WindowRunHost::GetClock() { return *w_.Services().clock; }

void WindowRunHost::ReportError(const std::string& text) { w_.GetMessages().ReportError(text); }

void WindowRunHost::LogErrorLine(const std::string& text) { w_.Sequence().LogErrorLine(text); }

// Does nothing while the notice is too young, so the caller has to ask again later. Showing the
// notice again restarts the period: shown at 1000 and again at 2500, it can be hidden here from
// 5500.
void WindowRunHost::HideWriteNoticeWhenOld() {
  if (notice_visible_ && GetClock().TickCount() - notice_shown_at_ >= kNoticeMinimumMs)
    HideWriteNotice();
}

bool WindowRunHost::AskYesNo(const std::string& text) {
  return w_.GetMessages().ShowMessage(text, toolkit::mb::kYesNo) ==
         static_cast<int>(toolkit::Answer::kYes);
}

void WindowRunHost::AddLogLine(const std::string& line) { w_.log.AddLogLine(line); }

void WindowRunHost::SetLogLinesOn(bool on) { w_.log.LogLinesOn = on; }

int WindowRunHost::ShowMessage(const std::string& text, int style, const std::string& title) {
  return w_.GetMessages().ShowMessage(text, style, title);
}

std::string WindowRunHost::ReadLastOptimize(const std::string& drive) {
  return w_.GetSettings().ReadLastOptimize(drive);
}

void WindowRunHost::WriteLastOptimize(const std::string& drive) {
  w_.GetSettings().WriteLastOptimize(drive);
}

// Answers from ClosingApps alone; the form's own visibility plays no part.
bool WindowRunHost::MainWindowVisible() { return !w_.program.ClosingApps; }

void WindowRunHost::ShowStatusPanel(const std::string& caption, const std::string& name1,
                                    const std::string& name2) {
  w_.Status().ShowStatusPanel(caption, name1, "", name2, "", "");
}

void WindowRunHost::ResetProgressStrip() { w_.Strip().Reset(); }

void WindowRunHost::ShowWriteNotice(const std::string& text) { ShowNotice(text, true); }

void WindowRunHost::HideWriteNotice() { ShowNotice("", false); }

void WindowRunHost::ShowNotice(const std::string& text, bool visible) {
  if (visible) {
    w_.Label[5]->SetCaption(text);
    notice_shown_at_ = GetClock().TickCount();
  }
  notice_visible_ = visible;
  // The panel also holds a swapfile stage's checklist, which stays while the stage runs.
  w_.Text[4]->SetVisible(visible || w_.SwapChecklistShown());
  // When the notice ends while a checklist is shown, the panel stays up and only this label is
  // turned off.
  w_.Label[5]->SetVisible(visible || !w_.SwapChecklistShown());
}

void WindowRunHost::ClearNoticePicture() { w_.Text[0]->Cls(); }

void WindowRunHost::ClearMapPicture() { w_.picMap->Cls(); }

void WindowRunHost::SetMapScale() { w_.SetMapScale(); }

void WindowRunHost::DrawLegend(bool defrag_categories) { w_.Stats().DrawLegend(defrag_categories); }

// The counts come from the stored geometry and are not recounted, so free_clusters has to be
// current before the call.
void WindowRunHost::DrawFreeSpaceChart() {
  const engine::VolumeGeometry& g = w_.GetVolume().geometry;
  w_.Text[1]->Cls();
  w_.Stats().DrawFreeSpaceChart(g.free_clusters, g.cluster_count);
}

void WindowRunHost::ShowSharedLabel() { w_.Label[4]->SetVisible(true); }

void WindowRunHost::ClearInuseList() { w_.lstInuse->Clear(); }

int WindowRunHost::InuseCount() { return w_.lstInuse->ListCount(); }

void WindowRunHost::AddInuseLine(const std::string& text) { w_.lstInuse->AddItem(text); }

// Goes through MarkClusterCell, so a cell already in state Swap, Locked, Excluded or Lost keeps
// it.
void WindowRunHost::MarkFragCell(uint32_t cluster) {
  w_.Map().MarkClusterCell(cluster, map::CellState::Frag);
}

void WindowRunHost::ShowStatusPanel(const std::string& caption, const std::string& name1,
                                    const std::string& value1, const std::string& name2,
                                    const std::string& value2, const std::string& name3) {
  w_.Status().ShowStatusPanel(caption, name1, value1, name2, value2, name3);
}

void WindowRunHost::SetStatusValue(int pair, const std::string& text) {
  w_.Status().SetStatusValue(pair, text);
}

void WindowRunHost::SetProgressCaption(const std::string& caption) {
  w_.Progress->SetCaption(caption);
}

void WindowRunHost::TickProgress() { w_.Strip().TickProgress(); }

void WindowRunHost::UpdateFragBar(const engine::ChainTotals& totals) {
  w_.Stats().UpdateFragBar(totals.fragmented_clusters, w_.GetVolume().geometry.cluster_count);
}

// Sharing reads only keeps other programs from writing or deleting the file while the handle is
// open, and makes the call fail if one already has it open for writing. Failure gives -1; any
// other value must go back to CloseHeldFile.
intptr_t WindowRunHost::HoldFileOpen(const std::string& path) {
  platform::Handle h =
      w_.FileSystem().CreateFile(path, kGenericRead, kFileShareRead, kOpenExisting);
  return h == platform::kInvalidHandleValue ? -1 : h;
}

void WindowRunHost::CloseHeldFile(intptr_t handle) { w_.FileSystem().CloseHandle(handle); }

// Sharing writes too lets a file pass that another program is writing, as long as that program
// shares reads. The handle is closed at once, so the answer holds only for this moment.
bool WindowRunHost::FileOpensForReading(const std::string& path) {
  platform::Handle h = w_.FileSystem().CreateFile(path, kGenericRead,
                                                  kFileShareRead | kFileShareWrite, kOpenExisting);
  if (h == platform::kInvalidHandleValue) return false;
  w_.FileSystem().CloseHandle(h);
  return true;
}

bool WindowRunHost::DeleteFile(const std::string& path) { return w_.FileSystem().DeleteFile(path); }

engine::LostChoice WindowRunHost::ShowLostPage(int32_t lost_sectors, int32_t lost_chain_count) {
  // Nobody to choose: the lost chains stay as they are, as with the Ignore setting.
  if (w_.program.NoUser) {
    w_.GetMessages().ShowMessage(
        engine::LostPageText(map::FormatSize(lost_sectors), lost_chain_count) +
            "\rThe lost file fragments were left as they are: nobody was there to choose.",
        toolkit::mb::kOk);
    return engine::LostChoice::Leave;
  }
  OptionsWindow page(w_);
  page.lost_sectors = lost_sectors;
  page.lost_chain_count = lost_chain_count;
  page.Show("Lost");
  // The run goes on after the page, so its busy pointer is put back: the plain hourglass during a
  // swapfile stage, the arrow with hourglass otherwise.
  w_.Desk().SetMousePointer(w_.program.SwapStage != 0 ? toolkit::MousePointer::kHourglass
                                                      : toolkit::MousePointer::kArrowHourglass);
  return page.lost_choice;
}

void WindowRunHost::Terminate(const std::string& text) { w_.Terminate(text); }

void WindowRunHost::MakeVisible() {
  if (!w_.GetForm().Visible() && !w_.program.ClosingApps) w_.GetForm().Show();
}

}  // namespace sorbek::ui
