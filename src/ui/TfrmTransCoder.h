// The transcoder window: the queue of source files, the output format, the
// status line, and the controls that start and stop the hand-over and add and
// remove files. It shows the state of its queue (transcoder/Transcoder.h),
// which it creates with itself, so the queue works from the window's creation
// on, shown or not. It is an ordinary window of fixed size; closing it only
// hides it. File pickers and the converter's error box go through the
// `platform::Dialogs` given.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "transcoder/Converter.h"
#include "transcoder/Transcoder.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QToolBar;

namespace platform {
class Dialogs;
class EventLoop;
}  // namespace platform

namespace ui {

class TfrmTransCoder final : public QWidget, public transcoder::TTranscoderView {
  Q_OBJECT

 public:
  // Creation: the controls, "flv" chosen, the queue with its worker on
  // `converterPath`, the hand-over timer on (`intervalMs`; tests shorten it).
  TfrmTransCoder(platform::EventLoop& loop, platform::Dialogs& dialogs,
                 std::string converterPath = transcoder::DefaultConverterPath(),
                 int intervalMs = transcoder::kTranscodingIntervalMs, QWidget* parent = nullptr);
  ~TfrmTransCoder() override;

  void buStartClick();
  void buStopClick();
  // Asks for files and queues them in the picker's order.
  void buAddFileClick();
  // Removes every checked entry.
  void buRemoveFileClick();
  // Ends the conversion that runs now.
  void buCancelClick();

  transcoder::TTranscoderQueue& Queue() { return *queue_; }

  // transcoder::TTranscoderView
  void StatusChanged(const std::string& text) override;
  void EntryAppended(const std::string& path) override;
  void EntryRemoved(int index) override;
  void FileFinished(const std::string& line) override;

  // Controls, named as the program knows them.
  QToolBar* tbTransCoder;
  QAction* buStart;
  QAction* buStop;
  QAction* buAddFile;
  QAction* buRemoveFile;
  QLabel* Label2;
  QComboBox* cmbxDest;
  QLabel* Label3;
  QGroupBox* GroupBox1;
  QLabel* Label1;
  QListWidget* ckbxFiles;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* buCancel;
  // One line per finished file, newest last.
  QListWidget* lbFinished;
  QMenu* PopupMenu1;
  QAction* StartTranscoder1;
  QAction* StopTranscoder1;
  QAction* Addfile1;
  QAction* RemoveFile1;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  platform::Dialogs& dialogs_;
  // Set while the window itself adds rows, whose check boxes are not the
  // user's doing.
  bool filling_ = false;
  std::unique_ptr<transcoder::TTranscoderQueue> queue_;
};

}  // namespace ui
