// The Swap page's checks, the stage commands the program refuses, and the stage chosen after
// the area was cleared, on the default machine (64 MB of memory).
#include <gtest/gtest.h>

#include "engine/optimizer/swap_stages.h"
#include "platform/default_machine/default_machine.h"
#include "restart/restart_chain.h"
#include "tests/swapstages/swap_fixture.h"
#include "tests/testkit/fat_tools.h"
#include "ui/main/swap_stage_machine.h"

namespace sorbek {
namespace {

using testkit::Quote;
using testkit::Shell;
using testkit::TempDir;

using swaptest::GoOnBoxes;

// The machine is built once for the suite and copied for each test, so a test may change the disk
// image or the registry and the next one still starts from the default state. The boxes, clock and
// host live as long as one test: sessions opened one after another in it add to the same lists.
class SwapStageWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    template_ = new TempDir();
    std::string error;
    ASSERT_TRUE(platform::CreateMachine(template_->File("m"), false, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete template_;
    template_ = nullptr;
  }
  void SetUp() override {
    folder_ = dir_.File("m");
    // The whole folder is copied because the disk image c.img and registry.reg lie side by side in
    // it and have to match.
    ASSERT_EQ(Shell("cp -r " + Quote(template_->File("m")) + " " + Quote(folder_)).status, 0);
  }
  // Googletest's ASSERT macros return without a value, so they can't be used in a function that
  // returns bool. The failure is recorded here with its error text, and callers wrap the call in
  // ASSERT_TRUE to stop the test.
  bool Open(restart::HeadlessSession& s) {
    std::string error;
    if (!s.Open(folder_, boxes_, clock_, &host_, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }
  // The volume's structures: boot sector, both FATs, the root folder and the first files.
  std::string Structures(const std::string& image) {
    // Only the first 8 MB are hashed, so a change further into the image goes unnoticed by this
    // check.
    return Shell("head -c 8M " + Quote(image) + " | sha256sum").output;
  }
  // Gives the program's RunOnce value as registry.reg spells it, with backslashes and quotes still
  // escaped, or an empty string when the key or the value is absent.
  std::string RunOnceValue() {
    const std::string reg = testkit::ReadFile(folder_ + "/registry.reg");
    const std::string key =
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce]";
    size_t at = reg.find(key);
    if (at == std::string::npos) return "";
    // The body ends at the next key's header, so a "Sorbek" value under a later key is not taken
    // for this one. For the last key in the file it runs to the end.
    const size_t end = reg.find("\r\n[", at + key.size());
    const std::string body =
        reg.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = body.find("\"Sorbek\"=\"");
    if (at == std::string::npos) return "";
    // Ten characters make up "Sorbek"=" with its three quotes and the equals sign. The value then
    // ends one character before the CRLF, at the closing quote: with the start at 100 and the CRLF
    // at 121, 20 characters are taken.
    at += 10;
    return body.substr(at, body.find("\r\n", at) - 1 - at);
  }

  static TempDir* template_;
  TempDir dir_;
  std::string folder_;
  GoOnBoxes boxes_;  // the reboot question declined
  platform::ManualClock clock_;
  restart::NotedHostPrograms host_;
};
TempDir* SwapStageWindow::template_ = nullptr;

TEST_F(SwapStageWindow, SwapPageRefusesSizesOutsideItsLimits) {
  restart::HeadlessSession s;
  ASSERT_TRUE(Open(s));
  ASSERT_TRUE(s.window->PrepareWithoutWindow());
  std::string max_after_20, min_after_huge;
  // The handler has to be registered before StartSwapfileSetup, which brings up the form. It makes
  // all three attempts in one showing and keeps the corrected texts in locals, to be compared once
  // the setup has returned.
  s.forms.OnModal("Settings", [&](toolkit::Form& form) {
    auto* drives = form.FindAs<toolkit::ComboBox>("Combo", 1);
    ASSERT_EQ(drives->ListCount(), 1);  // C: only; A: is never offered
    EXPECT_EQ(drives->List(0).rfind("C: ", 0), 0u) << drives->List(0);
    auto* min = form.FindAs<toolkit::TextBox>("Txt", 3);
    auto* max = form.FindAs<toolkit::TextBox>("Txt", 4);
    auto ok = [&] { form.FindAs<toolkit::CommandButton>("SwapCmd", 0)->Click.Raise(); };
    // The drive of the swap file, SYSTEM.INI without paging sizes: the allowed minimum.
    EXPECT_EQ(min->Text(), "44");
    // 40 is under the 44 MB minimum for 64 MB of memory and brings up the first message. The
    // maximum of 0 beside it draws no message of its own.
    min->SetText("40");
    max->SetText("0");
    ok();
    min->SetText("48");
    max->SetText("20");
    ok();
    max_after_20 = max->Text();
    min->SetText("100000");
    max->SetText("0");
    ok();
    min_after_huge = min->Text();
    form.FindAs<toolkit::CommandButton>("SwapCmd", 1)->Click.Raise();
  });
  s.window->StartSwapfileSetup();
  EXPECT_FALSE(s.window->Exiting);
  ASSERT_GE(boxes_.texts.size(), 2u);
  EXPECT_EQ(boxes_.texts[0], "The swapfile size must be at least 44MB");
  // Maximum 20 with minimum 48: the box becomes 48 (a beep, no message).
  EXPECT_EQ(max_after_20, "48");
  // Only the start of the message is compared, since the size that follows depends on the drive's
  // free space.
  EXPECT_EQ(boxes_.texts[1].rfind("There is insufficient free space on this drive.\r"
                                  "The swapfile size may not exceed ",
                                  0),
            0u)
      << boxes_.texts[1];
  EXPECT_NE(min_after_huge, "100000");
  EXPECT_EQ(boxes_.texts.size(), 2u) << testing::PrintToString(boxes_.texts);
  // Cancelled: nothing arranged.
  EXPECT_TRUE(host_.started.empty());
  EXPECT_EQ(RunOnceValue(), "");
}

// A [rename] header with no entries under it is already enough to stop the setup. The size of 48
// passes the 44 MB minimum, so the pending file is the only thing left to refuse.
TEST_F(SwapStageWindow, PendingWininitStopsTheSetup) {
  restart::HeadlessSession s;
  ASSERT_TRUE(Open(s));
  ASSERT_TRUE(s.window->PrepareWithoutWindow());
  ASSERT_TRUE(s.window->FileSystem().WriteWholeFile("C:\\WINDOWS\\WININIT.INI", "[rename]\r\n"));
  s.forms.OnModal("Settings", [&](toolkit::Form& form) {
    form.FindAs<toolkit::TextBox>("Txt", 3)->SetText("48");
    form.FindAs<toolkit::CommandButton>("SwapCmd", 0)->Click.Raise();
  });
  s.window->StartSwapfileSetup();
  EXPECT_EQ(boxes_.texts,
            (std::vector<std::string>{"You must restart your system before\rbeginning this "
                                      "operation."}));
  EXPECT_TRUE(host_.started.empty());
}

TEST_F(SwapStageWindow, InvalidStageCommandsLeaveTheMachineUntouched) {
  const std::string image = folder_ + "/c.img";
  // The first command has no drive, the second asks for too small a swap file, and the third names
  // a stage that does not exist.
  for (const char* bad : {"^1", "^1C,16,0,4096", "^2C,64,0,4096"}) {
    // The state is taken before the session opens, so opening the program must leave these
    // structures alone too, not just the refused command.
    const std::string before = Structures(image);
    const std::string system_ini = testkit::Mtype(image, "::/WINDOWS/SYSTEM.INI");
    restart::HeadlessSession s;
    ASSERT_TRUE(Open(s));
    s.window->Start(bad);
    EXPECT_EQ(s.window->program.SwapStage, 0) << bad;
    EXPECT_FALSE(s.window->program.Unattended) << bad;
    EXPECT_FALSE(s.window->Exiting) << bad;
    EXPECT_EQ(Structures(image), before) << bad;
    EXPECT_EQ(testkit::Mtype(image, "::/WINDOWS/SYSTEM.INI"), system_ini) << bad;
    const std::string root = Shell("mdir -b -i " + Quote(image) + " ::/").output;
    EXPECT_EQ(root.find("SORB_REN"), std::string::npos) << bad;
    EXPECT_EQ(root.find("AUTOEXEC.ADD"), std::string::npos) << bad;
    EXPECT_TRUE(host_.started.empty()) << bad;
    EXPECT_EQ(RunOnceValue(), "") << bad;
  }
}

// After stage 1's clearing: the next stage from what the relocation found.
struct ChoiceCase {
  int locked;
  bool too_many;
  // The command expected in RunOnce; its second character is the stage digit, which the test also
  // reads by itself.
  const char* next;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StageChoice : public SwapStageWindow, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(StageChoice, AfterClearingTheArea) {
  const ChoiceCase k = GetParam();
  restart::HeadlessSession s;
  ASSERT_TRUE(Open(s));
  ASSERT_TRUE(s.window->PrepareWithoutWindow());
  s.window->SelectDrive(1);
  ui::SwapStageMachine& swap = s.window->SwapStages();
  ASSERT_EQ(swap.BeginSwapStage("^1C,48,0,4096"), 'C');
  // The relocation's findings are set by hand, so the choice of the next stage is tested without
  // clearing a real area.
  swap.params.locked_in_area = k.locked;
  swap.params.too_many_locked = k.too_many;
  // The copy lines the relocation wrote for the locked files.
  if (k.locked > 0)
    s.window->FileSystem().WriteWholeFile("C:\\AUTOEXEC.ADD", ":Sorbek\r\ncopy a,b\r\n");
  swap.AdvanceSwapStage();
  EXPECT_TRUE(s.window->Exiting) << testing::PrintToString(boxes_.texts);
  // The expected text is in the escaped spelling RunOnceValue returns: each backslash of the path
  // is doubled and the quotes around it carry a backslash.
  EXPECT_EQ(RunOnceValue(),
            std::string("\\\"C:\\\\PROGRA~1\\\\SORBEK\\\\Sorbek.exe\\\" ") + k.next);
  const std::string wininit = testkit::Mtype(folder_ + "/c.img", "::/WINDOWS/WININIT.INI");
  // Only the way to stage 4 renames the new swap file into place.
  EXPECT_EQ(wininit.find("WIN386.NEW") != std::string::npos, k.next[1] == '4') << wininit;
}

INSTANTIATE_TEST_SUITE_P(Locked, StageChoice,
                         ::testing::Values(ChoiceCase{0, false, "^4C,48,0,4096"},
                                           ChoiceCase{3, false, "^3C,48,0,4096"},
                                           ChoiceCase{126, true, "^1C,48,0,4096"}),
                         [](const auto& info) {
                           return info.param.too_many ? std::string("TooMany")
                                                      : "L" + std::to_string(info.param.locked);
                         });

}  // namespace
}  // namespace sorbek
