// The real velmora-get program against the scriptable server on 127.0.0.1:
// each test starts it as a child process with its program folder
// (VELMORA_HOME) and output folder in a sandbox, and looks at its exit
// status, its output and the files it leaves.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "download/DashStreams.h"
#include "download/HlsStreams.h"
#include "get/GetOptions.h"
#include "support/ChildProgram.h"
#include "support/LoopbackPort.h"
#include "support/NtlmCheck.h"
#include "support/PatternBytes.h"
#include "support/RangedFile.h"
#include "support/Sandbox.h"
#include "support/ServerTest.h"
#include "support/TestCertificates.h"

namespace {

using testsupport::ChildResult;
using testsupport::Reply;
using testsupport::RecordedRequest;
using testsupport::Sandbox;

// Runs velmora-get with `arguments`, VELMORA_HOME at `home`, `environment`
// besides, and the sandbox as its current folder; at most `limitMs` before it
// is killed.
ChildResult RunGet(const Sandbox& sandbox, const std::string& home, const std::vector<std::string>& arguments,
                   int limitMs = 30000, std::vector<std::string> environment = {}) {
  // VELMORA_HOME is appended after whatever the caller passed in `environment`, so tests that add
  // proxy or certificate variables keep theirs next to it and the settings folder is always the
  // sandbox's `home`.
  environment.push_back("VELMORA_HOME=" + home);
  // A home of its own, where nothing must land.
  environment.push_back("HOME=" + (sandbox / "user"));
  // The XDG configuration folder also points inside the sandbox's own user folder, so a lookup
  // through that variable stays inside the sandbox as well.
  environment.push_back("XDG_CONFIG_HOME=" + (sandbox / "user/.config"));
  // A name lookup that a machine without a name server could only time out
  // on ends within a second.
  environment.push_back("RES_OPTIONS=timeout:1 attempts:1");
  // The test's own proxy settings, if any, stay out unless a test sets them.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
    bool given = false;
    // Matching is case-sensitive and anchored at position 0: "HTTPS_PROXY=" counts as given only
    // for that exact name, not for "https_proxy".
    for (const std::string& entry : environment) given = given || entry.rfind(std::string(name) + "=", 0) == 0;
    if (!given) environment.push_back(std::string(name) + "=");
  }
  // The child runs with the sandbox as its current folder, so relative paths such as "out" or
  // "keep/clip.out" in the arguments resolve inside the sandbox.
  return testsupport::RunChild({VELMORA_GET_PROGRAM, arguments, environment, sandbox.Path()}, limitMs);
}

// Bytes a text transfer could spoil: NULs, CR LF, high bytes.
std::string Binary(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a test can store them in `files` and
  // compare the downloaded file against the same string.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Only the low byte of each 32-bit draw is kept, so every byte value from 0 to 255 can occur,
  // NULs included.
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  // Every body longer than four bytes starts with CR LF NUL CR. Bodies of four bytes or fewer,
  // such as Binary(1, 3), stay fully random.
  if (size > 4) bytes.replace(0, 4, std::string("\r\n\0\r", 4));
  return bytes;
}

// A port on 127.0.0.1 that takes no connection: its listener's one-place
// backlog holds a connection of its own that nobody accepts, so the kernel
// leaves further connection requests unanswered and a connect waits for its
// time-out.
class SilentListener {
 public:
  // On any failed step the constructor returns early with port_ still 0. The test checks Port()
  // against 0 before it uses the listener.
  SilentListener() {
    // This is the listening socket. The zeroed address below leaves the port at 0, so bind lets
    // the kernel choose a free one.
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding to loopback only keeps the silent port out of reach of any other machine.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // A backlog of 0 is requested here. getsockname then reads back the port the kernel chose, and
    // connect below reuses the same address.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listen_, 0) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    // The port is converted to host order only after bind, listen and getsockname have all
    // succeeded.
    port_ = ntohs(address.sin_port);
    // The filler connection takes up the backlog and is never accepted. Any later connection
    // request to the port is left unanswered.
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // If the filler cannot connect, the listener would not stay silent, so the port is cleared to
    // 0.
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0) port_ = 0;
  }
  // Both descriptors are closed here. The filler's connection is never accepted, so it ends only
  // with the listener.
  ~SilentListener() {
    ::close(filler_);
    ::close(listen_);
  }
  // This returns 0 when setup failed at any step, and the port number otherwise.
  std::uint16_t Port() const { return port_; }

 private:
  // -1 stands for a socket that has not been opened.
  int listen_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// The Content-Length of 9 matches the nine bytes of "not found", so the client reads the whole
// body and nothing more.
Reply NotFound() { return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 9"}, "not found"); }

// Every file below `folder` (ending "/"), as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder, const std::string& prefix = {}) {
  // Paths come back sorted, because the result is a std::set. An expected set can then be compared
  // directly with EXPECT_EQ.
  std::set<std::string> files;
  // `folder` ends with "/" and `prefix` either is empty or ends with "/", so the two join into a
  // path without a missing separator.
  DIR* dir = ::opendir((folder + prefix).c_str());
  // A folder that does not exist yields an empty set. That lets tests expect {} for an output
  // folder the program never created.
  if (!dir) return files;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Only entries reported as DT_DIR are descended into. An empty folder contributes nothing to
    // the set, which is why some tests also check Exists on the site folder itself.
    if (entry->d_type == DT_DIR) {
      // The recursion passes the longer prefix, so a file two levels down comes back as
      // "site/name", relative to the top folder.
      for (const std::string& inner : FilesBelow(folder, prefix + name + "/")) files.insert(inner);
    } else {
      // Any entry that is not DT_DIR is listed as a file, symbolic links included.
      files.insert(prefix + name);
    }
  }
  ::closedir(dir);
  return files;
}

// Every test gets a sandbox, a loopback test server (`server`) and the helpers below. SetUp
// installs a handler that serves the `files` map, and tests may replace it.
class VelmoraGetTest : public testsupport::ServerTest {
 protected:
  void SetUp() override {
    // `home` and `out` both end with "/". Tests join them directly with names, as in out + site +
    // "a.flv".
    home = sandbox / "home/";
    out = sandbox / "out/";
    // Writing home/.keep creates the home folder up front. This is why "home/.keep" shows up in
    // every listing of the whole sandbox.
    sandbox.WriteFile("home/.keep", "");
    // `site` is joined between `out` and a file name without a separator of its own, so it is the
    // site folder's name together with its trailing separator.
    site = SiteName();
    // Serves `files` by target; anything else is 404.
    server.SetHandler([this](const RecordedRequest& request) {
      // The lookup uses the exact request target, query included. "/c.avi?session=1" is a separate
      // entry from "/c.avi".
      const auto found = files.find(request.Target());
      return found == files.end() ? NotFound() : Ok(found->second);
    });
  }

  // This runs the program with the fixture's home and the default 30-second limit, adding nothing
  // to the environment.
  ChildResult Run(std::vector<std::string> arguments, int limitMs = 30000) {
    return RunGet(sandbox, home, arguments, limitMs);
  }

  // The count covers every request this server has recorded during the test, across all runs so
  // far. Targets must match exactly.
  int RequestsFor(const std::string& target) const {
    int count = 0;
    // A request contributes 1 only when its target matches exactly.
    for (const RecordedRequest& r : server.Requests()) count += r.Target() == target ? 1 : 0;
    return count;
  }

  // The handler reads this map at request time, so entries added after SetUp, even between two
  // runs, are served.
  std::map<std::string, std::string> files;  // request target -> body
  // All three strings are filled in SetUp.
  std::string home, out, site;
};

TEST_F(VelmoraGetTest, DownloadsEveryMediaLinkOfAPageIntoItsSiteFolder) {
  // settings.ini with the old default list, which the desktop program would
  // rewrite on loading: velmora-get uses it and leaves the file as it is.
  const std::string settings = std::string("[APPLICATION OPTIONS]\nOutputDir=") + (sandbox / "elsewhere/") +
                               "\nMaxThreads=2\nActiveList=.flv,.mpeg,.avi,.ram,.wav,.mpg\n";
  // OutputDir points at a sandbox folder that --out overrides below. MaxThreads and ActiveList are
  // read from here but must not cause the file to be rewritten.
  sandbox.WriteFile("home/settings.ini", settings);
  // The output folder exists before the run, and its .keep file is expected to survive next to the
  // site folder.
  sandbox.WriteFile("out/.keep", "");
  // The expected results below pin down how the links are taken. A.FLV is dropped as a duplicate
  // of a.flv, so duplicates are compared without regard to case. notes.html is not a media link.
  // The unclosed anchor for e.wav is still found.
  files["/dir/page.html"] =
      "<html><body>\r\n"
      "<a href=\"a.flv\">relative</a>\n"
      "<a href=\"" + server.Url("/dir/sub/B.MPG") + "\">absolute, upper case</a>\n"
      "<a href=\"../c.avi?session=1\">parent folder, with a query</a>\n"
      "<a href=\"A.FLV\">the first link again, in other letters</a>\n"
      "<a href=\"notes.html\">not a media link</a>\n"
      "<a href=\"e.wav\">\n"
      "</body></html>\n";
  // 300000 bytes is large enough to take more than one read while the file is written.
  files["/dir/a.flv"] = Binary(300000, 1);
  files["/dir/sub/B.MPG"] = Binary(70000, 2);
  // A body of one byte is too short for Binary's forced prefix, so it is a single random byte.
  files["/c.avi?session=1"] = Binary(1, 3);
  files["/dir/A.FLV"] = Binary(10, 4);  // not requested: queued once
  // An empty body still finishes, and it is stored as an empty e.wav. That brings the count to 4
  // finished.
  files["/dir/e.wav"] = "";

  // With --out given, the settings file's OutputDir is not used, and the folder it names stays
  // unused.
  const ChildResult r = Run({"--out", out, server.Url("/dir/page.html")});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The query is dropped from the stored name, so "../c.avi?session=1" becomes "c.avi" in the site
  // folder.
  EXPECT_EQ(FilesBelow(out), (std::set<std::string>{".keep", site + "a.flv", site + "B.MPG", site + "c.avi",
                                                    site + "e.wav"}));
  EXPECT_EQ(Sandbox::ReadFile(out + site + "a.flv"), files["/dir/a.flv"]);
  EXPECT_EQ(Sandbox::ReadFile(out + site + "B.MPG"), files["/dir/sub/B.MPG"]);
  EXPECT_EQ(Sandbox::ReadFile(out + site + "c.avi"), files["/c.avi?session=1"]);
  // Neither the case-variant duplicate nor the non-media page may be requested even once.
  EXPECT_EQ(RequestsFor("/dir/A.FLV") + RequestsFor("/dir/notes.html"), 0);
  // Exactly one request for a.flv means no retry and no second fetch of the same link.
  EXPECT_EQ(RequestsFor("/dir/a.flv"), 1);
  // The Finished line carries the full stored path, built from the --out folder, the site folder
  // and the file name.
  EXPECT_NE(r.out.find("Finished: " + out + site + "a.flv\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Done: 4 finished, 0 failed"), std::string::npos) << r.out;
  // Plain lines only: the output is not a terminal.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  // The page was asked for as the files are.
  for (const RecordedRequest& request : server.Requests())
    EXPECT_EQ(request.Header("User-Agent"),
              "Mozilla/5.0 (Windows; U; Windows NT 5.0; en-US; rv:1.8.1) Gecko/20061010 Firefox/2.0")
        << request.requestLine;
  // The settings file must read back byte for byte as it was written, old list included.
  EXPECT_EQ(Sandbox::ReadFile(home + "settings.ini"), settings);
}

