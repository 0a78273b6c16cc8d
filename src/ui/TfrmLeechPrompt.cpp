#include "ui/TfrmLeechPrompt.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <memory>

namespace ui {

TfrmLeechPrompt::TfrmLeechPrompt(QWidget* parent) : QDialog(parent) {
  setObjectName("frmLeechPrompt");
  setWindowTitle("Files available for download");
  // A resizable tool window with a close box and a minimise box.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  setModal(true);
  resize(617, 270);

  chklbFilesToLeech = new QListWidget(this);
  chklbFilesToLeech->setObjectName("chklbFilesToLeech");
  chklbFilesToLeech->setContextMenuPolicy(Qt::CustomContextMenu);

  pumFilesToLeech = new QMenu(this);
  pumFilesToLeech->setObjectName("pumFilesToLeech");
  miInvert = pumFilesToLeech->addAction("&Invert", this, &TfrmLeechPrompt::miInvertClick);
  pumFilesToLeech->addSeparator();
  miCheckAll = pumFilesToLeech->addAction("&Check All", this, &TfrmLeechPrompt::miCheckAllClick);
  miUnCheckAll = pumFilesToLeech->addAction("&UnCheck All", this, &TfrmLeechPrompt::miUnCheckAllClick);
  connect(chklbFilesToLeech, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    pumFilesToLeech->popup(chklbFilesToLeech->viewport()->mapToGlobal(pos));
  });

  labCount = new QLabel(this);
  labCount->setObjectName("labCount");

  buContinue = new QPushButton("&Continue", this);
  buContinue->setObjectName("buContinue");
  buContinue->setDefault(true);
  connect(buContinue, &QPushButton::clicked, this, &TfrmLeechPrompt::buContinueClick);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(labCount);
  bottom->addStretch(1);
  bottom->addWidget(buContinue);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(chklbFilesToLeech, 1);
  layout->addLayout(bottom);

  // Centred on the screen, as the window has no owner to centre on.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TfrmLeechPrompt::SetRows(const std::vector<std::string>& captions) {
  chklbFilesToLeech->clear();
  for (const std::string& caption : captions) {
    auto* row = new QListWidgetItem(QString::fromStdString(caption), chklbFilesToLeech);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(Qt::Checked);
  }
  labCount->setText(QString::number(chklbFilesToLeech->count()) + " files available for download.");
}

void TfrmLeechPrompt::AddListedOnlyRows(const std::vector<std::string>& captions) {
  for (const std::string& caption : captions) {
    auto* row = new QListWidgetItem(QString::fromStdString(caption) + kListedOnlyNote, chklbFilesToLeech);
    row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
    row->setCheckState(Qt::Unchecked);
    row->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
  }
}

std::vector<bool> TfrmLeechPrompt::CheckedRows() const {
  std::vector<bool> checked;
  checked.reserve(static_cast<std::size_t>(chklbFilesToLeech->count()));
  for (int i = 0; i < chklbFilesToLeech->count(); ++i) {
    checked.push_back(chklbFilesToLeech->item(i)->checkState() == Qt::Checked);
  }
  return checked;
}

void TfrmLeechPrompt::buContinueClick() { accept(); }

void TfrmLeechPrompt::miInvertClick() {
  for (int i = 0; i < chklbFilesToLeech->count(); ++i) {
    QListWidgetItem* row = chklbFilesToLeech->item(i);
    if (!(row->flags() & Qt::ItemIsUserCheckable)) continue;  // listed only
    row->setCheckState(row->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

void TfrmLeechPrompt::miCheckAllClick() { SetAllRows(true); }

void TfrmLeechPrompt::miUnCheckAllClick() { SetAllRows(false); }

void TfrmLeechPrompt::SetAllRows(bool checked) {
  for (int i = 0; i < chklbFilesToLeech->count(); ++i) {
    QListWidgetItem* row = chklbFilesToLeech->item(i);
    if (row->flags() & Qt::ItemIsUserCheckable) row->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }
}

void TfrmLeechPrompt::reject() { accept(); }

void TfrmLeechPrompt::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  buContinue->setFocus(Qt::OtherFocusReason);
}

void TfrmLeechPrompt::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();
    buContinueClick();
    return;
  }
  QDialog::keyPressEvent(event);
}

void LeechPrompt::ShowDownloadPrompt(std::vector<std::string>& entries) { ShowDownloadPromptListing(entries, {}); }

void LeechPrompt::ShowDownloadPromptListing(std::vector<std::string>& entries,
                                            const std::vector<std::string>& listedOnly) {
  // The window goes with this scope, also when something below throws; the
  // entries are touched only once the window has closed.
  auto prompt = std::make_unique<TfrmLeechPrompt>();
  std::vector<std::string> captions;
  captions.reserve(entries.size());
  for (const std::string& entry : entries) {
    // A YouTube request shows its title, an ordinary link its whole address.
    captions.push_back(entry.substr(0, entry.find(',')));
  }
  prompt->SetRows(captions);
  prompt->AddListedOnlyRows(listedOnly);
  prompt->exec();

  const std::vector<bool> checked = prompt->CheckedRows();
  for (std::size_t i = checked.size(); i-- > 0;) {
    if (!checked[i] && i < entries.size()) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
  }
  prompt->chklbFilesToLeech->clear();
  prompt->close();
}

}  // namespace ui
