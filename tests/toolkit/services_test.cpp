#include <gtest/gtest.h>

#include "platform/toolkit/toolkit.h"

namespace sorbek::toolkit {
namespace {

TEST(MessageBoxes, ScriptedAnswersAndDefaultTitle) {
  ScriptedMessageBoxes boxes;
  Form main("NTSorbF");
  boxes.Expect(Answer::kNo);
  EXPECT_EQ(ShowMessageBox(boxes, &main, "Restart now?", mb::kYesNo + mb::kIconQuestion),
            Answer::kNo);
  // Nothing scripted: the first button.
  EXPECT_EQ(ShowMessageBox(boxes, &main, "Unlock failed", mb::kIconStop), Answer::kOk);
  EXPECT_EQ(ShowMessageBox(boxes, nullptr, "x", mb::kYesNoCancel, "Swapfile"), Answer::kYes);
  ASSERT_EQ(boxes.Shown().size(), 3u);
  EXPECT_EQ(boxes.Shown()[0].title, "Sorbek");
  EXPECT_EQ(boxes.Shown()[0].owner, &main);
  EXPECT_EQ(boxes.Shown()[1].style & mb::kIconMask, mb::kIconStop);
  EXPECT_EQ(boxes.Shown()[2].title, "Swapfile");
  EXPECT_TRUE(boxes.ScriptFault().empty());
}

TEST(MessageBoxes, AnAnswerTheBoxCannotGiveIsReportedAsAScriptFault) {
  ScriptedMessageBoxes boxes;
  boxes.Expect(Answer::kCancel);
  EXPECT_EQ(ShowMessageBox(boxes, nullptr, "Delete?", mb::kYesNo), Answer::kYes);
  EXPECT_FALSE(boxes.ScriptFault().empty());
}

TEST(MessageBoxes, AnswersAndLineBreaksOfEachStyle) {
  EXPECT_EQ(AnswersOf(mb::kOk), std::vector<Answer>{Answer::kOk});
  EXPECT_EQ(AnswersOf(mb::kOkCancel + mb::kIconExclamation),
            (std::vector<Answer>{Answer::kOk, Answer::kCancel}));
  EXPECT_EQ(AnswersOf(36), (std::vector<Answer>{Answer::kYes, Answer::kNo}));
  EXPECT_EQ(AnswersOf(mb::kYesNoCancel + mb::kTopmost + mb::kSystemModal),
            (std::vector<Answer>{Answer::kYes, Answer::kNo, Answer::kCancel}));
  EXPECT_EQ(NormaliseLineBreaks("a\rb\r\nc\n"), "a\nb\nc\n");
}

TEST(EventPump, ScriptedActionsRunAtTheirCall) {
  ScriptedEventPump pump;
  bool stop = false;
  int later = 0;
  pump.Post([&] { pump.Post([&] { ++later; }); });  // posts for the following call
  pump.PostAfter(2, [&] { stop = true; });
  int loops = 0;
  while (!stop && loops < 10) {
    ++loops;
    pump.DoEvents();
  }
  EXPECT_EQ(loops, 3);
  EXPECT_EQ(later, 1);
  EXPECT_TRUE(pump.Idle());
}

TEST(Desktop, HeadlessDesktopRemembersPointerAndCountsBeeps) {
  HeadlessDesktop desk;
  desk.SetMousePointer(MousePointer::kHourglass);
  desk.Beep();
  desk.SetMousePointer(MousePointer::kDefault);
  EXPECT_EQ(desk.Beeps(), 1);
  EXPECT_EQ(desk.GetMousePointer(), MousePointer::kDefault);
  EXPECT_EQ(desk.PointerHistory().size(), 2u);
  EXPECT_EQ(desk.Screen().twips_per_pixel_x, 15);
}

}  // namespace
}  // namespace sorbek::toolkit
