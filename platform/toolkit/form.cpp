/*
 * Owns a window's controls and runs its life cycle: Load, shown, QueryUnload, Unload, hidden.
 * State is kept here, while the attached host, if there is one, does the window work. Closing does
 * not destroy the controls, so a form can be shown again and then raises Load once more.
 */
#include "platform/toolkit/form.h"

#include <algorithm>

namespace sorbek::toolkit {

Form::Form(std::string name) : Control(ControlKind::kForm, std::move(name), -1) {
  // Controls start visible; a form stays hidden until it is shown.
  SetVisible(false);
}

Form::~Form() {
  if (host_) host_->ForgetForm(*this);
}

void Form::Adopt(std::unique_ptr<Control> control) {
  // The parent link is what lets an option button reach its group through the form.
  control->parent_ = this;
  controls_.push_back(std::move(control));
}

Control* Form::Find(const std::string& name, int index) const {
  for (const auto& c : controls_) {
    if (c->Name() == name && c->Index() == index) return c.get();
  }
  return nullptr;
}

std::vector<Control*> Form::ControlArray(const std::string& name) const {
  std::vector<Control*> out;
  for (const auto& c : controls_) {
    if (c->Name() == name && c->Index() >= 0) out.push_back(c.get());
  }
  std::sort(out.begin(), out.end(),
            [](const Control* a, const Control* b) { return a->Index() < b->Index(); });
  return out;
}

void Form::ClearOptionGroup(OptionButton& chosen) {
  for (const auto& c : controls_) {
    if (c.get() == &chosen || c->Kind() != ControlKind::kOptionButton) continue;
    // Same container means same group; buttons directly on the form share a null container.
    if (c->Container() != chosen.Container()) continue;
    static_cast<OptionButton&>(*c).StoreValue(false);
  }
}

void Form::SetWindowState(WindowState s) {
  if (window_state_ == s) return;
  window_state_ = s;
  Announce(Property::kStyle);
}

void Form::SetTopmost(bool v) {
  if (topmost_ == v) return;
  topmost_ = v;
  Announce(Property::kStyle);
}

void Form::EnsureLoaded() {
  if (loaded_) return;
  // Set before raising Load, so a handler that calls Show does not raise Load again.
  loaded_ = true;
  Load.Raise();
}

void Form::Show() {
  EnsureLoaded();
  SetVisible(true);
  if (host_) {
    host_->ShowForm(*this);
  } else {
    // With a host, Activate comes through UserActivated instead.
    Activate.Raise();
  }
}

void Form::ShowModal() {
  EnsureLoaded();
  // Set before the form becomes visible, so observers of that change already read Modal() as true.
  modal_ = true;
  SetVisible(true);
  if (host_) {
    host_->ShowFormModal(*this);
  } else {
    Activate.Raise();
  }
  modal_ = false;
}

void Form::Hide() {
  SetVisible(false);
  if (host_) host_->HideForm(*this);
}

bool Form::Close(CloseReason reason) {
  bool cancel = false;
  // The handlers share one flag, so a later one can overturn an earlier answer.
  QueryUnload.Raise(reason, cancel);
  if (cancel) return false;
  Unload.Raise();
  Hide();
  loaded_ = false;
  return true;
}

void Form::SetForeground() {
  if (host_) host_->BringToFront(*this);
}

void Form::PopupMenu(MenuItem& menu) {
  if (host_) host_->PopupMenu(*this, menu);
}

void Form::UserActivated() { Activate.Raise(); }

// Move raises Resize through OnResized, and only if the size differs.
void Form::UserResized(int width, int height) { Move(Left(), Top(), width, height); }

void Form::UserMoved(int left, int top) { Move(left, top, Width(), Height()); }

void Form::UserChangedWindowState(WindowState s) {
  if (window_state_ == s) return;
  SetWindowState(s);
  // Raised even when width and height stay the same, as a state change alone does not reach
  // OnResized.
  Resize.Raise();
}

void Form::OnResized() { Resize.Raise(); }

}  // namespace sorbek::toolkit
