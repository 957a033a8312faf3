/*
 * Checks the toolkit's list box and combo box: item data, sorting, selection and the events that
 * user actions raise. Tests build a fresh Form, fill a list, then change it through program calls
 * or through User... calls that stand for mouse and keyboard. Results are read back as row
 * numbers, so many checks depend on how rows shift after an insert or removal. SelectedOf and
 * FilledList carry the repeated work of the selection tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/toolkit/toolkit.h"

namespace sorbek::toolkit {
namespace {

// Returns the selected rows in ascending order whatever order they were clicked in, so the
// expected lists must be ascending too.
std::vector<int> SelectedOf(const ListBox& list) {
  std::vector<int> out;
  for (int i = 0; i < list.ListCount(); ++i) {
    if (list.Selected(i)) out.push_back(i);
  }
  return out;
}

// Rows are named row0 onwards. The returned reference is to a control added to the form, so the
// form has to outlive its use.
ListBox& FilledList(Form& form, MultiSelect mode, int n = 5) {
  ListBox& list = form.Add<ListBox>("List1", 0);
  list.SetMultiSelect(mode);
  for (int i = 0; i < n; ++i) list.AddItem("row" + std::to_string(i));
  return list;
}

TEST(ListBox, ItemDataFollowsItsItemThroughInsertAndRemove) {
  Form form("NTSorbF");
  ListBox& list = form.Add<ListBox>("lstInuse");
  list.AddItem("\\A.TXT\t2 fragments");
  list.SetItemData(list.NewIndex(), 100);
  list.AddItem("\\WINDOWS\t3 fragments");
  list.SetItemData(list.NewIndex(), -1);
  // Inserting at 0 moves the two earlier rows to 1 and 2. NewIndex then gives the place of the
  // insert, not the last row, so 7 lands on the new item.
  list.AddItem("\\B.TXT", 0);
  list.SetItemData(list.NewIndex(), 7);
  list.SetListIndex(2);

  ASSERT_EQ(list.ListCount(), 3);
  EXPECT_EQ(list.List(0), "\\B.TXT");
  EXPECT_EQ(list.ItemData(0), 7);
  EXPECT_EQ(list.ItemData(1), 100);
  EXPECT_EQ(list.ItemData(2), -1);

  list.RemoveItem(0);
  EXPECT_EQ(list.ListIndex(), 1);  // the current item moved with the list
  EXPECT_EQ(list.ItemData(1), -1);
  // Row 1 is now the current item itself; removing it leaves no current item rather than passing
  // the role to a neighbour.
  list.RemoveItem(1);
  EXPECT_EQ(list.ListIndex(), -1);

  // Out of range: ignored, reads as empty.
  list.SetItemData(5, 1);
  list.RemoveItem(-1);
  // One row is left, so 0 here also shows that setting data on row 5 was dropped.
  EXPECT_EQ(list.ItemData(5), 0);
  EXPECT_EQ(list.List(5), "");
  list.Clear();
  EXPECT_EQ(list.ListCount(), 0);
  EXPECT_EQ(list.NewIndex(), -1);
}

TEST(ListBox, SortedListInsertsInTextOrderIgnoringCase) {
  Form form("Xclean");
  ListBox& list = form.Add<ListBox>("List1", 1);
  list.SetSorted(true);
  for (const char* s : {"delta", "Alpha", "charlie", "Bravo"}) list.AddItem(s);
  EXPECT_EQ(list.List(0), "Alpha");
  EXPECT_EQ(list.List(1), "Bravo");
  EXPECT_EQ(list.List(3), "delta");
  // This is the step that tells the orders apart: ignoring case, "beta" falls between "Alpha" and
  // "Bravo" at row 1, while plain byte order would put it after "Bravo" at row 2.
  list.AddItem("beta");
  EXPECT_EQ(list.NewIndex(), 1);
}

TEST(ListBox, SelectionByUserClicksInEachMode) {
  // One run of clicks on a five-row list, with the rows selected and the current row expected at
  // the end.
  struct Case {
    MultiSelect mode;
    std::vector<std::pair<int, int>> clicks;  // item, shift state
    std::vector<int> selected;
    int list_index;
  };
  // kNone keeps one row even with Ctrl. kSimple toggles, so clicking 1, 3, 1 leaves only 3
  // selected while 1 is current. In kExtended a plain click replaces the selection, Ctrl toggles a
  // row, and Shift takes the range from the earlier click in either direction: 4, then Shift on 2,
  // gives 2, 3 and 4. The last case shows that a row can be current without being selected.
  const std::vector<Case> cases = {
      {MultiSelect::kNone, {{1, 0}, {3, kCtrlMask}}, {3}, 3},
      {MultiSelect::kSimple, {{1, 0}, {3, 0}, {1, 0}}, {3}, 1},
      {MultiSelect::kExtended, {{1, 0}, {3, 0}}, {3}, 3},
      {MultiSelect::kExtended, {{1, 0}, {3, kCtrlMask}}, {1, 3}, 3},
      {MultiSelect::kExtended, {{1, 0}, {3, kShiftMask}}, {1, 2, 3}, 3},
      {MultiSelect::kExtended, {{4, 0}, {2, kShiftMask}}, {2, 3, 4}, 2},
      {MultiSelect::kExtended, {{1, 0}, {1, kCtrlMask}}, {}, 1},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    // Adds the case number to a failure message, since the cases share the same checks.
    SCOPED_TRACE(k);
    Form form("Xclean");
    ListBox& list = FilledList(form, cases[k].mode);
    int clicks = 0;
    list.Click.Connect([&] { ++clicks; });
    for (auto [item, shift] : cases[k].clicks) list.UserClickItem(item, shift);
    EXPECT_EQ(SelectedOf(list), cases[k].selected);
    EXPECT_EQ(list.SelCount(), int(cases[k].selected.size()));
    EXPECT_EQ(list.ListIndex(), cases[k].list_index);
    // Each click raises the event once, including one that unselects a row.
    EXPECT_EQ(clicks, int(cases[k].clicks.size()));
  }
}

TEST(ListBox, ProgramSelectionInMultiSelectModeMarksItemsIndependently) {
  Form form("Xclean");
  ListBox& list = FilledList(form, MultiSelect::kExtended);
  list.SetAllSelected(true);
  list.SetSelected(2, false);
  EXPECT_EQ(SelectedOf(list), (std::vector<int>{0, 1, 3, 4}));
  list.RemoveItem(0);  // marks move with their items
  // Rows 1, 3 and 4 each move up by one and keep their marks, giving 0, 2 and 3.
  EXPECT_EQ(SelectedOf(list), (std::vector<int>{0, 2, 3}));

  // Back to single selection: only the current item stays selected.
  list.SetListIndex(2);
  // Of the marked rows 0, 2 and 3 only row 2 is current, so the other two lose their marks.
  list.SetMultiSelect(MultiSelect::kNone);
  EXPECT_EQ(SelectedOf(list), (std::vector<int>{2}));
  // In single selection the selected row and the current row are the same thing, so unselecting it
  // leaves no current row.
  list.SetSelected(2, false);
  EXPECT_EQ(list.ListIndex(), -1);
}

TEST(ListBox, DoubleClickRaisesClickThenDblClick) {
  Form form("Xclean");
  ListBox& list = FilledList(form, MultiSelect::kNone);
  std::string order;
  list.Click.Connect([&] { order += "c"; });
  list.DblClick.Connect([&] { order += "d"; });
  list.UserDoubleClickItem(2);
  // The rows are 0 to 4, so this must add nothing to order and leave row 2 current.
  list.UserDoubleClickItem(9);  // no such item: nothing
  EXPECT_EQ(order, "cd");
  EXPECT_EQ(list.ListIndex(), 2);
}

TEST(ComboBox, ChoosingAndTypingKeepTextAndListIndexInStep) {
  Form form("Settings");
  ComboBox& combo = form.Add<ComboBox>("Combo1");
  combo.AddItem("Custom");
  combo.AddItem("Modem");
  combo.SetItemData(1, 56);
  std::string events;
  combo.Click.Connect([&] { events += "k"; });
  combo.Change.Connect([&] { events += "c"; });

  combo.UserChooseItem(1);
  EXPECT_EQ(combo.Text(), "Modem");
  EXPECT_EQ(combo.ItemData(combo.ListIndex()), 56);
  // A mere beginning of "Custom" matches no entry, so the index drops to -1; the full text below
  // finds row 0 again.
  combo.UserSetText("Cust");
  EXPECT_EQ(combo.ListIndex(), -1);
  combo.UserSetText("Custom");
  EXPECT_EQ(combo.ListIndex(), 0);
  // Choosing raises Click alone, and each of the two typed texts raises Change alone.
  EXPECT_EQ(events, "kcc");
}

}  // namespace
}  // namespace sorbek::toolkit
