/*
 * Checks how the toolkit's controls store properties, are looked up on their form, and raise
 * events. Each test builds its own Form, adds controls by name and sometimes index, and connects
 * lambdas that count or list what is raised. The main distinction is between setters, which stand
 * for program changes, and the User... calls, which stand for a person's actions. Some tests call
 * Raise directly to run a handler without going through a control action.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit/toolkit.h"

namespace sorbek::toolkit {
namespace {

// Keeps the announcements in order of arrival, so a test can compare both their number and their
// sequence. The control pointer is borrowed and is only good while its form exists.
struct Recorder : ControlObserver {
  struct Note {
    Control* control;
    Property property;
    int item;
  };
  std::vector<Note> notes;
  void OnPropertyChanged(Control& c, Property p, int item) override {
    notes.push_back({&c, p, item});
  }
};

TEST(Controls, PropertyChangesAreStoredAndAnnouncedOnce) {
  Form form("NTSorbF");
  Label& label = form.Add<Label>("Label", 6);
  Recorder rec;
  label.AddObserver(&rec);

  label.SetCaption("Files");
  label.SetCaption("Files");  // unchanged: no announcement
  label.Move(10, 20, 30, 40);
  label.SetVisible(false);
  label.SetEnabled(false);
  label.SetToolTipText("tip");

  EXPECT_EQ(label.Caption(), "Files");
  EXPECT_EQ(label.Left(), 10);
  EXPECT_EQ(label.Height(), 40);
  EXPECT_FALSE(label.Visible());
  EXPECT_EQ(label.Parent(), &form);
  // Six setter calls, less the repeated caption, make five notes; Move counts once although it
  // sets four values. ASSERT stops the test here if the count is off, since the lines below index
  // into notes.
  ASSERT_EQ(rec.notes.size(), 5u);
  EXPECT_EQ(rec.notes[0].property, Property::kCaption);
  EXPECT_EQ(rec.notes[1].property, Property::kBounds);
  EXPECT_EQ(rec.notes[4].property, Property::kToolTip);

  label.RemoveObserver(&rec);
  // With the observer removed, a real change of caption must leave the count at five.
  label.SetCaption("other");
  EXPECT_EQ(rec.notes.size(), 5u);
}

TEST(Controls, ControlArraysAreFoundByNameAndIndex) {
  Form form("NTSorbF");
  // Added from 11 down to 6, so that creation order and index order differ; each caption carries
  // its index for the lookup below.
  for (int i = 11; i >= 6; --i) form.Add<Label>("Label", i).SetCaption(std::to_string(i));
  form.Add<Frame>("Progress");

  EXPECT_EQ(form.FindAs<Label>("Label", 9)->Caption(), "9");
  EXPECT_EQ(form.Find("Label", 12), nullptr);
  EXPECT_EQ(form.Find("Label"), nullptr);  // only array elements carry that name
  EXPECT_NE(form.FindAs<Frame>("Progress"), nullptr);
  EXPECT_EQ(form.FindAs<Label>("Progress"), nullptr);  // wrong kind
  std::vector<Control*> arr = form.ControlArray("Label");
  ASSERT_EQ(arr.size(), 6u);
  // Element 0 must have index 6 although it was added last: the array comes back in index order,
  // not in order of creation.
  for (size_t k = 0; k < arr.size(); ++k) EXPECT_EQ(arr[k]->Index(), int(6 + k));
}

TEST(Controls, UserActionsRaiseEventsButProgramChangesDoNot) {
  Form form("Settings");
  CheckBox& check = form.Add<CheckBox>("DefragChk", 0);
  TextBox& text = form.Add<TextBox>("Txt", 5);
  ScrollBar& bar = form.Add<ScrollBar>("HScroll1");
  int clicks = 0, changes = 0, scrolls = 0;
  check.Click.Connect([&] { ++clicks; });
  text.Change.Connect([&] { ++changes; });
  bar.Change.Connect([&] { ++scrolls; });

  check.SetChecked(true);
  text.SetText("12");
  bar.SetValue(5);
  // The handlers were connected before the setters ran, so a zero sum shows that none of the three
  // raised its event.
  EXPECT_EQ(clicks + changes + scrolls, 0);

  // Flips the value set to true above, so the box ends unchecked with one click.
  check.UserToggle();
  EXPECT_FALSE(check.Checked());
  text.UserSetText("13");
  text.UserSetText("13");  // no change, no event
  bar.SetRange(0, 10);
  // The value goes from 5 to 10, not 99, which is still a change and so raises the event once.
  // SetRange adds none, as the final count shows.
  bar.UserSetValue(99);  // clamped to the range
  EXPECT_EQ(bar.Value(), 10);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(scrolls, 1);
}

TEST(Controls, KeyPressHandlerCanSwallowTheKey) {
  Form form("Settings");
  TextBox& text = form.Add<TextBox>("Txt", 3);
  // The key arrives by reference, and setting it to 0 is how a handler drops it: 'x' becomes 0,
  // while '7' passes unchanged.
  text.KeyPress.Connect([](int& key) {
    if (key < '0' || key > '9') key = 0;
  });
  int key = 'x';
  text.KeyPress.Raise(key);
  EXPECT_EQ(key, 0);
  key = '7';
  text.KeyPress.Raise(key);
  EXPECT_EQ(key, '7');
}

TEST(Controls, OptionButtonsAreExclusiveWithinTheirContainer) {
  Form form("Settings");
  Frame& a = form.Add<Frame>("Frame", 0);
  Frame& b = form.Add<Frame>("Frame", 1);
  // The three buttons share a name and a form, so only the container set below can separate the
  // groups.
  OptionButton& a0 = form.Add<OptionButton>("Opt", 0);
  OptionButton& a1 = form.Add<OptionButton>("Opt", 1);
  OptionButton& b0 = form.Add<OptionButton>("Opt", 2);
  a0.SetContainer(&a);
  a1.SetContainer(&a);
  b0.SetContainer(&b);
  int clicks = 0;
  a1.Click.Connect([&] { ++clicks; });

  a0.SetValue(true);
  b0.SetValue(true);
  // Selecting a1 must clear a0, which shares its frame, and leave b0 alone. Only a1 has a handler,
  // so clicks counts this selection.
  a1.UserSelect();
  EXPECT_FALSE(a0.Value());
  EXPECT_TRUE(a1.Value());
  EXPECT_TRUE(b0.Value());  // another group
  EXPECT_EQ(clicks, 1);
}

TEST(Controls, FormLifecycleRaisesLoadOnceAndHonoursCancelledClose) {
  Form form("Xclean");
  std::vector<std::string> seen;
  // Captured by reference, so changing it later lets the same handler first refuse a close and
  // then allow it.
  bool keep_open = true;
  form.Load.Connect([&] { seen.push_back("load"); });
  form.Activate.Connect([&] { seen.push_back("activate"); });
  form.QueryUnload.Connect([&](CloseReason r, bool& cancel) {
    seen.push_back(r == CloseReason::kUser ? "query-user" : "query");
    cancel = keep_open;
  });
  form.Unload.Connect([&] { seen.push_back("unload"); });

  EXPECT_FALSE(form.Visible());
  form.Show();
  // A second Show of a loaded form adds an "activate" but no second "load".
  form.Show();
  EXPECT_TRUE(form.Visible());
  // The handler sets cancel, so Close returns false, the form stays visible and no "unload" is
  // recorded.
  EXPECT_FALSE(form.Close(CloseReason::kUser));
  EXPECT_TRUE(form.Visible());
  keep_open = false;
  // Without an argument the reason is not kUser, so the handler records "query"; this time the
  // close goes through and "unload" follows.
  EXPECT_TRUE(form.Close());
  EXPECT_FALSE(form.Visible());
  EXPECT_FALSE(form.Loaded());
  form.Show();  // loaded again
  EXPECT_EQ(seen, (std::vector<std::string>{"load", "activate", "activate", "query-user", "query",
                                            "unload", "load", "activate"}));
}

TEST(Controls, MenusFormATreeWithCheckedItems) {
  Form form("NTSorbF");
  MenuItem& file = form.Add<MenuItem>("mnuFile");
  MenuItem& item = form.Add<MenuItem>("mnuOpt", 0);
  item.SetParentMenu(&file);
  item.SetCaption("&Boxes");
  item.SetChecked(true);
  int chosen = 0;
  item.Click.Connect([&] { ++chosen; });
  // Raises the event directly, in place of a user choosing the item.
  item.Click.Raise();
  EXPECT_EQ(item.ParentMenu(), &file);
  EXPECT_TRUE(item.Checked());
  EXPECT_EQ(chosen, 1);
  // A caption of a single hyphen is what makes a menu item a separator.
  form.Add<MenuItem>("mnuSep").SetCaption("-");
  EXPECT_TRUE(form.FindAs<MenuItem>("mnuSep")->IsSeparator());
}

}  // namespace
}  // namespace sorbek::toolkit
