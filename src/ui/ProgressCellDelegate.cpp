/*
 * Paints a progress cell as a style-drawn progress bar when its display text begins with a number,
 * and falls back to ordinary item painting otherwise; PercentOf decides which.
 */
#include "ui/ProgressCellDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

namespace ui {

// Reads at most four leading digits and clamps the value to 100, so "42% of 10.00 MB" gives 42,
// "1234567" gives 100, and "abc" or "" gives -1.
int ProgressCellDelegate::PercentOf(const QString& text) {
  int value = 0;
  int digits = 0;
  while (digits < text.size() && digits < 4 && text[digits].isDigit()) value = value * 10 + text[digits++].digitValue();
  if (digits == 0) return -1;
  return value > 100 ? 100 : value;
}

void ProgressCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const QString text = index.data(Qt::DisplayRole).toString();
  const int percent = PercentOf(text);
  if (percent < 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionProgressBar bar;
  // Inset by one pixel on each side so the bar keeps a margin inside the cell.
  bar.rect = option.rect.adjusted(1, 1, -1, -1);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = percent;
  bar.text = text;
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state = option.state | QStyle::State_Horizontal;
  bar.palette = option.palette;
  bar.fontMetrics = option.fontMetrics;
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

}  // namespace ui
