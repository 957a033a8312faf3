/*
 * Paints list rows whose text contains tabs, lining the columns up at the list box's own stops.
 * The style first draws the row without its text, then the text is laid over it with a tab array
 * in pixels. The stops are read from the list at every paint, so a change shows at the next
 * repaint. The delegate holds only a reference, so the list box must outlive it.
 */
#include "app/gui/tab_stop_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextOption>

namespace sorbek::gui {

TabStopDelegate::TabStopDelegate(const toolkit::ListBox& list, QObject* parent)
    : QStyledItemDelegate(parent), list_(list) {}

QList<qreal> TabStopDelegate::StopPixels(const std::vector<int>& dialog_units, int letters_width) {
  // Whole pixels of average width, as the window logic measures them.
  const int average = std::max(1, letters_width / 52);
  // Both divisions drop fractions. Letters 319 pixels wide average 6, so a stop at 40 units lands
  // at 60 pixels and one at 33 units at 49.
  QList<qreal> stops;
  for (int units : dialog_units) stops.append(units * average / 4);
  return stops;
}

void TabStopDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  if (list_.TabStops().empty()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  const QString text = item.text;
  // With the text cleared, the style still draws background, selection and icon; leaving it in
  // would draw the text twice, once with the wrong tabs.
  item.text.clear();
  const QWidget* widget = item.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

  const QFontMetrics metrics(item.font);
  QTextOption layout;
  layout.setWrapMode(QTextOption::NoWrap);
  layout.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  layout.setTabArray(
      StopPixels(list_.TabStops(), metrics.horizontalAdvance(QStringLiteral(
                                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"))));
  // The view uses the same painter for other rows, so font and pen must be put back.
  painter->save();
  painter->setFont(item.font);
  const bool selected = item.state & QStyle::State_Selected;
  // Selected rows lie on the highlight colour and need the matching text colour.
  painter->setPen(item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  QRectF area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
  painter->drawText(area, text, layout);
  painter->restore();
}

}  // namespace sorbek::gui
