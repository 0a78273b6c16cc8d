#include "scan/PageScanner.h"

#include <algorithm>

#include "base/TextRoutines.h"
#include "base/ErrorLog.h"
#include "scan/ActiveExtensions.h"
#include "scan/LinkCompletion.h"
#include "scan/MediaRequests.h"
#include "scan/SiteFolder.h"
#include "scan/YouTubePageHandler.h"
#include "base/YouTubeSite.h"
#include "settings/ApplicationOptions.h"

namespace scan {

namespace {

// True when the page holds nothing but blanks and control characters.
bool IsBlankPage(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    for (char c : line) {
      if (static_cast<unsigned char>(c) > ' ') return false;
    }
  }
  return true;
}

std::string JoinPageLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace

PageScanner::PageScanner(platform::EventLoop& loop, PageScannerLinks links, int tickIntervalMs)
    : loop_(loop), links_(links), tiSiteQueue_(loop, tickIntervalMs, [this] { SiteQueueTick(); }) {}

PageScanner::~PageScanner() { *alive_ = false; }

void PageScanner::ApplySettings(const settings::TApplicationOptions& options) {
  FillActiveExtensions(options.ActiveList, activeExtensions_);
  leechPrompt_ = options.LeechPrompt;
  outputDir_ = options.OutputDir;
  watchMediaRequests_ = options.WatchMediaRequests != 0;
}

std::size_t PageScanner::ScanBrowserPage(const std::vector<std::string>& pageMedia) {
  const std::vector<std::string>& page = BrowserPage();
  if (IsBlankPage(page)) {
    loop_.ProcessPending();
    return 0;
  }
  const std::size_t before = siteQueue_.Count();
  const std::string address = links_.addressBox.AddressText();
  if (base::LowerCase(address).find(base::YouTubeMarker) != std::string::npos) {
    const std::string text = JoinPageLines(page);
    if (IsYouTubeVideoPage(address, text)) {
      HandleYouTubePage(text, siteQueue_);
      return siteQueue_.Count() - before;
    }
  }

  htmlLinkParser_.Execute();
  // Relative links are relative to the page's base address when it names one
  // that can be completed itself (against the page's address).
  std::string linkBase = address;
  if (const std::optional<std::string>& href = htmlLinkParser_.Parsed().BaseHref) {
    if (std::optional<std::string> completed = scan::CompleteLink(address, base::Trim(*href)))
      linkBase = std::move(*completed);
  }
  std::vector<std::string> found;
  std::string unbroken;
  for (const std::string& written : htmlLinkParser_.Parsed().Hyperlinks) {
    // Most links hold no break and are tested as written, without a copy.
    std::string_view link = written;
    if (written.find_first_of("\t\r\n") != std::string::npos) link = unbroken = RemoveLinkBreaks(written);
    if (!IsMediaLink(link)) continue;
    if (std::optional<std::string> completed = scan::CompleteLink(linkBase, link)) {
      found.push_back(std::move(*completed));
    }
  }
  // Compared in their completed form, so a relative link written twice is
  // queued once, as an absolute one is.
  const TFoundOn foundOn{address, links_.addressBox.PageTitle(), {}};
  bool streamQueued = false;
  for (const std::string& link : found) {
    foundOn_.try_emplace(link, foundOn);
    streamQueued = streamQueued || IsStreamingPlaylist(link);
  }
  siteQueue_.AddAllIfAbsent(std::move(found));
  if (watchMediaRequests_) {
    // After the links, so a clip that is also a link is queued as the link.
    for (const std::string& media : pageMedia) {
      std::optional<std::string> completed = scan::CompleteLink(address, media);
      if (!completed) continue;
      // A player asks for its master playlist (or manifest) first, then for
      // the variants and audio it lists: those are parts of the stream
      // already queued, not streams of their own.
      if (IsStreamingPlaylist(*completed)) {
        if (streamQueued) continue;
        streamQueued = true;
      }
      if (siteQueue_.AddIfAbsent(*completed)) {
        foundOn_.try_emplace(*completed, foundOn);
        fromTraffic_.AddIfAbsent(std::move(*completed));
      }
    }
  }
  // Counted before the loop runs: a tick inside it may hand the entries over.
  const std::size_t taken = siteQueue_.Count() - before;
  loop_.ProcessPending();
  return taken;
}

void PageScanner::SiteQueueTick() {
  if (inTick_) {
    // Reached from the prompt's loop: the running tick looks again when it ends.
    tickRequested_ = true;
    return;
  }
  tiSiteQueue_.SetEnabled(false);
  if (links_.quit.QuitRequested()) return;
  inTick_ = true;
  tickRequested_ = false;
  const std::shared_ptr<bool> alive = alive_;

  if (!siteQueue_.Empty()) {
    PrepareSiteFolder(links_.addressBox.AddressText());
    links_.queueHeader.UpdateQueueHeader();
    std::vector<std::string> batch = siteQueue_.Entries();
    const std::size_t shownCount = batch.size();
    if (leechPrompt_ == 1) {
      // The prompt edits a copy of what it shows. Entries a nested scan adds
      // meanwhile stay queued behind the kept ones and are shown next time.
      links_.prompt.ShowDownloadPrompt(batch);
      if (!*alive) return;
      for (auto& [entry, variant] : links_.prompt.PickedVariants()) {
        // An entry queued without a scan was found on the page shown.
        auto [found, added] = foundOn_.try_emplace(entry, TFoundOn{links_.addressBox.AddressText(), {}, {}});
        found->second.Variant = variant;
      }
    }
    // After Quit the download manager is gone: what is queued stays.
    if (links_.quit.QuitRequested()) {
      inTick_ = false;
      return;
    }
    if (leechPrompt_ == 1) siteQueue_.ReplaceFirst(shownCount, batch);

    // One batch and no pass of the loop per entry: with a browser in the
    // window each pass may cost tens of milliseconds while the slots wait.
    std::vector<base::TQueueEntry> requests;
    requests.reserve(batch.size());
    for (const std::string& entry : batch) requests.push_back(RequestOf(entry));
    // Taken off the site queue first, so that whatever the hand-over sets
    // off finds them gone and nothing is handed over twice.
    siteQueue_.RemoveFirst(batch.size());
    if (siteQueue_.Empty()) {
      fromTraffic_.Clear();
      foundOn_.clear();
    }
    if (!requests.empty()) links_.downloads.AddAll(std::move(requests));
    if (!*alive) return;
  }

  inTick_ = false;
  if (links_.quit.QuitRequested()) return;
  tiSiteQueue_.SetEnabled(timerWanted_);
  if (tickRequested_ && !siteQueue_.Empty()) TickSoon();
  tickRequested_ = false;
}

base::TQueueEntry PageScanner::RequestOf(const std::string& entry) const {
  const bool fromTraffic = fromTraffic_.Contains(entry);
  base::TQueueEntry request;
  if (IsYouTubeEntry(entry) && !fromTraffic) {
    // The site queue holds the clip as "title,address".
    const std::size_t comma = entry.find(',');
    request = base::TQueueEntry{entry.substr(0, comma), entry.substr(comma + 1), base::TEntryOrigin::YouTubePage, {}};
  } else {
    // A comma in the name becomes "_", so that the request's text keeps its
    // first comma before the address. Credentials are no part of a name.
    std::string name = base::UrlFileName(base::AddressWithoutUserInfo(entry));
    std::replace(name.begin(), name.end(), ',', '_');
    // Traffic addresses often carry no extension ("/videoplayback?id=..."):
    // their origin lets them pass the manager's extension test.
    request = base::TQueueEntry{std::move(name), entry,
                                fromTraffic ? base::TEntryOrigin::PageTraffic : base::TEntryOrigin::PageLink, {}};
  }
  // An entry edited in the prompt is no longer in the record: it was found
  // on the page shown.
  const auto found = foundOn_.find(entry);
  const TFoundOn page = found != foundOn_.end() ? found->second : TFoundOn{links_.addressBox.AddressText(), {}, {}};
  // The stream a page plays is mostly "index.m3u8" or "manifest.mpd": the
  // page's title says what it is (a page's links keep their own names).
  // "?" would end the name where a query ends an address.
  if (fromTraffic && IsStreamingPlaylist(request.Address) && !page.Title.empty()) {
    request.Name = page.Title;
    std::replace(request.Name.begin(), request.Name.end(), ',', '_');
    std::replace(request.Name.begin(), request.Name.end(), '?', '_');
  }
  request.Referer = page.Address;
  request.StreamVariant = page.Variant;
  request.BrowserSession = true;
  return request;
}

std::vector<base::TQueueEntry> PageScanner::SiteQueueRequests() const {
  std::vector<base::TQueueEntry> requests;
  for (const std::string& entry : siteQueue_.Entries())
    requests.push_back(RequestOf(entry));
  return requests;
}

void PageScanner::TickSoon() {
  if (!timerWanted_ || links_.quit.QuitRequested()) return;
  if (inTick_) {
    tickRequested_ = true;
    return;
  }
  if (tickPosted_) return;
  tickPosted_ = true;
  loop_.PostGuardedTask(alive_, [this] {
    tickPosted_ = false;
    // The downloader may have been stopped since the request.
    if (timerWanted_) SiteQueueTick();
  });
}

bool PageScanner::IsMediaLink(std::string_view link) const { return scan::IsMediaLink(link, activeExtensions_); }

std::optional<std::string> PageScanner::CompleteLink(std::string_view link) const {
  return scan::CompleteLink(links_.addressBox.AddressText(), link);
}

void PageScanner::PrepareSiteFolder(std::string_view address) {
  scan::PrepareSiteFolder(address, outputDir_, links_.folders, links_.errorLog);
}

void PageScanner::SetSiteQueueTimerEnabled(bool enabled) {
  timerWanted_ = enabled;
  if (!inTick_) tiSiteQueue_.SetEnabled(enabled);
}

}  // namespace scan
