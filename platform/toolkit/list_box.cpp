/*
 * Keeps the items, current index and selection of list and combo boxes in step, and announces what
 * changed. Setters check their arguments, store the value and then call Announce, mostly staying
 * silent when nothing changes. The User... methods update this state first and raise their events
 * last, so a handler finds the new state in place. A ListBox holds its selection twice, in
 * `list_index_` and in the items' marks, and `multi_select_` decides which one is read.
 */
#include "platform/toolkit/list_box.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace sorbek::toolkit {
namespace {

// Text order of sorted lists: case does not count.
bool LessNoCase(const std::string& a, const std::string& b) {
  // `tolower` is undefined for negative values other than EOF, so bytes are taken as `unsigned
  // char`.
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

}  // namespace

std::string ListBox::List(int i) const { return Valid(i) ? items_[i].text : std::string(); }

void ListBox::SetList(int i, const std::string& text) {
  if (!Valid(i) || items_[i].text == text) return;
  items_[i].text = text;
  Announce(Property::kItemText, i);
}

void ListBox::AddItem(const std::string& text, int at) {
  if (at < 0 || at > Count()) {
    at = Count();
    // The binary search relies on the items already being in LessNoCase order. Equal texts go
    // behind those present: "b" added to "A", "B", "c" lands at 2. A valid `at`, Count() included,
    // is used as given even when sorted.
    if (sorted_) {
      at = static_cast<int>(std::upper_bound(items_.begin(), items_.end(), text,
                                             [](const std::string& t, const Item& item) {
                                               return LessNoCase(t, item.text);
                                             }) -
                            items_.begin());
    }
  }
  items_.insert(items_.begin() + at, Item{text, 0, false});
  new_index_ = at;
  // Keeps the same item current: with item 2 current, an insertion at 2 makes it 3. The value -1
  // never shifts, because `at` is at least 0 here.
  if (list_index_ >= at) ++list_index_;
  if (anchor_ >= at) ++anchor_;
  Announce(Property::kItemAdded, at);
}

void ListBox::RemoveItem(int i) {
  if (!Valid(i)) return;
  items_.erase(items_.begin() + i);
  // Once reset to -1 the anchor cannot pass the next test, since `i` is at least 0.
  if (anchor_ == i) anchor_ = -1;
  if (anchor_ > i) --anchor_;
  Announce(Property::kItemRemoved, i);
  if (list_index_ == i) {
    list_index_ = -1;
    // Announced only when the current item itself went. A mere shift in position leaves the same
    // item current.
    Announce(Property::kListIndex);
  } else if (list_index_ > i) {
    --list_index_;
  }
}

void ListBox::Clear() {
  items_.clear();
  list_index_ = -1;
  anchor_ = -1;
  new_index_ = -1;
  top_index_ = 0;
  Announce(Property::kItems);
}

int32_t ListBox::ItemData(int i) const { return Valid(i) ? items_[i].data : 0; }

void ListBox::SetItemData(int i, int32_t data) {
  if (!Valid(i)) return;
  items_[i].data = data;
  Announce(Property::kItemData, i);
}

void ListBox::SetListIndex(int i) {
  if (i < -1 || i >= Count()) return;
  // With single selection the marks mirror the current item, so a later switch to multiple
  // selection starts from correct marks. In the other modes only the focus moves and the marks
  // stay.
  if (multi_select_ == MultiSelect::kNone) {
    for (int k = 0; k < Count(); ++k) items_[k].selected = k == i;
  }
  if (list_index_ == i) return;
  list_index_ = i;
  Announce(Property::kListIndex);
}

bool ListBox::Selected(int i) const {
  if (!Valid(i)) return false;
  return multi_select_ == MultiSelect::kNone ? i == list_index_ : items_[i].selected;
}

void ListBox::SetSelected(int i, bool selected) {
  if (!Valid(i)) return;
  // Single selection is changed through the current index, so kListIndex is announced, not
  // kSelected. Clearing an item that is not current does nothing.
  if (multi_select_ == MultiSelect::kNone) {
    if (selected) {
      SetListIndex(i);
    } else if (i == list_index_) {
      SetListIndex(-1);
    }
    return;
  }
  if (items_[i].selected == selected) return;
  items_[i].selected = selected;
  Announce(Property::kSelected, i);
}

int ListBox::SelCount() const {
  if (multi_select_ == MultiSelect::kNone) return list_index_ >= 0 ? 1 : 0;
  return static_cast<int>(
      std::count_if(items_.begin(), items_.end(), [](const Item& it) { return it.selected; }));
}

void ListBox::SetAllSelected(bool selected) {
  if (multi_select_ == MultiSelect::kNone) {
    // Selecting everything is impossible with single selection, so only clearing has an effect.
    if (!selected) SetListIndex(-1);
    return;
  }
  for (Item& it : items_) it.selected = selected;
  // Index -1 stands for a change that may touch many items.
  Announce(Property::kSelected, -1);
}

void ListBox::SetMultiSelect(MultiSelect m) {
  if (multi_select_ == m) return;
  // Going to single selection drops the marks of all but the current item; with no current item,
  // all go. Coming from it, the current item keeps its mark. Between kSimple and kExtended the
  // marks stay as they are.
  if (m == MultiSelect::kNone) {
    for (int k = 0; k < Count(); ++k) items_[k].selected = k == list_index_;
  } else if (multi_select_ == MultiSelect::kNone && Valid(list_index_)) {
    items_[list_index_].selected = true;
  }
  multi_select_ = m;
  Announce(Property::kStyle);
  Announce(Property::kSelected, -1);
}

void ListBox::SetSorted(bool v) {
  if (sorted_ == v) return;
  sorted_ = v;
  Announce(Property::kStyle);
}

void ListBox::SetTopIndex(int i) {
  if (!Valid(i) || top_index_ == i) return;
  top_index_ = i;
  Announce(Property::kTopIndex);
}

void ListBox::SetTabStops(std::vector<int> dialog_units) {
  if (tab_stops_ == dialog_units) return;
  tab_stops_ = std::move(dialog_units);
  Announce(Property::kStyle);
}

void ListBox::SetHorizontalExtent(int px) {
  // Clamped before the comparison, so a negative value on an extent of 0 announces nothing.
  px = std::max(px, 0);
  if (horizontal_extent_ == px) return;
  horizontal_extent_ = px;
  Announce(Property::kStyle);
}

void ListBox::UserClickItem(int i, int shift) {
  if (!Valid(i)) return;
  switch (multi_select_) {
    case MultiSelect::kNone:
      break;
    case MultiSelect::kSimple:
      SetSelected(i, !items_[i].selected);
      break;
    case MultiSelect::kExtended:
      // Shift is tested before Ctrl, so with both held the range wins. The range replaces the
      // earlier marks and leaves the anchor alone: with anchor 2, a Shift click on 5 marks 2..5
      // and a following one on 0 marks 0..2. Without an anchor only the clicked item is marked.
      if (shift & kShiftMask) {
        const int from = std::min(anchor_ < 0 ? i : anchor_, i);
        const int to = std::max(anchor_ < 0 ? i : anchor_, i);
        for (int k = 0; k < Count(); ++k) items_[k].selected = k >= from && k <= to;
        Announce(Property::kSelected, -1);
      } else if (shift & kCtrlMask) {
        SetSelected(i, !items_[i].selected);
        anchor_ = i;
      } else {
        for (int k = 0; k < Count(); ++k) items_[k].selected = k == i;
        Announce(Property::kSelected, -1);
        anchor_ = i;
      }
      break;
  }
  // Comes after the marks are settled; with single selection this call does all the selecting.
  // Click is raised even if the item was already current.
  SetListIndex(i);
  Click.Raise();
}

void ListBox::UserDoubleClickItem(int i) {
  if (!Valid(i)) return;
  // Passes no shift state, so in kExtended mode only this item stays marked, and in kSimple mode
  // its mark is toggled.
  UserClickItem(i);
  DblClick.Raise();
}

std::string ComboBox::List(int i) const { return Valid(i) ? items_[i].text : std::string(); }

void ComboBox::AddItem(const std::string& text, int at) {
  if (at < 0 || at > Count()) at = Count();
  items_.insert(items_.begin() + at, Item{text, 0, false});
  new_index_ = at;
  if (list_index_ >= at) ++list_index_;
  Announce(Property::kItemAdded, at);
}

void ComboBox::RemoveItem(int i) {
  if (!Valid(i)) return;
  items_.erase(items_.begin() + i);
  Announce(Property::kItemRemoved, i);
  // The edit text is not touched here, so it can still show the removed item's text.
  if (list_index_ == i) {
    list_index_ = -1;
    Announce(Property::kListIndex);
  } else if (list_index_ > i) {
    --list_index_;
  }
}

void ComboBox::Clear() {
  items_.clear();
  list_index_ = -1;
  new_index_ = -1;
  Announce(Property::kItems);
  // The text of a kDropDownList is emptied with its items; the other styles keep what the edit
  // part holds.
  if (style_ == ComboStyle::kDropDownList) SetCaption("");
}

int32_t ComboBox::ItemData(int i) const { return Valid(i) ? items_[i].data : 0; }

void ComboBox::SetItemData(int i, int32_t data) {
  if (!Valid(i)) return;
  items_[i].data = data;
  Announce(Property::kItemData, i);
}

void ComboBox::SetListIndex(int i) {
  if (i < -1 || i >= Count()) return;
  // Done before the early return, so choosing the current item again restores its text after
  // SetText has replaced it.
  if (i >= 0) SetCaption(items_[i].text);
  if (list_index_ == i) return;
  list_index_ = i;
  Announce(Property::kListIndex);
}

void ComboBox::SetStyle(ComboStyle s) {
  if (style_ == s) return;
  style_ = s;
  Announce(Property::kStyle);
}

void ComboBox::UserChooseItem(int i) {
  if (!Valid(i)) return;
  SetListIndex(i);
  Click.Raise();
}

void ComboBox::UserSetText(const std::string& text) {
  // Must be read before SetCaption, because Text() returns the caption.
  const bool changed = text != Text();
  SetCaption(text);
  int match = -1;
  // The match is exact, case included, and the first of several equal items wins: typing "b" over
  // "a", "b", "b" gives index 1.
  for (int k = 0; k < Count() && match < 0; ++k) {
    if (items_[k].text == text) match = k;
  }
  if (list_index_ != match) {
    list_index_ = match;
    Announce(Property::kListIndex);
  }
  if (changed) Change.Raise();
}

}  // namespace sorbek::toolkit
