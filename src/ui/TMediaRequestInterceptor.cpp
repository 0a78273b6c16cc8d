#include "ui/TMediaRequestInterceptor.h"

#include <QMetaObject>
#include <QWebEngineUrlRequestInfo>

namespace ui {

TMediaRequestInterceptor::TMediaRequestInterceptor(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}

void TMediaRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  // Only copies cross to the loop's thread; the info object is the engine's.
  const QWebEngineUrlRequestInfo::ResourceType type = info.resourceType();
  const bool topLevel = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
  const bool media = type == QWebEngineUrlRequestInfo::ResourceTypeMedia;
  std::string address = info.requestUrl().toString(QUrl::FullyEncoded).toStdString();
  // Queued even when called on the loop's thread: the handlers then never
  // run inside the engine's call.
  QMetaObject::invokeMethod(
      this,
      [this, topLevel, media, address = std::move(address)] {
        if (topLevel) {
          if (OnTopLevelRequest) OnTopLevelRequest();
        } else if (OnRequest) {
          OnRequest(address, media);
        }
      },
      Qt::QueuedConnection);
}

}  // namespace ui