TEST_F(VelmoraGetTest, ALinkAnswering404FailsTheRunWithItsErrorLine) {
  // One link exists on the server and one answers 404. Both pass --ext .flv.
  files["/page.html"] = "<a href=\"good.flv\">1</a> <a href=\"gone.flv\">2</a>";
  files["/good.flv"] = Binary(5000, 5);

  // "out" is relative, and the child runs in the sandbox, so this is the same folder as the
  // fixture's `out`.
  const ChildResult r = Run({"--out", "out", "--ext", ".flv", server.Url("/page.html")});
  // One 404 among the files is enough to give the run the HTTP exit status, even though the other
  // file finished.
  EXPECT_EQ(r.exitCode, get::kGetExitHttp) << r.out << r.err;
  // One line says it all; the error page is stored under no name at all.
  EXPECT_EQ(r.err, "Error: HTTP 404 Not Found - " + server.Url("/gone.flv") + "\n");
  // The good file is stored in full although the run as a whole fails.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "good.flv"), files["/good.flv"]);
  // The 404 body leaves no file, under its own name or as a partial.
  EXPECT_EQ(FilesBelow(out), (std::set<std::string>{site + "good.flv"}));
  // The summary counts the 404 as a failure.
  EXPECT_NE(r.out.find("Done: 1 finished, 1 failed"), std::string::npos) << r.out;
  // No settings.ini appears where there was none.
  EXPECT_FALSE(Sandbox::Exists(home + "settings.ini"));
}

// Without --out, files go to the current folder as curl -O and wget put
// them, whatever folder the settings name; the settings file is still not
// written. A page without media links says what was looked for.
TEST_F(VelmoraGetTest, WithoutOutFilesGoToTheCurrentFolder) {
  // Neither .mp4 nor .opus is named on the command line. They are fetched only because the default
  // list of a first run includes them.
  files["/page.html"] = "<a href=\"clip.mp4\">x</a> <a href=\"song.opus\">y</a>";
  // This page's only link is .txt, which is outside the default list, so the page yields zero
  // media links.
  files["/plain.html"] = "<a href=\"notes.txt\">x</a>";
  files["/clip.mp4"] = Binary(2000, 21);
  files["/song.opus"] = Binary(300, 22);
  // Writing work/.keep creates the folder that serves as the child's current folder below.
  sandbox.WriteFile("work/.keep", "");
  // This environment is built by hand because RunChild is called directly to set a different
  // current folder. It therefore lacks RES_OPTIONS and all proxy blanks except http_proxy.
  const std::vector<std::string> environment = {"VELMORA_HOME=" + home, "HOME=" + (sandbox / "user"),
                                                "XDG_CONFIG_HOME=" + (sandbox / "user/.config"), "http_proxy="};
  // Both pages go to one run. The second one, with no media links, does not fail the run (the exit
  // status is 0).
  const ChildResult r = testsupport::RunChild(
      {VELMORA_GET_PROGRAM, {server.Url("/page.html"), server.Url("/plain.html")}, environment, sandbox / "work"}, 30000);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // Today's formats are in the first run's list.
  EXPECT_EQ(FilesBelow(sandbox / "work/"), (std::set<std::string>{".keep", site + "clip.mp4", site + "song.opus"}));
  EXPECT_EQ(Sandbox::ReadFile(sandbox / ("work/" + site + "clip.mp4")), files["/clip.mp4"]);
  // No Downloads folder is made in the fake home either.
  EXPECT_FALSE(Sandbox::Exists(sandbox / "user/Downloads"));
  EXPECT_FALSE(Sandbox::Exists(home + "settings.ini"));
  // When the list is long, the message names its first entries and ends them with ", ...".
  EXPECT_NE(r.out.find("Page: 0 media links (looking for .flv, "), std::string::npos) << r.out;
  // The rest of the same message follows: the hint about --ext and the page's address, ending the
  // line.
  EXPECT_NE(r.out.find(", ...; --ext chooses others) - " + server.Url("/plain.html") + "\n"), std::string::npos) << r.out;

  // A settings file's folder is the desktop program's, not velmora-get's.
  sandbox.WriteFile("home/settings.ini", "[APPLICATION OPTIONS]\nOutputDir=" + out + "\nActiveList=.txt\n");
  // The entry is added after the handler was installed. It is still served, because the map is
  // read per request.
  files["/notes.txt"] = "notes";
  const ChildResult listed = testsupport::RunChild(
      {VELMORA_GET_PROGRAM, {server.Url("/plain.html")}, environment, sandbox / "work"}, 30000);
  EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
  // notes.txt is fetched because .txt is now in the active list, and it lands in the current
  // folder.
  EXPECT_EQ(Sandbox::ReadFile(sandbox / ("work/" + site + "notes.txt")), "notes");
  // The folder from settings.ini is never created.
  EXPECT_FALSE(Sandbox::Exists(out));
  // A short list is named whole.
  const ChildResult none = testsupport::RunChild(
      {VELMORA_GET_PROGRAM, {server.Url("/page.html")}, environment, sandbox / "work"}, 30000);
  // With a one-entry list, the message names that entry whole, without the ", ..." ellipsis.
  EXPECT_NE(none.out.find("Page: 0 media links (looking for .txt; --ext chooses others)"), std::string::npos) << none.out;
}

// A page's link that answers with a web page is no clip: one line, no file,
// and the run fails; asked for directly, the same page is stored.
TEST_F(VelmoraGetTest, ALinkAnsweringAWebPageStoresNothing) {
  // Only the page is ordinary. Every other target answers 200 with a text/html body.
  server.SetHandler([this](const RecordedRequest& request) {
    // The page's only link is login.flv, which matches --ext .flv.
    if (request.Target() == "/page.html") return Ok("<a href=\"login.flv\">x</a>");
    // The Content-Length of 13 equals the length of "<html></html>".
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Type: text/html; charset=utf-8", "Content-Length: 13"},
                           "<html></html>");
  });
  const ChildResult r = Run({"--out", out, "--ext", ".flv", server.Url("/page.html")});
  // An answer that is a web page in place of media has its own exit status, not the HTTP one,
  // because the status code was 200.
  EXPECT_EQ(r.exitCode, get::kGetExitFailed) << r.out << r.err;
  // The line names the link's address and says why it was refused.
  EXPECT_EQ(r.err, "Error: " + server.Url("/login.flv") + " is a web page, not a media file\n");
  // Nothing is stored, not even an empty site folder with files in it.
  EXPECT_EQ(FilesBelow(out), std::set<std::string>{});
  EXPECT_NE(r.out.find("Done: 0 finished, 1 failed"), std::string::npos) << r.out;

  // The same address with --direct is stored whatever its type, so the check applies only to links
  // taken from a page.
  const ChildResult direct = Run({"--direct", "--out", out, server.Url("/login.flv")});
  EXPECT_EQ(direct.exitCode, 0) << direct.out << direct.err;
  // The stored body is the HTML answer, unchanged.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "login.flv"), "<html></html>");
}

TEST_F(VelmoraGetTest, PagesComeFromTheCommandLineAndAnAddressList) {
  // Two pages, each with one link. One page comes from the command line and one from the list
  // file.
  files["/one.html"] = "<a href=\"one.flv\">x</a>";
  files["/two.html"] = "<a href=\"two.flv\">x</a>";
  files["/one.flv"] = Binary(100, 6);
  files["/two.flv"] = Binary(200, 7);
  // The list has a comment line, a blank line, an address with surrounding blanks and CR LF, a
  // page that answers 404, and an address commented out with '#'.
  sandbox.WriteFile("list.txt", "# pages\n\n  " + server.Url("/two.html") + "  \r\n" + server.Url("/missing.html") +
                                    "\n#" + server.Url("/three.html") + "\n");

  // "flv" without its dot is accepted as an extension. The command-line page comes before -i in
  // the arguments.
  const ChildResult r = Run({"--out", out, "--ext", "flv", server.Url("/one.html"), "-i", "list.txt"});
  // The page that could not be fetched fails the run; the others are done.
  EXPECT_EQ(r.exitCode, get::kGetExitHttp) << r.out << r.err;
  // The error line names the missing page's address.
  EXPECT_NE(r.err.find("Error: HTTP 404 Not Found - " + server.Url("/missing.html")), std::string::npos) << r.err;
  // The command-line page's file is stored.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "one.flv"), files["/one.flv"]);
  // The list page's file is stored too, so the blanks and the CR were trimmed from its address.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "two.flv"), files["/two.flv"]);
  // A line starting with '#' is skipped even when the rest of it is a valid address.
  EXPECT_EQ(RequestsFor("/three.html"), 0);
  // "1 media link" is singular for a count of 1.
  const auto one = r.out.find("Page: 1 media link - " + server.Url("/one.html"));
  const auto two = r.out.find("Page: 1 media link - " + server.Url("/two.html"));
  EXPECT_NE(one, std::string::npos) << r.out;
  EXPECT_NE(two, std::string::npos) << r.out;
  // The command-line page is reported before the list's page.
  EXPECT_LT(one, two);
}

TEST_F(VelmoraGetTest, DirectAddressesAreDownloadedWhateverTheirExtension) {
  // 123457 bytes, an odd size, with a .bin name that no media list would include.
  files["/files/data.bin"] = Binary(123457, 8);
  // A query address: the stored name drops "?id=7" and keeps "get.php".
  files["/files/get.php?id=7"] = Binary(999, 9);
  // There is no extension here, so the file is named just "download".
  files["/download?id=7"] = Binary(54321, 14);
  // The stored name is the bare last path segment, "12345".
  files["/video/12345"] = Binary(4096, 15);
  // An address ending in "/" has an empty last segment, so the file is stored as "index.html".
  files["/files/"] = "<html>the folder's own page</html>";
  // --ext .flv has no effect on --direct addresses. All five are fetched.
  const ChildResult r = Run({"--direct", "--out", out, "--ext", ".flv", server.Url("/files/data.bin"),
                           server.Url("/files/get.php?id=7"), server.Url("/download?id=7"),
                           server.Url("/video/12345#part2"), server.Url("/files/")});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // Named after the last segment of the path: no query, no fragment, and
  // "index.html" for an empty one.
  EXPECT_EQ(FilesBelow(out), (std::set<std::string>{site + "data.bin", site + "get.php", site + "download",
                                                    site + "12345", site + "index.html"}));
  EXPECT_EQ(Sandbox::ReadFile(out + site + "data.bin"), files["/files/data.bin"]);
  EXPECT_EQ(Sandbox::ReadFile(out + site + "get.php"), files["/files/get.php?id=7"]);
  EXPECT_EQ(Sandbox::ReadFile(out + site + "download"), files["/download?id=7"]);
  EXPECT_EQ(Sandbox::ReadFile(out + site + "12345"), files["/video/12345"]);
  EXPECT_EQ(Sandbox::ReadFile(out + site + "index.html"), files["/files/"]);
  // Each of these targets is requested once, in its form without the fragment.
  for (const char* target : {"/download?id=7", "/video/12345", "/files/"}) EXPECT_EQ(RequestsFor(target), 1) << target;
  EXPECT_NE(r.out.find("Finished: " + out + site + "download\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Done: 5 finished, 0 failed"), std::string::npos) << r.out;

  // With -O as well.
  const ChildResult one = Run({"--direct", "-O", "video.out", server.Url("/video/12345")});
  EXPECT_EQ(one.exitCode, 0) << one.out << one.err;
  // The body arrives whole under the -O name.
  EXPECT_EQ(Sandbox::ReadFile(sandbox / "video.out"), files["/video/12345"]);
}

