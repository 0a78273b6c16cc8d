#include "ui/TfrmLeechPrompt.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

#include "scan/DownloadPromptList.h"
#include "stream/StreamKind.h"

namespace ui {

TfrmLeechPrompt::TfrmLeechPrompt(QWidget* parent) : QDialog(parent) {
  setObjectName("frmLeechPrompt");
  setWindowTitle("Files available for download");
  // A resizable tool window with a close box and a minimise box.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  setModal(true);
  resize(617, 270);

  chklbFilesToLeech = new QTreeWidget(this);
  chklbFilesToLeech->setObjectName("chklbFilesToLeech");
  chklbFilesToLeech->setContextMenuPolicy(Qt::CustomContextMenu);
  chklbFilesToLeech->setRootIsDecorated(false);
  chklbFilesToLeech->setUniformRowHeights(true);
  chklbFilesToLeech->setHeaderLabels({"File", "Size", "Type"});
  QHeaderView* header = chklbFilesToLeech->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(colFile, QHeaderView::Stretch);
  header->setSectionResizeMode(colSize, QHeaderView::Interactive);
  header->setSectionResizeMode(colType, QHeaderView::Interactive);
  chklbFilesToLeech->headerItem()->setTextAlignment(colSize, Qt::AlignRight | Qt::AlignVCenter);
  chklbFilesToLeech->setColumnWidth(colSize, 80);
  chklbFilesToLeech->setColumnWidth(colType, 190);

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

  buSelectAll = new QPushButton("Select All", this);
  buSelectAll->setObjectName("buSelectAll");
  buSelectAll->setAutoDefault(false);
  connect(buSelectAll, &QPushButton::clicked, this, &TfrmLeechPrompt::buSelectAllClick);
  buSelectNone = new QPushButton("Select None", this);
  buSelectNone->setObjectName("buSelectNone");
  buSelectNone->setAutoDefault(false);
  connect(buSelectNone, &QPushButton::clicked, this, &TfrmLeechPrompt::buSelectNoneClick);

  buContinue = new QPushButton("&Continue", this);
  buContinue->setObjectName("buContinue");
  buContinue->setDefault(true);
  connect(buContinue, &QPushButton::clicked, this, &TfrmLeechPrompt::buContinueClick);
  buCancel = new QPushButton("Cancel", this);
  buCancel->setObjectName("buCancel");
  buCancel->setAutoDefault(false);
  connect(buCancel, &QPushButton::clicked, this, &TfrmLeechPrompt::buCancelClick);

  // A check the user sets is the user's choice, which a probe's answer
  // does not overrule.
  connect(chklbFilesToLeech, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
    if (!ownChange_ && column == colFile) chosenRows_.insert(row);
  });

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(labCount);
  bottom->addStretch(1);
  bottom->addWidget(buSelectAll);
  bottom->addWidget(buSelectNone);
  bottom->addWidget(buContinue);
  bottom->addWidget(buCancel);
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

TfrmLeechPrompt::~TfrmLeechPrompt() {
  // No answer may reach the rows once they are going.
  probes_.reset();
  playlistProbes_.reset();
}

void TfrmLeechPrompt::SetRows(const std::vector<std::string>& captions) {
  probes_.reset();
  playlistProbes_.reset();
  const bool wasOwn = std::exchange(ownChange_, true);
  chosenRows_.clear();
  chklbFilesToLeech->clear();
  for (const std::string& caption : captions) {
    auto* row = new QTreeWidgetItem(chklbFilesToLeech, QStringList{QString::fromStdString(caption)});
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(colFile, Qt::Checked);
    row->setToolTip(colFile, row->text(colFile));
  }
  ownChange_ = wasOwn;
  labCount->setText(QString::number(chklbFilesToLeech->topLevelItemCount()) + " files available for download.");
}

std::vector<bool> TfrmLeechPrompt::CheckedRows() const {
  std::vector<bool> checked;
  checked.reserve(static_cast<std::size_t>(chklbFilesToLeech->topLevelItemCount()));
  for (int i = 0; i < chklbFilesToLeech->topLevelItemCount(); ++i) {
    checked.push_back(chklbFilesToLeech->topLevelItem(i)->checkState(colFile) == Qt::Checked);
  }
  return checked;
}

void TfrmLeechPrompt::StartProbes(platform::EventLoop& loop, const base::TProxyServer& proxy,
                                  const std::vector<std::string>& addresses,
                                  std::shared_ptr<net::TConnectionPool> pool,
                                  std::shared_ptr<net::TSpeedLimiter> speedLimiter, int streamMaxHeight,
                                  const std::function<void(net::THttpTransport&)>& requestSetup) {
  probes_ = std::make_unique<download::THeadProbes>(
      loop, proxy, [this](std::size_t row, const download::TProbeResult& result) { ShowProbeResult(row, result); });
  probes_->SetConnectionPool(pool);
  probes_->SetSpeedLimiter(speedLimiter);
  probes_->SetRequestSetup(requestSetup);
  playlistProbes_ = std::make_unique<download::TPlaylistProbes>(
      loop, proxy, streamMaxHeight,
      [this](std::size_t row, const download::TPlaylistProbeResult& result) { ShowPlaylistResult(row, result); });
  playlistProbes_->SetConnectionPool(std::move(pool));
  playlistProbes_->SetSpeedLimiter(std::move(speedLimiter));
  playlistProbes_->SetRequestSetup(requestSetup);
  const std::size_t rows = static_cast<std::size_t>(chklbFilesToLeech->topLevelItemCount());
  for (std::size_t row = 0; row < addresses.size() && row < rows; ++row) {
    if (addresses[row].empty()) continue;
    // The playlist's or manifest's GET answers what a HEAD would, and more. Rows listed
    // only are never downloaded: nothing to choose for them.
    const bool entry =
        chklbFilesToLeech->topLevelItem(static_cast<int>(row))->flags().testFlag(Qt::ItemIsUserCheckable);
    const stream::TStreamKind kind = stream::StreamKindOfAddress(addresses[row]);
    if (entry && (kind == stream::TStreamKind::Hls || kind == stream::TStreamKind::Dash))
      playlistProbes_->Add(row, addresses[row]);
    else
      probes_->Add(row, addresses[row]);
  }
}

void TfrmLeechPrompt::ShowProbeResult(std::size_t row, const download::TProbeResult& result) {
  QTreeWidgetItem* item = chklbFilesToLeech->topLevelItem(static_cast<int>(row));
  if (item == nullptr) return;
  const bool wasOwn = std::exchange(ownChange_, true);
  const QString type = QString::fromStdString(download::ProbeTypeText(result));
  item->setText(colSize, QString::fromStdString(download::ProbeSizeText(result)));
  item->setText(colType, type);
  item->setToolTip(colType, type);
  item->setTextAlignment(colSize, Qt::AlignRight | Qt::AlignVCenter);
  // A page or a failure would be stored as no clip.
  if (!result.Answered || download::ProbablyNotClip(result)) MarkFailed(*item);
  ownChange_ = wasOwn;
}

void TfrmLeechPrompt::MarkFailed(QTreeWidgetItem& item) {
  // Marked, and left out unless the user has chosen otherwise for this row.
  const bool wasOwn = std::exchange(ownChange_, true);
  item.setForeground(colType, QColor(0xb0, 0x20, 0x20));
  if ((item.flags() & Qt::ItemIsUserCheckable) && chosenRows_.count(&item) == 0)
    item.setCheckState(colFile, Qt::Unchecked);
  ownChange_ = wasOwn;
}

void TfrmLeechPrompt::ShowPlaylistResult(std::size_t row, const download::TPlaylistProbeResult& result) {
  QTreeWidgetItem* item = chklbFilesToLeech->topLevelItem(static_cast<int>(row));
  if (item == nullptr) return;
  // What is not a playlist shows as any file's answer does.
  if (!result.Readable && !download::ManifestRefused(result)) {
    ShowProbeResult(row, result.Head);
    return;
  }
  const QString type = QString::fromStdString(download::PlaylistTypeText(result));
  item->setText(colSize, QString::fromStdString(download::PlaylistSizeText(result)));
  item->setTextAlignment(colSize, Qt::AlignRight | Qt::AlignVCenter);
  item->setText(colType, type);
  item->setToolTip(colType, type);
  // The stream's description, or why it cannot be had, is what the row is
  // for: shown whole where it fits a sensible width.
  FitTypeColumn(chklbFilesToLeech->fontMetrics().horizontalAdvance(type) + kTypePadding);
  // The download would fail on a refused manifest, as on a failed probe.
  if (download::ManifestRefused(result)) {
    MarkFailed(*item);
    return;
  }
  if (result.Options.size() < 2) return;

  auto* box = new QComboBox;
  box->setObjectName("cbVariant");
  box->setToolTip(kVariantHint);
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const download::TStreamOption& option : result.Options)
    box->addItem(QString::fromStdString(option.Text), QString::fromStdString(option.Value));
  box->setCurrentIndex(static_cast<int>(result.Choice));
  box->setProperty("defaultVariant", static_cast<int>(result.Choice));
  // Rows with a drop-down are taller than the others, and the type column
  // grows to show the longest description whole.
  chklbFilesToLeech->setUniformRowHeights(false);
  // The drop-down stands in for the row's text, which stays the item's (its
  // tooltip, what is read out) but is not drawn: where the drop-down is
  // narrower than the column, the text showed beside it.
  item->setForeground(colType, Qt::transparent);
  chklbFilesToLeech->setItemWidget(item, colType, box);
  FitTypeColumn(box->sizeHint().width() + 2);
}

