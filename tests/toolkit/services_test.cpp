/*
 * Tests the toolkit's replacements for a user and a desktop: message boxes, an event pump, a
 * desktop and a form host that follow a script, and a pump that turns process signals into stop
 * requests. The scripted tests queue answers or actions first, then run the code that asks for
 * them, and last read what was recorded. An answer that does not fit, or a dialog nobody closes,
 * becomes a recorded fault, so a test goes on instead of waiting for input.
 */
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
  // The first two calls passed no title and got this one; the third passed its own.
  EXPECT_EQ(boxes.Shown()[0].title, "Sorbek");
  EXPECT_EQ(boxes.Shown()[0].owner, &main);
  EXPECT_EQ(boxes.Shown()[1].style & mb::kIconMask, mb::kIconStop);
  EXPECT_EQ(boxes.Shown()[2].title, "Swapfile");
  EXPECT_TRUE(boxes.ScriptFault().empty());
}

TEST(MessageBoxes, AnAnswerTheBoxCannotGiveIsReportedAsAScriptFault) {
  ScriptedMessageBoxes boxes;
  boxes.Expect(Answer::kCancel);
  // A yes/no box has no Cancel, so the box falls back to Yes, its first button, and keeps a fault
  // text.
  EXPECT_EQ(ShowMessageBox(boxes, nullptr, "Delete?", mb::kYesNo), Answer::kYes);
  EXPECT_FALSE(boxes.ScriptFault().empty());
}

TEST(MessageBoxes, AnswersAndLineBreaksOfEachStyle) {
  EXPECT_EQ(AnswersOf(mb::kOk), std::vector<Answer>{Answer::kOk});
  EXPECT_EQ(AnswersOf(mb::kOkCancel + mb::kIconExclamation),
            (std::vector<Answer>{Answer::kOk, Answer::kCancel}));
  // A plain number does as a style too: 36 gives the same two buttons as kYesNo.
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
  // Two calls pass first: call 1 runs the outer post, call 2 the increment, call 3 sets stop,
  // hence 3 loops.
  pump.PostAfter(2, [&] { stop = true; });
  int loops = 0;
  // The bound of 10 makes a pump that drops the action fail the test rather than hang it.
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

namespace sorbek::toolkit {
namespace {

TEST(ScriptedFormHost, PlaysTheUserOfModalFormsAndPopups) {
  ScriptedFormHost host;
  Form main("NTSorbF");
  Form settings("Settings");
  host.Attach(main);
  host.Attach(settings);
  TextBox& limit = settings.Add<TextBox>("Txt", 5);
  CommandButton& ok = settings.Add<CommandButton>("Cmd", 0);
  std::string saved;
  ok.Click.Connect([&] {
    saved = limit.Text();
    settings.Hide();
  });
  MenuItem& popup = main.Add<MenuItem>("mnuPop");
  MenuItem& open = main.Add<MenuItem>("mnuOpen");
  open.SetParentMenu(&popup);
  int opened = 0;
  open.Click.Connect([&] { ++opened; });

  // Plays the user while ShowModal waits: the click handler saves the text and hides the form,
  // which lets ShowModal return.
  host.OnModal("Settings", [&](Form&) {
    limit.UserSetText("250");
    ok.Click.Raise();
  });
  host.OnPopup([&](Form&, MenuItem&) { open.Click.Raise(); });
  settings.ShowModal();
  main.PopupMenu(popup);

  EXPECT_EQ(saved, "250");
  EXPECT_FALSE(settings.Visible());
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(host.Faults().empty());
  EXPECT_EQ(host.Log(),
            (std::vector<std::string>{"modal Settings", "hide Settings", "popup NTSorbF.mnuPop"}));

  // A dialog nobody closes is closed for the test and reported.
  settings.ShowModal();
  // The OnModal script served the first showing only, so this one had no user.
  EXPECT_FALSE(settings.Visible());
  ASSERT_EQ(host.Faults().size(), 1u);
}

TEST(SignalEventPump, InterruptBecomesOneStopRequestAtTheNextYield) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  {
    // The inner block ends the pump's life before the SIGINT handler is read again and compared.
    int stops = 0;
    SignalEventPump pump([&] { ++stops; });
    pump.DoEvents();
    EXPECT_EQ(stops, 0);
    std::raise(SIGINT);
    EXPECT_TRUE(pump.Pending());
    EXPECT_EQ(stops, 0);  // nothing happens inside the handler
    pump.DoEvents();
    // The first call used up the request, so this one must not count again.
    pump.DoEvents();
    EXPECT_EQ(stops, 1);
    std::raise(SIGTERM);
    pump.DoEvents();
    EXPECT_EQ(stops, 2);
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace sorbek::toolkit
