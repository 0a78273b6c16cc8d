// The report lists of the main window: read-only tables with grid lines,
// whole-row selection and no row numbers, plus the selection helpers every
// list's menu offers.
#pragma once

#include <QStringList>
#include <functional>
#include <vector>

class QKeyEvent;
class QMenu;
class QTableWidget;
class QWidget;

namespace ui {

QTableWidget* CreateReportList(QWidget* parent, const char* objectName, const QStringList& columns, bool multiSelect);
// Shows `menu` on a right click in the list.
void AttachContextMenu(QTableWidget* list, QMenu* menu);
// The selected rows, first to last.
std::vector<int> SelectedRows(const QTableWidget* list);
// Toggles every row's selection.
void InvertRowSelection(QTableWidget* list);
// Repaints the list at most once per `intervalMs` while its rows change: a
// change holds the list's painting back until the interval ends, then one
// repaint shows everything that changed. Lists that the download engine
// updates for every data fragment stay cheap this way.
void LimitRepaints(QTableWidget* list, int intervalMs);
// Hands the key presses of `widget` to `onKey` first; a key it took goes no
// further.
void OnKeys(QWidget* widget, std::function<bool(const QKeyEvent&)> onKey);

}  // namespace ui
