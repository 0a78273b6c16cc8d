// The request interceptor of one browser tab: it sees every request the
// tab's page makes and hands each one's address and kind to the loop's
// thread, in the order the engine made them. The engine may call it on
// another thread; the handlers always run on the thread the interceptor
// lives on, through a queued call, and never after it is destroyed. It
// changes no request.
#pragma once

#include <QWebEngineUrlRequestInterceptor>
#include <functional>
#include <string>

namespace ui {

class TMediaRequestInterceptor final : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT

 public:
  explicit TMediaRequestInterceptor(QObject* parent);

  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

  // A top-level navigation's request.
  std::function<void()> OnTopLevelRequest;
  // Any other request: its address, and whether the engine marks it as a
  // media resource.
  std::function<void(const std::string& address, bool mediaResource)> OnRequest;
};

}  // namespace ui
