// The browser's address box: an editable drop-down of the typed-address
// history, with completion from it, the site's icon at its left and a red
// background while the text begins with "https". Enter, or picking an entry,
// confirms the text: it goes first in the history (written back to its file)
// and `OnConfirmed` asks the bound browser to go there. The box is bound to
// at most one browser at a time and is never left bound to a destroyed one.
#pragma once

#include <QComboBox>
#include <QIcon>
#include <QPointer>
#include <functional>
#include <string>

#include "shell/AddressHistory.h"

class QAction;

namespace ui {

class TEmbeddedBrowser;

class TAddressBox final : public QComboBox {
  Q_OBJECT

 public:
  // `historyPath`: the history file; it is read now.
  TAddressBox(const std::string& historyPath, QWidget* parent);

  std::string Text() const;
  void SetText(const std::string& text);

  // The browser Enter navigates; a destroyed browser unbinds itself.
  void Bind(TEmbeddedBrowser* browser);
  TEmbeddedBrowser* Bound() const { return bound_.data(); }

  void SetSiteIcon(const QIcon& icon);
  // Whether the background shows the "https" red now.
  bool ShowsSecureColour() const { return secure_; }

  const shell::AddressHistory& History() const { return history_; }

  // The text confirmed (Enter or an entry picked).
  std::function<void(const std::string&)> OnConfirmed;

 private:
  void Confirm(const QString& text);
  void FillList();
  void UpdateColour(const QString& text);

  shell::AddressHistory history_;
  QPointer<TEmbeddedBrowser> bound_;
  QAction* iconAction_ = nullptr;
  bool secure_ = false;
  bool confirming_ = false;
};

}  // namespace ui
