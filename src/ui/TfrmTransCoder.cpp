/*
 * Shows and drives a transcoding queue: a window of controls in front of a
 * `transcoder::TTranscoderQueue` that it creates and owns, and for which it acts as the
 * `TTranscoderView`. User actions (toolbar, popup menu, the Add and Cancel buttons, the format
 * box, check boxes) go straight to queue methods. The queue reports back through StatusChanged,
 * EntryAppended, EntryRemoved and FileFinished, which update the status label and the two lists.
 * The file list's rows are kept at the same positions as the queue's entries, so a row index can
 * serve as a queue position.
 */
#include "ui/TfrmTransCoder.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolBar>
#include <QVBoxLayout>

#include "platform/Dialogs.h"

namespace ui {

namespace {

// The least client size: the fixed size is the layout's size hint grown to at least this, e.g. a
// hint of 480x450 gives 507x450.
constexpr int kClientWidth = 507;
constexpr int kClientHeight = 428;

// Converts through fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The object name lets the action be found by name later; the tooltip holds the longer hint.
QAction* ToolAction(QToolBar* bar, const char* objectName, const QString& caption, const QString& hint) {
  QAction* action = bar->addAction(caption);
  action->setObjectName(objectName);
  action->setToolTip(hint);
  return action;
}

QAction* MenuAction(QMenu* menu, const char* objectName, const QString& caption) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(objectName);
  return action;
}

// Only the text and the name are set here; a button does something only if the caller connects its
// clicked signal.
QPushButton* InertButton(const QString& caption, const char* objectName, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(objectName);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// The controls are built before the queue, so every widget the view methods touch already exists
// when the queue is created with this window as its view.
TfrmTransCoder::TfrmTransCoder(platform::EventLoop& loop, platform::Dialogs& dialogs, std::string converterPath,
                               int intervalMs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs) {
  setObjectName("frmTransCoder");
  setWindowTitle("Transcoder");

  tbTransCoder = new QToolBar(this);
  tbTransCoder->setObjectName("tbTransCoder");
  tbTransCoder->setToolButtonStyle(Qt::ToolButtonTextOnly);
  buStart = ToolAction(tbTransCoder, "buStart", "Start", "Start the transcoder");
  buStop = ToolAction(tbTransCoder, "buStop", "Stop", "Stop the transcoder");
  tbTransCoder->addSeparator();
  buAddFile = ToolAction(tbTransCoder, "buAddFile", "Add file(s)", "Add a file for transcoding.");
  buRemoveFile =
      ToolAction(tbTransCoder, "buRemoveFile", "Remove file(s)", "Remove a file from the transcoding queue.");
  connect(buStart, &QAction::triggered, this, &TfrmTransCoder::buStartClick);
  connect(buStop, &QAction::triggered, this, &TfrmTransCoder::buStopClick);
  connect(buAddFile, &QAction::triggered, this, &TfrmTransCoder::buAddFileClick);
  connect(buRemoveFile, &QAction::triggered, this, &TfrmTransCoder::buRemoveFileClick);

  Label2 = new QLabel("Output format", this);
  Label2->setObjectName("Label2");
  cmbxDest = new QComboBox(this);
  cmbxDest->setObjectName("cmbxDest");
  cmbxDest->setToolTip("Select the transcoded format.");
  cmbxDest->setEditable(false);
  // Index 0 of the box is the first entry of kFormats, which is what setCurrentIndex(0) picks
  // further down.
  for (const char* format : transcoder::kFormats) cmbxDest->addItem(format);
  Label2->setBuddy(cmbxDest);
  Label3 = new QLabel("Transcoded file is saved to the same location as their source file.", this);
  Label3->setObjectName("Label3");

  GroupBox1 = new QGroupBox("Source file(s)", this);
  GroupBox1->setObjectName("GroupBox1");
  // Shows the queue's starting status until StatusChanged replaces it.
  Label1 = new QLabel(transcoder::kStatusCreated, GroupBox1);
  Label1->setObjectName("Label1");
  ckbxFiles = new QListWidget(GroupBox1);
  ckbxFiles->setObjectName("ckbxFiles");
  ckbxFiles->setToolTip("Check items you want to delete.");
  // Needed for customContextMenuRequested to fire, which opens PopupMenu1 below.
  ckbxFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ckbxFiles, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // The row number doubles as the queue position, since rows are only appended by EntryAppended
    // and removed at the queue's index by EntryRemoved.
    if (!filling_) queue_->SetChecked(ckbxFiles->row(item), item->checkState() == Qt::Checked);
  });
  // "Add" below the queue is the toolbar's "Add file(s)"; the other three
  // have no action.
  Button1 = InertButton("Add", "Button1", GroupBox1);
  connect(Button1, &QPushButton::clicked, this, &TfrmTransCoder::buAddFileClick);
  Button2 = InertButton("Remove", "Button2", GroupBox1);
  Button3 = InertButton("Up", "Button3", GroupBox1);
  Button4 = InertButton("Down", "Button4", GroupBox1);
  buCancel = InertButton("Cancel", "buCancel", GroupBox1);
  buCancel->setToolTip("Cancel the running conversion.");
  connect(buCancel, &QPushButton::clicked, this, &TfrmTransCoder::buCancelClick);
  lbFinished = new QListWidget(GroupBox1);
  lbFinished->setObjectName("lbFinished");
  lbFinished->setToolTip("Finished files");

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  StartTranscoder1 = MenuAction(PopupMenu1, "StartTranscoder1", "Start");
  StopTranscoder1 = MenuAction(PopupMenu1, "StopTranscoder1", "Stop");
  PopupMenu1->addSeparator();
  Addfile1 = MenuAction(PopupMenu1, "Addfile1", "Add files");
  RemoveFile1 = MenuAction(PopupMenu1, "RemoveFile1", "Remove Files");
  connect(StartTranscoder1, &QAction::triggered, this, &TfrmTransCoder::buStartClick);
  connect(StopTranscoder1, &QAction::triggered, this, &TfrmTransCoder::buStopClick);
  connect(Addfile1, &QAction::triggered, this, &TfrmTransCoder::buAddFileClick);
  connect(RemoveFile1, &QAction::triggered, this, &TfrmTransCoder::buRemoveFileClick);
  // Item views report the point in viewport coordinates, so it is mapped from the viewport and not
  // from the list itself.
  connect(ckbxFiles, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(ckbxFiles->viewport()->mapToGlobal(at)); });

  auto* formatRow = new QHBoxLayout;
  formatRow->setSpacing(8);
  formatRow->addWidget(Label2);
  formatRow->addWidget(cmbxDest);
  formatRow->addStretch(1);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {Button1, Button2, Button3, Button4}) buttons->addWidget(button);
  buttons->addStretch(1);
  buttons->addWidget(buCancel);
  auto* group = new QVBoxLayout(GroupBox1);
  group->addWidget(Label1);
  // The pending list gets twice the spare height of the finished list.
  group->addWidget(ckbxFiles, 2);
  group->addLayout(buttons);
  group->addWidget(lbFinished, 1);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 8, 8, 8);
  body->setSpacing(8);
  body->addLayout(formatRow);
  body->addWidget(Label3);
  body->addWidget(GroupBox1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tbTransCoder);
  layout->addLayout(body, 1);
  // A fixed border: the described size, or more where the desktop's font
  // needs it.
  setFixedSize(layout->sizeHint().expandedTo(QSize(kClientWidth, kClientHeight)));

  // Creation: "flv" chosen, the queue and its worker, the timer on.
  cmbxDest->setCurrentIndex(0);
  // The queue is given the same dialogs and event loop as the window, and this window as its view.
  queue_ = std::make_unique<transcoder::TTranscoderQueue>(loop, dialogs_, *this, std::move(converterPath),
                                                          intervalMs);
  // The format is set once by hand because the change signal is connected only afterwards, so the
  // earlier setCurrentIndex(0) never reached the queue.
  queue_->SetFormat(cmbxDest->currentText().toStdString());
  connect(cmbxDest, &QComboBox::currentTextChanged, this,
          [this](const QString& format) { queue_->SetFormat(format.toStdString()); });
  // Focus given before the window is first shown may not hold, so showEvent sets it again on every
  // show.
  cmbxDest->setFocus();
}