void TfrmLeechPrompt::FitTypeColumn(int wanted) {
  wanted = std::min(wanted, kMaxTypeWidth);  // the tooltip has the rest
  if (chklbFilesToLeech->columnWidth(colType) >= wanted) return;
  chklbFilesToLeech->setColumnWidth(colType, wanted);
  // The file column gives way, down to room for a name; past that the
  // window widens, as far as the screen allows, staying centred.
  const int around = (width() - chklbFilesToLeech->viewport()->width());
  const int needed = around + kMinFileWidth + chklbFilesToLeech->columnWidth(colSize) + wanted;
  if (width() >= needed) return;
  int widest = needed;
  int left = x() - (needed - width()) / 2;
  if (const QScreen* screen = this->screen()) {
    const QRect available = screen->availableGeometry();
    widest = std::min(needed, available.width());
    left = std::clamp(left, available.left(), available.right() + 1 - widest);
  }
  if (widest <= width()) return;
  setGeometry(left, y(), widest, height());
}

QComboBox* TfrmLeechPrompt::VariantBox(std::size_t row) const {
  QTreeWidgetItem* item = chklbFilesToLeech->topLevelItem(static_cast<int>(row));
  return item != nullptr ? qobject_cast<QComboBox*>(chklbFilesToLeech->itemWidget(item, colType)) : nullptr;
}

