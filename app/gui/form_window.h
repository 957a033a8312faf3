#pragma once
#include <QMainWindow>
#include <unordered_map>

#include "platform/toolkit/form.h"

class QAction;
class QEventLoop;
class QMenu;

namespace sorbek::gui {

// The Qt window of one form: a main window whose central widget holds a Qt widget for
// each control, at the control's pixel position. Property changes of the model are
// mirrored into the widgets; what the user does in the widgets is stored into the model
// and raised as its events.
class FormWindow : public QMainWindow, public toolkit::ControlObserver {
 public:
  explicit FormWindow(toolkit::Form& form);
  ~FormWindow() override;

  toolkit::Form& GetForm() const { return form_; }
  // Creates the widgets of controls added since the last call.
  void Sync();
  QWidget* WidgetOf(const toolkit::Control& control) const;
  QAction* ActionOf(const toolkit::MenuItem& item) const;
  QMenu* MenuOf(const toolkit::MenuItem& item) const;
  QWidget* Client() const { return client_; }

  // Shows the window modally; returns when it is hidden.
  void RunModal();
  // Shows the window and returns at once; `over_modal`: above the modal window shown now,
  // blocking it until this one is hidden.
  void ShowModeless(bool over_modal);
  // Hides the window (and ends a modal run).
  void HideWindow();

  void OnPropertyChanged(toolkit::Control& control, toolkit::Property property, int item) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* Bind(toolkit::Control& control);
  QWidget* CreateWidget(toolkit::Control& control, QWidget* parent);
  void BindMenu(toolkit::MenuItem& item);
  void Apply(toolkit::Control& control, toolkit::Property property, int item);
  void ApplyForm(toolkit::Property property);
  void ApplyMenu(toolkit::MenuItem& item, toolkit::Property property);
  void ApplyItems(toolkit::Control& control, toolkit::Property property, int item);
  void ApplySelection(toolkit::ListBox& list);
  void ResizeToModel();
  bool HandleKey(toolkit::Control& control, QObject* watched, QEvent* event);
  bool HandleMouse(toolkit::Control& control, QEvent* event);
  toolkit::Control* ControlOfObject(QObject* object) const;
  bool HasChildren(const toolkit::MenuItem& item) const;

  toolkit::Form& form_;
  QWidget* client_;
  std::unordered_map<const toolkit::Control*, QWidget*> widgets_;
  std::unordered_map<const QObject*, toolkit::Control*> controls_;
  std::unordered_map<const toolkit::Control*, QAction*> actions_;
  std::unordered_map<const toolkit::Control*, QMenu*> menus_;
  QEventLoop* modal_loop_ = nullptr;
  int syncing_ = 0;  // > 0 while the model is written into the widgets
  // The control the binding is itself updating from its widget; its announcements are
  // not written back into that widget.
  const toolkit::Control* writing_ = nullptr;
  bool closing_ = false;
  // The form's bounds are being stored from the window: not written back into it.
  bool storing_bounds_ = false;
  bool resending_key_ = false;
};

}  // namespace sorbek::gui
