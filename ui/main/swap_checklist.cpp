/*
 * Draws the progress list of the swap file setup in the panel Text[4]: one caption per step, with
 * a check mark for finished steps. The rows are built once, hidden, and kept in Label from index
 * 20 and in Image2. Showing a stage or hiding the list only switches these controls and lays the
 * window out again, so the rows must be built first.
 */
#include "engine/optimizer/swap_stages.h"
#include "ui/main/main_window.h"

namespace sorbek::ui {

namespace {

constexpr int kRowHeight = 18;
constexpr int kMarkSide = 14;
constexpr toolkit::Colour kRunningColour = toolkit::Rgb(255, 255, 0);

// A check mark in dark green on the panel's face.
toolkit::RasterPicture DrawCheckMark() {
  toolkit::RasterPicture p(kMarkSide, kMarkSide, toolkit::kButtonFace);
  const toolkit::Colour ink = toolkit::Rgb(0, 128, 0);
  // The second pass, one pixel lower, makes the strokes two pixels thick.
  for (int t = 0; t < 2; ++t) {
    p.DrawLine(2, 7 + t, 5, 10 + t, ink);
    p.DrawLine(5, 10 + t, 11, 3 + t, ink);
  }
  return p;
}

}  // namespace

void MainWindow::BuildSwapChecklist() {
  const toolkit::RasterPicture mark = DrawCheckMark();
  for (int i = 0; i < engine::kChecklistSteps; ++i) {
    toolkit::Label* label = &form_.Add<toolkit::Label>("Label", 20 + i);
    label->SetContainer(Text[4]);
    label->SetCaption(engine::kChecklistCaptions[i]);
    label->Move(4 + kMarkSide + 4, 4 + i * kRowHeight, 240, kRowHeight - 2);
    label->SetVisible(false);
    Label[20 + i] = label;
    // Steps beyond the size of Image2 get a caption but no mark.
    if (i < static_cast<int>(Image2.size())) {
      toolkit::Image* image = &form_.Add<toolkit::Image>("Image2", i);
      image->SetContainer(Text[4]);
      image->SetPicture(mark);
      image->Move(4, 4 + i * kRowHeight + 1, kMarkSide, kMarkSide);
      image->SetVisible(false);
      Image2[i] = image;
    }
  }
}

void MainWindow::ShowSwapChecklist(int stage) {
  const engine::SwapChecklist list = engine::ChecklistOfStage(stage);
  for (int i = 0; i < engine::kChecklistSteps; ++i) {
    Label[20 + i]->SetVisible(true);
    // Only the running step is yellow; the others are set back, which clears the highlight of an
    // earlier stage.
    Label[20 + i]->SetBackColour(i == list.running_step ? kRunningColour : toolkit::kButtonFace);
    if (i < static_cast<int>(Image2.size())) Image2[i]->SetVisible(i < list.checks_shown);
  }
  // Label[5] and the list take turns: hiding the list brings it back.
  Label[5]->SetVisible(false);
  Text[4]->SetVisible(true);
  LayoutControls();
}

void MainWindow::HideSwapChecklist() {
  for (int i = 0; i < engine::kChecklistSteps; ++i) Label[20 + i]->SetVisible(false);
  for (toolkit::Image* image : Image2) image->SetVisible(false);
  Label[5]->SetVisible(true);
  Text[4]->SetVisible(false);
  LayoutControls();
}

}  // namespace sorbek::ui
