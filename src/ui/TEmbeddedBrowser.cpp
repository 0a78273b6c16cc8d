#include "ui/TEmbeddedBrowser.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "base/TextRoutines.h"
#include "ui/TMediaRequestInterceptor.h"

namespace ui {

TEmbeddedBrowser::TEmbeddedBrowser(QWebEngineProfile* profile, QWidget* parent) : QWebEngineView(parent) {
  setPage(new QWebEnginePage(profile, this));
  // One interceptor per page: the profile's would not tell the tabs apart.
  // A child of the page, it lasts as long as the page can call it.
  auto* interceptor = new TMediaRequestInterceptor(page());
  page()->setUrlRequestInterceptor(interceptor);
  interceptor->OnTopLevelRequest = [this, alive = alive_] {
    if (*alive && OnTopLevelRequest) OnTopLevelRequest();
  };
  interceptor->OnRequest = [this, alive = alive_](const std::string& address, bool mediaResource) {
    if (*alive && OnRequest) OnRequest(address, mediaResource);
  };
  connect(page(), &QWebEnginePage::loadStarted, this, [this] {
    if (OnBeforeNavigate2) OnBeforeNavigate2();
  });
  connect(page(), &QWebEnginePage::loadProgress, this, [this](int percent) {
    if (OnProgressChange) OnProgressChange(percent, 100);
  });
  connect(page(), &QWebEnginePage::linkHovered, this, [this](const QString& url) {
    if (OnStatusTextChange) OnStatusTextChange(url.toStdString());
  });
  connect(page(), &QWebEnginePage::titleChanged, this, [this](const QString&) {
    if (OnDownloadComplete) OnDownloadComplete();
  });
  connect(page(), &QWebEnginePage::loadFinished, this, &TEmbeddedBrowser::LoadFinished);
}

TEmbeddedBrowser::~TEmbeddedBrowser() { Retire(); }

void TEmbeddedBrowser::Retire() {
  *alive_ = false;
  // The page outlives this object's members by a moment; it must not reach
  // the handlers then.
  page()->disconnect(this);
}

void TEmbeddedBrowser::Navigate(const std::string& address) {
  const std::string trimmed = base::Trim(address);
  if (trimmed.empty()) return;
  setUrl(QUrl::fromUserInput(QString::fromStdString(trimmed)));
}

void TEmbeddedBrowser::GoBack() { back(); }
void TEmbeddedBrowser::GoForward() { forward(); }
void TEmbeddedBrowser::Stop() { stop(); }
void TEmbeddedBrowser::Refresh() { reload(); }

std::string TEmbeddedBrowser::LocationURL() const {
  const QUrl address = url();
  return address.isEmpty() ? std::string() : address.toString().toStdString();
}

std::string TEmbeddedBrowser::LocationName() const { return title().toStdString(); }

void TEmbeddedBrowser::LoadFinished(bool) {
  // The markup is read from the page before the document is announced, so
  // the handler finds it ready. The browser may be gone, or going, when the
  // answer comes; a handler may destroy it too.
  std::shared_ptr<bool> alive = alive_;
  page()->runJavaScript("document.documentElement ? document.documentElement.innerHTML : ''",
                        [this, alive](const QVariant& result) {
                          if (!*alive) return;
                          documentHtml_ = result.toString().toStdString();
                          if (OnDownloadComplete) OnDownloadComplete();
                          if (*alive && OnDocumentComplete) OnDocumentComplete(LocationURL());
                        });
}

QWebEngineView* TEmbeddedBrowser::createWindow(QWebEnginePage::WebWindowType) {
  return OnNewWindow2 ? OnNewWindow2() : nullptr;
}

}  // namespace ui
