#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/toolkit/control.h"

namespace sorbek::toolkit {

// The items of a list or combo box: text and 32-bit item data, indexed from 0.
class ItemList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  bool Valid(int i) const { return i >= 0 && i < Count(); }

 protected:
  struct Item {
    std::string text;
    int32_t data = 0;
    bool selected = false;
  };
  std::vector<Item> items_;
};

enum class MultiSelect { kNone = 0, kSimple = 1, kExtended = 2 };

// A list box with item data and single or multiple selection.
//
// `ListIndex` is the current item (-1: none). With MultiSelect kNone the current item is
// the one selected item; with multiple selection `Selected(i)` holds each item's mark and
// `ListIndex` only the item with the focus. Out-of-range indexes are ignored by setters and
// read as empty/0/false by getters.
class ListBox : public Control, public ItemList {
 public:
  ListBox(std::string name, int index) : Control(ControlKind::kListBox, std::move(name), index) {
    SetBackColour(kWhite);
  }

  int ListCount() const { return Count(); }
  std::string List(int i) const;
  void SetList(int i, const std::string& text);
  // Adds at `at` (-1: at the end, or at its place when Sorted); NewIndex tells where.
  void AddItem(const std::string& text, int at = -1);
  void RemoveItem(int i);
  void Clear();
  int NewIndex() const { return new_index_; }

  int32_t ItemData(int i) const;
  void SetItemData(int i, int32_t data);

  int ListIndex() const { return list_index_; }
  void SetListIndex(int i);
  bool Selected(int i) const;
  void SetSelected(int i, bool selected);
  int SelCount() const;
  void SetAllSelected(bool selected);

  MultiSelect GetMultiSelect() const { return multi_select_; }
  void SetMultiSelect(MultiSelect m);
  bool Sorted() const { return sorted_; }
  void SetSorted(bool v);
  int TopIndex() const { return top_index_; }
  void SetTopIndex(int i);
  // Width in pixels the list can scroll to horizontally (0: none).
  int HorizontalExtent() const { return horizontal_extent_; }
  void SetHorizontalExtent(int px);
  // Tab stops of the items' text in dialog units (a quarter of the font's average character
  // width), from the list's left edge, ascending; empty: the toolkit's default stops.
  const std::vector<int>& TabStops() const { return tab_stops_; }
  void SetTabStops(std::vector<int> dialog_units);

  // What a click of the user on item `i` does, with the shift state of the click: moves
  // the current item, changes the marks as the selection mode does, and raises Click.
  void UserClickItem(int i, int shift = 0);
  // A double click on item `i`: as a click, then DblClick.
  void UserDoubleClickItem(int i);

 private:
  int anchor_ = -1;
  int list_index_ = -1;
  int new_index_ = -1;
  int top_index_ = 0;
  int horizontal_extent_ = 0;
  std::vector<int> tab_stops_;
  MultiSelect multi_select_ = MultiSelect::kNone;
  bool sorted_ = false;
};

enum class ComboStyle { kDropDownCombo = 0, kSimpleCombo = 1, kDropDownList = 2 };

// A combo box; its edit text is the Caption.
class ComboBox : public Control, public ItemList {
 public:
  ComboBox(std::string name, int index) : Control(ControlKind::kComboBox, std::move(name), index) {
    SetBackColour(kWhite);
  }

  int ListCount() const { return Count(); }
  std::string List(int i) const;
  void AddItem(const std::string& text, int at = -1);
  void RemoveItem(int i);
  void Clear();
  int NewIndex() const { return new_index_; }
  int32_t ItemData(int i) const;
  void SetItemData(int i, int32_t data);

  const std::string& Text() const { return Caption(); }
  void SetText(const std::string& text) { SetCaption(text); }
  // Choosing an item also sets the text to it; -1 leaves the text.
  int ListIndex() const { return list_index_; }
  void SetListIndex(int i);

  ComboStyle Style() const { return style_; }
  void SetStyle(ComboStyle s);

  // The user picked item `i` from the list: ListIndex, text, then Click.
  void UserChooseItem(int i);
  // The user typed into the edit part: text, ListIndex -1 unless the text is an item, Change.
  void UserSetText(const std::string& text);

  Event<> Change;

 private:
  int list_index_ = -1;
  int new_index_ = -1;
  ComboStyle style_ = ComboStyle::kDropDownCombo;
};

}  // namespace sorbek::toolkit
