// The page scanner the main window owns: it turns the page last completed in
// the browser into site-queue entries (ScanBrowserPage) and, once a second
// while the downloader runs or at once when asked (TickSoon), hands the
// queued entries to the download manager as "name,address" requests, all of
// them in one batch (SiteQueueTick). Everything runs on the loop's thread;
// the scan processes pending messages at its end and the tick's prompt runs
// a loop of its own, so other handlers (a new scan among them) can run inside
// them. The collaborators outlive the scanner.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "platform/EventLoop.h"
#include "scan/HtmlLinkParser.h"
#include "scan/ScanCollaborators.h"
#include "scan/SiteQueue.h"

namespace base {
class ErrorLogSink;
}
namespace settings {
struct TApplicationOptions;
}

namespace scan {

// The site-queue tick's interval.
inline constexpr int kSiteQueueIntervalMs = 1000;

struct PageScannerLinks {
  AddressBox& addressBox;
  DownloadRequestSink& downloads;
  base::ErrorLogSink& errorLog;
  DownloadPrompt& prompt;
  DownloadFolderLister& folders;
  QueueHeader& queueHeader;
  QuitState& quit;
};

class PageScanner {
 public:
  // The tick's timer starts switched off.
  PageScanner(platform::EventLoop& loop, PageScannerLinks links, int tickIntervalMs = kSiteQueueIntervalMs);
  ~PageScanner();
  PageScanner(const PageScanner&) = delete;
  PageScanner& operator=(const PageScanner&) = delete;

  // Takes ActiveList (refilling ActiveExtensions unless it is blank),
  // LeechPrompt, OutputDir and WatchMediaRequests; at creation and after each
  // Options close.
  void ApplySettings(const settings::TApplicationOptions& options);

  // The HTML of the page last completed in the browser, one string per line.
  // It is kept as the parser's input, so a scan does not copy it again.
  void SetBrowserPage(std::vector<std::string> lines) { htmlLinkParser_.SetHTML(std::move(lines)); }
  const std::vector<std::string>& BrowserPage() const { return htmlLinkParser_.HTML(); }

  SiteQueue& GetSiteQueue() { return siteQueue_; }
  const SiteQueue& GetSiteQueue() const { return siteQueue_; }
  // The download entries the site queue's links become when the tick hands
  // them over: what a program that ends keeps of them.
  std::vector<base::TQueueEntry> SiteQueueRequests() const;
  const std::vector<std::string>& ActiveExtensions() const { return activeExtensions_; }
  HtmlLinkParser& GetHtmlLinkParser() { return htmlLinkParser_; }

  // "Download!": queues the page's media links (A tags and the sources of
  // its media elements), completed against its base address (the first BASE
  // tag's, itself completed against the page's address) and once each, or
  // the one entry of a YouTube video page. `pageMedia`, the media addresses
  // the browser saw the page load, follow the links under the same duplicate
  // test, unless WatchMediaRequests is 0 (and not on a YouTube video page,
  // whose entry is the clip already).
  // Returns how many entries the site queue took.
  std::size_t ScanBrowserPage(const std::vector<std::string>& pageMedia = {});
  // The tick: prepares the site folder, shows the prompt when LeechPrompt is
  // 1, and hands every entry queued at that moment to the download manager
  // in one batch. Entries from the page's traffic pass the manager's
  // extension test. Every entry goes with the browser's session, the page it
  // was found on as its Referer; the stream the page plays is named after
  // the page's title. After Quit (also when it comes while the
  // prompt is shown) nothing is handed over and the entries stay queued.
  void SiteQueueTick();
  // Runs the tick from the loop as soon as it is free, instead of waiting
  // for the timer: posted, never nested in the caller. Nothing happens while
  // the tick's timer is switched off (the downloader is stopped) or after
  // Quit; a request made while a tick runs (its prompt is shown) runs
  // another tick once that one has ended, for the entries queued meanwhile.
  void TickSoon();
  // Whether a queued entry came from the page's traffic.
  bool IsFromTraffic(std::string_view entry) const { return fromTraffic_.Contains(entry); }

  bool IsMediaLink(std::string_view link) const;
  // The link made absolute against the address box text; nullopt for a link
  // with a scheme other than http and https.
  std::optional<std::string> CompleteLink(std::string_view link) const;
  void PrepareSiteFolder(std::string_view address);

  // "Start Downloader" switches the tick on, "Stop Downloader" off. A switch
  // made while a tick runs takes effect when that tick ends.
  void SetSiteQueueTimerEnabled(bool enabled);
  bool SiteQueueTimerEnabled() const { return timerWanted_; }
  // Whether the tick's timer is counting right now (it is off during a tick).
  bool SiteQueueTimerRunning() const { return tiSiteQueue_.Enabled(); }

 private:
  // The download entry a site queue's link becomes.
  base::TQueueEntry RequestOf(const std::string& entry) const;
  platform::EventLoop& loop_;
  PageScannerLinks links_;
  SiteQueue siteQueue_;
  std::vector<std::string> activeExtensions_;
  HtmlLinkParser htmlLinkParser_;
  std::string outputDir_;
  int leechPrompt_ = 0;
  bool watchMediaRequests_ = true;
  // The queued entries that came from the page's traffic (a set: its
  // entries' order means nothing).
  SiteQueue fromTraffic_;
  // Where each queued entry was found: the page's address, sent as the
  // Referer, and its title, which names the page's streams; and for a
  // stream, the variant picked in the prompt.
  struct TFoundOn {
    std::string Address;
    std::string Title;
    std::string Variant;
  };
  std::unordered_map<std::string, TFoundOn> foundOn_;
  platform::Timer tiSiteQueue_;
  bool timerWanted_ = false;
  bool inTick_ = false;
  bool tickPosted_ = false;     // a TickSoon post is on its way
  bool tickRequested_ = false;  // TickSoon was asked for while a tick ran
  // Cleared on destruction, so a tick that processed pending messages knows
  // whether the scanner is still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scan
