#pragma once
#include <QStyledItemDelegate>

#include "platform/toolkit/list_box.h"

namespace sorbek::gui {

// Draws the items of a list box at its tab stops, which are dialog units: a quarter of the
// average width of the 52 letters in the list's font. Without tab stops, Qt's own drawing.
class TabStopDelegate : public QStyledItemDelegate {
 public:
  TabStopDelegate(const toolkit::ListBox& list, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // The stops in pixels for a font whose 52 letters are `letters_width` pixels wide.
  static QList<qreal> StopPixels(const std::vector<int>& dialog_units, int letters_width);

 private:
  const toolkit::ListBox& list_;
};

}  // namespace sorbek::gui
