// Draws the cells of the processing queue in whatever width their column has:
// a cell shows the engine's text when it fits and its short form otherwise
// ("59%" for "59% of 1.00 MB", "193 KB/s", "1:05"); the model keeps the full
// text, which the row's tooltip shows. A "Progress" cell whose text begins
// with a percentage is drawn as a bar filled to it, with the text on it.
#pragma once

#include <QStyledItemDelegate>

namespace ui {

class TransferCellDelegate final : public QStyledItemDelegate {
 public:
  enum class TKind { Progress, Speed, TimeLeft };
  TransferCellDelegate(TKind kind, QObject* parent) : QStyledItemDelegate(parent), kind_(kind) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The text a cell of `kind` shows of `full` in `width` pixels of text room.
  static QString ShownText(TKind kind, const QString& full, const QFontMetrics& metrics, int width);
  // The text room of a cell `cellWidth` pixels wide, as painted.
  static int TextRoom(int cellWidth, const QWidget* widget);
  // The percentage a progress text begins with, clamped to 0..100; -1 when
  // it begins with no number.
  static int PercentOf(const QString& text);

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  TKind kind_;
};

}  // namespace ui
