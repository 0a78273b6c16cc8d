/*
 * Shows message boxes, a text prompt, and file and folder pickers through Qt, each parented to
 * `owner_`. Every call converts the program's std::string texts to QString and back, and maps its
 * own kinds, buttons and answers to and from Qt's. A cancelled dialog yields nullopt or an empty
 * list, not an error.
 */
#include "platform/qt/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QString>

namespace platform {

namespace {

// Both conversions treat std::string as UTF-8, so non-ASCII names and texts survive the round
// trip.
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

QMessageBox::Icon IconOf(TMessageKind kind) {
  switch (kind) {
    case TMessageKind::Information: return QMessageBox::Information;
    case TMessageKind::Warning: return QMessageBox::Warning;
    case TMessageKind::Error: return QMessageBox::Critical;
    case TMessageKind::Confirmation: return QMessageBox::Question;
  }
  // Reached only for a value outside the enumerators, for example one cast from an integer.
  return QMessageBox::NoIcon;
}

}  // namespace

TMessageResult QtDialogs::ShowMessage(const std::string& text, const std::string& caption, TMessageKind kind,
                                      TMessageButtons buttons) {
  // The caption defaults to the program's name, as the system's boxes do.
  QMessageBox box(IconOf(kind), caption.empty() ? QApplication::applicationName() : Q(caption),
                  // Texts keep their CR LF line breaks; Qt wants LF alone.
                  Q(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), QMessageBox::NoButton, owner_);
  switch (buttons) {
    case TMessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case TMessageButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case TMessageButtons::OkAbort: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Abort); break;
  }
  // exec() blocks in a nested event loop and returns the standard button that was pressed.
  const int chosen = box.exec();
  switch (chosen) {
    case QMessageBox::Ok: return TMessageResult::Ok;
    case QMessageBox::Yes: return TMessageResult::Yes;
    case QMessageBox::No: return TMessageResult::No;
    case QMessageBox::Abort: return TMessageResult::Abort;
    default: break;
  }
  // Any other answer, such as the box closed by its window's close button, counts as the refusing
  // choice: a closed YesNo box gives No and a closed OkAbort box gives Abort, while an Ok box
  // gives Cancel.
  switch (buttons) {
    case TMessageButtons::YesNo: return TMessageResult::No;
    case TMessageButtons::OkAbort: return TMessageResult::Abort;
    case TMessageButtons::Ok: break;
  }
  return TMessageResult::Cancel;
}

std::optional<std::string> QtDialogs::InputBox(const std::string& caption, const std::string& prompt,
                                               const std::string& defaultText) {
  bool ok = false;
  const QString answer = QInputDialog::getText(owner_, Q(caption), Q(prompt), QLineEdit::Normal, Q(defaultText), &ok);
  // `ok` is false when the user cancels, so an empty accepted answer still returns "" rather than
  // nullopt.
  if (!ok) return std::nullopt;
  return S(answer);
}

std::vector<std::string> QtDialogs::OpenFileNames(const std::string& title, const std::string& filter,
                                                  bool multiSelect) {
  std::vector<std::string> paths;
  if (multiSelect) {
    for (const QString& path : QFileDialog::getOpenFileNames(owner_, Q(title), QString(), Q(filter)))
      paths.push_back(S(path));
  } else {
    const QString path = QFileDialog::getOpenFileName(owner_, Q(title), QString(), Q(filter));
    // A cancelled single picker returns an empty path, which leaves the list empty.
    if (!path.isEmpty()) paths.push_back(S(path));
  }
  return paths;
}

std::optional<std::string> QtDialogs::SaveFileName(const std::string& title, const std::string& filter,
                                                   const std::string& defaultExtension) {
  QFileDialog dialog(owner_, Q(title), QString(), Q(filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  QString suffix = Q(defaultExtension);
  // Qt's default suffix is given without the dot, so ".txt" becomes "txt" and a typed "notes" is
  // saved as "notes.txt".
  if (suffix.startsWith('.')) suffix.remove(0, 1);
  dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return S(dialog.selectedFiles().front());
}

std::optional<std::string> QtDialogs::SelectDirectory(const std::string& title) {
  const QString path = QFileDialog::getExistingDirectory(owner_, Q(title));
  // Cancelling the picker returns an empty path, so an empty path means no choice.
  if (path.isEmpty()) return std::nullopt;
  return S(path);
}

}  // namespace platform
