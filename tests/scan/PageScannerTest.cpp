#include "scan/PageScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ErrorLog.h"
#include "scan/DownloadPromptList.h"
#include "scan/SiteFolder.h"
#include "settings/ApplicationOptions.h"
#include "support/Sandbox.h"

namespace scan {
namespace {

using Lines = std::vector<std::string>;

Lines ReadFixture(const std::string& name) {
  std::ifstream in(std::string(SCAN_FIXTURES) + name);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The rest of the program as the scanner meets it, recording every call.
class Program : public AddressBox,
                public DownloadRequestSink,
                public DownloadPrompt,
                public DownloadFolderLister,
                public QueueHeader,
                public QuitState {
 public:
  std::string AddressText() const override { return address; }
  std::string PageTitle() const override { return title; }
  // Recorded as the request's text ("name,address").
  void Add(base::TQueueEntry entry) override {
    const std::string request = entry.Text();
    entries.push_back(entry);
    if (entry.TakesAnyExtension()) anyExtension.push_back(request);
    origins.push_back(entry.Origin);
    requests.push_back(request);
    if (onAdd) onAdd(request);
  }
  void AddAll(std::vector<base::TQueueEntry> entries) override {
    batches.push_back(entries.size());
    DownloadRequestSink::AddAll(std::move(entries));
  }
  void ShowDownloadPrompt(Lines& entries) override {
    ++prompts;
    ++promptsOpen;
    maxPromptsOpen = std::max(maxPromptsOpen, promptsOpen);
    DownloadPromptList list(entries);
    shownRows = list.Rows();
    if (choose) choose(list);
    list.ApplyTo(entries);
    --promptsOpen;
  }
  std::map<std::string, std::string> PickedVariants() const override { return picked; }
  void ListDownloadFolders() override { ++folderListings; }
  void UpdateQueueHeader() override { ++headerUpdates; }
  bool QuitRequested() const override { return quit; }

  std::string address;
  std::string title;
  Lines requests;
  std::vector<base::TQueueEntry> entries;
  Lines anyExtension;  // the requests whose origin lets them take any extension
  std::vector<base::TEntryOrigin> origins;
  std::function<void(const std::string&)> onAdd;
  std::vector<std::size_t> batches;  // the size of each AddAll
  int prompts = 0;
  int promptsOpen = 0;
  int maxPromptsOpen = 0;
  Lines shownRows;
  std::function<void(DownloadPromptList&)> choose;
  std::map<std::string, std::string> picked;  // what the prompt says was picked
  int folderListings = 0;
  int headerUpdates = 0;
  bool quit = false;
};

const char* const kPageAddress = "http://www.example.com/dir/page.html";

// The completed addresses of media_page.html at kPageAddress, in document
// order, once each.
const Lines kMediaPageQueue = {
    "http://www.example.com/dir/clip.flv",
    "http://cdn.example.com/Movies/a.MPG?x=1",
    "http://www.example.com/v/b.flv",
    "http://www.example.com/c.flv",
    "http://www.example.com/dir/sub/d.mpeg4",
    "http://www.example.com/dir/song.mp3?download=1",
    "https://secure.example.com/j.flv",
    "http://www.example.com/dir/clips/a,b.flv",
};

const Lines kMediaPageRequests = {
    "clip.flv,http://www.example.com/dir/clip.flv",
    "a.MPG?x=1,http://cdn.example.com/Movies/a.MPG?x=1",
    "b.flv,http://www.example.com/v/b.flv",
    "c.flv,http://www.example.com/c.flv",
    "d.mpeg4,http://www.example.com/dir/sub/d.mpeg4",
    "song.mp3?download=1,http://www.example.com/dir/song.mp3?download=1",
    "j.flv,https://secure.example.com/j.flv",
    "a_b.flv,http://www.example.com/dir/clips/a,b.flv",
};

class PageScannerTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    options.OutputDir = sandbox.Path();
    options.ActiveList = ".flv,.mpeg,.mpg,.mp3";
    program.address = kPageAddress;
    Recreate(kSiteQueueIntervalMs);
  }

  void Recreate(int intervalMs) {
    scanner.reset();
    scanner = std::make_unique<PageScanner>(
        *loop, PageScannerLinks{program, program, log, program, program, program, program}, intervalMs);
    scanner->ApplySettings(options);
  }

  void Scan(const Lines& page) {
    scanner->SetBrowserPage(page);
    scanner->ScanBrowserPage();
  }

