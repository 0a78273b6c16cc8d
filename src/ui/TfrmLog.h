// The error log window: one in-memory list of lines for problems that arise
// without a user action in front of them, newest line first, no time stamps,
// no size limit, never written to disk. It is created at start-up and lives
// until the program ends; lines added while it is hidden are there when it is
// shown. The main toolbar's "Error Log" shows it modally.
#pragma once

#include <QDialog>
#include <string_view>

#include "base/ErrorLog.h"

class QPlainTextEdit;
class QPushButton;

namespace ui {

class TfrmLog final : public QDialog, public base::ErrorLogSink {
  Q_OBJECT

 public:
  explicit TfrmLog(QWidget* parent = nullptr);

  // Inserts `text` as the first line of memLog.
  void AddLogLine(std::string_view text) override;
  // The lines, newest first, joined by "\n".
  QString Text() const;

  QPlainTextEdit* memLog;
  QPushButton* buClose;
};

}  // namespace ui
