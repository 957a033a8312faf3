/*
 * Holds the state common to the controls and tells observers when it changes. A setter returns
 * early if the value is already stored; otherwise it stores first and announces second, so an
 * observer reading the control back sees the new state. The early return also ends the round trip
 * when an observer writes the same value back. Observers are plain pointers that the control does
 * not own.
 */
#include "platform/toolkit/control.h"

#include <algorithm>

namespace sorbek::toolkit {

Control::Control(ControlKind kind, std::string name, int index)
    : kind_(kind), name_(std::move(name)), index_(index) {}

Control::~Control() = default;

void Control::AddObserver(ControlObserver* observer) {
  // Null and duplicates are dropped, so an observer added twice is still told once per change.
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void Control::RemoveObserver(ControlObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void Control::Announce(Property property, int item) {
  // A window's control has one observer, told hundreds of times a second while a map is
  // drawn: no copy then.
  if (observers_.size() == 1) {
    observers_.front()->OnPropertyChanged(*this, property, item);
    return;
  }
  // A copy: an observer may detach itself while it is told.
  const std::vector<ControlObserver*> observers = observers_;
  for (ControlObserver* o : observers) o->OnPropertyChanged(*this, property, item);
}

void Control::SetContainer(Control* container) {
  // A control cannot be its own container; such a call is ignored.
  if (container == this || container_ == container) return;
  container_ = container;
  Announce(Property::kContainer);
}

void Control::SetCaption(const std::string& caption) {
  if (caption_ == caption) return;
  caption_ = caption;
  Announce(Property::kCaption);
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  Announce(Property::kVisible);
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Announce(Property::kEnabled);
}

void Control::Move(int left, int top, int width, int height) {
  // Clamping comes before the comparison: width -5 on a control already 0 wide is no change.
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  const bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // All four fields are stored by now, so a form's Resize handlers read the new bounds. A pure
  // move skips this step but is still announced.
  if (resized) OnResized();
  Announce(Property::kBounds);
}

void Control::SetBackColour(Colour c) {
  if (back_colour_ == c) return;
  back_colour_ = c;
  Announce(Property::kBackColour);
}

void Control::SetForeColour(Colour c) {
  if (fore_colour_ == c) return;
  fore_colour_ = c;
  Announce(Property::kForeColour);
}

void Control::SetFont(const Font& font) {
  if (font_ == font) return;
  font_ = font;
  Announce(Property::kFont);
}

void Control::SetToolTipText(const std::string& text) {
  if (tool_tip_ == text) return;
  tool_tip_ = text;
  Announce(Property::kToolTip);
}

// Nothing is stored, so repeated calls each announce a request.
void Control::SetFocus() { Announce(Property::kFocus); }

}  // namespace sorbek::toolkit
