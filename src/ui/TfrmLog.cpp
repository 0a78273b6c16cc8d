/*
 * Shows the error log in a read-only text box, newest line first, and, when given a file path,
 * mirrors the newest kKeptLines lines into that file from one run to the next. The constructor
 * reads the kept file once, trims it to kKeptLines and shows it. Each AddLogLine then inserts its
 * text at the top of the box, pushes the same lines onto the front of kept_, drops the oldest past
 * kKeptLines and rewrites the whole file through Keep. Clearing keptPath_ after a failed read
 * turns keeping off for the rest of the run.
 */
#include "ui/TfrmLog.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QVBoxLayout>
#include <cstdio>
#include <vector>

#include "platform/FileSystem.h"

namespace ui {

namespace {

// The lines of a text; a CR before a line's LF is no part of it.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    // Each '\n' ends a line, so "a\r\nb" gives "a" and "b", "a\n" gives "a" and an empty last
    // line, and an empty text gives one empty line, never none.
    const std::size_t end = text.find('\n', from);
    std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) return lines;
    from = end + 1;
  }
}

}  // namespace

TfrmLog::TfrmLog(QWidget* parent, std::string keptPath) : QDialog(parent), keptPath_(std::move(keptPath)) {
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

  // A missing file is not an error: keptPath_ stays set, and the first added line creates the
  // file.
  if (!keptPath_.empty() && platform::FileExists(keptPath_)) {
    QFile file(QString::fromStdString(keptPath_));
    std::string text;
    if (file.open(QIODevice::ReadOnly)) text = file.readAll().toStdString();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
      // A log that cannot be read is not overwritten by a shorter one.
      std::fprintf(stderr, "velmora: the error log of the last run cannot be read: %s\n", keptPath_.c_str());
      keptPath_.clear();
    } else if (!text.empty()) {
      // Keep ends every line with '\n'; dropping the final one keeps SplitLines from adding an
      // empty line after the last.
      if (text.back() == '\n') text.pop_back();
      for (std::string& line : SplitLines(text)) {
        // The file is newest first, so stopping at kKeptLines keeps the newest lines and drops the
        // rest.
        if (kept_.size() == kKeptLines) break;
        kept_.push_back(std::move(line));
      }
      QString shown;
      for (const std::string& line : kept_) {
        if (!shown.isEmpty()) shown += '\n';
        shown += QString::fromStdString(line);
      }
      memLog->setPlainText(shown);
    }
  }
}

void TfrmLog::AddLogLine(std::string_view text) {
  QTextCursor cursor(memLog->document());
  cursor.movePosition(QTextCursor::Start);
  const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // The first line of an empty log has nothing below it to break from.
  cursor.insertText(memLog->document()->isEmpty() ? line : line + "\n");
  if (keptPath_.empty()) return;
  // A text with line breaks counts as several kept lines; pushing them to the front from the last
  // keeps their order, so "x\ny" makes kept_ start x, y.
  const std::vector<std::string> lines = SplitLines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) kept_.push_front(*it);
  while (kept_.size() > kKeptLines) kept_.pop_back();
  Keep();
}

// Rewrites every kept line, each followed by '\n', readable by the owner only; a failed write is
// only reported, and the next added line tries again.
void TfrmLog::Keep() {
  std::string text;
  for (const std::string& line : kept_) {
    text += line;
    text += '\n';
  }
  std::string error;
  if (!platform::ReplaceFileContents(keptPath_, text, 0600, &error))
    std::fprintf(stderr, "velmora: the error log cannot be kept in %s: %s\n", keptPath_.c_str(), error.c_str());
}

QString TfrmLog::Text() const { return memLog->toPlainText(); }

}  // namespace ui