// The queue goes first: its worker's reports and its timer reach this window.
TfrmTransCoder::~TfrmTransCoder() { queue_.reset(); }

void TfrmTransCoder::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  cmbxDest->setFocus();
}

void TfrmTransCoder::buStartClick() { queue_->Start(); }

void TfrmTransCoder::buStopClick() { queue_->Stop(); }

void TfrmTransCoder::buAddFileClick() {
  // The picker's list is handed to the queue unchanged, whatever it contains.
  queue_->AddFiles(dialogs_.OpenFileNames("Open", transcoder::kSourceFilter, true));
}

void TfrmTransCoder::buRemoveFileClick() { queue_->RemoveCheckedFiles(); }

void TfrmTransCoder::buCancelClick() { queue_->Cancel(); }

void TfrmTransCoder::FileFinished(const std::string& line) {
  // Appended at the bottom and scrolled there, so the newest line stays in view.
  lbFinished->addItem(Q(line));
  lbFinished->scrollToBottom();
}

void TfrmTransCoder::StatusChanged(const std::string& text) { Label1->setText(Q(text)); }

void TfrmTransCoder::EntryAppended(const std::string& path) {
  // While this is set, the itemChanged handler does not forward the new row's unchecked state to
  // the queue.
  filling_ = true;
  auto* item = new QListWidgetItem(Q(path));
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(Qt::Unchecked);
  ckbxFiles->addItem(item);
  filling_ = false;
}

// takeItem gives up ownership, so the item is deleted here. An index out of range gives nullptr,
// and deleting nullptr does nothing.
void TfrmTransCoder::EntryRemoved(int index) { delete ckbxFiles->takeItem(index); }

}  // namespace ui
