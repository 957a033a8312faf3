/*
 * Tests queue entries in advance, and each entry plays once. A modal run takes the first entry
 * bearing its form's name, a pop-up takes the front one, and with no entry nobody acts.
 */
#include "platform/toolkit/scripted_form_host.h"

namespace sorbek::toolkit {

void ScriptedFormHost::OnModal(const std::string& form_name, std::function<void(Form&)> user) {
  modal_script_.push_back(Modal{form_name, std::move(user)});
}

void ScriptedFormHost::OnPopup(std::function<void(Form&, MenuItem&)> user) {
  popup_script_.push_back(std::move(user));
}

void ScriptedFormHost::ShowForm(Form& form) {
  log_.push_back("show " + form.Name());
  form.UserActivated();
}

void ScriptedFormHost::ShowFormModal(Form& form) {
  log_.push_back("modal " + form.Name());
  form.UserActivated();
  for (auto it = modal_script_.begin(); it != modal_script_.end(); ++it) {
    if (it->form_name != form.Name()) continue;
    // Moved out and erased before it runs, since the user may open another modal form or add
    // entries, which would invalidate the iterator.
    auto user = std::move(it->user);
    modal_script_.erase(it);
    if (user) user(form);
    break;
  }
  if (form.Visible()) {
    faults_.push_back("modal form left open: " + form.Name());
    form.Hide();
  }
}

void ScriptedFormHost::HideForm(Form& form) { log_.push_back("hide " + form.Name()); }

void ScriptedFormHost::BringToFront(Form& form) { log_.push_back("front " + form.Name()); }

void ScriptedFormHost::PopupMenu(Form& form, MenuItem& menu) {
  log_.push_back("popup " + form.Name() + "." + menu.Name());
  if (popup_script_.empty()) return;
  // Taken off the queue first, so a pop-up raised from inside gets the next entry.
  auto user = std::move(popup_script_.front());
  popup_script_.pop_front();
  if (user) user(form, menu);
}

}  // namespace sorbek::toolkit
