#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/form.h"

namespace sorbek::toolkit {

// A form host for tests of window logic: records what is shown and plays the user of
// modal windows and pop-up menus from a script.
class ScriptedFormHost : public FormHost {
 public:
  // The next modal run of the form named `form_name` runs `user` (which typically fills
  // in controls and raises a button's Click). A modal form still visible afterwards is
  // hidden and noted in `Faults`, so a test never hangs on a forgotten dialog.
  void OnModal(const std::string& form_name, std::function<void(Form&)> user);
  // The next pop-up menu runs `user`, which may raise the Click of one of its items.
  void OnPopup(std::function<void(Form&, MenuItem&)> user);

  // Attaches the form to this host.
  void Attach(Form& form) { form.SetHost(this); }

  void ShowForm(Form& form) override;
  void ShowFormModal(Form& form) override;
  void HideForm(Form& form) override;
  void BringToFront(Form& form) override;
  void PopupMenu(Form& form, MenuItem& menu) override;

  // "show X", "modal X", "hide X", "front X", "popup X.menu" in order.
  const std::vector<std::string>& Log() const { return log_; }
  const std::vector<std::string>& Faults() const { return faults_; }

 private:
  struct Modal {
    std::string form_name;
    std::function<void(Form&)> user;
  };
  std::deque<Modal> modal_script_;
  std::deque<std::function<void(Form&, MenuItem&)>> popup_script_;
  std::vector<std::string> log_;
  std::vector<std::string> faults_;
};

}  // namespace sorbek::toolkit
