// The error log window: one in-memory list of lines for problems that arise
// without a user action in front of them, newest line first, no time stamps,
// no size limit. It is created at start-up and lives until the program ends;
// lines added while it is hidden are there when it is shown. The main
// toolbar's "Error Log" shows it modally.
//
// Given a file, it keeps its newest 500 lines there from one run to the
// next: read when the window is made, rewritten in one step (a temporary
// file renamed over it) after every added line.
#pragma once

#include <QDialog>
#include <deque>
#include <string>
#include <string_view>

#include "base/ErrorLog.h"

class QPlainTextEdit;
class QPushButton;

namespace ui {

class TfrmLog final : public QDialog, public base::ErrorLogSink {
  Q_OBJECT

 public:
  static constexpr std::size_t kKeptLines = 500;

  explicit TfrmLog(QWidget* parent = nullptr, std::string keptPath = {});

  // Inserts `text` as the first line of memLog.
  void AddLogLine(std::string_view text) override;
  // The lines, newest first, joined by "\n".
  QString Text() const;

  QPlainTextEdit* memLog;
  QPushButton* buClose;

 private:
  void Keep();

  std::string keptPath_;
  // The newest lines, newest first, as the file keeps them.
  std::deque<std::string> kept_;
};

}  // namespace ui
