// The response head: header texts cut into lines (whole, byte by byte and in
// random splits) give the fields the transport keeps; the framing rule for
// every kind of body; the document name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HttpResponseHead.h"
#include "net/HttpResponseParser.h"
#include "support/Splits.h"

using namespace net;
using testsupport::Splits;

namespace {

// The base a Location is resolved against: the leading true lets relocations be followed, and
// scheme, host, port 8080 and path /dir/page.htm fill in what a relative value leaves out.
const TLocationBase kTarget{true, "http", "media.test", "8080", "/dir/page.htm"};

// Feeds the header through the line buffer into a head, as the transport does:
// the first line is the status line, the empty line ends the head.
THttpResponseHead Read(const std::vector<std::string>& pieces, std::string_view requestVer = "1.1",
                       const TLocationBase& target = kTarget) {
  // The first complete line goes to TakeStatusLine, later ones to TakeField until an empty line;
  // bytes after it, in this piece or later ones, are ignored.
  THttpLineBuffer lines;
  THttpResponseHead head;
  bool status = false, ended = false;
  for (const auto& piece : pieces) {
    for (std::size_t off = 0; off < piece.size() && !ended;) {
      std::string line;
      bool got = false, cr = false;
      // Feed returns how many bytes it used; a line cut between pieces is held in the buffer and
      // comes out whole, with got set, when a later piece completes it.
      off += lines.Feed(piece.data() + off, piece.size() - off, line, got, cr);
      // No complete line yet: the loop goes on with what is left of the piece, or with the next
      // piece.
      if (!got) continue;
      if (!status) {
        // The request's version goes in with the status line because closing depends on both
        // versions, as the connection cases show.
        head.TakeStatusLine(line, requestVer);
        status = true;
      } else if (line.empty()) {
        ended = true;
      } else {
        head.TakeField(line, target);
      }
    }
  }
  return head;
}

TEST(HttpResponseHeadTest, FieldsTheTransportKeepsInEverySplit) {
  const std::string header =
      "HTTP/1.1 206 Partial Content\r\n"
      "content-LENGTH:   500\r\n"
      "Content-Type: Video/X-FLV\r\n"
      "Transfer-Encoding:\tIdentity\r\n"
      "Content-Encoding: gzip\r\n"
      "Content-Range: bytes 100-599/2000\r\n"
      "Accept-Ranges: bytes\r\n"
      "WWW-Authenticate: NTLM\r\n"
      "WWW-Authenticate: Basic realm=\"x\"\r\n"
      "Proxy-Authenticate: Basic realm=\"p\"\r\n"
      "Location: /elsewhere\r\n"
      "Set-Cookie: id=7\r\n"
      "No colon here\r\n"
      "\r\n";
  // Each split must yield the same fields, so none may depend on where a piece ends.
  for (const auto& pieces : Splits(header)) {
    const THttpResponseHead h = Read(pieces);
    const std::string where = std::to_string(pieces.size()) + " pieces";
    EXPECT_EQ(h.ResponseVer, "1.1") << where;
    EXPECT_EQ(h.StatusCode, 206) << where;
    EXPECT_EQ(h.ReasonPhrase, "Partial Content") << where;
    // Names match without regard to case, and the type and transfer-coding values are lowercased
    // and trimmed; content-LENGTH and the spaces after its colon still give 500.
    EXPECT_EQ(h.ContentLength, 500) << where;
    EXPECT_EQ(h.ContentType, "video/x-flv") << where;
    EXPECT_EQ(h.TransferEncoding, "identity") << where;
    EXPECT_EQ(h.ContentEncoding, "gzip") << where;
    EXPECT_EQ(h.ContentRangeBegin, "100") << where;
    EXPECT_EQ(h.ContentRangeEnd, "599") << where;
    EXPECT_EQ(h.AcceptRanges, "bytes") << where;
    // Repeated challenge lines are kept apart and in order; the line without a colon adds nothing.
    EXPECT_EQ(h.WWWAuthInfos, (std::vector<std::string>{"NTLM", "Basic realm=\"x\""})) << where;
    EXPECT_EQ(h.ProxyAuthInfos, (std::vector<std::string>{"Basic realm=\"p\""})) << where;
    EXPECT_EQ(h.Location, "/elsewhere") << where;  // not a relocation status
    EXPECT_FALSE(h.Relocate) << where;
    EXPECT_FALSE(h.CloseAfterResponse) << where;
    EXPECT_TRUE(h.Lines.empty()) << where;  // the caller keeps the lines
  }
}

// Closing follows the versions: a 1.0 request or response closes unless Proxy-Connection says
// Keep-Alive, and a close in any Connection line, whatever its case or spaces, closes. Only 301,
// 302 and 307 here relocate; 201 keeps Location as sent.
TEST(HttpResponseHeadTest, ConnectionOutcomeAndLocation) {
  const struct {
    const char* requestVer;
    std::string header;
    bool close;
    bool relocate;
    const char* location;
  } cases[] = {
      {"1.1", "HTTP/1.1 200 OK\r\n\r\n", false, false, ""},
      {"1.0", "HTTP/1.1 200 OK\r\n\r\n", true, false, ""},
      {"1.1", "HTTP/1.0 200 OK\r\n\r\n", true, false, ""},
      {"1.1", "HTTP/1.1 200 OK\r\nConnection:  CLOSE \r\n\r\n", true, false, ""},
      {"1.0", "HTTP/1.0 200 OK\r\nProxy-Connection: Keep-Alive\r\n\r\n", false, false, ""},
      {"1.1", "HTTP/1.1 200 OK\r\nConnection: close\r\nConnection: upgrade\r\n\r\n", true, false, ""},
      {"1.1", "HTTP/1.1 302 Found\r\nLocation: /other?x=1\r\n\r\n", false, true, "http://media.test:8080/other?x=1"},
      {"1.1", "HTTP/1.1 301 Moved\r\nLocation:  next.htm \r\n\r\n", false, true, "http://media.test:8080/dir/next.htm"},
      {"1.1", "HTTP/1.1 307 Temp\r\nLocation: http://cdn.test/a\r\n\r\n", false, true, "http://cdn.test/a"},
      {"1.1", "HTTP/1.1 201 Created\r\nLocation: /made\r\n\r\n", false, false, "/made"},
      // Resolved as references are: the query alone keeps the path, dot
      // segments go, "//" takes the current scheme.
      {"1.1", "HTTP/1.1 302 Found\r\nLocation: ?page=2\r\n\r\n", false, true, "http://media.test:8080/dir/page.htm?page=2"},
      {"1.1", "HTTP/1.1 302 Found\r\nLocation: ./a/../b/./c\r\n\r\n", false, true, "http://media.test:8080/dir/b/c"},
      {"1.1", "HTTP/1.1 302 Found\r\nLocation: //cdn.test/v.flv\r\n\r\n", false, true, "http://cdn.test/v.flv"},
      {"1.1", "HTTP/1.1 302 Found\r\nLocation: HTTPS://secure.test/x/../y\r\n\r\n", false, true, "HTTPS://secure.test/y"},
      // A blank value is no relocation.
      {"1.1", "HTTP/1.1 302 Found\r\nLocation:   \r\n\r\n", false, false, ""},
      {"1.1", "HTTP/1.1 302 Found\r\nLocation:\r\n\r\n", false, false, ""},
  };
  for (const auto& c : cases) {
    for (const auto& pieces : Splits(c.header)) {
      const THttpResponseHead h = Read(pieces, c.requestVer);
      EXPECT_EQ(h.CloseAfterResponse, c.close) << c.header;
      EXPECT_EQ(h.Relocate, c.relocate) << c.header;
      EXPECT_EQ(h.Location, c.location) << c.header;
    }
  }
  // A relocation that is not to be followed keeps the value as sent.
  const TLocationBase kept{false, "http", "media.test", "80", "/"};
  const THttpResponseHead h = Read({"HTTP/1.1 302 Found\r\nLocation: /other\r\n\r\n"}, "1.1", kept);
  EXPECT_FALSE(h.Relocate);
  EXPECT_EQ(h.Location, "/other");
}

// file, ftp, javascript and mailto are refused: RefusedScheme holds the scheme in lowercase,
// Relocate stays off and Location is kept as sent; https is followed, and a colon after a slash,
// as in a/b:c, names no scheme.
TEST(HttpResponseHeadTest, RelocationToAnotherSchemeIsRefusedNotReadAsAPath) {
  const struct {
    const char* location;
    const char* refused;
  } cases[] = {
      {"file:///etc/passwd", "file"},
      {"ftp://files.test/a.flv", "ftp"},
      {"javascript:alert(1)", "javascript"},
      {"JavaScript:alert(1)", "javascript"},
      {"mailto:someone@example.test", "mailto"},
      {"https://secure.test/a", ""},
      {"http:relative.htm", ""},
      {"a/b:c", ""},
  };
  for (const auto& c : cases) {
    const std::string header = std::string("HTTP/1.1 302 Found\r\nLocation: ") + c.location + "\r\n\r\n";
    for (const auto& pieces : Splits(header)) {
      const THttpResponseHead h = Read(pieces);
      EXPECT_EQ(h.RefusedScheme, c.refused) << c.location;
      // Relocate is expected exactly when nothing was refused.
      EXPECT_EQ(h.Relocate, std::string(c.refused).empty()) << c.location;
      if (*c.refused) {
        EXPECT_EQ(h.Location, c.location) << "kept as sent";
      }
    }
  }
  // "http:" with no slashes is read as a relative reference in the same scheme, so relative.htm
  // replaces page.htm under /dir/.
  EXPECT_EQ(Read({"HTTP/1.1 302 Found\r\nLocation: http:relative.htm\r\n\r\n"}).Location,
            "http://media.test:8080/dir/relative.htm");
}

// In these cases the length comes from the last line, and within a line from its first non-empty
// member; a value that is not a non-negative number gives -1. A conflict is two readable lengths
// that differ, in one line or across lines, or a readable length beside an unreadable one, so "5"
// then "6" gives 6 with a conflict.
TEST(HttpResponseHeadTest, ContentLengthRepeatsAndConflicts) {
  const struct {
    const char* fields;
    std::int64_t length;
    bool conflict;
  } cases[] = {
      {"Content-Length: 5\r\n", 5, false},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", 5, false},
      {"Content-Length: 5, 5\r\n", 5, false},
      {"Content-Length: 5\r\nContent-Length:  05 \r\n", 5, false},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", 6, true},
      {"Content-Length: 5, 6\r\n", 5, true},
      {"Content-Length: 5\r\nContent-Length: five\r\n", -1, true},
      {"Content-Length: twelve\r\n", -1, false},
      {"Content-Length: -3\r\n", -1, false},
      {"Content-Length: abc\r\nContent-Length: abc\r\n", -1, false},
      // A list of one length repeated is that length, however it is written;
      // empty members do not count.
      {"Content-Length: 42, 42\r\n", 42, false},
      {"Content-Length: 42,42 ,\t42\r\n", 42, false},
      {"Content-Length: 42, 042\r\n", 42, false},
      {"Content-Length: , 42,, 42 ,\r\n", 42, false},
      {"Content-Length: 42, 42\r\nContent-Length: 42\r\n", 42, false},
      {"Content-Length: 42\r\nContent-Length: 42, 42\r\n", 42, false},
      // Members that differ are two lengths, as two lines are.
      {"Content-Length: 42, 43\r\n", 42, true},
      {"Content-Length: 42, 42, 43\r\n", 42, true},
      {"Content-Length: 42, four\r\n", 42, true},
      {"Content-Length: 42, 42\r\nContent-Length: 43, 43\r\n", 43, true},
      {"Content-Length: 42\r\nContent-Length: , 42, 7\r\n", 42, true},
      {"Content-Length: ,\r\n", -1, false},
  };
  for (const auto& c : cases) {
    const std::string header = std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\n";
    for (const auto& pieces : Splits(header)) {
      const THttpResponseHead h = Read(pieces);
      EXPECT_EQ(h.ContentLength, c.length) << c.fields;
      EXPECT_EQ(h.ContentLengthConflict, c.conflict) << c.fields;
    }
  }
}

// The cases fit every 1xx status except 101; 99 and 0 lie outside that range.
TEST(HttpResponseHeadTest, InterimStatuses) {
  for (int s : {100, 102, 103, 150, 199}) EXPECT_TRUE(IsInterimStatus(s)) << s;
  for (int s : {101, 200, 204, 99, 0, 300}) EXPECT_FALSE(IsInterimStatus(s)) << s;
}

// The line is cut at its first colon: the name is lowercased and may be empty, spaces and tabs
// before the value are dropped, and a later colon stays in the value; no colon gives no field.
TEST(HttpResponseHeadTest, FieldSplitting) {
  const struct {
    const char* line;
    bool field;
    const char* name;
    const char* value;
  } cases[] = {
      {"Set-Cookie: a=b; path=/", true, "set-cookie", "a=b; path=/"},
      {"X-Empty:", true, "x-empty", ""},
      {"X-Tabs:\t \tv : w", true, "x-tabs", "v : w"},
      {":novalue", true, "", "novalue"},
      {"no colon", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto f = SplitHeaderField(c.line);
    ASSERT_EQ(f.has_value(), c.field) << c.line;
    if (!f) continue;
    EXPECT_EQ(f->name, c.name) << c.line;
    EXPECT_EQ(f->value, c.value) << c.line;
  }
}

// Arguments are status, announced length (-1 for none), transfer coding, whether the request was
// HEAD, then, in the later tables, a length conflict and whether a target was named.
TEST(HttpResponseHeadTest, BodyFramingRule) {
  using F = THttpBodyFraming;
  const struct {
    int status;
    std::int64_t length;
    const char* te;
    bool head;
    F framing;
  } cases[] = {
      {200, 10, "", false, F::bfLength},
      {200, 0, "", false, F::bfNone},
      {200, -1, "", false, F::bfUntilClose},
      {200, -1, "chunked", false, F::bfChunked},
      {200, 10, "gzip, chunked", false, F::bfChunked},  // chunked wins over a length
      {200, 0, "chunked", false, F::bfChunked},
      {200, 10, "", true, F::bfNone},  // HEAD never has a body
      {200, -1, "chunked", true, F::bfNone},
      {100, -1, "", false, F::bfNone},
      {204, -1, "", false, F::bfNone},
      {301, -1, "", false, F::bfNone},
      {302, -1, "", false, F::bfNone},
      {304, -1, "", false, F::bfNone},
      {401, -1, "", false, F::bfNone},
      {407, -1, "", false, F::bfNone},
      {303, -1, "", false, F::bfUntilClose},
      {404, -1, "", false, F::bfUntilClose},
      {302, 20, "", false, F::bfLength},  // a refusal's or relocation's body is read when announced
      {401, -1, "chunked", false, F::bfChunked},
      // 204 and 304 have no body whatever their fields say.
      {204, -1, "chunked", false, F::bfNone},
      {204, 10, "", false, F::bfNone},
      {304, 500, "", false, F::bfNone},
      {304, -1, "chunked", false, F::bfNone},
      {103, 10, "chunked", false, F::bfNone},
      // The last coding decides; a length beside a coding does not count.
      {200, 10, "chunked, gzip", false, F::bfUntilClose},
      {200, 10, "gzip", false, F::bfUntilClose},
      {200, 10, "Identity", false, F::bfLength},
      {200, -1, " CHUNKED ", false, F::bfChunked},
  };
  // HEAD, the 1xx statuses, 204 and 304 give bfNone whatever the fields say; otherwise a last
  // coding of chunked gives bfChunked, a length with no coding or identity gives bfLength, 0 gives
  // bfNone, and without either 301, 302, 401 and 407 give bfNone while the rest run until close.
  for (const auto& c : cases)
    EXPECT_EQ(BodyFraming(c.status, c.length, c.te, c.head), c.framing)
        << c.status << " " << c.length << " '" << c.te << "' " << c.head;

  // Lengths that differ make the response invalid, unless chunked or without body.
  const struct {
    int status;
    const char* te;
    bool head;
    F framing;
  } conflicts[] = {
      {200, "", false, F::bfInvalid},
      {404, "", false, F::bfInvalid},
      {200, "chunked", false, F::bfChunked},
      {204, "", false, F::bfNone},
      {200, "", true, F::bfNone},
  };
  // Each call passes length 6 with the conflict flag set; 200 and 404 become bfInvalid, while
  // chunked, 204 and HEAD frame as they would without a conflict.
  for (const auto& c : conflicts)
    EXPECT_EQ(BodyFraming(c.status, 6, c.te, c.head, true), c.framing) << c.status << " '" << c.te << "' " << c.head;

  // A 301 or 302 that names no target is no relocation: without a length its
  // body runs until the close, as any document's does. The other statuses
  // are framed alike with or without a target.
  const struct {
    int status;
    std::int64_t length;
    const char* te;
    F withTarget;
    F withoutTarget;
  } targets[] = {
      {301, -1, "", F::bfNone, F::bfUntilClose},
      {302, -1, "", F::bfNone, F::bfUntilClose},
      {303, -1, "", F::bfUntilClose, F::bfUntilClose},
      {307, -1, "", F::bfUntilClose, F::bfUntilClose},
      {308, -1, "", F::bfUntilClose, F::bfUntilClose},
      {302, 4, "", F::bfLength, F::bfLength},
      {302, 0, "", F::bfNone, F::bfNone},
      {301, -1, "chunked", F::bfChunked, F::bfChunked},
      {304, -1, "", F::bfNone, F::bfNone},
      {401, -1, "", F::bfNone, F::bfNone},
      {407, -1, "", F::bfNone, F::bfNone},
      {200, -1, "", F::bfUntilClose, F::bfUntilClose},
  };
  // Each status is tried with a target, without one, and as HEAD without one, which gives bfNone
  // in every row.
  for (const auto& c : targets) {
    EXPECT_EQ(BodyFraming(c.status, c.length, c.te, false, false, true), c.withTarget) << c.status << " " << c.length;
    EXPECT_EQ(BodyFraming(c.status, c.length, c.te, false, false, false), c.withoutTarget) << c.status << " " << c.length;
    EXPECT_EQ(BodyFraming(c.status, c.length, c.te, true, false, false), F::bfNone) << c.status << " HEAD";
  }
}

// The name is the last path segment before any query, so a slash inside the query does not count;
// an empty segment gives document.htm.
TEST(HttpResponseHeadTest, DocumentNames) {
  const std::pair<const char*, const char*> paths[] = {
      {"/media/clip.flv", "clip.flv"}, {"/media/clip.flv?x=/y", "clip.flv"}, {"/", "document.htm"},
      {"/dir/", "document.htm"},       {"", "document.htm"},                 {"/?q=1", "document.htm"},
      {"name", "name"},
  };
  for (const auto& [path, name] : paths) EXPECT_EQ(DocumentName(path), name) << path;

  // For a text/html type, parameters ignored, an exe extension in any case becomes htm and a name
  // with none gets .htm, while other extensions stay; other or empty types keep the name.
  const struct {
    const char* name;
    const char* type;
    const char* saved;
  } html[] = {
      {"page", "text/html; charset=utf-8", "page.htm"},
      {"setup.EXE", "text/html", "setup.htm"},
      {"a.b.exe", "text/html", "a.b.htm"},
      {"page.php", "text/html", "page.php"},
      {"setup.exe", "application/octet-stream", "setup.exe"},
      {"page", "", "page"},
      {"page", "text/plain", "page"},
  };
  for (const auto& c : html) EXPECT_EQ(HtmlDocumentName(c.name, c.type), c.saved) << c.name << " " << c.type;
}

}  // namespace