// --connections splits a large file over that many connections, each with
// the user's header fields; 1 keeps one; outside 1..16 it is a usage error.
TEST_F(VelmoraGetTest, ConnectionsSplitALargeFileAndCarryTheUsersFields) {
  // A split threshold of 1 MB puts the 3 MB file above it, so --connections can split it.
  sandbox.WriteFile("home/settings.ini", "[APPLICATION OPTIONS]\nSplitThresholdMB=1\n");
  testsupport::RangedFile file{testsupport::PatternBytes(3 * 1024 * 1024, 21), "\"g\"", "", true};
  file.announceRanges = true;
  // Only /big.bin is served, through the ranged file. Everything else is 404.
  server.SetHandler([&](const RecordedRequest& r) { return r.Target() == "/big.bin" ? file.Answer(r) : NotFound(); });
  // Each case gives the --connections value, the exit status it must end with, and how many
  // requests it must cause.
  const struct Case {
    const char* connections;
    int exitCode;
    std::size_t requests;
  } cases[] = {{"3", 0, 3}, {"1", 0, 1}, {"17", 2, 0}, {"0", 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connections);
    // The server's count is taken before each case, so each case checks only the requests it
    // caused.
    const std::size_t before = server.RequestCount();
    // Each case gets its own output folder, named after its value, so no case finds the previous
    // one's file.
    const std::string folder = out + c.connections + "/";
    const ChildResult r = Run({"--direct", "--connections", c.connections, "-H", "X-Token: t7", "--out", folder,
                               server.Url("/big.bin")});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const std::vector<RecordedRequest> requests = server.Requests();
    // This is an ASSERT: when the count is wrong, the loop below does not index into requests the
    // case did not cause.
    ASSERT_EQ(requests.size() - before, c.requests);
    // Usage errors made no request, so there is nothing more to check for them.
    if (c.exitCode != 0) continue;
    // EXPECT_TRUE with == keeps a failure from printing both 3 MB strings.
    EXPECT_TRUE(Sandbox::ReadFile(folder + site + "big.bin") == file.body);
    std::set<int> connections;
    for (std::size_t i = before; i < requests.size(); ++i) {
      // The -H field must ride on every partial request, not only on the first.
      EXPECT_EQ(requests[i].Header("X-Token"), "t7");
      connections.insert(requests[i].connection);
    }
    // The number of distinct connections equals the number of requests, so each part had its own
    // connection.
    EXPECT_EQ(connections.size(), c.requests);
  }
}

TEST_F(VelmoraGetTest, ASitesRootIsStoredAsIndexHtmlInsideItsSiteFolder) {
  // Only the root target is served. Both addresses below must reach it as "/".
  files["/"] = "<html>the site's root</html>";
  // The first address has no path at all and the second ends in "/". Both must store the root as
  // index.html.
  for (const std::string& address : {"http://" + server.HostPort(), "http://" + server.HostPort() + "/"}) {
    SCOPED_TRACE(address);
    const std::string folder = "out-" + std::to_string(address.size()) + "/";
    // The folder is given as an absolute sandbox path ending in "/".
    const ChildResult r = Run({"--direct", "--out", sandbox / folder, address});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Inside each folder there is only the site folder with index.html.
    EXPECT_EQ(FilesBelow(sandbox / folder), std::set<std::string>{site + "index.html"});
    EXPECT_EQ(Sandbox::ReadFile(sandbox / (folder + site + "index.html")), files["/"]);
    // The Finished line names the absolute stored path.
    EXPECT_NE(r.out.find("Finished: " + (sandbox / folder) + site + "index.html\n"), std::string::npos) << r.out;
  }
  // Nothing beside the two output folders.
  std::set<std::string> tops;
  // Only the first component of each path is kept, which leaves the set of top-level folders.
  for (const std::string& file : FilesBelow(sandbox.Path())) tops.insert(file.substr(0, file.find('/')));
  EXPECT_EQ(tops, (std::set<std::string>{"home", "out-" + std::to_string(server.HostPort().size() + 7),
                                         "out-" + std::to_string(server.HostPort().size() + 8)}));
  // Each run asked for "/" once.
  EXPECT_EQ(RequestsFor("/"), 2);
}

TEST_F(VelmoraGetTest, AFileNamedAfterItsContentTypeIsReportedAndDeliveredUnderThatName) {
  // 3000 bytes, served for any target with a video/mp4 type.
  const std::string clip = Binary(3000, 18);
  // The handler ignores the target, so the second and third runs get the same clip.
  server.SetHandler([&](const RecordedRequest&) {
    return Reply::Response("HTTP/1.0 200 OK",
                           {"Content-Type: video/mp4", "Content-Length: " + std::to_string(clip.size())}, clip);
  });
  // The path "/watch/777" has no extension, so the stored name gains one from Content-Type:
  // "777.mp4".
  const ChildResult r = Run({"--direct", "--out", out, server.Url("/watch/777")});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // EXPECT_TRUE with == keeps a failure from printing the binary contents.
  EXPECT_TRUE(Sandbox::ReadFile(out + site + "777.mp4") == clip);
  // The Finished line names the file with the added extension, not the bare "777".
  EXPECT_NE(r.out.find("Finished: " + out + site + "777.mp4\n"), std::string::npos) << r.out;

  // The same name again, renamed by the policy: the line names the new file.
  const ChildResult again = Run({"--direct", "--out", out, "--policy", "rename", server.Url("/watch/777")});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  const std::set<std::string> both = FilesBelow(out);
  // The folder now holds the original and one renamed file.
  ASSERT_EQ(both.size(), 2u);
  std::string renamed;
  // The renamed file is whichever of the two is not the original name.
  for (const std::string& file : both)
    if (file != site + "777.mp4") renamed = file;
  EXPECT_TRUE(Sandbox::ReadFile(out + renamed) == clip) << renamed;
  // The Finished line names the renamed file, not the name the content type suggested.
  EXPECT_NE(again.out.find("Finished: " + out + renamed + "\n"), std::string::npos) << again.out << renamed;

  // -O sets the name outright, and no extension is derived.
  const ChildResult one = Run({"--direct", "-O", "clip.out", server.Url("/watch/777")});
  EXPECT_EQ(one.exitCode, 0) << one.out << one.err;
  EXPECT_TRUE(Sandbox::ReadFile(sandbox / "clip.out") == clip);
}

TEST_F(VelmoraGetTest, CredentialsInAnAddressAuthenticateButAreNeverStoredOrPrinted) {
  files["/private/file.flv"] = Binary(20000, 16);
  // A request without exactly this Authorization value gets a 401 with a Basic challenge. Only
  // after that are targets looked up in `files`.
  server.SetHandler([this](const RecordedRequest& request) {
    if (request.Header("Authorization") != "Basic dXNlcjpzZWNyZXRwdw==")  // user:secretpw
      return Reply::Response("HTTP/1.0 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"v\"", "Content-Length: 6"},
                             "denied");
    // Once authenticated, targets are served from the map, and unknown ones get a 404.
    const auto found = files.find(request.Target());
    return found == files.end() ? NotFound() : Ok(found->second);
  });
  // The credentials sit in the address's user info, in front of host:port.
  const std::string withUser = "http://user:secretpw@" + server.HostPort();
  // One address exists and one is missing, so the run shows both a success and an HTTP failure
  // with the same credentials.
  const ChildResult r =
      Run({"--direct", "--out", out, withUser + "/private/file.flv", withUser + "/private/gone.flv"});
  // The missing file sets the HTTP exit status.
  EXPECT_EQ(r.exitCode, get::kGetExitHttp) << r.out << r.err;
  // The error page leaves nothing.
  EXPECT_EQ(FilesBelow(out), (std::set<std::string>{site + "file.flv"}));
  // The authenticated file arrives whole.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "file.flv"), files["/private/file.flv"]);
  // The Finished line is checked for the path. The password checks follow below.
  EXPECT_NE(r.out.find("Finished: " + out + site + "file.flv\n"), std::string::npos) << r.out;
  // The error line shows the address without its user info: server.Url carries none.
  EXPECT_NE(r.err.find("Error: HTTP 404 Not Found - " + server.Url("/private/gone.flv") + "\n"), std::string::npos)
      << r.err;
  // Neither output stream contains the password, anywhere in it.
  EXPECT_EQ(r.out.find("secretpw"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("secretpw"), std::string::npos) << r.err;
  for (const RecordedRequest& request : server.Requests()) {
    // The request line carries only the path, never the user info.
    EXPECT_EQ(request.requestLine.find("secretpw"), std::string::npos) << request.requestLine;
    // The Host field is exactly host:port, with no "user:password@" in front.
    EXPECT_EQ(request.Header("Host"), server.HostPort());
  }
}

// A page written to do harm: links with line breaks that would add request
// header lines, credentials, climbs out of the folder and encoded separators.
// Nothing lands outside the output folder, no header is added, and no
// password reaches the disk or the output.
TEST_F(VelmoraGetTest, AHostilePageCanNeitherEscapeTheFolderNorAddHeadersNorLeakAPassword) {
  // The credentials are embedded in two of the page's absolute links.
  const std::string withUser = "http://user:secretpw@" + server.HostPort();
  const std::string page =
      "<html><body>\r\n"
      "<a href=\"/v/sp\nlit.flv\">a link over two lines</a>\n"
      "<a href=\"/v/evil\r\nX-Injected:yes\r\n.flv\">a header between line breaks</a>\r\n"
      "<a href=\"/v/cr\rX-Injected:cr.flv\">a lone CR</a>\n"
      "<a href=\"/v/\ttab.flv\">a tab</a>\n"
      "<a href=\"" + withUser + "/c/cred.flv\">credentials</a>\n"
      "<a href=\"" + withUser + "/c/gone.flv\">credentials, not found</a>\n"
      "<a href=\"../../../../etc/up.flv\">climbing</a>\n"
      "<a href=\"" + server.Url("/a/../../b/dots.flv") + "\">dots in an absolute one</a>\n"
      "<a href=\"..%2F..%2Fenc.flv\">encoded slashes</a>\n"
      "<a href=\"%2e%2e%5C%2e%2e%5Cwin.flv\">encoded backslashes</a>\n"
      "<a href=\"..\\..\\back.flv\">backslashes</a>\n"
      "</body></html>\n";
  // The handler captures the page and the fixture. Every answer except 401, 404 and the page
  // echoes its target, so a stored file shows which target was actually requested.
  server.SetHandler([&page, this](const RecordedRequest& request) {
    // Reading the target once lets every check below compare the same string.
    const std::string target = request.Target();
    // The page itself needs no credentials.
    if (target == "/dir/page.html") return Ok(page);
    // Targets under /c/ require the fixed Basic value and get a 401 challenge otherwise.
    if (target.find("/c/") == 0 && request.Header("Authorization") != "Basic dXNlcjpzZWNyZXRwdw==")
      return Reply::Response("HTTP/1.0 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"v\"", "Content-Length: 6"},
                             "denied");
    // Any target containing "gone" is 404. That is the only failure in the run.
    if (target.find("gone") != std::string::npos) return NotFound();
    // The body is "served " plus the target, so each file's content records the request behind it.
    return Ok("served " + target);
  });

  // --slots 3 runs the page's links three at a time.
  const ChildResult r = Run({"--out", out, "--ext", ".flv", "--slots", "3", server.Url("/dir/page.html")});
  EXPECT_EQ(r.exitCode, get::kGetExitHttp) << r.out << r.err;  // the one that is not found
  // The 404 line names the address without its credentials.
  EXPECT_NE(r.err.find("Error: HTTP 404 Not Found - " + server.Url("/c/gone.flv") + "\n"), std::string::npos) << r.err;

  // Everything below the site folder, and nothing anywhere else in the sandbox.
  std::set<std::string> expected = {"home/.keep"};
  // Ten names for the eleven links, since gone.flv stores nothing. Line breaks and tabs are
  // removed, ':' and '\' become '_', climbing stays inside the site folder, and percent-encoded
  // text is kept as written.
  for (const char* name : {"split.flv", "evilX-Injected_yes.flv", "crX-Injected_cr.flv", "tab.flv", "cred.flv",
                           "up.flv", "dots.flv", "..%2F..%2Fenc.flv", "%2e%2e%5C%2e%2e%5Cwin.flv", ".._.._back.flv"})
    expected.insert("out/" + site + name);
  EXPECT_EQ(FilesBelow(sandbox.Path()), expected);
  // The LF inside the link was removed before the request, so the target became "/v/split.flv".
  EXPECT_EQ(Sandbox::ReadFile(out + site + "split.flv"), "served /v/split.flv");
  // The request target keeps the ':', while the file name shows it as '_'.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "evilX-Injected_yes.flv"), "served /v/evilX-Injected:yes.flv");
  // The credentialed link authenticated and was served.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "cred.flv"), "served /c/cred.flv");
  // "../../../../etc/up.flv" from /dir/ cannot climb above the root, so the target is
  // "/etc/up.flv", and the file still lands in the site folder.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "up.flv"), "served /etc/up.flv");

  // No header beyond those the program sends, and no line break in a target.
  const std::set<std::string> ours = {"accept", "accept-language", "user-agent", "host", "authorization",
                                      "connection", "pragma", "accept-encoding", "referer", "cookie"};
  for (const RecordedRequest& request : server.Requests()) {
    // Neither the request line nor any part of it holds a CR, LF or tab.
    EXPECT_EQ(request.requestLine.find_first_of("\r\n\t"), std::string::npos) << request.requestLine;
    EXPECT_EQ(request.requestLine.find("secretpw"), std::string::npos) << request.requestLine;
    for (const std::string& line : request.headers) {
      // The name runs up to the first ':'. A line without one is taken whole as the name.
      std::string name = line.substr(0, line.find(':'));
      // The name is lower-cased byte by byte, so "User-Agent" matches "user-agent" in the set.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(ours.count(name)) << request.requestLine << " | " << line;
    }
  }

  // The password is nowhere on disk and nowhere in what was printed.
  for (const std::string& file : FilesBelow(sandbox.Path())) {
    EXPECT_EQ(file.find("secretpw"), std::string::npos) << file;
    EXPECT_EQ(Sandbox::ReadFile(sandbox.Path() + file).find("secretpw"), std::string::npos) << file;
  }
  // Neither output stream contains the password.
  EXPECT_EQ(r.out.find("secretpw"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("secretpw"), std::string::npos) << r.err;
}

