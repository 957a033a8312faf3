#pragma once
#include <map>
#include <memory>

#include "platform/toolkit/desktop.h"
#include "platform/toolkit/event_pump.h"
#include "platform/toolkit/form.h"
#include "platform/toolkit/message_box.h"

class QWidget;

namespace sorbek::gui {

class FormWindow;

// Gives forms their Qt windows. A form gets its window when it is first shown (or
// attached); the window lives until the form is destroyed or the host goes away.
class QtFormHost : public toolkit::FormHost {
 public:
  QtFormHost();
  ~QtFormHost() override;

  // Makes this host the form's host and creates its window (hidden).
  FormWindow& Attach(toolkit::Form& form);
  // The window of a form, or nullptr.
  FormWindow* WindowOf(const toolkit::Form& form) const;

  void ShowForm(toolkit::Form& form) override;
  void ShowFormModal(toolkit::Form& form) override;
  void HideForm(toolkit::Form& form) override;
  void BringToFront(toolkit::Form& form) override;
  void PopupMenu(toolkit::Form& form, toolkit::MenuItem& menu) override;
  void ForgetForm(toolkit::Form& form) override;

 private:
  std::map<const toolkit::Form*, std::unique_ptr<FormWindow>> windows_;
};

// Delivers pending window events.
class QtEventPump : public toolkit::EventPump {
 public:
  void DoEvents() override;
};

// Message boxes as QMessageBox, owned by the owner form's window.
class QtMessageBoxes : public toolkit::MessageBoxService {
 public:
  explicit QtMessageBoxes(const QtFormHost* host) : host_(host) {}
  toolkit::Answer Show(const toolkit::MessageBoxRequest& request) override;

 private:
  const QtFormHost* host_;
};

// Pointer, beep and screen of the Qt application.
class QtDesktop : public toolkit::Desktop {
 public:
  ~QtDesktop() override;
  toolkit::ScreenMetrics Screen() const override;
  void SetMousePointer(toolkit::MousePointer pointer) override;
  toolkit::MousePointer GetMousePointer() const override { return pointer_; }
  void Beep() override;

 private:
  toolkit::MousePointer pointer_ = toolkit::MousePointer::kDefault;
  bool overridden_ = false;
};

// The services of the window system for the desktop program, in one place. Needs a
// QApplication.
struct QtToolkit {
  QtFormHost forms;
  QtEventPump pump;
  QtMessageBoxes message_boxes{&forms};
  QtDesktop desktop;
};

}  // namespace sorbek::gui
