/*
 * Shows the running step on the status labels and animates the activity bar. ShowStatusPanel
 * starts a step and resets the bar; SetStatusValue then updates single values while ticks advance
 * the bar.
 */
#include "ui/map/status_panel.h"

namespace sorbek::map {

namespace {
constexpr toolkit::Colour kStripBar = toolkit::Rgb(0, 0, 128);
}

void ProgressStrip::TickProgress() {
  ++step_;
  if (!strip_) return;
  int width = strip_->ScaleWidth(), height = strip_->ScaleHeight();
  // At width 100 the bar runs from 1 to 99 and then returns to 1.
  if (step_ >= width) step_ = 1;
  // Step 1 follows both a reset and a wrap, so the old bar is wiped here.
  if (step_ == 1) strip_->FillRect(0, 0, width, height, toolkit::kWhite);
  strip_->FillRect(0, 0, step_, height, kStripBar);
}

void StatusPanel::ShowStatusPanel(const std::string& caption, const std::string& name1,
                                  const std::string& value1, const std::string& name2,
                                  const std::string& value2, const std::string& name3) {
  if (controls_.Progress) controls_.Progress->SetCaption(caption);
  const std::string* texts[] = {&name1, &value1, &name2, &value2, &name3};
  for (int i = 0; i < 5; ++i)
    if (controls_.Label[6 + i]) controls_.Label[6 + i]->SetCaption(*texts[i]);
  // The third value has no parameter; it stays blank until SetStatusValue(3, ...) fills it.
  if (controls_.Label[11]) controls_.Label[11]->SetCaption("");
  strip_.Reset();
}

void StatusPanel::SetStatusValue(int pair, const std::string& text) {
  if (pair < 1 || pair > 3) return;
  // Pairs 1, 2 and 3 map to labels 7, 9 and 11.
  if (toolkit::Label* label = controls_.Label[5 + 2 * pair]) label->SetCaption(text);
}

std::string StatusValueText(int64_t value) {
  std::string text = value < 0 ? "" : " ";
  text += std::to_string(value);
  return text;
}

}  // namespace sorbek::map
