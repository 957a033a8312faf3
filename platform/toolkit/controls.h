#pragma once
#include <string>

#include "platform/toolkit/control.h"
#include "platform/toolkit/raster_picture.h"

namespace sorbek::toolkit {

enum class Alignment { kLeft, kRight, kCentre };

class Label : public Control {
 public:
  Label(std::string name, int index) : Control(ControlKind::kLabel, std::move(name), index) {}
  Alignment GetAlignment() const { return alignment_; }
  void SetAlignment(Alignment a);
  // A transparent label shows its container's background.
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool t);

 private:
  Alignment alignment_ = Alignment::kLeft;
  bool transparent_ = false;
};

// A captioned box that groups controls (their container).
class Frame : public Control {
 public:
  Frame(std::string name, int index) : Control(ControlKind::kFrame, std::move(name), index) {}
};

class CommandButton : public Control {
 public:
  CommandButton(std::string name, int index)
      : Control(ControlKind::kCommandButton, std::move(name), index) {}
  // Pressed by Enter (default) or Esc (cancel) anywhere on the form.
  bool IsDefault() const { return default_; }
  void SetDefault(bool v);
  bool IsCancel() const { return cancel_; }
  void SetCancel(bool v);

 private:
  bool default_ = false;
  bool cancel_ = false;
};

enum class CheckState { kUnchecked = 0, kChecked = 1, kGrayed = 2 };

class CheckBox : public Control {
 public:
  CheckBox(std::string name, int index) : Control(ControlKind::kCheckBox, std::move(name), index) {}
  CheckState Value() const { return value_; }
  bool Checked() const { return value_ == CheckState::kChecked; }
  void SetValue(CheckState v);
  void SetChecked(bool v) { SetValue(v ? CheckState::kChecked : CheckState::kUnchecked); }
  // What a click of the user does: toggles the value and raises Click.
  void UserToggle();

 private:
  CheckState value_ = CheckState::kUnchecked;
};

// Option buttons in the same container of a form form one group: setting one clears the
// others.
class OptionButton : public Control {
 public:
  OptionButton(std::string name, int index)
      : Control(ControlKind::kOptionButton, std::move(name), index) {}
  bool Value() const { return value_; }
  void SetValue(bool v);
  // What a click of the user does: selects this button (clearing the group) and raises
  // Click.
  void UserSelect();

 private:
  friend class Form;
  void StoreValue(bool v);
  bool value_ = false;
};

// A text box; its text is the Caption. Change is raised by `UserSetText` (typing) only.
class TextBox : public Control {
 public:
  TextBox(std::string name, int index) : Control(ControlKind::kTextBox, std::move(name), index) {
    SetBackColour(kWhite);
  }
  const std::string& Text() const { return Caption(); }
  void SetText(const std::string& text) { SetCaption(text); }
  // What typing does: stores the text and raises Change.
  void UserSetText(const std::string& text);

  bool MultiLine() const { return multi_line_; }
  void SetMultiLine(bool v);
  bool Locked() const { return locked_; }
  void SetLocked(bool v);
  int MaxLength() const { return max_length_; }  // 0: no limit
  void SetMaxLength(int v);
  bool Password() const { return password_; }
  void SetPassword(bool v);

  Event<> Change;

 private:
  bool multi_line_ = false;
  bool locked_ = false;
  int max_length_ = 0;
  bool password_ = false;
};

enum class Orientation { kHorizontal, kVertical };

class ScrollBar : public Control {
 public:
  ScrollBar(std::string name, int index)
      : Control(ControlKind::kScrollBar, std::move(name), index) {}
  int Min() const { return min_; }
  int Max() const { return max_; }
  int SmallChange() const { return small_change_; }
  int LargeChange() const { return large_change_; }
  // Min may exceed Max (a reversed bar); the value is kept between them.
  void SetRange(int min, int max);
  void SetSteps(int small_change, int large_change);
  int Value() const { return value_; }
  void SetValue(int v);
  Orientation GetOrientation() const { return orientation_; }
  void SetOrientation(Orientation o);
  // What moving the thumb does: stores the (clamped) value and raises Change.
  void UserSetValue(int v);

  Event<> Change;
  Event<> Scroll;

 private:
  int Clamp(int v) const;
  int min_ = 0, max_ = 32767, small_change_ = 1, large_change_ = 1, value_ = 0;
  Orientation orientation_ = Orientation::kHorizontal;
};

// A static picture (an icon or a bitmap), shown at its size or stretched to the control.
class Image : public Control {
 public:
  Image(std::string name, int index) : Control(ControlKind::kImage, std::move(name), index) {}
  const RasterPicture& Picture() const { return picture_; }
  void SetPicture(const RasterPicture& picture);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v);

 private:
  RasterPicture picture_;
  bool stretch_ = false;
};

}  // namespace sorbek::toolkit
