#include "ui/TransferCellDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <algorithm>

#include "shell/TransferSummary.h"

namespace ui {

namespace {

QStyle* StyleOf(const QWidget* widget) { return widget ? widget->style() : QApplication::style(); }

// The room a progress bar leaves its text: the bar is drawn one pixel inside
// the cell, and the style keeps a margin on either side of the text.
constexpr int kBarInset = 2;

}  // namespace

int TransferCellDelegate::PercentOf(const QString& text) {
  int value = 0;
  int digits = 0;
  while (digits < text.size() && digits < 4 && text[digits].isDigit()) value = value * 10 + text[digits++].digitValue();
  if (digits == 0) return -1;
  return value > 100 ? 100 : value;
}

QString TransferCellDelegate::ShownText(TKind kind, const QString& full, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(full) <= width) return full;
  const std::string text = full.toStdString();
  switch (kind) {
    case TKind::Progress: return QString::fromStdString(shell::ShortProgressText(text));
    case TKind::Speed: return QString::fromStdString(shell::ShortSpeedText(text));
    case TKind::TimeLeft: return QString::fromStdString(shell::ShortTimeLeftText(text));
  }
  return full;
}

int TransferCellDelegate::TextRoom(int cellWidth, const QWidget* widget) {
  // What QStyledItemDelegate leaves of a cell for its text.
  const int margin = StyleOf(widget)->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  return cellWidth - 2 * std::max(margin, kBarInset);
}

void TransferCellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  option->text = ShownText(kind_, option->text, option->fontMetrics, TextRoom(option->rect.width(), option->widget));
}

void TransferCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const QString text = index.data(Qt::DisplayRole).toString();
  const int percent = kind_ == TKind::Progress ? PercentOf(text) : -1;
  if (percent < 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionProgressBar bar;
  bar.rect = option.rect.adjusted(1, 1, -1, -1);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = percent;
  // The text goes on top of the bar in the list's own colour, whole and
  // centred: styles that draw it themselves put it where the bar covers part
  // of it in a narrow cell.
  bar.textVisible = false;
  bar.state = option.state | QStyle::State_Horizontal;
  bar.palette = option.palette;
  bar.fontMetrics = option.fontMetrics;
  StyleOf(option.widget)->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
  painter->save();
  painter->setPen(option.palette.color(QPalette::Text));
  painter->setFont(option.font);
  painter->drawText(bar.rect, Qt::AlignCenter,
                    ShownText(kind_, text, option.fontMetrics, TextRoom(option.rect.width(), option.widget)));
  painter->restore();
}

}  // namespace ui