TEST_F(VelmoraGetTest, OutputFileReceivesTheOneDirectFile) {
  // The file is 250000 bytes.
  files["/clip.flv"] = Binary(250000, 10);
  // An existing file at the -O path. With no --policy given, the run below replaces its content.
  sandbox.WriteFile("keep/clip.out", "old content");

  // The path is relative, so it resolves against the sandbox.
  ChildResult r = Run({"--direct", "-O", "keep/clip.out", server.Url("/clip.flv")});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Sandbox::ReadFile(sandbox / "keep/clip.out"), files["/clip.flv"]);
  // The Finished line shows the absolute path: sandbox.Path() followed by the relative name, so
  // the path ends with "/".
  EXPECT_NE(r.out.find("Finished: " + sandbox.Path() + "keep/clip.out\n"), std::string::npos) << r.out;
  // Nothing else is left beside it, and nothing in the output folder.
  EXPECT_EQ(FilesBelow(sandbox / "keep/"), (std::set<std::string>{"clip.out"}));
  // No site folder was made in the home folder either.
  EXPECT_FALSE(Sandbox::Exists(home + "127.0.0.1_" + std::to_string(server.Port())));

  // A failed transfer leaves the file as it was.
  sandbox.WriteFile("keep/clip.out", "old content");
  // This time the -O path is absolute and the target is missing.
  r = Run({"--direct", "-O", sandbox / "keep/clip.out", server.Url("/gone.flv")});
  EXPECT_EQ(r.exitCode, get::kGetExitHttp) << r.out << r.err;
  EXPECT_NE(r.err.find("Error: HTTP 404 Not Found"), std::string::npos) << r.err;
  // The 404 leaves the old content untouched.
  EXPECT_EQ(Sandbox::ReadFile(sandbox / "keep/clip.out"), "old content");
  // No partial file remains beside it.
  EXPECT_EQ(FilesBelow(sandbox / "keep/"), (std::set<std::string>{"clip.out"}));
}

// "-O -": the standard output carries the file's bytes and nothing else; the
// lines go to the standard error, and no file is left anywhere. An -O that
// names a folder is refused before anything is sent.
TEST_F(VelmoraGetTest, OutputFileDashWritesTheBodyToTheStandardOutput) {
  // Another 250000-byte body, with a different seed.
  files["/clip.flv"] = Binary(250000, 42);
  // TMPDIR points into the sandbox, so any temporary file the program made would show up in the
  // listing below.
  sandbox.WriteFile("tmp/.keep", "");
  // "-" as the -O value sends the body to the standard output.
  const ChildResult r = RunGet(sandbox, home, {"--direct", "-O", "-", server.Url("/clip.flv")}, 30000,
                               {"TMPDIR=" + (sandbox / "tmp")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The comparison avoids printing the whole body. On failure only its size is shown.
  EXPECT_TRUE(r.out == files["/clip.flv"]) << r.out.size();
  // The summary goes to the standard error, because the standard output carries only the file's
  // bytes.
  EXPECT_NE(r.err.find("Done: 1 finished, 0 failed"), std::string::npos) << r.err;
  // Nothing was left in tmp/ or elsewhere, only the two .keep files.
  EXPECT_EQ(FilesBelow(sandbox.Path()), (std::set<std::string>{"home/.keep", "tmp/.keep"}));

  // A failure leaves the standard output empty and nothing behind either.
  const ChildResult gone = RunGet(sandbox, home, {"--direct", "-O", "-", server.Url("/gone.flv")}, 30000,
                                  {"TMPDIR=" + (sandbox / "tmp")});
  // The HTTP exit status, as for a file on disk.
  EXPECT_EQ(gone.exitCode, get::kGetExitHttp) << gone.err;
  // Not one byte of the 404 body reaches the standard output.
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(FilesBelow(sandbox.Path()), (std::set<std::string>{"home/.keep", "tmp/.keep"}));

  // The count is taken before the run, to prove that the refused -O sends nothing.
  const std::size_t requests = server.RequestCount();
  // "tmp" is an existing folder in the sandbox.
  const ChildResult folder = Run({"--direct", "-O", "tmp", server.Url("/clip.flv")});
  // A folder given to -O is a write error, not a usage error.
  EXPECT_EQ(folder.exitCode, get::kGetExitWrite);
  // The message names the folder's absolute path.
  EXPECT_EQ(folder.err, "Error: -O names a folder, not a file: " + sandbox / "tmp" + "\n");
  // The request count is unchanged, so the check came before any request.
  EXPECT_EQ(server.RequestCount(), requests);
}

TEST_F(VelmoraGetTest, ExistingFilesFollowThePolicy) {
  // The file is 4000 bytes.
  files["/f.flv"] = Binary(4000, 11);
  // An existing file with content that differs from the server's.
  sandbox.WriteFile("out/" + site + "f.flv", "mine");
  // The addresses and folder are shared by the three policy runs. Each policy goes before them.
  const std::vector<std::string> direct = {"--direct", "--out", out, server.Url("/f.flv")};

  // Skipped at the user's request: not a failure, the file untouched.
  std::vector<std::string> args = {"--policy", "skip"};
  // This appends the direct arguments after the policy.
  args.insert(args.end(), direct.begin(), direct.end());
  ChildResult r = Run(args);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The skip is reported on the standard output as "Skipped: " and the name.
  EXPECT_NE(r.out.find("Skipped: f.flv"), std::string::npos) << r.out;
  // The warning text on the standard error is matched exactly as the program prints it.
  EXPECT_NE(r.err.find("Warning: File exist, option set to not download the file if it already exists."),
            std::string::npos)
      << r.err;
  // The existing content is untouched.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "f.flv"), "mine");
  // Not even one request: the skip is decided before contacting the server.
  EXPECT_EQ(RequestsFor("/f.flv"), 0);

  // Renamed: the old file stays, the new one gets a numbered name.
  args = {"--policy", "rename"};
  args.insert(args.end(), direct.begin(), direct.end());
  r = Run(args);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Sandbox::ReadFile(out + site + "f.flv"), "mine");
  // Only the site folder is listed here, so the names have no folder prefix.
  const std::set<std::string> present = FilesBelow(out + site);
  // Two files: the original and the renamed one.
  ASSERT_EQ(present.size(), 2u);
  // In the sorted pair, whichever name is not "f.flv" is the new one.
  const std::string renamed = *present.begin() == "f.flv" ? *present.rbegin() : *present.begin();
  // The new name starts with "f_", the base name followed by an underscore.
  EXPECT_EQ(renamed.rfind("f_", 0), 0u) << renamed;
  // The renamed file holds the server's body.
  EXPECT_EQ(Sandbox::ReadFile(out + site + renamed), files["/f.flv"]);

  // Last, the overwrite policy.
  args = {"--policy", "overwrite"};
  args.insert(args.end(), direct.begin(), direct.end());
  r = Run(args);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // Overwrite replaces "mine" with the server's body.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "f.flv"), files["/f.flv"]);
}

TEST_F(VelmoraGetTest, ServerCredentialsReachPagesAndFilesWithBasicAndNtlm) {
  // The page and file both sit under /private, so each needs credentials.
  files["/private/page.html"] = "<a href=\"p.flv\">x</a>";
  files["/private/p.flv"] = Binary(3000, 12);
  // A fixed eight-byte challenge. The handler sends it in its type-2 answer and checks the
  // client's type-3 answer against it.
  const net::NtlmChallengeBytes challenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  // This is the WWW-Authenticate value for the second NTLM step, built from the challenge.
  const std::string type2 = testsupport::NtlmType2Value(challenge);
  // `verdicts` is written in the handler and read by the test. Both hold this mutex.
  std::mutex mutex;
  std::vector<std::string> verdicts;

  // The same two runs are repeated for each scheme. The handler is replaced for each.
  for (const std::string scheme : {"Basic", "NTLM"}) {
    SCOPED_TRACE(scheme);
    // Verdicts from the Basic pass are cleared, because only NTLM is checked below.
    verdicts.clear();
    // The scheme is captured by value, so each handler keeps its own.
    server.SetHandler([&, scheme](const RecordedRequest& request) {
      const std::string auth = request.Header("Authorization");
      // This serves from `files` after authentication succeeds, and 404s unknown targets.
      const auto served = [&] {
        const auto found = files.find(request.Target());
        return found == files.end() ? NotFound() : Ok(found->second);
      };
      // A 401 that names the scheme under test.
      const Reply refused = Reply::Response("HTTP/1.0 401 Unauthorized",
                                            {"WWW-Authenticate: " + scheme + " realm=\"clips\"", "Content-Length: 6"},
                                            "denied");
      // The password contains a ':'. "--user alice:se:cret" splits at the first colon, giving user
      // "alice" and password "se:cret", the same split the NTLM check below expects.
      if (scheme == "Basic") return auth == "Basic YWxpY2U6c2U6Y3JldA==" ? served() : refused;  // alice:se:cret
      // A request with no Authorization starts the NTLM exchange with a plain 401.
      if (auth.empty()) return refused;
      // A type-1 message gets the type-2 challenge with keep-alive, so the type-3 answer can
      // follow on the same connection.
      if (testsupport::IsNtlmType1(auth))
        return Reply::Response("HTTP/1.0 401 Unauthorized",
                               {"WWW-Authenticate: " + type2, "Connection: keep-alive", "Content-Length: 6"}, "step 2")
            .KeepAlive();
      // The type-3 message is checked against the password, the challenge and the user name.
      const testsupport::NtlmCheckResult check = testsupport::CheckNtlmType3(auth, "se:cret", challenge, "alice");
      std::lock_guard lock(mutex);
      // One verdict is recorded per type-3 message, with the reason when refused.
      verdicts.push_back(check.accepted ? "accepted" : "refused: " + check.reason);
      return check.accepted ? served() : refused;
    });

    // Without --user, the page itself fails with 401.
    ChildResult r = Run({"--out", out, "--ext", ".flv", server.Url("/private/page.html")});
    // The 401 counts as an HTTP error.
    EXPECT_EQ(r.exitCode, get::kGetExitHttp) << r.out << r.err;
    EXPECT_NE(r.err.find("Error: HTTP 401 Unauthorized - " + server.Url("/private/page.html")), std::string::npos)
        << r.err;

    // --policy overwrite because the Basic pass already stored p.flv in the same folder.
    r = Run({"--out", out, "--ext", ".flv", "--policy", "overwrite", "--user", "alice:se:cret",
             server.Url("/private/page.html")});
    // With --user, the run succeeds.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Sandbox::ReadFile(out + site + "p.flv"), files["/private/p.flv"]);
    std::lock_guard lock(mutex);
    if (scheme == "NTLM") {
      // Two accepted type-3 messages: one for the page and one for the file. Each completed its
      // own exchange.
      EXPECT_EQ(verdicts, (std::vector<std::string>{"accepted", "accepted"}));
    }
  }
}

TEST_F(VelmoraGetTest, PagesAndFilesGoThroughTheProxy) {
  // The test server plays the proxy: it sees absolute addresses of a host
  // that does not resolve, so nothing could have gone there directly.
  server.SetHandler([](const RecordedRequest& request) {
    const std::string target = request.Target();
    // The page's target arrives in absolute form, scheme and host included, as requests sent
    // through a proxy do.
    if (target == "http://media.invalid/list.html")
      return Ok("<a href=\"/v/one.flv\">1</a><a href=\"http://cdn.invalid/two.flv\">2</a>");
    // The relative link was resolved against media.invalid.
    if (target == "http://media.invalid/v/one.flv") return Ok("first");
    if (target == "http://cdn.invalid/two.flv") return Ok("second");
    return NotFound();
  });
  // --proxy takes host:port without a scheme. The proxy user is sent along, and this handler does
  // not check it.
  const ChildResult r = Run({"--out", out, "--ext", ".flv", "--proxy", server.HostPort(), "--proxy-user", "pu",
                           "http://media.invalid/list.html"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The site folder for a host on the default port is just the host name, with no port suffix.
  EXPECT_EQ(Sandbox::ReadFile(out + "media.invalid/one.flv"), "first");
  // The second host gets its own site folder.
  EXPECT_EQ(Sandbox::ReadFile(out + "cdn.invalid/two.flv"), "second");
  // Three requests in all, so nothing was asked twice.
  EXPECT_EQ(server.RequestCount(), 3u);
}

// https: the test server speaks TLS with certificates made for the test, and
// velmora-get trusts their authority through SSL_CERT_FILE.
class VelmoraGetHttpsTest : public VelmoraGetTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, because `sandbox` and `files` must be ready before certificates
    // are written.
    VelmoraGetTest::SetUp();
    // Writing certs/.keep creates the folder the certificates are written into.
    sandbox.WriteFile("certs/.keep", "");
    // This makes the certificate pairs and the authority file inside the sandbox.
    certs = std::make_unique<testsupport::TestCertificates>(sandbox / "certs/");
    // SSL_CERT_DIR names a folder that is never created, so the directory lookup finds no
    // authorities there.
    trust = {"SSL_CERT_FILE=" + certs->caFile, "SSL_CERT_DIR=" + sandbox / "certs/none"};
  }
  void TearDown() override {
    // The TLS server is stopped before the base teardown.
    if (tls) tls->Stop();
    VelmoraGetTest::TearDown();
  }
  // Serving with a new pair replaces the server, and the old one is stopped first. The port
  // therefore changes on each call.
  void Serve(const testsupport::CertificatePair& pair) {
    if (tls) tls->Stop();
    tls = std::make_unique<testsupport::TestHttpServer>();
    tls->EnableTls(pair);
    // The TLS server serves the same `files` map as the plain server.
    tls->SetHandler([this](const RecordedRequest& request) {
      const auto found = files.find(request.Target());
      return found == files.end() ? NotFound() : Ok(found->second);
    });
  }
  // `host` lets a case connect by "localhost" to test a name the certificate does not carry.
  std::string TlsUrl(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(tls->Port()) + path;
  }
  // RunTrusting always adds the trust variables set in SetUp.
  ChildResult RunTrusting(const std::vector<std::string>& arguments) { return RunGet(sandbox, home, arguments, 30000, trust); }

  std::unique_ptr<testsupport::TestCertificates> certs;
  std::unique_ptr<testsupport::TestHttpServer> tls;
  std::vector<std::string> trust;
};

TEST_F(VelmoraGetHttpsTest, AnHttpsPageIsScannedAndItsHttpsLinksDownloaded) {
  Serve(certs->local);
  // This server's site folder: host, '_', port and a trailing "/".
  const std::string tlsSite = "127.0.0.1_" + std::to_string(tls->Port()) + "/";
  // The https page links to a relative https file, an absolute https file and a file on the plain
  // http server.
  files["/videos/list.html"] = "<html><body>\n<a href=\"a.flv\">relative</a>\n<a href=\"" +
                               TlsUrl("/cdn/B.flv") + "\">absolute</a>\n<a href=\"" + server.Url("/plain.flv") +
                               "\">plain http</a>\n</body></html>\n";
  // The file is 3 MiB.
  files["/videos/a.flv"] = Binary(3 << 20, 21);
  files["/cdn/B.flv"] = Binary(70001, 22);
  files["/plain.flv"] = Binary(5000, 23);

  // --slots 3 lets all three files run together.
  const ChildResult r = RunTrusting({"--out", out, "--ext", ".flv", "--slots", "3", TlsUrl("/videos/list.html")});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // Two site folders: the https server's and the plain server's.
  EXPECT_EQ(FilesBelow(out), (std::set<std::string>{tlsSite + "a.flv", tlsSite + "B.flv", site + "plain.flv"}));
  EXPECT_TRUE(Sandbox::ReadFile(out + tlsSite + "a.flv") == files["/videos/a.flv"]);
  EXPECT_TRUE(Sandbox::ReadFile(out + tlsSite + "B.flv") == files["/cdn/B.flv"]);
  EXPECT_TRUE(Sandbox::ReadFile(out + site + "plain.flv") == files["/plain.flv"]);
  EXPECT_NE(r.out.find("Done: 3 finished, 0 failed"), std::string::npos) << r.out;
  // The TLS server saw three requests: the page and its two https files. plain.flv went to the
  // plain server.
  EXPECT_EQ(tls->RequestCount(), 3u);
  // No handshake failed.
  EXPECT_EQ(tls->TlsHandshakeFailures(), 0);
}

TEST_F(VelmoraGetHttpsTest, RefusedCertificatesFailWithTheirLineUnlessInsecure) {
  files["/page.html"] = "<a href=\"x.flv\">x</a>";
  files["/x.flv"] = Binary(1000, 24);
  struct Case {
    const char* name;
    const testsupport::CertificatePair* pair;
    const char* host;
    // The page-fetching case and the file case both have to report the same refused certificate.
    bool direct;  // the download client; else the page fetcher
    const char* reason;
  } cases[] = {
      {"unknown authority, page", &certs->unknownAuthority, "127.0.0.1", false,
       "certificate verify failed (unable to get local issuer certificate)"},
      {"unknown authority, file", &certs->unknownAuthority, "127.0.0.1", true,
       "certificate verify failed (unable to get local issuer certificate)"},
      {"another host name", &certs->otherHost, "localhost", true, "certificate verify failed (hostname mismatch)"},
      {"expired", &certs->expired, "127.0.0.1", false, "certificate verify failed (certificate has expired)"},
  };
  // Each case gets a fresh server with its own pair.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(*c.pair);
    // A direct case asks for the file, and a page case asks for the page.
    const std::string address = TlsUrl(c.direct ? "/x.flv" : "/page.html", c.host);
    std::vector<std::string> arguments = {"--out", out, "--ext", ".flv", address};
    // --direct goes first only for the file cases.
    if (c.direct) arguments.insert(arguments.begin(), "--direct");
    const ChildResult r = RunTrusting(arguments);
    // A refused certificate has its own exit status.
    EXPECT_EQ(r.exitCode, get::kGetExitTls) << r.out << r.err;
    // The line is "Error: TLS: ", the verification reason, " - " and the address.
    EXPECT_NE(r.err.find("Error: TLS: " + std::string(c.reason) + " - " + address + "\n"), std::string::npos) << r.err;
    // The handshake failed before any request.
    EXPECT_EQ(tls->RequestCount(), 0u);
    EXPECT_TRUE(FilesBelow(out).empty() || !Sandbox::Exists(out + "127.0.0.1_" + std::to_string(tls->Port()) + "/x.flv"));

    // --insecure takes it for this run, and says so.
    arguments.insert(arguments.begin(), "--insecure");
    const ChildResult insecure = RunTrusting(arguments);
    // The run now succeeds.
    EXPECT_EQ(insecure.exitCode, 0) << insecure.out << insecure.err;
    // The warning is the only text on the standard error.
    EXPECT_EQ(insecure.err, "Warning: --insecure: https certificates and host names are not verified in this run\n");
    // The server is new for each case, so its count starts at 0. A direct case makes one request.
    // A page case makes two: the page and x.flv.
    EXPECT_EQ(tls->RequestCount(), c.direct ? 1u : 2u);
  }
}

