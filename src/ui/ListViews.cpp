/*
 * Builds and drives the report tables: a read-only QTableWidget that selects whole rows, with
 * helpers for its context menu, selection, repaint pacing and key presses. Each helper hangs its
 * connections, timer or filter on the list, the menu or the widget, so they are deleted along with
 * it. LimitRepaints holds back the view's painting while the model changes in bursts.
 */
#include "ui/ListViews.h"

#include <QHeaderView>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>

namespace ui {

namespace {

// Swallows a key press when the callback returns true; every other event, and any key press it
// declines, goes on as usual.
class KeyFilter final : public QObject {
 public:
  KeyFilter(QObject* parent, std::function<bool(const QKeyEvent&)> onKey) : QObject(parent), onKey_(std::move(onKey)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && onKey_(*static_cast<QKeyEvent*>(event))) return true;
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool(const QKeyEvent&)> onKey_;
};

}  // namespace

QTableWidget* CreateReportList(QWidget* parent, const char* objectName, const QStringList& columns,
                               bool multiSelect) {
  auto* list = new QTableWidget(0, static_cast<int>(columns.size()), parent);
  list->setObjectName(objectName);
  list->setHorizontalHeaderLabels(columns);
  list->verticalHeader()->hide();
  // Rows are one text line plus 6 pixels high.
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
  list->horizontalHeader()->setStretchLastSection(true);
  list->horizontalHeader()->setHighlightSections(false);
  list->setShowGrid(true);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  list->setWordWrap(false);
  return list;
}

void AttachContextMenu(QTableWidget* list, QMenu* menu) {
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is the receiver, so the connection ends when the menu is deleted; the point arrives
  // in viewport coordinates and is mapped to the screen.
  QObject::connect(list, &QWidget::customContextMenuRequested, menu,
                   [list, menu](const QPoint& at) { menu->popup(list->viewport()->mapToGlobal(at)); });
}

std::vector<int> SelectedRows(const QTableWidget* list) {
  std::vector<int> rows;
  // The selection model lists rows in the order they were selected, hence the sort: picking row 5
  // and then row 2 gives {2, 5}.
  for (const QModelIndex& index : list->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void InvertRowSelection(QTableWidget* list) {
  // With no rows, the corner indices would be invalid.
  if (list->rowCount() == 0) return;
  QItemSelection all(list->model()->index(0, 0),
                     list->model()->index(list->rowCount() - 1, list->columnCount() - 1));
  // Toggle with Rows flips every row: selected rows are cleared and the others are selected.
  list->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void LimitRepaints(QTableWidget* list, int intervalMs) {
  auto* timer = new QTimer(list);
  timer->setSingleShot(true);
  timer->setInterval(intervalMs);
  QWidget* viewport = list->viewport();
  QObject::connect(timer, &QTimer::timeout, viewport, [viewport] { viewport->setUpdatesEnabled(true); });
  // Only the first change of a burst stops painting and starts the single-shot timer. Changes
  // while it runs are ignored, and enabling updates at the timeout repaints once: with 200 ms,
  // fifty insertions over 150 ms give one repaint at 200 ms.
  auto hold = [timer, viewport] {
    if (timer->isActive()) return;
    viewport->setUpdatesEnabled(false);
    timer->start();
  };
  QAbstractItemModel* model = list->model();
  QObject::connect(model, &QAbstractItemModel::dataChanged, timer, hold);
  QObject::connect(model, &QAbstractItemModel::rowsInserted, timer, hold);
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, timer, hold);
}

void OnKeys(QWidget* widget, std::function<bool(const QKeyEvent&)> onKey) {
  // The filter is parented to the widget, so it is deleted with it.
  widget->installEventFilter(new KeyFilter(widget, std::move(onKey)));
}

}  // namespace ui
