#pragma once
#include <string>
#include <vector>

#include "platform/toolkit/colour.h"
#include "platform/toolkit/event.h"
#include "platform/toolkit/font.h"

namespace sorbek::toolkit {

class Control;
class Form;

enum class ControlKind {
  kForm,
  kLabel,
  kFrame,
  kCommandButton,
  kCheckBox,
  kOptionButton,
  kTextBox,
  kComboBox,
  kListBox,
  kScrollBar,
  kImage,
  kPictureBox,
  kMenuItem,
};

// What changed in a control; `item` in the announcement names the list item for the item
// changes (-1: every item).
enum class Property {
  kCaption,  // caption of labels, frames, buttons, menus, forms; text of text and combo boxes
  kVisible,
  kEnabled,
  kBounds,
  kBackColour,
  kForeColour,
  kFont,
  kToolTip,
  kValue,        // check box, option button, scroll bar value; menu item checked
  kRange,        // scroll bar min/max/steps
  kItems,        // the list was cleared or rebuilt
  kItemAdded,    // item `item` was inserted (later items moved up one)
  kItemRemoved,  // item `item` was removed
  kItemText,     // the text of item `item` changed
  kListIndex,
  kSelected,
  kItemData,
  kTopIndex,
  kPicture,  // the raster of a picture box or image changed
  kRefresh,  // the logic asks for the picture box to be shown at once
  kContainer,
  kStyle,  // alignment, multi-line, locked, multi-select, window state, topmost ...
  kFocus,  // the logic asked for the focus to move here
};

// Told about every property change of the controls it watches (the Qt binding keeps its
// widgets in step this way).
class ControlObserver {
 public:
  virtual ~ControlObserver() = default;
  virtual void OnPropertyChanged(Control& control, Property property, int item) = 0;
};

// kNone: a mouse move with no button held.
enum class MouseButton { kNone = 0, kLeft = 1, kRight = 2, kMiddle = 4 };
// Shift state bits of key and mouse events.
constexpr int kShiftMask = 1;
constexpr int kCtrlMask = 2;
constexpr int kAltMask = 4;
// Key codes of key-down events (the virtual key codes of the original platform).
constexpr int kKeyReturn = 13;
constexpr int kKeyEscape = 27;
constexpr int kKeyDelete = 46;
constexpr int kKeyF1 = 112;

// A window control as a plain model object. Setting a property stores it and announces it
// to the observers; no event of the control is raised by a property change made by the
// program. The binding raises the events when the user acts, after storing the new state.
// Positions and sizes are pixels, relative to the container (form, frame or picture box).
class Control {
 public:
  Control(ControlKind kind, std::string name, int index);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  ControlKind Kind() const { return kind_; }
  const std::string& Name() const { return name_; }
  // Index within its control array, -1 for a control that is not in an array.
  int Index() const { return index_; }
  // The form that holds the control (nullptr for a form).
  Form* Parent() const { return parent_; }
  // The frame or picture box the control sits in; nullptr: directly on the form.
  Control* Container() const { return container_; }
  void SetContainer(Control* container);

  // Caption of labels, frames, buttons, check boxes, option buttons, menu items and forms;
  // the text of text boxes and combo boxes.
  const std::string& Caption() const { return caption_; }
  virtual void SetCaption(const std::string& caption);

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void Move(int left, int top, int width, int height);
  void SetLeft(int v) { Move(v, top_, width_, height_); }
  void SetTop(int v) { Move(left_, v, width_, height_); }
  void SetWidth(int v) { Move(left_, top_, v, height_); }
  void SetHeight(int v) { Move(left_, top_, width_, v); }

  Colour BackColour() const { return back_colour_; }
  void SetBackColour(Colour c);
  Colour ForeColour() const { return fore_colour_; }
  void SetForeColour(Colour c);
  const Font& GetFont() const { return font_; }
  void SetFont(const Font& font);
  const std::string& ToolTipText() const { return tool_tip_; }
  void SetToolTipText(const std::string& text);
  void SetFocus();

  // Free use of the window logic; never shown.
  std::string tag;

  Event<> Click;
  Event<> DblClick;
  Event<> GotFocus;
  Event<> LostFocus;
  // Key code and shift state.
  Event<int, int> KeyDown;
  Event<int, int> KeyUp;
  // The character typed; a handler may change it, or set it to 0 to swallow the key.
  Event<int&> KeyPress;
  // Button, shift state, x, y in pixels of the control.
  Event<MouseButton, int, int, int> MouseDown;
  Event<MouseButton, int, int, int> MouseUp;
  Event<MouseButton, int, int, int> MouseMove;

  void AddObserver(ControlObserver* observer);
  void RemoveObserver(ControlObserver* observer);

 protected:
  void Announce(Property property, int item = -1);
  // Called when the size changed, before the announcement.
  virtual void OnResized() {}

 private:
  friend class Form;
  ControlKind kind_;
  std::string name_;
  int index_;
  Form* parent_ = nullptr;
  Control* container_ = nullptr;
  std::string caption_;
  bool visible_ = true;
  bool enabled_ = true;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  Colour back_colour_ = kButtonFace;
  Colour fore_colour_ = kBlack;
  Font font_;
  std::string tool_tip_;
  std::vector<ControlObserver*> observers_;
};

}  // namespace sorbek::toolkit