  const Lines& Queue() const { return scanner->GetSiteQueue().Entries(); }

  // The folders created under OutputDir.
  Lines Folders() const {
    Lines names;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::unique_ptr<platform::EventLoop> loop = platform::CreatePollEventLoop();
  Program program;
  base::ErrorLog log;
  settings::TApplicationOptions options;
  std::unique_ptr<PageScanner> scanner;
};

TEST_F(PageScannerTest, ScanQueuesCompleteAddressesInDocumentOrderOnceEach) {
  Scan(ReadFixture("media_page.html"));
  EXPECT_EQ(Queue(), kMediaPageQueue);
  // The same page again adds nothing, relative links included.
  Scan(ReadFixture("media_page.html"));
  EXPECT_EQ(Queue(), kMediaPageQueue);
  EXPECT_EQ(program.requests, Lines{});  // only the tick hands over
}

TEST_F(PageScannerTest, TickHandsOverNameAndAddressAndPreparesTheSiteFolder) {
  Scan(ReadFixture("media_page.html"));
  scanner->SiteQueueTick();
  EXPECT_EQ(program.requests, kMediaPageRequests);
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(Folders(), Lines{"www.example.com"});
  EXPECT_EQ(program.folderListings, 2);  // before, and after the folder was made
  EXPECT_EQ(program.headerUpdates, 1);
  EXPECT_EQ(program.prompts, 0);
  EXPECT_TRUE(log.Lines().empty());

  // An existing folder is not listed again; an empty queue does nothing.
  Scan({"<a href=\"more.flv\">"});
  scanner->SiteQueueTick();
  EXPECT_EQ(program.requests.back(), "more.flv,http://www.example.com/dir/more.flv");
  EXPECT_EQ(program.folderListings, 3);
  scanner->SiteQueueTick();
  EXPECT_EQ(program.folderListings, 3);
  EXPECT_EQ(program.headerUpdates, 2);
}

TEST_F(PageScannerTest, LinksLoseTheirLineBreaksAndCredentialsNameNothing) {
  program.address = "http://user:secretpw@www.example.com/dir/page.html";
  Scan({"<a href=\"cl", "ip.flv\">split over two lines</a>",
        "<a href=\"clip.flv\">the same link again</a>",
        "<a href=\"/v/b.f\tlv\r\nX-Injected: 1\">a tab and a header</a>",
        "<a href=\"http://who:pw2@cdn.example.com:8080/v/\">no name</a>",
        "<a href=\"http://who:pw2@cdn.example.com:8080\">no path.flv</a>",
        "<a href=\"http://who:pw2@cdn.example.com:8080/v/c.flv\">"});
  EXPECT_EQ(Queue(), (Lines{"http://user:secretpw@www.example.com/dir/clip.flv",
                            "http://user:secretpw@www.example.com/v/b.flvX-Injected: 1",
                            "http://who:pw2@cdn.example.com:8080/v/c.flv"}));
  for (const std::string& entry : Queue()) {
    EXPECT_EQ(entry.find_first_of("\t\r\n"), std::string::npos) << entry;
  }
  scanner->SiteQueueTick();
  // The address keeps its credentials for the transport; names never have them.
  EXPECT_EQ(program.requests, (Lines{"clip.flv,http://user:secretpw@www.example.com/dir/clip.flv",
                                     "b.flvX-Injected: 1,http://user:secretpw@www.example.com/v/b.flvX-Injected: 1",
                                     "c.flv,http://who:pw2@cdn.example.com:8080/v/c.flv"}));
  EXPECT_EQ(Folders(), Lines{"www.example.com"});
  EXPECT_TRUE(log.Lines().empty());
}

// Pages at kPageAddress ("http://www.example.com/dir/page.html") and the
// completed addresses each queues, in order.
TEST_F(PageScannerTest, LinksAreCompletedAgainstThePagesBaseAndMediaElementsCount) {
  const struct {
    const char* what;
    Lines page;
    Lines queued;
  } cases[] = {
      {"an absolute base",
       {"<base href=\"http://cdn.example.com/media/list.html?x=/y\">",
        "<a href=\"a.flv\"><a href=\"/b.flv\"><a href=\"//other.example/c.flv\"><a href=\"../d.flv\">",
        "<a href=\"http://www.example.com/e.flv\">"},
       {"http://cdn.example.com/media/a.flv", "http://cdn.example.com/b.flv", "http://other.example/c.flv",
        "http://cdn.example.com/d.flv", "http://www.example.com/e.flv"}},
      {"a relative base, completed against the page",
       {"<base href=\"../media/\"><a href=\"a.flv\"><a href=\"sub/b.flv\">"},
       {"http://www.example.com/media/a.flv", "http://www.example.com/media/sub/b.flv"}},
      {"a rooted base", {"<BASE HREF=/m/><a href=a.flv>"}, {"http://www.example.com/m/a.flv"}},
      {"a base that names a file", {"<base href=\"other/x.html#top\"><a href=a.flv>"},
       {"http://www.example.com/dir/other/a.flv"}},
      {"a base written after the links", {"<a href=a.flv><base href=\"http://cdn.example.com/\">"},
       {"http://cdn.example.com/a.flv"}},
      {"the first base with an href",
       {"<base target=\"_blank\"><base href=\" one/ \"><base href=\"two/\"><a href=a.flv>"},
       {"http://www.example.com/dir/one/a.flv"}},
      {"a base that cannot be downloaded from is no base",
       {"<base href=\"ftp://files.example.com/\"><a href=a.flv>"}, {"http://www.example.com/dir/a.flv"}},
      {"media elements in document order",
       {"<video src=\"v.flv\" poster=\"p.jpg\"><source src=\"s.mpg\" type=\"video/mpeg\"></video>",
        "<a href=\"a.flv\"><audio src=\"/music/a.mp3\"></audio><embed src=\"e.flv\"><video src=\"a.flv\">",
        "<video controls><source data-src=\"x.flv\"><img src=\"i.flv\">"},
       {"http://www.example.com/dir/v.flv", "http://www.example.com/dir/s.mpg", "http://www.example.com/dir/a.flv",
        "http://www.example.com/music/a.mp3", "http://www.example.com/dir/e.flv"}},
      {"media elements under a base", {"<base href=\"http://cdn.example.com/\"><video src=v.flv>"},
       {"http://cdn.example.com/v.flv"}},
      {"fragments",
       {"<a href=\"clip.flv#t=10\"><a href=\"page.html#clip.flv\"><video src=\"#x.flv\"><a href=\"b.flv#\">"},
       {"http://www.example.com/dir/clip.flv#t=10", "http://www.example.com/dir/b.flv#"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recreate(kSiteQueueIntervalMs);
    Scan(c.page);
    EXPECT_EQ(Queue(), c.queued);
  }
}

TEST_F(PageScannerTest, PromptOnlyWithLeechPrompt) {
  const Lines page = {"<a href=\"one.flv\"><a href=\"two.flv\"><a href=\"three.flv\">"};
  Scan(page);
  scanner->SiteQueueTick();
  EXPECT_EQ(program.prompts, 0);
  EXPECT_EQ(program.requests.size(), 3u);

  options.LeechPrompt = 1;
  scanner->ApplySettings(options);
  program.requests.clear();
  program.choose = [](DownloadPromptList& list) { list.SetChecked(1, false); };
  Scan(page);
  scanner->SiteQueueTick();
  EXPECT_EQ(program.prompts, 1);
  EXPECT_EQ(program.shownRows, (Lines{"http://www.example.com/dir/one.flv", "http://www.example.com/dir/two.flv",
                                      "http://www.example.com/dir/three.flv"}));
  EXPECT_EQ(program.requests, (Lines{"one.flv,http://www.example.com/dir/one.flv",
                                     "three.flv,http://www.example.com/dir/three.flv"}));
  EXPECT_TRUE(Queue().empty());

  // Unchecking every row hands nothing over and leaves the queue empty.
  program.requests.clear();
  program.choose = [](DownloadPromptList& list) { list.UnCheckAll(); };
  Scan(page);
  scanner->SiteQueueTick();
  EXPECT_EQ(program.requests, Lines{});
  EXPECT_TRUE(Queue().empty());
}

TEST_F(PageScannerTest, EntriesFoundDuringThePromptWaitForTheNextPrompt) {
  options.LeechPrompt = 1;
  scanner->ApplySettings(options);
  Scan({"<a href=\"one.flv\">"});
  program.choose = [&](DownloadPromptList&) { Scan({"<a href=\"late.flv\">"}); };
  scanner->SiteQueueTick();
  EXPECT_EQ(program.requests, Lines{"one.flv,http://www.example.com/dir/one.flv"});
  EXPECT_EQ(Queue(), Lines{"http://www.example.com/dir/late.flv"});

  program.choose = nullptr;
  scanner->SiteQueueTick();
  EXPECT_EQ(program.shownRows, Lines{"http://www.example.com/dir/late.flv"});
  EXPECT_EQ(program.requests.back(), "late.flv,http://www.example.com/dir/late.flv");
}

TEST_F(PageScannerTest, MediaFromThePagesTrafficFollowTheLinksOnceEachAndPassAnyExtension) {
  scanner->SetBrowserPage({"<a href=\"clip.flv\">", "<a href=\"/v/b.flv\">"});
  scanner->ScanBrowserPage({"http://www.example.com/videoplayback?id=7",
                            "http://www.example.com/dir/clip.flv",       // also a link: queued once, as the link
                            "HTTP://WWW.EXAMPLE.COM/v/b.flv",            // the same, letter case aside
                            "http://cdn.example.com/a.webm?sig=1",
                            "http://www.example.com/videoplayback?id=7",  // twice in the list
                            "blob:http://www.example.com/1f2e"});
  EXPECT_EQ(Queue(), (Lines{"http://www.example.com/dir/clip.flv", "http://www.example.com/v/b.flv",
                            "http://www.example.com/videoplayback?id=7", "http://cdn.example.com/a.webm?sig=1"}));
  // Scanned again (Download! pressed twice): nothing new.
  scanner->ScanBrowserPage({"http://www.example.com/videoplayback?id=7"});
  EXPECT_EQ(Queue().size(), 4u);
  EXPECT_TRUE(scanner->IsFromTraffic("http://www.example.com/videoplayback?id=7"));
  EXPECT_FALSE(scanner->IsFromTraffic("http://www.example.com/dir/clip.flv"));

  scanner->SiteQueueTick();
  EXPECT_EQ(program.requests, (Lines{"clip.flv,http://www.example.com/dir/clip.flv",
                                     "b.flv,http://www.example.com/v/b.flv",
                                     "videoplayback?id=7,http://www.example.com/videoplayback?id=7",
                                     "a.webm?sig=1,http://cdn.example.com/a.webm?sig=1"}));
  EXPECT_EQ(program.anyExtension, (Lines{"videoplayback?id=7,http://www.example.com/videoplayback?id=7",
                                         "a.webm?sig=1,http://cdn.example.com/a.webm?sig=1"}));
  EXPECT_EQ(Folders(), Lines{"www.example.com"});
  EXPECT_FALSE(scanner->IsFromTraffic("http://www.example.com/videoplayback?id=7"));  // gone with the queue

  // Found later as a link, an address that came from the traffic before is a
  // link like any other.
  Scan({"<a href=\"/videoplayback.flv\">"});
  scanner->SiteQueueTick();
  EXPECT_EQ(program.anyExtension.size(), 2u);
}

TEST_F(PageScannerTest, WithWatchMediaRequestsOffNothingIsTakenFromTheTraffic) {
  options.WatchMediaRequests = 0;
  scanner->ApplySettings(options);
  scanner->SetBrowserPage({"<a href=\"clip.flv\">"});
  scanner->ScanBrowserPage({"http://www.example.com/videoplayback?id=7", "http://www.example.com/live.m3u8"});
  EXPECT_EQ(Queue(), Lines{"http://www.example.com/dir/clip.flv"});
  scanner->SiteQueueTick();
  EXPECT_EQ(program.requests, Lines{"clip.flv,http://www.example.com/dir/clip.flv"});
  EXPECT_TRUE(program.anyExtension.empty());

  options.WatchMediaRequests = 1;
  scanner->ApplySettings(options);
  scanner->ScanBrowserPage({"http://www.example.com/videoplayback?id=7"});
  EXPECT_EQ(Queue(), (Lines{"http://www.example.com/dir/clip.flv", "http://www.example.com/videoplayback?id=7"}));
}

// A player asks for its master playlist first, then for the variants and
// audio the master lists: the stream is the first playlist the page asked
// for, or the one it links to; the rest are its parts, not downloads.
TEST_F(PageScannerTest, TheStreamAPagePlaysIsHandedOverOnceWithItsTitle) {
  program.title = "Harbour";
  const Lines traffic = {"http://cdn.example.com/s/master.m3u8", "http://www.example.com/v.mp4",
                         "http://cdn.example.com/s/720p.m3u8", "http://cdn.example.com/s/audio.m3u8",
                         "http://cdn.example.com/d/manifest.mpd"};
  scanner->SetBrowserPage({"<a href=\"clip.flv\">"});
  scanner->ScanBrowserPage(traffic);
  scanner->SiteQueueTick();
  EXPECT_EQ(program.requests, (Lines{"clip.flv,http://www.example.com/dir/clip.flv",
                                     "Harbour,http://cdn.example.com/s/master.m3u8",
                                     "v.mp4,http://www.example.com/v.mp4"}));

  // A page that links its stream: the link is the stream, under its own
  // name, whatever the extension list says of ".m3u8" and ".mpd"; with the
  // prompt it is a row like any other.
  options.LeechPrompt = 1;
  scanner->ApplySettings(options);
  program.requests.clear();
  scanner->SetBrowserPage({"<a href=\"stream.mpd\">"});
  scanner->ScanBrowserPage(traffic);
  scanner->SiteQueueTick();
  EXPECT_EQ(program.prompts, 1);
  EXPECT_EQ(program.shownRows, (Lines{"http://www.example.com/dir/stream.mpd", "http://www.example.com/v.mp4"}));
  EXPECT_EQ(program.requests, (Lines{"stream.mpd,http://www.example.com/dir/stream.mpd",
                                     "v.mp4,http://www.example.com/v.mp4"}));
  EXPECT_TRUE(Queue().empty());

  // A playlist the page links to, with its extension in the active list, is
  // downloaded as before.
  options.ActiveList = ".m3u8";
  options.LeechPrompt = 0;
  scanner->ApplySettings(options);
  program.requests.clear();
  Scan({"<a href=\"list.m3u8\">"});
  scanner->SiteQueueTick();
  EXPECT_EQ(program.requests, Lines{"list.m3u8,http://www.example.com/dir/list.m3u8"});
}

// Every entry goes with the browser's session and the page it was found on;
// an HLS playlist takes the page's title as its name, made safe for the
// request's text (no "," before the address, no "?" that would end it).
TEST_F(PageScannerTest, EntriesCarryThePageTheyWereFoundOnAndStreamsItsTitle) {
  program.title = "Harbour, at dawn? Yes";
  scanner->SetBrowserPage({"<a href=\"clip.flv\">"});
  scanner->ScanBrowserPage({"http://cdn.example.com/s/index.m3u8", "http://cdn.example.com/v.mp4"});
  // The page changes before the tick: the entries keep the page they came from.
  program.address = "http://www.example.com/other.html";
  program.title = "Other";
  scanner->SiteQueueTick();
  ASSERT_EQ(program.entries.size(), 3u);
  EXPECT_EQ(program.entries[0].Name, "clip.flv");
  EXPECT_EQ(program.entries[1].Name, "Harbour_ at dawn_ Yes");
  EXPECT_EQ(program.entries[2].Name, "v.mp4");
  for (const base::TQueueEntry& entry : program.entries) {
    EXPECT_EQ(entry.Referer, kPageAddress) << entry.Address;
    EXPECT_TRUE(entry.BrowserSession) << entry.Address;
  }

  // Without a title the playlist keeps the name of its address.
  program.entries.clear();
  program.address = kPageAddress;
  program.title.clear();
  scanner->SetBrowserPage({"<p>no links</p>"});
  scanner->ScanBrowserPage({"http://cdn.example.com/s/index.m3u8"});
  scanner->SiteQueueTick();
  ASSERT_EQ(program.entries.size(), 1u);
  EXPECT_EQ(program.entries[0].Name, "index.m3u8");
}

TEST_F(PageScannerTest, AYouTubeVideoPageTakesNothingFromTheTraffic) {
  program.address = "http://www.youtube.com/watch?v=abc123";
  scanner->SetBrowserPage(ReadFixture("youtube_watch.html"));
  scanner->ScanBrowserPage({"http://r1.googlevideo.com/videoplayback?id=abc"});
  ASSERT_EQ(Queue().size(), 1u);
  EXPECT_EQ(Queue()[0].rfind("My Clip", 0), 0u);
}

TEST_F(PageScannerTest, YouTubeVideoPageGivesOneEntryHandedOverUnchanged) {
  program.address = "http://www.youtube.com/watch?v=abc123";
  Scan(ReadFixture("youtube_watch.html"));
  Scan(ReadFixture("youtube_watch.html"));
  const std::string entry =
      "My Clip Part_1_ the & best,http://www.youtube.com/get_video?video_id=abc123&l=213&t=OEgsToPDskJ&x&sk=Sk_Key-1";
  EXPECT_EQ(Queue(), Lines{entry});  // the page's own link is not examined
  scanner->SiteQueueTick();
  EXPECT_EQ(program.requests, Lines{entry});
  EXPECT_EQ(Folders(), Lines{"www.youtube.com"});
}

TEST_F(PageScannerTest, YouTubeNeedsBothTheAddressAndSwfargs) {
  struct Case {
    const char* address;
    Lines page;
    Lines queued;
  } cases[] = {
      {"http://www.youtube.com/browse", {"<a href=\"x.flv\">"}, {"http://www.youtube.com/x.flv"}},
      {"http://www.example.com/", {"var swfArgs = {\"video_id\": \"v\"};", "<a href=\"x.flv\">"},
       {"http://www.example.com/x.flv"}},
  };
  for (const Case& c : cases) {
    Recreate(kSiteQueueIntervalMs);
    program.address = c.address;
    Scan(c.page);
    EXPECT_EQ(Queue(), c.queued) << c.address;
  }
  // A link to the site from an ordinary page gets a name like any other.
  scanner->GetSiteQueue().Clear();
  program.address = kPageAddress;
  Scan({"<a href=\"http://www.youtube.com/v/x.flv\">"});
  scanner->SiteQueueTick();
  EXPECT_EQ(program.requests.back(), "x.flv,http://www.youtube.com/v/x.flv");
}

TEST_F(PageScannerTest, SiteFolderOfTheAddressAtTickTime) {
  struct Case {
    std::string address;
    Lines folders;
  } cases[] = {
      {"http://localhost:8080/dir/page.html", {"localhost_8080"}},
      {"HTTPS://Secure.Example.com/", {"Secure.Example.com"}},
      // No host, or none that is safe: no folder, no log line.
      {"about:blank", {}},
      {"http://../x.html", {}},
      {"http://./", {}},
      {"http:///x", {}},
  };
  for (const Case& c : cases) {
    testsupport::Sandbox out;
    options.OutputDir = out.Path();
    scanner->ApplySettings(options);
    program.address = kPageAddress;
    program.requests.clear();
    Scan({"<a href=\"http://cdn.example.com/a.flv\">"});
    program.address = c.address;  // the browser moved on before the tick
    scanner->SiteQueueTick();
    Lines made;
    for (const auto& entry : std::filesystem::directory_iterator(out.Path())) {
      made.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(made, c.folders) << c.address;
    EXPECT_EQ(program.requests, Lines{"a.flv,http://cdn.example.com/a.flv"}) << c.address;
    EXPECT_TRUE(log.Lines().empty()) << c.address;
  }
  // Nothing was made beside the output folders either.
  EXPECT_EQ(Folders(), Lines{});
}

TEST_F(PageScannerTest, FolderThatCannotBeCreatedIsLoggedAndEntriesStillGo) {
  options.OutputDir = sandbox.Path() + "missing/";
  scanner->ApplySettings(options);
  Scan({"<a href=\"a.flv\">"});
  scanner->SiteQueueTick();
  EXPECT_EQ(log.Lines(), std::deque<std::string>{
                             "Error: Unable to create destination folder. You may be running low on disk space."});
  EXPECT_EQ(program.requests, Lines{"a.flv,http://www.example.com/dir/a.flv"});
  EXPECT_EQ(program.folderListings, 1);
}

TEST_F(PageScannerTest, NothingQueuedForBlankPagesOrWithoutActiveExtensions) {
  Scan({});
  Scan({"  ", "\t"});
  EXPECT_TRUE(Queue().empty());

  options.ActiveList = "";
  Recreate(kSiteQueueIntervalMs);  // a blank ActiveList at creation
  EXPECT_TRUE(scanner->ActiveExtensions().empty());
  Scan({"<a href=\"a.flv\">"});
  EXPECT_TRUE(Queue().empty());
  scanner->SiteQueueTick();
  EXPECT_EQ(program.folderListings, 0);
  EXPECT_EQ(program.headerUpdates, 0);
}

// The page's entries go over in one call, and no pass of the loop runs
// inside the tick: what the hand-over posts runs after it.
TEST_F(PageScannerTest, TheTickHandsOverOneBatchWithoutRunningTheLoop) {
  Scan({"<a href=\"one.flv\"><a href=\"two.flv\"><a href=\"three.flv\">"});
  bool posted = false;
  program.onAdd = [&](const std::string&) { loop->PostTask([&] { posted = true; }); };
  scanner->SiteQueueTick();
  EXPECT_EQ(program.batches, std::vector<std::size_t>{3});
  EXPECT_EQ(program.requests, (Lines{"one.flv,http://www.example.com/dir/one.flv",
                                     "two.flv,http://www.example.com/dir/two.flv",
                                     "three.flv,http://www.example.com/dir/three.flv"}));
  EXPECT_TRUE(Queue().empty());
  EXPECT_FALSE(posted);
  loop->ProcessPending();
  EXPECT_TRUE(posted);
}

TEST_F(PageScannerTest, TimerRunsTheTickAndStopHolds) {
  Recreate(5);
  Scan({"<a href=\"one.flv\"><a href=\"two.flv\">"});
  scanner->SetSiteQueueTimerEnabled(true);
  ASSERT_TRUE(loop->RunUntil([&] { return program.requests.size() == 2; }, 5000));
  EXPECT_TRUE(scanner->SiteQueueTimerRunning());

  // "Stop Downloader" pressed while a tick hands over: the tick does not
  // switch the timer on again.
  Scan({"<a href=\"three.flv\"><a href=\"four.flv\">"});
  program.onAdd = [&](const std::string&) { scanner->SetSiteQueueTimerEnabled(false); };
  ASSERT_TRUE(loop->RunUntil([&] { return program.requests.size() == 4; }, 5000));
  EXPECT_FALSE(scanner->SiteQueueTimerRunning());
  EXPECT_FALSE(scanner->SiteQueueTimerEnabled());
}

// Quit while the prompt is shown: nothing is handed over, the entries stay
// queued and the timer stays off.
TEST_F(PageScannerTest, QuitDuringThePromptHandsNothingOver) {
  options.LeechPrompt = 1;
  scanner->ApplySettings(options);
  Scan({"<a href=\"one.flv\"><a href=\"two.flv\">"});
  scanner->SetSiteQueueTimerEnabled(true);
  program.choose = [&](DownloadPromptList&) { program.quit = true; };
  scanner->SiteQueueTick();
  EXPECT_EQ(program.requests, Lines{});
  EXPECT_EQ(Queue(), (Lines{"http://www.example.com/dir/one.flv", "http://www.example.com/dir/two.flv"}));
  EXPECT_FALSE(scanner->SiteQueueTimerRunning());

  const int listings = program.folderListings;
  scanner->SiteQueueTick();  // with QuitRequested set the tick does nothing
  scanner->TickSoon();
  loop->ProcessPending();
  EXPECT_EQ(program.prompts, 1);
  EXPECT_EQ(program.requests, Lines{});
  EXPECT_EQ(program.folderListings, listings);
  EXPECT_FALSE(scanner->SiteQueueTimerRunning());
}

// The scanner may go while its prompt is shown or while the batch is handed
// over (an observer that ends the program); the tick touches nothing of it
// afterwards.
TEST_F(PageScannerTest, ScannerDestroyedInsideItsTick) {
  struct Case {
    const char* where;
    int leechPrompt;
    std::size_t requests;
  } cases[] = {{"in the prompt", 1, 0}, {"in the hand-over", 0, 2}};
  for (const Case& c : cases) {
    options.LeechPrompt = c.leechPrompt;
    Recreate(kSiteQueueIntervalMs);
    program.requests.clear();
    Scan({"<a href=\"one.flv\"><a href=\"two.flv\">"});
    scanner->SetSiteQueueTimerEnabled(true);
    program.choose = [&](DownloadPromptList&) { scanner.reset(); };
    program.onAdd = [&](const std::string&) { scanner.reset(); };
    scanner->SiteQueueTick();
    EXPECT_EQ(scanner, nullptr) << c.where;
    EXPECT_EQ(program.requests.size(), c.requests) << c.where;
    loop->ProcessPending();
  }
}

// "Download!" asks for the tick at once: it runs from the loop, after the
// caller has returned, not inside it; and only while the downloader runs.
TEST_F(PageScannerTest, TickSoonRunsTheTickFromTheLoopWhileTheDownloaderRuns) {
  Recreate(3600 * 1000);  // the timer's own turn never comes here
  Scan({"<a href=\"one.flv\"><a href=\"two.flv\">"});

  scanner->TickSoon();  // the downloader is stopped: the entries wait
  loop->ProcessPending();
  EXPECT_EQ(program.requests, Lines{});
  EXPECT_EQ(Queue().size(), 2u);

  scanner->SetSiteQueueTimerEnabled(true);
  scanner->TickSoon();
  scanner->TickSoon();  // asked twice, run once
  EXPECT_EQ(program.requests, Lines{});
  loop->ProcessPending();
  EXPECT_EQ(program.batches, std::vector<std::size_t>{2});
  EXPECT_EQ(program.headerUpdates, 1);
  EXPECT_TRUE(Queue().empty());
  EXPECT_TRUE(scanner->SiteQueueTimerRunning());

  // "Stop Downloader" between the request and the loop's turn holds it.
  Scan({"<a href=\"three.flv\">"});
  scanner->TickSoon();
  scanner->SetSiteQueueTimerEnabled(false);
  loop->ProcessPending();
  EXPECT_EQ(program.batches.size(), 1u);
  EXPECT_EQ(Queue(), Lines{"http://www.example.com/dir/three.flv"});

  // Destroyed before the loop's turn: the request goes with it.
  scanner->SetSiteQueueTimerEnabled(true);
  scanner->TickSoon();
  scanner.reset();
  loop->ProcessPending();
  EXPECT_EQ(program.batches.size(), 1u);
}

// Asked for while the prompt is shown (a page scanned meanwhile), the tick
// does not open a second prompt inside the first; the next one follows once
// the first has closed, with what was found meanwhile.
TEST_F(PageScannerTest, TickSoonDuringThePromptFollowsItInsteadOfNesting) {
  Recreate(3600 * 1000);
  options.LeechPrompt = 1;
  scanner->ApplySettings(options);
  scanner->SetSiteQueueTimerEnabled(true);
  Scan({"<a href=\"one.flv\">"});
  program.choose = [&](DownloadPromptList&) {
    program.choose = nullptr;
    Scan({"<a href=\"late.flv\">"});
    scanner->TickSoon();
    scanner->SiteQueueTick();  // the timer's turn, were it due
    loop->ProcessPending();    // the prompt's own loop
  };
  scanner->SiteQueueTick();
  EXPECT_EQ(program.maxPromptsOpen, 1);
  EXPECT_EQ(program.requests, Lines{"one.flv,http://www.example.com/dir/one.flv"});
  EXPECT_EQ(Queue(), Lines{"http://www.example.com/dir/late.flv"});

  loop->ProcessPending();
  EXPECT_EQ(program.prompts, 2);
  EXPECT_EQ(program.shownRows, Lines{"http://www.example.com/dir/late.flv"});
  EXPECT_EQ(program.requests.back(), "late.flv,http://www.example.com/dir/late.flv");
  EXPECT_TRUE(Queue().empty());
}

// The variant picked in the prompt goes with its stream's entry, beside what
// the page gave it; an entry queued without a page record still goes with
// the page shown.
TEST_F(PageScannerTest, AVariantPickedInThePromptReachesItsEntry) {
  options.LeechPrompt = 1;
  scanner->ApplySettings(options);
  program.title = "Evening show";
  const std::string stream = "http://cdn.example.com/show/master.m3u8";
  const std::string typed = "http://cdn.example.com/typed/master.m3u8";
  scanner->SetBrowserPage({"<a href=\"clip.flv\">"});
  scanner->ScanBrowserPage({stream});
  scanner->GetSiteQueue().AddIfAbsent(typed);
  program.picked = {{stream, "http://cdn.example.com/show/1080/index.m3u8"},
                    {typed, "http://cdn.example.com/typed/360/index.m3u8"}};
  scanner->SiteQueueTick();

  struct Expected {
    std::string address;
    std::string name;
    std::string variant;
  };
  const std::vector<Expected> expected = {
      {"http://www.example.com/dir/clip.flv", "clip.flv", ""},
      {stream, "Evening show", "http://cdn.example.com/show/1080/index.m3u8"},
      {typed, "master.m3u8", "http://cdn.example.com/typed/360/index.m3u8"},
  };
  ASSERT_EQ(program.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].address);
    EXPECT_EQ(program.entries[i].Address, expected[i].address);
    EXPECT_EQ(program.entries[i].Name, expected[i].name);
    EXPECT_EQ(program.entries[i].StreamVariant, expected[i].variant);
    EXPECT_EQ(program.entries[i].Referer, kPageAddress);
  }

  // The next showing picks nothing: the stream found again goes without.
  program.entries.clear();
  program.picked.clear();
  scanner->SetBrowserPage({"<p>no links</p>"});
  scanner->ScanBrowserPage({stream});
  scanner->SiteQueueTick();
  ASSERT_EQ(program.entries.size(), 1u);
  EXPECT_EQ(program.entries[0].StreamVariant, "");
}

}  // namespace
}  // namespace scan
