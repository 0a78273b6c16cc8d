#include "ui/TAddressBox.h"

#include <QAction>
#include <QCompleter>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>

#include "ui/TEmbeddedBrowser.h"

namespace ui {

TAddressBox::TAddressBox(const std::string& historyPath, QWidget* parent)
    : QComboBox(parent), history_(historyPath) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);  // the history decides what is listed
  setMaxCount(static_cast<int>(shell::kAddressHistoryLimit));
  history_.Load();
  FillList();
  setEditText(QString());

  QCompleter* completer = new QCompleter(model(), this);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setFilterMode(Qt::MatchContains);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  setCompleter(completer);

  iconAction_ = lineEdit()->addAction(QIcon(), QLineEdit::LeadingPosition);
  connect(this, &QComboBox::editTextChanged, this, &TAddressBox::UpdateColour);
  // Enter in the text and an entry picked from the list both confirm.
  connect(lineEdit(), &QLineEdit::returnPressed, this, [this] { Confirm(lineEdit()->text()); });
  connect(this, &QComboBox::activated, this, [this](int index) { Confirm(itemText(index)); });
}

std::string TAddressBox::Text() const { return currentText().toStdString(); }

void TAddressBox::SetText(const std::string& text) { setEditText(QString::fromStdString(text)); }

void TAddressBox::Bind(TEmbeddedBrowser* browser) { bound_ = browser; }

void TAddressBox::SetSiteIcon(const QIcon& icon) { iconAction_->setIcon(icon); }

void TAddressBox::Confirm(const QString& text) {
  // Enter may reach us both from the text and as the list's activation;
  // one key press confirms once.
  if (confirming_) return;
  confirming_ = true;
  QTimer::singleShot(0, this, [this] { confirming_ = false; });
  const std::string address = text.toStdString();
  // A history that cannot be written is no reason not to go there.
  history_.Remember(address);
  FillList();
  setEditText(text);
  if (OnConfirmed) OnConfirmed(address);
}

void TAddressBox::FillList() {
  const QString text = currentText();
  const QSignalBlocker quiet(this);
  clear();
  for (const std::string& entry : history_.Entries()) addItem(QString::fromStdString(entry));
  setEditText(text);
}

void TAddressBox::UpdateColour(const QString& text) {
  const bool secure = text.startsWith("https");
  if (secure == secure_) return;
  secure_ = secure;
  lineEdit()->setStyleSheet(secure ? "QLineEdit { background-color: #ff8080; }" : QString());
}

}  // namespace ui
