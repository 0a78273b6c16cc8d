// One embedded web browser: a QWebEngineView offering what the browser tabs
// use of it. Navigation, back, forward and stop; the page's address, title
// and HTML as the engine holds it after loading; and its notifications as
// plain callbacks, all on the loop's thread:
//   OnBeforeNavigate2   a top-level navigation starts
//   OnStatusTextChange  text for the status bar (the link under the mouse)
//   OnProgressChange    (progress, progressMax) of the page's loading
//   OnDownloadComplete  the page's title or load state changed
//   OnDocumentComplete  the page finished loading; DocumentHtml() already
//                       holds its markup when this is raised
//   OnNewWindow2        the page asks for a new window: return the browser
//                       that shows it (the new tab's), or null to refuse
//   OnTopLevelRequest   the page's request interceptor saw a top-level
//                       navigation's request
//   OnRequest           (address, mediaResource) of any other request the
//                       page made, in the order made
// A handler may destroy the browser that raised it only by deleteLater().
#pragma once

#include <QWebEngineView>
#include <functional>
#include <memory>
#include <string>

#include "scan/MediaRequests.h"

class QWebEngineProfile;

namespace ui {

class TEmbeddedBrowser final : public QWebEngineView {
  Q_OBJECT

 public:
  TEmbeddedBrowser(QWebEngineProfile* profile, QWidget* parent);
  ~TEmbeddedBrowser() override;
  // Raises no notification any more: for a browser whose tab is closing.
  void Retire();

  // Trims the address; an empty one does nothing.
  void Navigate(const std::string& address);
  void GoBack();
  void GoForward();
  void Stop();
  // The page again, from the server where the cache says so.
  void Refresh();
  // The address of the loaded page ("" before any), and its title.
  std::string LocationURL() const;
  std::string LocationName() const;
  // documentElement.innerHTML of the top-level document, read when the page
  // finished loading; "" before.
  const std::string& DocumentHtml() const { return documentHtml_; }

  std::function<void()> OnBeforeNavigate2;
  std::function<void(const std::string&)> OnStatusTextChange;
  std::function<void(int, int)> OnProgressChange;
  std::function<void()> OnDownloadComplete;
  std::function<void(const std::string&)> OnDocumentComplete;
  std::function<TEmbeddedBrowser*()> OnNewWindow2;
  std::function<void()> OnTopLevelRequest;
  std::function<void(const std::string&, bool)> OnRequest;

  // The media addresses this tab's page loaded since its last top-level
  // navigation; the browser window keeps it.
  scan::MediaRequestList MediaRequests;

 protected:
  QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

 private:
  void LoadFinished(bool ok);
  std::string documentHtml_;
  // Cleared first thing in the destructor: the page answers a script still
  // pending while it is destroyed, after this object's members are gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
