/*
 * Implements the setters and user actions of the simple controls. Program code calls the Set
 * methods, which store and announce but raise no event of the control. The User methods stand for
 * input: they go through the same setters and raise Click or Change afterwards, so handlers see
 * the new state.
 */
#include "platform/toolkit/controls.h"

#include <algorithm>

#include "platform/toolkit/form.h"
#include "platform/toolkit/menu.h"

namespace sorbek::toolkit {

void Label::SetAlignment(Alignment a) {
  if (alignment_ == a) return;
  alignment_ = a;
  Announce(Property::kStyle);
}

void Label::SetTransparent(bool t) {
  if (transparent_ == t) return;
  transparent_ = t;
  Announce(Property::kStyle);
}

void CommandButton::SetDefault(bool v) {
  if (default_ == v) return;
  default_ = v;
  Announce(Property::kStyle);
}

void CommandButton::SetCancel(bool v) {
  if (cancel_ == v) return;
  cancel_ = v;
  Announce(Property::kStyle);
}

void CheckBox::SetValue(CheckState v) {
  if (value_ == v) return;
  value_ = v;
  Announce(Property::kValue);
}

void CheckBox::UserToggle() {
  // Only kChecked turns to unchecked; a grayed box becomes checked.
  SetChecked(value_ != CheckState::kChecked);
  Click.Raise();
}

// Changes this button alone; the form uses it to clear the others of a group.
void OptionButton::StoreValue(bool v) {
  if (value_ == v) return;
  value_ = v;
  Announce(Property::kValue);
}

void OptionButton::SetValue(bool v) {
  // The others are cleared first, so observers hear of them before this button is set. Setting
  // false, or having no parent form, leaves the other buttons alone.
  if (v && Parent()) Parent()->ClearOptionGroup(*this);
  StoreValue(v);
}

void OptionButton::UserSelect() {
  SetValue(true);
  Click.Raise();
}

void TextBox::UserSetText(const std::string& text) {
  // Compared before storing, since afterwards the two texts would be equal.
  const bool changed = text != Text();
  SetText(text);
  if (changed) Change.Raise();
}

void TextBox::SetMultiLine(bool v) {
  if (multi_line_ == v) return;
  multi_line_ = v;
  Announce(Property::kStyle);
}

void TextBox::SetLocked(bool v) {
  if (locked_ == v) return;
  locked_ = v;
  Announce(Property::kStyle);
}

void TextBox::SetMaxLength(int v) {
  v = std::max(v, 0);
  if (max_length_ == v) return;
  max_length_ = v;
  Announce(Property::kStyle);
}

void TextBox::SetPassword(bool v) {
  if (password_ == v) return;
  password_ = v;
  Announce(Property::kStyle);
}

int ScrollBar::Clamp(int v) const {
  // std::clamp needs its lower bound first, so a reversed bar is put in order: min 100, max 0 and
  // v 120 give 100.
  return std::clamp(v, std::min(min_, max_), std::max(min_, max_));
}

void ScrollBar::SetRange(int min, int max) {
  if (min == min_ && max == max_) return;
  min_ = min;
  max_ = max;
  Announce(Property::kRange);
  // Pulls the value into the new range: 80 becomes 50 when the range shrinks to 0 to 50, announced
  // after kRange.
  SetValue(value_);
}

void ScrollBar::SetSteps(int small_change, int large_change) {
  small_change = std::max(small_change, 1);
  large_change = std::max(large_change, 1);
  if (small_change == small_change_ && large_change == large_change_) return;
  small_change_ = small_change;
  large_change_ = large_change;
  Announce(Property::kRange);
}

void ScrollBar::SetValue(int v) {
  v = Clamp(v);
  if (value_ == v) return;
  value_ = v;
  Announce(Property::kValue);
}

void ScrollBar::SetOrientation(Orientation o) {
  if (orientation_ == o) return;
  orientation_ = o;
  Announce(Property::kStyle);
}

void ScrollBar::UserSetValue(int v) {
  const int before = value_;
  SetValue(v);
  // Judged on the clamped value: dragging to 120 on a bar already at its maximum of 100 raises
  // nothing.
  if (value_ != before) Change.Raise();
}

void Image::SetPicture(const RasterPicture& picture) {
  // Pictures are not compared, so setting the same one announces again.
  picture_ = picture;
  Announce(Property::kPicture);
}

void Image::SetStretch(bool v) {
  if (stretch_ == v) return;
  stretch_ = v;
  Announce(Property::kStyle);
}

void MenuItem::SetParentMenu(MenuItem* menu) {
  if (menu == this || parent_menu_ == menu) return;
  parent_menu_ = menu;
  Announce(Property::kContainer);
}

void MenuItem::SetChecked(bool v) {
  if (checked_ == v) return;
  checked_ = v;
  Announce(Property::kValue);
}

void MenuItem::SetShortcut(const std::string& s) {
  if (shortcut_ == s) return;
  shortcut_ = s;
  Announce(Property::kStyle);
}

}  // namespace sorbek::toolkit
