#pragma once
#include <cstdint>
#include <string>

#include "ui/map/map_controls.h"

namespace sorbek::map {

// The activity strip (Text(3)): a bar that grows one pixel a tick and starts over when
// full. It shows that work goes on, not how much is done.
class ProgressStrip {
 public:
  explicit ProgressStrip(toolkit::PictureBox* strip = nullptr) : strip_(strip) {}
  void SetStrip(toolkit::PictureBox* strip) { strip_ = strip; }
  void Reset() { step_ = 0; }
  void TickProgress();
  int Step() const { return step_; }

 private:
  toolkit::PictureBox* strip_;
  int step_ = 0;
};

// The caption of the running step and three name/value pairs: Label(6)/Label(7),
// Label(8)/Label(9), Label(10)/Label(11).
class StatusPanel {
 public:
  StatusPanel(const MapControls& controls, ProgressStrip& strip)
      : controls_(controls), strip_(strip) {}
  void ShowStatusPanel(const std::string& caption, const std::string& name1,
                       const std::string& value1, const std::string& name2,
                       const std::string& value2, const std::string& name3);
  // Sets the value of pair 1, 2 or 3.
  void SetStatusValue(int pair, const std::string& text);

 private:
  const MapControls& controls_;
  ProgressStrip& strip_;
};

// A count as a status value: a leading blank for zero and positive numbers, the minus
// sign in its place for negative ones, no grouping (" 42", "-3").
std::string StatusValueText(int64_t value);

}  // namespace sorbek::map