TEST_F(VelmoraGetTest, AStalledServerFreesTheRunAfterTheTimeout) {
  // The handler leaves one page, one file and the unknown targets stalled midway.
  server.SetHandler([this](const RecordedRequest& request) {
    const std::string target = request.Target();
    // This promises 500 bytes, sends two, then stops sending.
    if (target == "/stalled.html") return Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n<a").Stall();
    // This page links a stalled file and a fine one.
    if (target == "/page.html") return Ok("<a href=\"stalled.flv\">x</a> <a href=\"fine.flv\">y</a>");
    if (target == "/fine.flv") return Ok(files.at("/fine.flv"));
    // Any other target, such as stalled.flv, sends 4 of its promised 500 bytes and then stalls.
    return Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\nsome").Stall();
  });
  // The file is added after the handler, which reads `files` at request time.
  files["/fine.flv"] = Binary(777, 13);
  // A 0.3-second time-out and no retries make each stall fail after about 0.3 s.
  const ChildResult r = Run({"--out", out, "--ext", ".flv", "--timeout", "0.3", "--retries", "0",
                           server.Url("/stalled.html"), server.Url("/page.html")});
  // The page's time-out line has no "no data for" part, unlike the file's.
  EXPECT_NE(r.err.find("Error: Timed out - " + server.Url("/stalled.html")), std::string::npos) << r.err;
  // One line per failure: the engine's "Aborted" does not repeat it.
  EXPECT_NE(r.err.find("Error: Timed out, no data for 0.3 s - " + server.Url("/stalled.flv") + "\n"), std::string::npos)
      << r.err;
  // No separate "Aborted" line anywhere.
  EXPECT_EQ(r.err.find("Aborted"), std::string::npos) << r.err;
  // The status for a transfer that started and did not complete.
  EXPECT_EQ(r.exitCode, get::kGetExitIncomplete) << "a page and a file, both stalled once their answer began";
  EXPECT_EQ(Sandbox::ReadFile(out + site + "fine.flv"), files["/fine.flv"]);
  // The stalled file leaves nothing under its final name.
  EXPECT_FALSE(Sandbox::Exists(out + site + "stalled.flv"));
}

TEST_F(VelmoraGetTest, HeadersThatArriveSlowlyAreProgressAndAStalledTransferSaysWhy) {
  // Each piece well within the time-out, each header well beyond it.
  const auto slowly = [](const std::string& body) {
    // The head declares the body's exact length, so the body ends where the client expects it to.
    const std::string header = "HTTP/1.0 200 OK\r\nX-Slow: one piece after another\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n";
    // The head arrives in pieces. Each arrives inside the 0.3 s time-out, so the time-out counts
    // silence, not the total time.
    return Reply().SendInPieces(header, 4, 50).Send(body).Close();
  };
  files["/clip.flv"] = Binary(999, 17);
  // The page and clip.flv arrive slowly. Anything else, here stuck.flv, stalls.
  server.SetHandler([&](const RecordedRequest& request) {
    const std::string target = request.Target();
    if (target == "/slow.html") return slowly("<a href=\"clip.flv\">c</a> <a href=\"stuck.flv\">s</a>");
    if (target == "/clip.flv") return slowly(files.at("/clip.flv"));
    // After 4 bytes nothing more arrives.
    return Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\nsome").Stall();
  });
  const ChildResult r =
      Run({"--out", out, "--ext", ".flv", "--timeout", "0.3", "--retries", "0", server.Url("/slow.html")});
  // Only the stalled file makes the run incomplete.
  EXPECT_EQ(r.exitCode, get::kGetExitIncomplete) << r.out << r.err;
  // The slow clip still arrives whole.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "clip.flv"), files["/clip.flv"]) << r.err;
  // The standard error holds exactly one line, for stuck.flv.
  EXPECT_EQ(r.err, "Error: Timed out, no data for 0.3 s - " + server.Url("/stuck.flv") + "\n");
  EXPECT_EQ(r.err.find("Timed out - "), std::string::npos) << "the page itself did not time out: " << r.err;
}

