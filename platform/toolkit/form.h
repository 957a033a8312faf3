#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/control.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/list_box.h"
#include "platform/toolkit/menu.h"
#include "platform/toolkit/picture_box.h"

namespace sorbek::toolkit {

class FormHost;

enum class WindowState { kNormal = 0, kMinimized = 1, kMaximized = 2 };

// Why a form is asked to close.
enum class CloseReason { kUser = 0, kCode = 1, kSession = 2, kTaskManager = 3 };

// A window: a control whose children are the named controls and control arrays of the
// window, and its menus. The form owns them. Showing, hiding and modal runs go through the
// host the binding attaches; without a host (tests, the command line) a form only keeps
// its state and raises its own events.
class Form : public Control {
 public:
  explicit Form(std::string name);
  ~Form() override;

  // Adds a control; `index` >= 0 makes it an element of the control array `name`.
  template <typename T>
  T& Add(const std::string& name, int index = -1) {
    auto control = std::make_unique<T>(name, index);
    T& ref = *control;
    Adopt(std::move(control));
    return ref;
  }
  // The control `name` (`index` within its array), or nullptr.
  Control* Find(const std::string& name, int index = -1) const;
  template <typename T>
  T* FindAs(const std::string& name, int index = -1) const {
    return dynamic_cast<T*>(Find(name, index));
  }
  // All controls in the order they were added.
  const std::vector<std::unique_ptr<Control>>& Controls() const { return controls_; }
  // The elements of the control array `name`, in index order.
  std::vector<Control*> ControlArray(const std::string& name) const;

  WindowState GetWindowState() const { return window_state_; }
  void SetWindowState(WindowState s);
  bool Topmost() const { return topmost_; }
  void SetTopmost(bool v);
  // Keyboard events reach the form before the control with the focus.
  bool KeyPreview() const { return key_preview_; }
  void SetKeyPreview(bool v) { key_preview_ = v; }
  // The window's client area (inside borders, menu bar and caption), pixels.
  int ScaleWidth() const { return Width(); }
  int ScaleHeight() const { return Height(); }

  bool Loaded() const { return loaded_; }
  bool Modal() const { return modal_; }

  // Raises Load the first time; shows the window and raises Activate.
  void Show();
  // Shows the form modally: returns when the form is hidden or unloaded.
  void ShowModal();
  void Hide();
  // A close request: QueryUnload may cancel it; otherwise Unload is raised and the form
  // is hidden and unloaded (it may be loaded and shown again). Answers true when closed.
  bool Close(CloseReason reason = CloseReason::kCode);
  // Brings the window to the front and gives it the input focus.
  void SetForeground();
  // Shows the items under `menu` as a pop-up menu at the mouse position; a choice raises
  // the item's Click before this returns.
  void PopupMenu(MenuItem& menu);

  void SetHost(FormHost* host) { host_ = host; }
  FormHost* Host() const { return host_; }

  Event<> Load;
  Event<> Activate;
  Event<> Deactivate;
  Event<> Resize;
  Event<> Paint;
  // A close request; set the flag to keep the window open.
  Event<CloseReason, bool&> QueryUnload;
  Event<> Unload;

  // The binding reports that the window became active / was resized / was moved by the
  // user or the window manager (left and top of the outer frame on the screen).
  void UserActivated();
  void UserResized(int width, int height);
  void UserMoved(int left, int top);
  void UserChangedWindowState(WindowState s);

 protected:
  void OnResized() override;

 private:
  friend class OptionButton;
  void Adopt(std::unique_ptr<Control> control);
  void ClearOptionGroup(OptionButton& chosen);
  void EnsureLoaded();

  std::vector<std::unique_ptr<Control>> controls_;
  FormHost* host_ = nullptr;
  WindowState window_state_ = WindowState::kNormal;
  bool topmost_ = false;
  bool key_preview_ = false;
  bool loaded_ = false;
  bool modal_ = false;
};

// What the window system does for forms; the Qt binding implements it.
class FormHost {
 public:
  virtual ~FormHost() = default;
  virtual void ShowForm(Form& form) = 0;
  // Runs until the form is hidden; the form is visible during the call.
  virtual void ShowFormModal(Form& form) = 0;
  virtual void HideForm(Form& form) = 0;
  virtual void BringToFront(Form& form) = 0;
  virtual void PopupMenu(Form& form, MenuItem& menu) = 0;
  // The form is being destroyed: drop everything that refers to it.
  virtual void ForgetForm(Form& /*form*/) {}
};

}  // namespace sorbek::toolkit
