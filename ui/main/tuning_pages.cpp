// The options window's system tuneup (frame 11) and internet tuneup (frame 12) pages.
#include <algorithm>

#include "platform/ini/fatfs_ini_store.h"
#include "ui/main/main_window.h"
#include "ui/main/messages.h"
#include "ui/main/options_window.h"

namespace sorbek::ui {

using toolkit::CheckBox;
using toolkit::ComboBox;
using toolkit::CommandButton;
using toolkit::Frame;
using toolkit::Label;
using toolkit::ScrollBar;
using toolkit::TextBox;

namespace {

constexpr int kWidth = 460;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr const char* kRegistryError = "Error accessing registry";

// Adds a control to the form, then places it inside `container`, whose corner the positions count
// from. An empty caption leaves the control's own one alone, which the text boxes, scroll bars and
// value labels rely on.
template <typename T>
T& Place(toolkit::Form& form, const std::string& name, int index, toolkit::Control* container,
         int left, int top, int width, int height, const std::string& caption = "") {
  T& c = form.Add<T>(name, index);
  c.SetContainer(container);
  c.Move(left, top, width, height);
  if (!caption.empty()) c.SetCaption(caption);
  return c;
}

}  // namespace

// Names and indices are the link between the controls built here and the other methods, which look
// them up with Get or Find. Renumbering a control therefore means changing its uses in
// LoadTuningPage, ShowCacheProfile, ApplySystemPage and ConnectTuningEvents as well, and the
// events can be connected only once these controls exist.
void OptionsWindow::BuildTuningPages() {
  // System tuneup.
  Frame& s = AddFrame(11, kWidth, 380);
  Place<Label>(form_, "TuneNote", 0, &s, 12, 8, 436, 58,
               "Windows saves the locations of the most recently accessed file names and paths. "
               "This cache improves performance by reducing the number of times the file system "
               "must search the disk. Select a profile below which determines the maximum size "
               "of this cache:");
  ComboBox& profiles = Place<ComboBox>(form_, "Combo", 5, &s, 12, 70, 200, 22);
  profiles.SetStyle(toolkit::ComboStyle::kDropDownList);
  // The order matters: the list index goes to SelectCacheProfile as the chosen profile, and
  // LoadTuningPage selects by the same index. A fifth entry, at index 4, may be added there.
  for (const char* p : {"Custom", "Desktop", "Mobile", "Server"}) profiles.AddItem(p);
  Place<Label>(form_, "TuneNames", -1, &s, 12, 104, 80, 16, "File names:");
  Place<TextBox>(form_, "Txt", 7, &s, 96, 100, 60, 20);
  ScrollBar& names = Place<ScrollBar>(form_, "HScroll1", 0, &s, 166, 100, 280, 18);
  names.SetRange(tuning::kNamesMin, tuning::kNamesMax);
  Place<Label>(form_, "TunePaths", -1, &s, 12, 130, 80, 16, "Paths:");
  Place<TextBox>(form_, "Txt", 8, &s, 96, 126, 60, 20);
  ScrollBar& paths = Place<ScrollBar>(form_, "HScroll1", 1, &s, 166, 126, 280, 18);
  paths.SetRange(tuning::kPathsMin, tuning::kPathsMax);
  // Box 1 stands above box 0 on the page; the index, not the position, tells which setting a box
  // holds.
  Place<CheckBox>(form_, "TuneChk", 1, &s, 12, 160, 436, 20,
                  "Check here to enable conservative swapfile use.");
  Place<Label>(form_, "TuneNote", 1, &s, 30, 182, 418, 44,
               "Windows 98/Me may be using the swapfile unnecessarily if you have more than 64 MB "
               "of memory. Selecting this option forces Windows to use the swapfile only when "
               "needed.");
  Place<CheckBox>(form_, "TuneChk", 0, &s, 12, 234, 436, 20,
                  "Check here to unload unused DLLs faster.");
  Place<Label>(form_, "TuneNote", 2, &s, 30, 256, 418, 72,
               "DLLs are system files which many programs use. Windows always unloads DLLs from "
               "memory when they are no longer in use, but  only after the DLL has not been used "
               "for a period of time. This inactive period might be unacceptably long for optimum "
               "system performance.");
  Place<CommandButton>(form_, "TuneCmd", 0, &s, 100, 340, kButtonWidth, kButtonHeight, "Apply");
  Place<CommandButton>(form_, "TuneCmd", 1, &s, 280, 340, kButtonWidth, kButtonHeight, "Cancel");

  // Internet tuneup.
  Frame& i = AddFrame(12, kWidth, 470);
  Frame& connection = Place<Frame>(form_, "Frame1", 20, &i, 8, 4, 444, 300, "Connection");
  Place<Label>(form_, "lbl", 10, &connection, 10, 18, 424, 72,
               "Windows 98/Me normally optimizes your internet connection for dial-up modem "
               "access. Cable and DSL users can increase download speed by up to 2 to 3 times by "
               "optimizing the connection for Cable/DSL. The improvement is limited, of course, "
               "by any local cable or internet \"traffic jams\" at the time you are connected.");
  Place<Label>(form_, "lbl", 38, &connection, 10, 94, 424, 58,
               "Windows 95 normally optimizes your internet connection for Cable/DSL, but may not "
               "use the best setting if your DSL ISP has implemented PPPoE. If you are using a "
               "dial-up modem, you can improve download time somewhat by optimizing for dial-up "
               "connection.");
  Place<Label>(form_, "lbl", 39, &connection, 10, 158, 424, 18);
  const char* choices[] = {"Optimize for Cable/DSL connections.", "Optimize for DSL using PPPoE.",
                           "Optimize for dial-up connections.", "Restore default settings."};
  // Gives boxes 2 to 5, 26 pixels apart at 184, 210, 236 and 262, so the last one ends at 282
  // within the 300 pixel frame.
  for (int n = 0; n < 4; ++n)
    Place<CheckBox>(form_, "TuneChk", 2 + n, &connection, 10, 184 + n * 26, 424, 20, choices[n]);
  Frame& browser = Place<Frame>(form_, "Frame1", 22, &i, 8, 310, 444, 120, "Browser");
  Place<Label>(form_, "lbl", 40, &browser, 10, 18, 424, 32,
               "You can enable faster loading of pages by letting your browser use additional "
               "connections.");
  Place<Label>(form_, "lbl", 41, &browser, 10, 52, 424, 18);
  Place<CheckBox>(form_, "TuneChk", 6, &browser, 10, 72, 424, 20,
                  "Enable additional browser connections.");
  Place<CheckBox>(form_, "TuneChk", 7, &browser, 10, 94, 424, 20, "Restore default settings.");
  Place<CommandButton>(form_, "TuneCmd", 2, &i, 40, 438, kButtonWidth, kButtonHeight, "Apply");
  Place<CommandButton>(form_, "TuneCmd", 3, &i, 190, 438, kButtonWidth, kButtonHeight, "Cancel");
  Place<CommandButton>(form_, "TuneCmd", 4, &i, 340, 438, kButtonWidth, kButtonHeight, "Help");
}

void OptionsWindow::LoadTuningPage(const std::string& page) {
  // Cleared at each load, so a page closed without Apply counts as unchanged even if an earlier
  // one was applied.
  tuning_applied_ = false;
  platform::Registry* reg = main_.GetRegistry();
  if (page == "Internet tuneup") {
    if (!reg) return;
    // Kept in the member because the Apply button passes it on to ApplyInternetTuning later.
    net_trans_ = tuning::GetNetTrans(*reg);
    const auto profile = tuning::ShowConnectionProfile(*reg, main_.GetMachine().Version());
    Get<Label>("lbl", 39)->SetCaption(profile.connection);
    Get<Label>("lbl", 41)->SetCaption(profile.browser);
    // These boxes are requests and not the present state, which the two labels show, so they start
    // out empty.
    for (int n = 2; n <= 7; ++n) Get<CheckBox>("TuneChk", n)->SetChecked(false);
    return;
  }
  platform::FatFsIniStore store(main_.FileSystem());
  platform::ProfileStrings profiles(store, main_.program.WindowsDir);
  if (!reg || !tuning::ShowSystemTuning(*reg, {&profiles, main_.SystemIni},
                                        main_.GetMachine().Version(), true, &system_tuning_)) {
    main_.GetMessages().ShowMessage(kRegistryError, toolkit::mb::kIconExclamation);
    // The flag must be up before the window closes: TuneCommand reads it after ShowOptionsPage and
    // then skips the restart question.
    main_.err.abort = true;
    Close();
    return;
  }
  Get<CheckBox>("TuneChk", 0)->SetChecked(system_tuning_.unload_dlls);
  CheckBox* swap = Get<CheckBox>("TuneChk", 1);
  swap->SetChecked(system_tuning_.conservative_swap);
  swap->SetEnabled(system_tuning_.conservative_swap_allowed);
  Get<Label>("TuneNote", 1)->SetEnabled(system_tuning_.conservative_swap_allowed);
  // A repeated load would otherwise pile up fifth entries, so the list is first cut back to its
  // four fixed ones.
  ComboBox* combo = Get<ComboBox>("Combo", 5);
  while (combo->ListCount() > 4) combo->RemoveItem(combo->ListCount() - 1);
  if (system_tuning_.profiles.size() > 4) combo->AddItem(system_tuning_.profiles[4]);
  // Selected only after the list is complete, since the selection may be the fifth entry.
  combo->SetListIndex(system_tuning_.selected);
  ShowCacheProfile();
}

// The numbers of the selected profile; only Custom and a foreign template may be edited.
void OptionsWindow::ShowCacheProfile() {
  struct Pair {
    TextBox* text;
    ScrollBar* bar;
    const std::string* value;
  } pairs[] = {{Get<TextBox>("Txt", 7), Get<ScrollBar>("HScroll1", 0), &system_tuning_.names_text},
               {Get<TextBox>("Txt", 8), Get<ScrollBar>("HScroll1", 1), &system_tuning_.paths_text}};
  for (const Pair& p : pairs) {
    p.text->SetText(*p.value);
    // The empty test comes before std::stoi, which throws on text without a number; the clamp
    // keeps a stored value outside the bar's range from reaching it.
    if (system_tuning_.numbers_editable && !p.value->empty())
      p.bar->SetValue(std::clamp(std::stoi(*p.value), p.bar->Min(), p.bar->Max()));
    p.text->SetEnabled(system_tuning_.numbers_editable);
    p.bar->SetEnabled(system_tuning_.numbers_editable);
  }
}

void OptionsWindow::ApplySystemPage() {
  platform::Registry* reg = main_.GetRegistry();
  // ApplySystemTuning sees the page only through `system_tuning_`, so the state of the controls is
  // copied there first.
  system_tuning_.unload_dlls = Get<CheckBox>("TuneChk", 0)->Checked();
  system_tuning_.conservative_swap = Get<CheckBox>("TuneChk", 1)->Checked();
  system_tuning_.names_text = Get<TextBox>("Txt", 7)->Text();
  system_tuning_.paths_text = Get<TextBox>("Txt", 8)->Text();
  platform::FatFsIniStore store(main_.FileSystem());
  platform::ProfileStrings profiles(store, main_.program.WindowsDir);
  const auto result =
      reg ? tuning::ApplySystemTuning(*reg, {&profiles, main_.SystemIni}, &system_tuning_)
          : tuning::SystemApplyResult::kRegistryError;
  switch (result) {
    case tuning::SystemApplyResult::kOutOfRange:
      // This is the one result that leaves the page open: the boxes are filled again from
      // `system_tuning_` and the user can correct the number.
      ShowCacheProfile();
      main_.Beep();
      return;
    case tuning::SystemApplyResult::kEmptyName:
      main_.err.abort = true;
      break;
    case tuning::SystemApplyResult::kRegistryError:
      main_.GetMessages().ShowMessage(kRegistryError, toolkit::mb::kIconExclamation);
      main_.err.abort = true;
      break;
    case tuning::SystemApplyResult::kDone:
      // Has to be set before Close, because the QueryUnload handler raises the abort flag when it
      // finds it false.
      tuning_applied_ = true;
      break;
  }
  Close();
}

void OptionsWindow::ConnectTuningEvents() {
  auto click = [this](const std::string& name, int index, std::function<void()> action) {
    // A control that is not found is passed over, so a wrong name or index shows up only as a
    // button that does nothing.
    if (toolkit::Control* c = form_.Find(name, index)) c->Click.Connect(std::move(action));
  };
  MainWindow& m = main_;
  auto cancel = [this, &m] {
    m.err.abort = true;
    Close();
  };

  // System tuneup.
  click("Combo", 5, [this, &m] {
    // SelectCacheProfile puts the profile's numbers into `system_tuning_`, from which
    // ShowCacheProfile fills boxes and bars; without a registry the page stays as it is.
    if (platform::Registry* reg = m.GetRegistry()) {
      tuning::SelectCacheProfile(*reg, Get<ComboBox>("Combo", 5)->ListIndex(), &system_tuning_);
      ShowCacheProfile();
    }
  });
  for (int n = 0; n < 2; ++n) {
    ScrollBar* bar = Get<ScrollBar>("HScroll1", n);
    TextBox* text = Get<TextBox>("Txt", 7 + n);
    // Bar and text box follow each other: moving the bar writes its value as text, and the text
    // handler below takes it back to the bar.
    bar->Change.Connect([bar, text] { text->SetText(std::to_string(bar->Value())); });
    text->Change.Connect([bar, text] {
      // std::strtoll reads leading digits and does not throw on half-typed text: "12x" gives 12. A
      // number outside the bar's range leaves the bar where it was.
      const long long v = std::strtoll(text->Text().c_str(), nullptr, 10);
      if (v >= bar->Min() && v <= bar->Max()) bar->SetValue(static_cast<int>(v));
    });
  }
  click("TuneCmd", 0, [this] { ApplySystemPage(); });
  click("TuneCmd", 1, cancel);

  // Internet tuneup: a box that becomes checked clears those it excludes.
  for (int n = 2; n <= 7; ++n) {
    click("TuneChk", n, [this, n] {
      // Clearing a box excludes nothing, so the handler acts only on a box that has just been
      // checked; that also ends the calls its own SetChecked(false) might set off.
      if (!Get<CheckBox>("TuneChk", n)->Checked()) return;
      tuning::InternetChoice c;
      for (int k = 2; k <= 7; ++k) c.box[k] = Get<CheckBox>("TuneChk", k)->Checked();
      c.Check(n);
      for (int k = 2; k <= 7; ++k)
        if (!c.box[k]) Get<CheckBox>("TuneChk", k)->SetChecked(false);
    });
  }
  click("TuneCmd", 2, [this, &m] {
    tuning::InternetChoice c;
    for (int k = 2; k <= 7; ++k) c.box[k] = Get<CheckBox>("TuneChk", k)->Checked();
    platform::Registry* reg = m.GetRegistry();
    const auto r = reg ? tuning::ApplyInternetTuning(*reg, net_trans_, c, m.GetMachine().Version())
                       : tuning::TuneResult::kRegistryError;
    if (r == tuning::TuneResult::kNothingDone) {
      m.GetMessages().ShowMessage("Nothing done", toolkit::mb::kOk, "");
      m.err.abort = true;
      // With nothing chosen the window stays open, unlike after a registry error or a success,
      // which go on to Close.
      return;
    }
    if (r == tuning::TuneResult::kRegistryError) {
      m.GetMessages().ShowMessage(kRegistryError, toolkit::mb::kIconExclamation);
      m.err.abort = true;
    } else {
      tuning_applied_ = true;
    }
    Close();
  });
  click("TuneCmd", 3, cancel);
  click("TuneCmd", 4, [this] { PageHelp(12); });
  // Closing a tuneup page by its close box changes nothing: no restart question follows.
  form_.QueryUnload.Connect([this, &m](toolkit::CloseReason, bool&) {
    // The page test keeps the window's other pages from raising the flag when they close.
    if ((page_ == "Tuneup" || page_ == "Internet tuneup") && !tuning_applied_) m.err.abort = true;
  });
}

}  // namespace sorbek::ui
