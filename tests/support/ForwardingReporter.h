// A slot's reporter that hands errors and made folders to the observer, as
// the download manager does, and counts the slot's returns to idle: what a
// test of one slot needs.
#pragma once

#include <string_view>

#include "download/HttpClient.h"

namespace testsupport {

class ForwardingReporter final : public download::TDownloadReporter {
 public:
  explicit ForwardingReporter(download::TDownloadObserver& observer) : observer_(observer) {}
  void NotifyError(std::string_view text) override { observer_.OnDownloadError(text); }
  void NotifyFolderCreated() override { observer_.OnFolderCreated(); }
  void ClientBecameIdle(download::THttpClient&) override { ++idles; }
  int idles = 0;

 private:
  download::TDownloadObserver& observer_;
};

}  // namespace testsupport
