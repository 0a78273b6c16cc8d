// The download selection prompt: the entries found on a page, one checked row
// each, for the user to uncheck the unwanted ones. `LeechPrompt` is what the
// site-queue tick calls; it creates a `TfrmLeechPrompt` for each showing,
// runs it modally and frees it. Every way of closing the window (Continue,
// Escape, the close box) keeps the rows left checked; there is no cancel.
// Rows listed only for information (streaming playlists the page loaded)
// follow the entries' rows: unchecked, marked, and never checked by the
// user or the context menu.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "scan/ScanCollaborators.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;

namespace ui {

class TfrmLeechPrompt final : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmLeechPrompt(QWidget* parent = nullptr);

  // Replaces the rows by `captions`, every row checked, and sets labCount.
  void SetRows(const std::vector<std::string>& captions);
  // Appends one row per caption, listed only: unchecked, not checkable, and
  // marked kListedOnlyNote. The count stays that of the other rows.
  void AddListedOnlyRows(const std::vector<std::string>& captions);
  // Whether each row is checked, in row order.
  std::vector<bool> CheckedRows() const;

  static constexpr const char* kListedOnlyNote = " - streaming playlist, not downloaded";

  void buContinueClick();
  void miInvertClick();
  void miCheckAllClick();
  void miUnCheckAllClick();

  QListWidget* chklbFilesToLeech;
  QLabel* labCount;
  QPushButton* buContinue;
  QMenu* pumFilesToLeech;  // the list's context menu
  QAction* miInvert;
  QAction* miCheckAll;
  QAction* miUnCheckAll;

  // Closing by the close box ends like Continue.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetAllRows(bool checked);
};

// The prompt as the page scanner sees it.
class LeechPrompt final : public scan::DownloadPrompt {
 public:
  void ShowDownloadPrompt(std::vector<std::string>& entries) override;
  void ShowDownloadPromptListing(std::vector<std::string>& entries,
                                 const std::vector<std::string>& listedOnly) override;
};

}  // namespace ui
