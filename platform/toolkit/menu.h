#pragma once
#include <string>

#include "platform/toolkit/control.h"

namespace sorbek::toolkit {

// A menu or menu item. Items without a parent menu are the form's menu bar titles; a
// caption of "-" makes a separator. Click is raised when the user chooses the item.
class MenuItem : public Control {
 public:
  MenuItem(std::string name, int index) : Control(ControlKind::kMenuItem, std::move(name), index) {}

  MenuItem* ParentMenu() const { return parent_menu_; }
  void SetParentMenu(MenuItem* menu);
  bool Checked() const { return checked_; }
  void SetChecked(bool v);
  // Shortcut text as shown, e.g. "F1" or "Ctrl+A"; empty: none.
  const std::string& Shortcut() const { return shortcut_; }
  void SetShortcut(const std::string& s);
  bool IsSeparator() const { return Caption() == "-"; }

 private:
  MenuItem* parent_menu_ = nullptr;
  bool checked_ = false;
  std::string shortcut_;
};

}  // namespace sorbek::toolkit
