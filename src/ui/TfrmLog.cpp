#include "ui/TfrmLog.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QVBoxLayout>

namespace ui {

TfrmLog::TfrmLog(QWidget* parent) : QDialog(parent) {
  setObjectName("frmLog");
  setWindowTitle("Error Log");
  // A resizable tool window with a close box and a minimise box.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  resize(674, 314);

  memLog = new QPlainTextEdit(this);
  memLog->setObjectName("memLog");
  memLog->setReadOnly(true);
  memLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  memLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  buClose = new QPushButton("&Close", this);
  buClose->setObjectName("buClose");
  connect(buClose, &QPushButton::clicked, this, &QDialog::accept);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(buClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(memLog, 1);
  layout->addLayout(bottom);
}

void TfrmLog::AddLogLine(std::string_view text) {
  QTextCursor cursor(memLog->document());
  cursor.movePosition(QTextCursor::Start);
  const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // The first line of an empty log has nothing below it to break from.
  cursor.insertText(memLog->document()->isEmpty() ? line : line + "\n");
}

QString TfrmLog::Text() const { return memLog->toPlainText(); }

}  // namespace ui