// Every kind of failure ends the run with its own exit status and says so in
// one line; an address that cannot be one sends nothing, and a direct
// address that failed before its first byte leaves neither an empty ".$$$"
// file nor a site folder made for it.
TEST_F(VelmoraGetTest, EachKindOfFailureHasItsExitStatusAndOneLine) {
  // 200000 bytes is far beyond the 64 × 512 = 32768-byte size limit set for one case below.
  const std::string clip = Binary(200000, 41);
  server.SetHandler([&](const RecordedRequest& request) {
    const std::string target = request.Target();
    if (target == "/clip.mp4") return Ok(clip);
    // 1000 bytes promised, and the nine bytes "only this" sent before the connection closes.
    if (target == "/cut.mp4") return Reply::Bytes("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nonly this").Close();
    // 503 is checked separately from 404. With --retries 0, it too fails at once.
    if (target == "/busy.mp4")
      return Reply::Response("HTTP/1.0 503 Service Unavailable", {"Content-Length: 4"}, "busy");
    // The page whose link answers with HTML.
    if (target == "/page.html") return Ok("<a href=\"login.mp4\">x</a>");
    if (target == "/login.mp4")
      return Reply::Response("HTTP/1.0 200 OK", {"Content-Type: text/html", "Content-Length: 13"}, "<html></html>");
    return NotFound();
  });
  sandbox.WriteFile("certs/.keep", "");
  // A local TLS server with an unknown authority. The trust variables below still cannot make it
  // trusted.
  const testsupport::TestCertificates certs(sandbox / "certs/");
  testsupport::TestHttpServer tls;
  tls.EnableTls(certs.unknownAuthority);
  // Each test run asks for a free loopback port. Nothing listens there, so a connection is
  // refused.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  // The same kind of port, used as a proxy that refuses connections.
  const std::string deadProxy = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  SilentListener silent;
  // Without a working silent port, the time-out case cannot run.
  ASSERT_NE(silent.Port(), 0);
  const std::string silentUrl = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/a.mp4";
  // a-file is a regular file, so "a-file/sub" cannot be created as a folder.
  sandbox.WriteFile("a-file", "");

  // What a case leaves or sends beyond its line.
  enum : unsigned { kNone = 0, kKeepsPart = 1, kSendsNothing = 2, kFileSizeLimit = 4, kFullOutput = 8 };
  // Each case holds its arguments, the exit status, the exact standard error and its flags.
  struct Case {
    std::string name;
    std::vector<std::string> arguments;  // after --direct --retries 0 --out OUT
    int exitCode;
    std::string err;  // exactly
    unsigned what;
  };
  // The https address as it appears in the expected error line.
  const std::string shownTls = "https://127.0.0.1:" + std::to_string(tls.Port()) + "/clip.mp4";
  const std::vector<Case> cases = {
      {"HTTP error status", {server.Url("/gone.mp4")}, get::kGetExitHttp,
       "Error: HTTP 404 Not Found - " + server.Url("/gone.mp4") + "\n", kNone},
      {"HTTP error status that may pass", {server.Url("/busy.mp4")}, get::kGetExitHttp,
       "Error: HTTP 503 Service Unavailable - " + server.Url("/busy.mp4") + "\n", kNone},
      {"refused connection", {closed + "/a.mp4"}, get::kGetExitConnect,
       "Error: Connection refused - " + closed + "/a.mp4\n", kNone},
      {"connection time-out", {"--connect-timeout", "0.2", silentUrl}, get::kGetExitConnect,
       "Error: Connection timed out after 0.2 s - " + silentUrl + "\n", kNone},
      {"unresolvable name", {"http://nonexistent.invalid/a.mp4"}, get::kGetExitResolve,
       "Error: Could not resolve host nonexistent.invalid - http://nonexistent.invalid/a.mp4\n", kNone},
      {"dead proxy", {"--proxy", deadProxy, "http://media.invalid/a.mp4"}, get::kGetExitConnect,
       "Error: Proxy " + deadProxy + ": Connection refused - http://media.invalid/a.mp4\n", kNone},
      {"unsupported scheme", {"htp://127.0.0.1/a.mp4"}, get::kGetExitBadAddress,
       "Error: Unsupported scheme - htp://127.0.0.1/a.mp4\n", kSendsNothing},
      {"port out of range", {"http://127.0.0.1:99999/a.mp4"}, get::kGetExitBadAddress,
       "Error: Invalid address - http://127.0.0.1:99999/a.mp4\n", kSendsNothing},
      {"unbalanced bracket", {"http://[bad"}, get::kGetExitBadAddress, "Error: Invalid address - http://[bad\n",
       kSendsNothing},
      {"blank in the host", {"http://a b/a.mp4"}, get::kGetExitBadAddress,
       "Error: Invalid address - http://a b/a.mp4\n", kSendsNothing},
      {"no host", {"file:///"}, get::kGetExitBadAddress, "Error: Invalid address - file:///\n", kSendsNothing},
      {"refused certificate", {shownTls}, get::kGetExitTls,
       "Error: TLS: certificate verify failed (unable to get local issuer certificate) - " + shownTls + "\n", kNone},
      {"file-size limit", {server.Url("/clip.mp4")}, get::kGetExitWrite,
       "Error: Unable to write output file: " + out + site + "clip.mp4.$$$ (File too large)\n",
       kKeepsPart | kFileSizeLimit},
      {"full disk", {"-q", "-O", "-", server.Url("/clip.mp4")}, get::kGetExitWrite,
       "Error: Unable to write to the standard output (No space left on device)\n", kFullOutput},
      {"output folder under a file", {"--out", sandbox / "a-file/sub", server.Url("/clip.mp4")}, get::kGetExitWrite,
       "Error: Unable to create the output folder " + sandbox / "a-file/sub/" + " (Not a directory)\n",
       kSendsNothing},
      {"cut body", {server.Url("/cut.mp4")}, get::kGetExitIncomplete,
       "Error: Incomplete download - " + server.Url("/cut.mp4") + "\n", kKeepsPart},
      {"no kind of its own", {"--ext", ".mp4", server.Url("/page.html")}, get::kGetExitFailed,
       "Error: " + server.Url("/login.mp4") + " is a web page, not a media file\n", kNone},
      {"several kinds", {server.Url("/gone.mp4"), closed + "/a.mp4"}, get::kGetExitSeveral,
       "Error: HTTP 404 Not Found - " + server.Url("/gone.mp4") + "\nError: Connection refused - " + closed +
           "/a.mp4\n",
       kNone},
  };
  // The same output folder serves each case in turn. It is removed at the end of each one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count before the case, for the kSendsNothing check.
    const std::size_t requestsBefore = server.RequestCount();
    // --slots 1 runs one transfer at a time, so the two failures of "several kinds" arrive one
    // after the other, as the exact expected text requires.
    std::vector<std::string> arguments = {"--retries", "0", "--out", out, "--slots", "1"};
    // A page is fetched as a page; every other address is a file.
    if (c.name != "no kind of its own") arguments.insert(arguments.begin(), "--direct");
    // The case's own arguments follow the common ones.
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // The trust variables for the local TLS server. Its certificate is refused anyway, because its
    // authority is unknown.
    std::vector<std::string> environment = {"SSL_CERT_FILE=" + certs.caFile, "SSL_CERT_DIR=" + sandbox / "certs/none"};
    ChildResult r;
    // Both limit cases need a shell, to set the limit or to redirect the output.
    if (c.what & (kFileSizeLimit | kFullOutput)) {
      // 64 blocks of 512 bytes: the write past them fails with EFBIG;
      // /dev/full fails every write with ENOSPC.
      const std::string script = c.what & kFileSizeLimit ? "ulimit -f 64; exec \"$0\" \"$@\""
                                                         : "exec \"$0\" \"$@\" >/dev/full";
      // The script gets the program as $0 and the arguments as $@. exec replaces the shell, so the
      // exit status is the program's own.
      arguments.insert(arguments.begin(), {"-c", script, VELMORA_GET_PROGRAM});
      // RunGet is bypassed here, so VELMORA_HOME has to be added by hand.
      environment.push_back("VELMORA_HOME=" + home);
      // /bin/sh runs in the sandbox, so "out" and the other paths resolve as they do for RunGet.
      r = testsupport::RunChild({"/bin/sh", arguments, environment, sandbox.Path()}, 30000);
    } else {
      // All other cases go through RunGet with the trust variables.
      r = RunGet(sandbox, home, arguments, 30000, environment);
    }
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // The standard error must match exactly, one line per failure.
    EXPECT_EQ(r.err, c.err);
    // A case that keeps no part must leave an empty output folder.
    if (!(c.what & kKeepsPart)) {
      EXPECT_EQ(FilesBelow(out), std::set<std::string>{});
      // FilesBelow lists no empty folders, so the site folder's absence is checked separately.
      EXPECT_FALSE(Sandbox::Exists(out + site));
    }
    if (c.what & kSendsNothing) {
      // No request reached the plain server for these cases.
      EXPECT_EQ(server.RequestCount(), requestsBefore);
    }
    // The error is ignored because in most cases the folder was never created.
    std::error_code ignored;
    // The output folder is removed between cases, so each case starts without one.
    std::filesystem::remove_all(out, ignored);
  }
  // The TLS server saw no request: the certificate was refused first.
  EXPECT_EQ(tls.RequestCount(), 0u);
}

// --cookies sends each server its own cookies (a relocation to another host
// gets none), --referer and --user-agent go with every request, and a file
// that cannot be read is a usage error.
TEST_F(VelmoraGetTest, CookiesRefererAndUserAgentGoWithTheRequestsTheyBelongTo) {
  const std::string elsewhere = "http://localhost:" + std::to_string(server.Port()) + "/b.flv";
  server.SetHandler([&](const RecordedRequest& request) {
    const std::string target = request.Target();
    if (target == "/page.html") {
      const std::string page = "<a href=\"a.flv\">a</a> <a href=\"hop.flv\">b</a>";
      // An HTTP/1.1 answer with an exact length.
      return Reply::Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(page.size())}, page);
    }
    // hop.flv relocates to the other host name.
    if (target == "/hop.flv")
      return Reply::Response("HTTP/1.1 302 Found", {"Location: " + elsewhere, "Content-Length: 0"}, "");
    // Both files answer with the same body.
    if (target == "/a.flv" || target == "/b.flv") return Ok("clip");
    return NotFound();
  });
  // In the Netscape cookie format, sid is valid for "/". not/here is limited to the path
  // "/private". old expired at time 1000, long past. The last line has no cookie fields.
  sandbox.WriteFile("cookies.txt",
                    "# Netscape HTTP Cookie File\n"
                    "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc\n"
                    "127.0.0.1\tFALSE\t/private\tFALSE\t0\tnot\there\n"
                    "127.0.0.1\tFALSE\t/\tFALSE\t1000\told\tgone\n"
                    "not a cookie line\n");
  // --referer and --user-agent take the place of the program's defaults.
  ChildResult r = Run({"--out", out, "--ext", ".flv", "--cookies", sandbox / "cookies.txt", "--referer",
                       "http://pages.example/", "--user-agent", "Tool/1", server.Url("/page.html")});
  // The bad line does not fail the run.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: " + (sandbox / "cookies.txt") + ": 1 line is not a cookie (first: line 5); skipped"),
            std::string::npos)
      << r.err;
  // Four requests: the page, a.flv, hop.flv, and b.flv at localhost.
  ASSERT_EQ(server.RequestCount(), 4u);
  for (const RecordedRequest& request : server.Requests()) {
    const bool ours = request.Header("Host").rfind("127.0.0.1:", 0) == 0;
    // Only sid=abc is sent there. The /private cookie's path does not match and the old one has
    // expired. The localhost request gets no cookie.
    EXPECT_EQ(request.Header("Cookie"), ours ? "sid=abc" : "") << request.requestLine << " " << request.Header("Host");
    // The same Referer goes on every request, the relocated one included.
    EXPECT_EQ(request.Header("Referer"), "http://pages.example/") << request.requestLine;
    // The same User-Agent on every request.
    EXPECT_EQ(request.Header("User-Agent"), "Tool/1") << request.requestLine;
  }
  // a.flv arrives.
  EXPECT_EQ(Sandbox::ReadFile(out + site + "a.flv"), "clip");

  // A cookies file that cannot be read.
  r = Run({"--out", out, "--cookies", sandbox / "missing.txt", server.Url("/page.html")});
  EXPECT_EQ(r.exitCode, get::kGetExitUsage);
  // The message names the unreadable path.
  EXPECT_NE(r.err.find("cannot read " + (sandbox / "missing.txt")), std::string::npos) << r.err;
}

