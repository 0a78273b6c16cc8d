// Draws a "Progress" cell of the processing queue as a bar filled to the
// percentage its text begins with ("42% of 10.00 MB"), with the text on it.
// A text without a leading number draws as plain text.
#pragma once

#include <QStyledItemDelegate>

namespace ui {

class ProgressCellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The percentage a progress text begins with, clamped to 0..100; -1 when
  // it begins with no number.
  static int PercentOf(const QString& text);
};

}  // namespace ui
