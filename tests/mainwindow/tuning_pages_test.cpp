/*
 * Drives the tuning pages of the main window from its menu and checks what they leave in the
 * registry. Each test gets a temporary machine with a Windows 98 registry, registers a script for
 * the "Settings" form, queues the message box answers and then raises the menu click. The page
 * runs inside that click, so scripts and answers must be in place beforehand, and the registry can
 * be read straight after.
 */
#include "platform/default_machine/windows98_registry.h"
#include "platform/registry/regedit_text.h"
#include "tests/mainwindow/window_fixture.h"
#include "tuning/internet_tuning.h"

namespace sorbek::testkit {
namespace {

using namespace platform::win32;
using toolkit::Answer;
using toolkit::CheckBox;
using toolkit::Form;

constexpr const char* kQuestion =
    "You must restart your computer before the new settings will take effect.\r\r"
    "Do you want to restart your computer now?";

// The main window on a machine whose registry is a Windows 98 installation's.
struct TuningPagesTest : ::testing::Test {
  TestMachine m;
  WindowTest t;
  void SetUp() override {
    // Replaces the empty registry.reg that TestMachine's constructor wrote. It must come before
    // Start, which opens the registry from this path.
    WriteFile(m.dir.File("registry.reg"), platform::FormatRegedit4(platform::Windows98Registry()));
    ASSERT_TRUE(t.Start(m.dir.Path()));
  }
  // Counts exact matches of the whole text over all boxes shown since the test began, so the
  // "Nothing done" box does not add to it.
  int Questions() const {
    int n = 0;
    for (const auto& b : t.boxes.Shown()) n += b.text == kQuestion;
    return n;
  }
  // Gives an empty string when the key of this instance cannot be opened, so a missing instance
  // fails the comparison with a number.
  std::string Mtu(const std::string& instance) {
    HKEY k{};
    std::string v;
    if (t.registry->RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                                 std::string(tuning::kNetTransKey) + "\\" + instance, 0, KEY_READ,
                                 &k) == ERROR_SUCCESS) {
      t.registry->QueryString(k, "MaxMTU", &v);
      t.registry->RegCloseKey(k);
    }
    return v;
  }
  static void Press(Form& f, const std::string& name, int index) {
    f.Find(name, index)->Click.Raise();
  }
};

TEST_F(TuningPagesTest, InternetPageAppliesTheChoiceAndOnlyThenAsksToRestart) {
  // Cancel, and a close with nothing chosen, ask nothing and write nothing.
  t.forms.OnModal("Settings", [](Form& f) {
    EXPECT_EQ(f.FindAs<toolkit::Label>("lbl", 39)->Caption(),
              "Your connection settings are for Cable/DSL.");
    Press(f, "TuneCmd", 3);
  });
  t.Click("Tune_", 0);
  t.forms.OnModal("Settings", [](Form& f) {
    Press(f, "TuneCmd", 2);  // nothing checked: "Nothing done", the page stays
    EXPECT_TRUE(f.Visible());
    Press(f, "TuneCmd", 3);
  });
  t.boxes.Expect(Answer::kOk);  // "Nothing done"
  t.Click("Tune_", 0);
  EXPECT_EQ(Questions(), 0);
  // Still the value from SetUp's registry, as neither visit applied a choice.
  EXPECT_EQ(Mtu("0000"), "1500");

  t.forms.OnModal("Settings", [](Form& f) {
    f.FindAs<CheckBox>("TuneChk", 2)->UserToggle();
    f.FindAs<CheckBox>("TuneChk", 4)->UserToggle();  // dial-up clears cable
    EXPECT_FALSE(f.FindAs<CheckBox>("TuneChk", 2)->Checked());
    Press(f, "TuneCmd", 2);
  });
  t.boxes.Expect(Answer::kCancel);  // the restart question: not now
  t.Click("Tune_", 0);
  EXPECT_EQ(Questions(), 1);
  // Declining the restart does not undo the choice: the value went from 1500 to 576, and instance
  // 0002 holds it too.
  EXPECT_EQ(Mtu("0000"), "576");
  EXPECT_EQ(Mtu("0002"), "576");
  // The streamed front() is evaluated only when the check fails, that is when the list has an
  // entry.
  EXPECT_TRUE(t.forms.Faults().empty()) << t.forms.Faults().front();
}

TEST_F(TuningPagesTest, SystemPageShowsTheProfileAndTheToolsMenuOnlyWhatExists) {
  t.forms.OnModal("Settings", [](Form& f) {
    EXPECT_EQ(f.FindAs<toolkit::ComboBox>("Combo", 5)->ListIndex(), 1);  // Desktop
    EXPECT_EQ(f.FindAs<toolkit::TextBox>("Txt", 7)->Text(), "677");
    EXPECT_FALSE(f.FindAs<toolkit::TextBox>("Txt", 7)->Enabled());
    f.FindAs<CheckBox>("TuneChk", 0)->UserToggle();
    Press(f, "TuneCmd", 0);
  });
  t.boxes.Expect(Answer::kCancel);
  t.Click("Tune_", 1);
  EXPECT_EQ(Questions(), 1);
  HKEY k{};
  // ASSERT rather than EXPECT, since the reads below need an open key.
  ASSERT_EQ(t.registry->RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                                     "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                                     "AlwaysUnloadDll",
                                     0, KEY_READ, &k),
            ERROR_SUCCESS);
  std::string v;
  t.registry->QueryString(k, "", &v);
  t.registry->RegCloseKey(k);
  EXPECT_EQ(v, "1");
  // The test machine's Windows folder holds none of the tools: only ScanDisk is offered.
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(t.Menu("SysTools_", i).Visible(), i == 4) << i;
  EXPECT_TRUE(t.forms.Faults().empty()) << t.forms.Faults().front();
}

}  // namespace
}  // namespace sorbek::testkit
