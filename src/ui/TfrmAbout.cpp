/*
 * Builds the frameless about window and the two functions that show it or bring it back. The
 * constructor lays out the logo, the name and version labels, a separator line and the notice in a
 * vertical layout on a black palette, and paintEvent adds the grey border that the missing frame
 * would give. ShowAbout fills in the labels and sets tiAbout's interval before exec. showEvent
 * then starts the timer, and its timeout accepts the dialog, which deletes itself on closing.
 */
#include "ui/TfrmAbout.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/VersionInfo.h"
#include "ui/JpegImage.h"

// The logo lives in a resource of this static library; nothing references
// its registration, so the linker would drop it unless it is called.
static void InitAboutResources() { Q_INIT_RESOURCE(about); }

namespace ui {
namespace {

constexpr int kClientWidth = 480;
constexpr int kClientHeight = 336;
const char* const kLogoResource = ":/about/velmora-logo.jpg";
const QColor kBorderColour(0x80, 0x80, 0x80);
const QColor kTextColour(0xE8, 0xE8, 0xE8);

QFont VerdanaPixels(int pixels) {
  QFont font("Verdana");
  font.setPixelSize(pixels);
  return font;
}

QPixmap LoadLogo() {
  // The resource is registered before the file is opened. A logo that cannot be opened gives an
  // empty pixmap, so the label stays blank and nothing fails.
  InitAboutResources();
  QFile file(kLogoResource);
  if (!file.open(QIODevice::ReadOnly)) return QPixmap();
  return QPixmap::fromImage(DecodeJpeg(file.readAll()));
}

}  // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName("frmAbout");
  setWindowTitle("Velmora About");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // Delete-on-close frees the window when it closes, so a caller must not touch it after exec
  // returns.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(true);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(VerdanaPixels(13));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::black);
  colours.setColor(QPalette::WindowText, kTextColour);
  setPalette(colours);
  setAutoFillBackground(true);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setFixedSize(318, 93);
  Image1->setPixmap(LoadLogo());

  laProductName = new QLabel("Product Name", this);
  laProductName->setObjectName("laProductName");
  laProductName->setFont(VerdanaPixels(24));

  laVersion = new QLabel("Version", this);
  laVersion->setObjectName("laVersion");
  laVersion->setFont(VerdanaPixels(13));

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName("Bevel1");
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Plain);
  Bevel1->setFixedHeight(1);
  QPalette lineColours = Bevel1->palette();
  lineColours.setColor(QPalette::WindowText, kBorderColour);
  Bevel1->setPalette(lineColours);

  laCopyRight = new QLabel(this);
  laCopyRight->setObjectName("laCopyRight");
  laCopyRight->setFont(VerdanaPixels(13));
  laCopyRight->setWordWrap(true);
  laCopyRight->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  laCopyRight->setText(
      "Copyright \u00A9 Orlendt. All rights reserved.\n"
      "Velmora is provided as is, without warranty of any kind.\n"
      "Download only what you have the right to download and keep.");

  // Single-shot and started only in showEvent, so the countdown runs from when the window appears,
  // not from construction. ShowAbout overrides the 4000 ms interval.
  tiAbout = new QTimer(this);
  tiAbout->setObjectName("tiAbout");
  tiAbout->setSingleShot(true);
  tiAbout->setInterval(4000);
  connect(tiAbout, &QTimer::timeout, this, &TfrmAbout::tiAboutTimer);

  // Inside the 1-pixel border.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 16, 14);
  layout->setSpacing(6);
  layout->addWidget(Image1, 0, Qt::AlignLeft | Qt::AlignTop);
  layout->addSpacing(12);
  layout->addWidget(laProductName);
  layout->addWidget(laVersion);
  layout->addStretch(1);
  layout->addWidget(Bevel1);
  layout->addSpacing(6);
  layout->addWidget(laCopyRight);

  // Without a primary screen the window keeps its default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TfrmAbout::SetProductName(const std::string& name) { laProductName->setText(QString::fromStdString(name)); }

void TfrmAbout::SetVersion(const platform::VersionInfoReader& reader) {
  laVersion->setText("Version " + QString::fromStdString(reader.FileVersion()));
}

// Accepting ends exec with Accepted, which ShowAbout returns.
void TfrmAbout::tiAboutTimer() {
  tiAbout->stop();
  accept();
}

void TfrmAbout::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  tiAbout->start();
}

void TfrmAbout::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setPen(kBorderColour);
  painter.setBrush(Qt::NoBrush);
  // A stroked rectangle covers its size plus the pen width, so the 480×336 rect shrunk to 479×335
  // draws exactly along the widget's outer pixels.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

int ShowAbout(const std::string& productName, int closeAfterMs) {
  // Owned by nothing; freed on closing (exec deletes a delete-on-close dialog).
  auto* about = new TfrmAbout;
  about->SetVersion(platform::VersionInfoReader());
  about->SetProductName(productName);
  // Set before exec, because showEvent starts the timer with whatever interval it holds at that
  // moment.
  about->tiAbout->setInterval(closeAfterMs);
  return about->exec();
}

bool BringOpenAboutForward() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    QString className = QString::fromLatin1(widget->metaObject()->className());
    // Keeps the class name after its last colon, so "ui::TfrmAbout" compares as "TfrmAbout".
    // Hidden windows were skipped above, and the first visible match is the one raised.
    className = className.mid(className.lastIndexOf(':') + 1);
    if (className.compare("TfrmAbout", Qt::CaseInsensitive) != 0) continue;
    widget->raise();
    widget->activateWindow();
    return true;
  }
  return false;
}

}  // namespace ui