// -H fields reach every request (replacing the program's own of that name,
// or leaving it out), -v shows the heads on the standard error without
// credentials, -q leaves error lines only, --max-redirect limits relocations.
TEST_F(VelmoraGetTest, HeadersVerboseQuietAndRedirectLimitDoWhatTheySay) {
  // The handler challenges the page until it gets Authorization, then serves it.
  server.SetHandler([](const RecordedRequest& request) {
    const std::string target = request.Target();
    // Any Authorization value passes. Only its presence is checked.
    if (target == "/page.html" && !request.HasHeader("Authorization"))
      return Reply::Response("HTTP/1.0 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"v\"", "Content-Length: 0"},
                             "");
    if (target == "/page.html") {
      const std::string page = "<a href=\"a.flv\">a</a>";
      // An escape sequence from the server never reaches the terminal.
      return Reply::Response("HTTP/1.0 200 OK", {"X-Paint: \x1b[31mred", "Content-Length: " + std::to_string(page.size())},
                             page);
    }
    if (target == "/a.flv") return Ok("clip");
    // hop1 relocates to hop2, which relocates to a.flv: two relocations in all.
    if (target == "/hop1") return Reply::Response("HTTP/1.0 302 Found", {"Location: /hop2", "Content-Length: 0"}, "");
    if (target == "/hop2") return Reply::Response("HTTP/1.0 302 Found", {"Location: /a.flv", "Content-Length: 0"}, "");
    return NotFound();
  });
  // Three -H forms: a new field, a lower-case name that replaces the program's User-Agent, and an
  // empty value that removes Accept-Language.
  ChildResult r = Run({"--out", out, "--ext", ".flv", "-v", "--user", "u:secretpw", "-H", "X-Token: abc",
                       "-H", "user-agent: velmora-test/1", "-H", "Accept-Language:", server.Url("/page.html")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Three requests: the page without credentials, the page again with them, and a.flv.
  ASSERT_EQ(server.RequestCount(), 3u);  // the page asked for twice: its challenge answered
  for (const RecordedRequest& request : server.Requests()) {
    // X-Token goes on every request, the retried page included.
    EXPECT_EQ(request.Header("X-Token"), "abc") << request.requestLine;
    // The -H value replaced the default, even though its name was written in lower case.
    EXPECT_EQ(request.Header("User-Agent"), "velmora-test/1") << request.requestLine;
    // "Accept-Language:" with no value removes the field altogether.
    EXPECT_FALSE(request.HasHeader("Accept-Language")) << request.requestLine;
  }
  // The -v output shows request lines prefixed with "> ".
  EXPECT_NE(r.err.find("> GET /page.html HTTP/1.1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("> GET /a.flv HTTP/1.1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("> X-Token: abc\n"), std::string::npos) << r.err;
  // Response lines are prefixed with "< " and shown as the server sent them.
  EXPECT_NE(r.err.find("< HTTP/1.0 200 OK\n"), std::string::npos) << r.err;
  // The -v output never shows the password.
  EXPECT_EQ(r.err.find("secretpw"), std::string::npos) << r.err;
  // The Authorization field is shown with its scheme and the value hidden.
  EXPECT_NE(r.err.find("> Authorization: Basic (hidden)\n"), std::string::npos) << r.err;
  // The escape byte is shown as '?', as in the progress lines.
  EXPECT_NE(r.err.find("< X-Paint: ?[31mred\n"), std::string::npos) << r.err;
  // Nothing from -v appears on the standard output.
  EXPECT_EQ(r.out.find("> "), std::string::npos) << r.out;

  // Quiet: nothing on the standard output, the error line still said.
  r = Run({"--out", out, "-q", "--direct", "--policy", "overwrite", server.Url("/a.flv"), server.Url("/gone.flv")});
  EXPECT_EQ(r.exitCode, get::kGetExitHttp);
  // Quiet mode prints nothing on the standard output.
  EXPECT_EQ(r.out, "");
  // Only the error line is printed.
  EXPECT_EQ(r.err, "Error: HTTP 404 Not Found - " + server.Url("/gone.flv") + "\n");
  EXPECT_EQ(Sandbox::ReadFile(out + site + "a.flv"), "clip");

  // Two relocations: within a limit of 2, beyond one of 1.
  r = Run({"--out", out, "--direct", "-O", sandbox / "hopped", "--max-redirect", "2", server.Url("/hop1")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Sandbox::ReadFile(sandbox / "hopped"), "clip");
  // A limit of 1 stops at the second relocation.
  r = Run({"--out", out, "--direct", "-O", sandbox / "stopped", "--max-redirect", "1", server.Url("/hop1")});
  // Too many relocations counts as a general failure, not an HTTP one.
  EXPECT_EQ(r.exitCode, get::kGetExitFailed) << r.err;
  EXPECT_NE(r.err.find("Too many relocations"), std::string::npos) << r.err;
  // The stopped run leaves no -O file.
  EXPECT_FALSE(Sandbox::Exists(sandbox / "stopped"));
}

// --list prints each page's media links on the standard output and fetches
// none of them; addresses may come from the standard input.
TEST_F(VelmoraGetTest, ListPrintsTheLinksOfPagesFromTheStandardInput) {
  files["/one.html"] = "<a href=\"a.flv\">a</a> <a href=\"sub/b.FLV?x=1\">b</a> <a href=\"c.txt\">c</a>";
  // "/a.flv" is the same address as one.html's a.flv. d.flv is on a host that never resolves, and
  // it is not fetched.
  files["/two.html"] = "<a href=\"/a.flv\">again</a> <a href=\"http://cdn.invalid/d.flv\">d</a>";
  sandbox.WriteFile("work/.keep", "");
  // printf writes the two addresses one per line into the pipe, and "-i -" reads the address list
  // from the standard input.
  const std::string script = "printf '%s\\n%s\\n' \"$1\" \"$2\" | exec \"$0\" --list --ext .flv -i -";
  const ChildResult r = testsupport::RunChild(
      {"/bin/sh",
       {"-c", script, VELMORA_GET_PROGRAM, server.Url("/one.html"), server.Url("/two.html")},
       {"VELMORA_HOME=" + home, "http_proxy="},
       sandbox / "work"},
      30000);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Three lines: the duplicate a.flv is printed once, and the query on b.FLV is kept.
  EXPECT_EQ(r.out, server.Url("/a.flv") + "\n" + server.Url("/sub/b.FLV?x=1") + "\nhttp://cdn.invalid/d.flv\n");
  // The Page line goes to the standard error, so the standard output carries only addresses.
  EXPECT_NE(r.err.find("Page: 2 media links - " + server.Url("/one.html")), std::string::npos) << r.err;
  // Only the two pages were requested.
  EXPECT_EQ(server.RequestCount(), 2u);
  // Nothing is stored in the current folder.
  EXPECT_EQ(FilesBelow(sandbox / "work/"), std::set<std::string>{".keep"});
}

// The environment's proxy serves when the command line names none, and
// no_proxy turns it off; --proxy wins over both.
TEST_F(VelmoraGetTest, TheEnvironmentsProxyServesUnlessNoProxyOrTheCommandLineSaysOtherwise) {
  testsupport::TestHttpServer proxy;
  proxy.SetHandler([](const RecordedRequest& request) {
    // The proxy serves only the absolute target of media.invalid.
    return request.Target() == "http://media.invalid/a.flv" ? Ok("by proxy") : NotFound();
  });
  // The same path on the test server answers "direct", which tells the two routes apart.
  files["/a.flv"] = "direct";
  // The environment's form includes a scheme and a trailing "/".
  const std::string viaEnvironment = "http_proxy=http://" + proxy.HostPort() + "/";
  ChildResult r = RunGet(sandbox, home, {"--out", out, "--direct", "http://media.invalid/a.flv"}, 30000,
                         {viaEnvironment});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The file came from the environment's proxy.
  EXPECT_EQ(Sandbox::ReadFile(out + "media.invalid/a.flv"), "by proxy");

  r = RunGet(sandbox, home, {"--out", out, "--direct", server.Url("/a.flv")}, 30000,
             {viaEnvironment, "no_proxy=localhost,127.0.0.1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Sandbox::ReadFile(out + site + "a.flv"), "direct");
  // The proxy still counts one request, so the second run bypassed it.
  EXPECT_EQ(proxy.RequestCount(), 1u);

  // The command line's proxy (the test server, which answers 404 for an
  // absolute address it does not know) is the one asked.
  r = RunGet(sandbox, home, {"--out", out, "--direct", "--proxy", server.HostPort(), "http://media.invalid/b.flv"},
             30000, {viaEnvironment});
  EXPECT_EQ(r.exitCode, get::kGetExitHttp) << r.err;
  // The environment's proxy was not asked.
  EXPECT_EQ(proxy.RequestCount(), 1u);
  // The test server received the absolute target.
  EXPECT_EQ(RequestsFor("http://media.invalid/b.flv"), 1);
}

TEST_F(VelmoraGetTest, VersionNamesTheProgramAndItsVersion) {
  const ChildResult r = Run({"--version"});
  // --version exits 0.
  EXPECT_EQ(r.exitCode, 0);
  // The output starts with the program's name and a space.
  EXPECT_EQ(r.out.rfind("velmora-get ", 0), 0u) << r.out;
  // At least one digit follows.
  EXPECT_NE(r.out.find_first_of("0123456789"), std::string::npos) << r.out;
  // The standard error stays empty.
  EXPECT_EQ(r.err, "");
}

TEST_F(VelmoraGetTest, BadUsageExitsWithTwoAndTheUsage) {
  // Each argument list must fail as usage. These include -O with a page address, -O with two
  // direct addresses, an unreadable -i list, a value attached to --direct, a header with CR LF,
  // and bad --limit-rate values.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--out"},
      {"--slots", "0", "http://h/p.html"},
      {"--slots", "251", "http://h/p.html"},
      {"--policy", "keep", "http://h/p.html"},
      {"--proxy", "host:port", "http://h/p.html"},
      {"--user", "nocolon", "http://h/p.html"},
      {"--timeout", "0", "http://h/p.html"},
      {"--ext", ",", "http://h/p.html"},
      {"--frobnicate", "http://h/p.html"},
      {"-O", "file", "http://h/a.flv"},
      {"--direct", "-O", "file", "http://h/a.flv", "http://h/b.flv"},
      {"-i", "no-such-list.txt"},
      {"--direct=yes", "http://h/a.flv"},
      {"-H", "X-A: 1\r\nX-B: 2", "http://h/a.flv"},
      {"--limit-rate", "-5", "http://h/p.html"},
      {"--limit-rate=1.5M", "http://h/p.html"},
      {"--limit-rate", "fast", "http://h/p.html"},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    // Each argument is bracketed, so the empty and multi-line ones are visible in a failure
    // message.
    for (const auto& a : arguments) shown += "[" + a + "]";
    const ChildResult r = Run(arguments);
    // Every case exits with 2.
    EXPECT_EQ(r.exitCode, 2) << shown;
    // The message starts with the program's name.
    EXPECT_EQ(r.err.rfind("velmora-get: ", 0), 0u) << shown << r.err;
    // The usage text follows the message.
    EXPECT_NE(r.err.find("Usage: velmora-get [options] PAGE-ADDRESS..."), std::string::npos) << shown;
    // The standard output stays empty.
    EXPECT_EQ(r.out, "") << shown;
  }
  // None of the cases sent a request.
  EXPECT_EQ(server.RequestCount(), 0u);
  // A run that failed on usage creates no settings.ini.
  EXPECT_FALSE(Sandbox::Exists(home + "settings.ini"));

  // --help exits 0 and prints to the standard output.
  const ChildResult help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // Each option and section named in the help text must be present in it.
  for (const char* option : {"--direct", "-O FILE", "-i FILE", "--user USER:PASSWORD", "--ext LIST", "--slots N",
                             "--out DIR", "--proxy HOST[:PORT]", "--proxy-user", "--proxy-password",
                             "--policy", "settings.ini", "Exit status", "-q, --quiet", "-v, --verbose",
                             "--version", "-H, --header", "--max-redirect N", "--connect-timeout", "--list",
                             "-i -", "http_proxy", "no_proxy", "/velmora/settings.ini", "23  a file",
                             "--limit-rate RATE"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// A high limit (in place of a tiny one in settings.ini, which would hold the
// run for minutes) lets the page and every file through whole.
TEST_F(VelmoraGetTest, ALimitRateRunDeliversThePageAndEveryFileWhole) {
  // SpeedLimit=1 in settings.ini, overridden by --limit-rate.
  sandbox.WriteFile("home/settings.ini", "[APPLICATION OPTIONS]\nSpeedLimit=1\nActiveList=.flv\n");
  // The page is padded with 20000 spaces, so it is large too.
  files["/page.html"] = "<a href=\"one.flv\">1</a> <a href=\"two.flv\">2</a>\n" + std::string(20000, ' ');
  // Each file is 1.5 million bytes.
  files["/one.flv"] = Binary(1500000, 21);
  files["/two.flv"] = Binary(1500000, 22);
  // "8M" is accepted here, while "1.5M" is rejected as usage.
  const ChildResult r = Run({"--limit-rate", "8M", "--out", out, server.Url("/page.html")});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Sandbox::ReadFile(out + site + "one.flv"), files["/one.flv"]);
  EXPECT_EQ(Sandbox::ReadFile(out + site + "two.flv"), files["/two.flv"]);
  // Both files finish.
  EXPECT_NE(r.out.find("Done: 2 finished, 0 failed"), std::string::npos) << r.out;
}

// A run killed in the middle of a transfer, then the same command with -c:
// the file ends byte-identical, only its missing part is sent again, and what
// the first run finished is not fetched again. Plain and with -O.
TEST_F(VelmoraGetTest, KilledAndRunAgainWithContinueFetchesOnlyTheRest) {
  // 6 MiB, of which the first run receives 2 MiB. The resumed run must send the other 6291456 −
  // 2097152 = 4194304 bytes.
  const std::string big = Binary(6 << 20, 31);
  const std::size_t cut = 2 << 20;
  files["/small.mp4"] = Binary(5000, 32);
  // The test sets this flag between runs while the handler reads it, so it is atomic.
  std::atomic<bool> firstRun{true};
  // Bytes the handler has sent for big.mp4 in the second run. The test compares this with the
  // missing part.
  std::atomic<std::size_t> bigBytesSent{0};
  // Guards `ranges`, which the handler writes and the test reads.
  std::mutex lock;
  std::vector<std::string> ranges;
  server.SetHandler([&](const RecordedRequest& r) {
    // Other targets come from `files`.
    if (r.Target() != "/big.mp4") return Ok(files.at(r.Target()));
    // Empty when the request has no Range.
    const std::string range = r.Header("Range");
    {
      std::lock_guard<std::mutex> hold(lock);
      // Every request for big.mp4 is recorded, the first run's range-less one included.
      ranges.push_back(range);
    }
    if (firstRun)  // a part, then nothing until the program is killed
      return Reply::Bytes("HTTP/1.0 200 OK\r\nETag: \"big1\"\r\nContent-Length: " + std::to_string(big.size()) +
                          "\r\n\r\n" + big.substr(0, cut))
          .Stall();
    // "bytes=" is six characters. stoul reads the digits after it and stops at the '-', so
    // "bytes=2097152-" gives 2097152.
    const std::size_t from = range.empty() ? 0 : std::stoul(range.substr(6));
    // A full answer counts all 6 MiB. A resumed one counts from its start byte.
    bigBytesSent += big.size() - from;
    // Without a Range, the whole file is sent with 200.
    if (range.empty())
      return Reply::Response("HTTP/1.0 200 OK", {"ETag: \"big1\"", "Content-Length: " + std::to_string(big.size())}, big);
    // With a Range, the answer is 206 with a Content-Range of from-end/total. The remaining bytes
    // follow via Send.
    return Reply::Response("HTTP/1.0 206 Partial Content",
                           {"ETag: \"big1\"", "Content-Range: bytes " + std::to_string(from) + "-" +
                                                  std::to_string(big.size() - 1) + "/" + std::to_string(big.size()),
                            "Content-Length: " + std::to_string(big.size() - from)},
                           "")
        .Send(big.substr(from));
  });
  // Each case holds its arguments, the partial file to wait for, and the final file.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string partial;  // the ".$$$" file the killed run leaves
    std::string result;
  } cases[] = {
      {"plain", {"--out", out, "--direct", server.Url("/small.mp4"), server.Url("/big.mp4")},
       out + site + "big.mp4.$$$", out + site + "big.mp4"},
      {"-O", {"--direct", "-O", sandbox / "kept.mp4", server.Url("/big.mp4")},
       sandbox / (".velmora-get-kept.mp4.part/" + site + "big.mp4.$$$"), sandbox / "kept.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag, the counter and the ranges are reset for each case.
    firstRun = true;
    bigBytesSent = 0;
    {
      std::lock_guard<std::mutex> hold(lock);
      ranges.clear();
    }
    // No proxy blanks here. The server is reached on loopback.
    std::vector<std::string> environment = {"VELMORA_HOME=" + home, "HOME=" + (sandbox / "user"),
                                            "XDG_CONFIG_HOME=" + (sandbox / "user/.config")};
    {
      // The child is killed inside this block, so it is not left running.
      testsupport::ChildProgram child({VELMORA_GET_PROGRAM, c.arguments, environment, sandbox.Path()});
      // The program must have started before the loop waits for its file.
      ASSERT_TRUE(child.Started());
      struct stat st {};
      bool partWritten = false;
      // This polls every 5 ms, up to 2000 times, about 10 s, until the partial file holds exactly
      // the 2 MiB sent.
      for (int i = 0; i < 2000 && !partWritten; ++i) {
        partWritten = ::stat(c.partial.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == cut;
        if (!partWritten) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(partWritten) << child.Err();
      // SIGKILL gives the program no chance to tidy up, so the partial file stays as written.
      child.Signal(SIGKILL);
      // Waits up to 5000 ms for the killed child to end.
      ASSERT_TRUE(child.Wait(5000));
    }
    // From here on, the handler answers whole or ranged requests.
    firstRun = false;
    std::vector<std::string> again = c.arguments;
    // -c is prepended to the same arguments.
    again.insert(again.begin(), "-c");
    const ChildResult r = RunGet(sandbox, home, again);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The joined file is byte-identical to the whole body.
    EXPECT_TRUE(Sandbox::ReadFile(c.result) == big);
    // The partial file is gone once the file is complete.
    EXPECT_FALSE(Sandbox::Exists(c.partial));
    // Only the missing 4 MiB were sent again.
    EXPECT_EQ(bigBytesSent.load(), big.size() - cut);
    std::lock_guard<std::mutex> hold(lock);
    // Two requests: the first run's, with no Range, and the resume.
    ASSERT_EQ(ranges.size(), 2u);
    // The resume starts at byte 2097152, the first byte not received.
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(cut) + "-");
  }
  // Across both cases: the plain case's first run fetched small.mp4, and the -c run did not fetch
  // it again.
  EXPECT_EQ(RequestsFor("/small.mp4"), 1);  // finished by the first run
  EXPECT_EQ(Sandbox::ReadFile(out + site + "small.mp4"), files["/small.mp4"]);
  // The hidden ".part" folder of -O is removed too.
  EXPECT_FALSE(Sandbox::Exists(sandbox / ".velmora-get-kept.mp4.part"));
}

// HLS and DASH streams, made once for the suite by the real ffmpeg.
class VelmoraGetStreamTest : public VelmoraGetTest {
 protected:
  // Shared by every test of the suite. They are made once.
  static inline download::THlsStreams streams;
  static void SetUpTestSuite() {
    // This makes the HLS streams.
    download::MakeHlsStreams(streams);
    // DASH is made only if HLS produced files.
    if (!streams.files.empty()) download::MakeDashStreams(streams);
  }
  static void TearDownTestSuite() {
    // The folder the streams were made in is removed at the end of the suite.
    if (!streams.folder.empty()) std::filesystem::remove_all(streams.folder);
  }
  void SetUp() override {
    // Without streams, each test is skipped rather than failed.
    if (streams.files.empty()) GTEST_SKIP() << "the streams could not be made";
    VelmoraGetTest::SetUp();
    // This replaces `files` with the stream's targets. The page entries are added by the test
    // afterwards.
    files = streams.files;
  }
};

// A playlist or manifest given with --direct, or linked from a page whatever
// the extension list says, is stored as one .mp4 of the clip in the site
// folder.
TEST_F(VelmoraGetStreamTest, APlaylistBecomesOneMp4InTheSiteFolder) {
  // The link climbs out of /shows/ to /av/master.m3u8. It is taken although .flv is the only
  // extension listed.
  files["/shows/page.html"] = "<html><body><a href=\"../av/master.m3u8\">watch</a></body></html>";
  // The same for a DASH manifest.
  files["/shows/dash.html"] = "<html><body><a href=\"../dash/time/manifest.mpd\">watch</a></body></html>";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* file;
  };
  // The expected names match the playlist's folder: "/plain/index.m3u8" gives plain.mp4 and
  // "/dash/number/manifest.mpd" gives number.mp4.
  const std::vector<Case> cases = {
      // The user's header field goes with every request of the stream.
      {"direct", {"--direct", "-H", "X-Token: t7", server.Url("/plain/index.m3u8")}, "plain.mp4"},
      {"page link", {"--ext", ".flv", server.Url("/shows/page.html")}, "av.mp4"},
      {"direct manifest", {"--direct", server.Url("/dash/number/manifest.mpd")}, "number.mp4"},
      {"manifest link", {"--ext", ".flv", server.Url("/shows/dash.html")}, "time.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folderName = c.name;
    // Spaces in the case name are turned into '_' for the folder name.
    std::replace(folderName.begin(), folderName.end(), ' ', '_');
    const std::string folder = sandbox / (folderName + "/");
    std::vector<std::string> arguments = {"--out", folder};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // The count before the run, for the header check below.
    const std::size_t before = server.RequestCount();
    const ChildResult r = Run(arguments);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Nothing on the standard error.
    EXPECT_EQ(r.err, "");
    // Only the .mp4 is left: no segments and no partial files.
    EXPECT_EQ(FilesBelow(folder), (std::set<std::string>{site + c.file}));
    const std::vector<RecordedRequest> requests = server.Requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      // Only the "direct" case passes -H, so only its requests carry X-Token.
      const bool headed = std::string(c.name) == "direct";
      EXPECT_EQ(requests[i].Header("X-Token"), headed ? "t7" : "") << requests[i].requestLine;
    }
    EXPECT_NE(r.out.find("Finished: " + folder + site + c.file + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Done: 1 finished, 0 failed"), std::string::npos) << r.out;
    // The file holds a video and an audio stream.
    EXPECT_EQ(download::StreamTypes(folder + site + c.file), "video,audio");
    // Its pictures match the clip the streams were made from.
    EXPECT_EQ(download::PictureSums(folder + site + c.file), streams.clipPictures);
  }
}

}  // namespace