std::map<std::size_t, std::string> TfrmLeechPrompt::PickedVariants() const {
  std::map<std::size_t, std::string> picked;
  for (int i = 0; i < chklbFilesToLeech->topLevelItemCount(); ++i) {
    const QComboBox* box = VariantBox(static_cast<std::size_t>(i));
    if (box == nullptr || chklbFilesToLeech->topLevelItem(i)->checkState(colFile) != Qt::Checked) continue;
    if (box->currentIndex() < 0 || box->currentIndex() == box->property("defaultVariant").toInt()) continue;
    picked[static_cast<std::size_t>(i)] = box->currentData().toString().toStdString();
  }
  return picked;
}

std::size_t TfrmLeechPrompt::ProbesRunning() const {
  return (probes_ ? probes_->Running() + probes_->Waiting() : 0) +
         (playlistProbes_ ? playlistProbes_->Running() + playlistProbes_->Waiting() : 0);
}

void TfrmLeechPrompt::buContinueClick() { accept(); }

void TfrmLeechPrompt::buSelectAllClick() { SetAllRows(true); }

void TfrmLeechPrompt::buSelectNoneClick() { SetAllRows(false); }

void TfrmLeechPrompt::buCancelClick() {
  cancelled_ = true;
  done(QDialog::Rejected);  // the probes go as with every other way out
}

void TfrmLeechPrompt::miInvertClick() {
  for (int i = 0; i < chklbFilesToLeech->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = chklbFilesToLeech->topLevelItem(i);
    if (!(row->flags() & Qt::ItemIsUserCheckable)) continue;  // listed only
    row->setCheckState(colFile, row->checkState(colFile) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

void TfrmLeechPrompt::miCheckAllClick() { SetAllRows(true); }

void TfrmLeechPrompt::miUnCheckAllClick() { SetAllRows(false); }

void TfrmLeechPrompt::SetAllRows(bool checked) {
  for (int i = 0; i < chklbFilesToLeech->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = chklbFilesToLeech->topLevelItem(i);
    if (row->flags() & Qt::ItemIsUserCheckable) row->setCheckState(colFile, checked ? Qt::Checked : Qt::Unchecked);
  }
}

void TfrmLeechPrompt::reject() { accept(); }

void TfrmLeechPrompt::done(int result) {
  probes_.reset();
  playlistProbes_.reset();
  QDialog::done(result);
}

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

LeechPrompt::LeechPrompt(platform::EventLoop& loop, std::function<base::TProxyServer()> proxy,
                         SpeedLimiterSource speedLimiter)
    : loop_(loop), proxy_(std::move(proxy)), speedLimiter_(std::move(speedLimiter)) {}

void LeechPrompt::ShowDownloadPrompt(std::vector<std::string>& entries) {
  // The window goes with this scope, also when something below throws; the
  // entries are touched only once the window has closed.
  picked_.clear();
  auto prompt = std::make_unique<TfrmLeechPrompt>();
  std::vector<std::string> captions;
  captions.reserve(entries.size());
  for (const std::string& entry : entries) {
    // A YouTube request shows its title, an ordinary link its whole address.
    captions.push_back(entry.substr(0, entry.find(',')));
  }
  prompt->SetRows(captions);
  // The probes run on the loop while the window's own loop runs, and go
  // with the window however it closes.
  std::vector<std::string> addresses;
  addresses.reserve(entries.size());
  for (const std::string& entry : entries) addresses.push_back(scan::PromptEntryAddress(entry));
  prompt->StartProbes(loop_, proxy_ ? proxy_() : base::TProxyServer{}, addresses, pool_,
                      speedLimiter_ ? speedLimiter_() : nullptr, streamMaxHeight_ ? streamMaxHeight_() : 0,
                      requestSetup_);
  prompt->exec();

  if (prompt->Cancelled()) {
    entries.clear();
  } else {
    for (const auto& [row, variant] : prompt->PickedVariants())
      if (row < entries.size()) picked_[entries[row]] = variant;
    const std::vector<bool> checked = prompt->CheckedRows();
    for (std::size_t i = checked.size(); i-- > 0;) {
      if (!checked[i] && i < entries.size()) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  prompt->chklbFilesToLeech->clear();
  prompt->close();
}

}  // namespace ui
