// Header lines, chunked bodies and response fields, each table fed whole,
// byte by byte and in random splits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HttpResponseParser.h"
#include "support/Splits.h"

using namespace net;
using testsupport::Splits;

namespace {

// Collects what FeedLines saw: each line the buffer completed, in order; the bytes after the empty
// line that ended the header; and the buffer's overflow count, read once after all pieces.
struct LineResult {
  std::vector<std::string> lines;
  std::string rest;  // bytes not taken
  int overflows = 0;
};

// Feeds lines until `stopAtEmpty` finds the empty line; what follows it is
// the rest (the body).
LineResult FeedLines(const std::vector<std::string>& pieces, bool stopAtEmpty = true) {
  // A single buffer spans all pieces, so a line cut between two pieces is joined before it is
  // reported.
  THttpLineBuffer buffer;
  LineResult r;
  bool stopped = false;
  for (const auto& piece : pieces) {
    std::size_t off = 0;
    while (!stopped && off < piece.size()) {
      std::string line;
      bool got = false, cr = false;
      // Feed returns how many bytes it took. When a line ends inside the piece it stops there, so
      // adding the return to off resumes just after that line's terminator; the first case's
      // "body" staying in rest relies on this.
      off += buffer.Feed(piece.data() + off, piece.size() - off, line, got, cr);
      if (got) {
        r.lines.push_back(line);
        // Once stopped, the while loop takes nothing more from this piece or any later one.
        if (stopAtEmpty && line.empty()) stopped = true;
      }
    }
    // Only the tail of the piece holding the empty line, plus every later piece in full, goes to
    // rest. With stopAtEmpty false, nothing ever does.
    if (stopped) r.rest += piece.substr(off);
  }
  r.overflows = buffer.Overflows();
  return r;
}

// A lone LF ends a line just like CRLF. A CR before CRLF stays in the line ("X\r"). A leading CRLF
// is itself the empty line. Anything after the empty line, CR and LF included, is returned
// untouched.
TEST(HttpLineBufferTest, CutsLinesAtLineFeedsInEverySplit) {
  const struct {
    std::string input;
    std::vector<std::string> lines;
    std::string rest;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", {"HTTP/1.0 200 OK", "A: b", ""}, "body"},
      {"HTTP/1.1 200 OK\nA: b\n\nbo\r\ndy", {"HTTP/1.1 200 OK", "A: b", ""}, "bo\r\ndy"},
      {"X\r\r\n\r\n", {"X\r", ""}, ""},
      {"\r\nafter", {""}, "after"},
  };
  for (const auto& c : cases) {
    // Every split must give the same lines and rest as the whole input, so a CR or LF landing on a
    // piece edge must not change the result.
    for (const auto& pieces : Splits(c.input)) {
      LineResult r = FeedLines(pieces);
      EXPECT_EQ(r.lines, c.lines) << c.input << " in " << pieces.size() << " pieces";
      EXPECT_EQ(r.rest, c.rest) << c.input << " in " << pieces.size() << " pieces";
    }
  }
}

TEST(HttpLineBufferTest, OverlongLineIsDroppedAndTheHeaderGoesOn) {
  const std::string exact(THttpLineBuffer::kCapacity, 'a');      // fits
  const std::string tooLong(THttpLineBuffer::kCapacity + 10, 'b');  // LF within the 25-byte probe
  const std::string farTooLong(THttpLineBuffer::kCapacity + 100, 'c');  // LF beyond it
  // exact ends in a bare LF, so kCapacity bytes of content are accepted without an overflow.
  const struct {
    std::string input;
    std::vector<std::string> lines;
    int overflows;
  } cases[] = {
      {"S\r\n" + exact + "\nT\r\n\r\n", {"S", exact, "T", ""}, 0},
      {"S\r\n" + tooLong + "\r\nT\r\n\r\n", {"S", "T", ""}, 1},
      // Beyond the probe the tail of the long line comes back as a line of
      // its own; the header still ends where it ends.
      {"S\r\n" + farTooLong + "\r\nT\r\n\r\n", {"S", std::string(100 - 25, 'c'), "T", ""}, 1},
  };
  // For farTooLong, the kCapacity bytes that fill the buffer and the 25 probed after them are
  // discarded, so 100 - 25 = 75 'c' bytes come back as a line. In every split the overflow is
  // counted once, not once per piece.
  for (const auto& c : cases) {
    for (const auto& pieces : Splits(c.input)) {
      LineResult r = FeedLines(pieces);
      EXPECT_EQ(r.lines, c.lines) << pieces.size() << " pieces";
      EXPECT_EQ(r.overflows, c.overflows);
    }
  }
}

// The decoded body, the decoder's final state and failure, and whatever followed the final chunk
// once the decoder finished.
struct ChunkResult {
  std::string body;
  THttpChunkDecoder::State state;
  THttpChunkDecoder::Failure failure;
  std::string rest;
};

ChunkResult FeedChunks(const std::vector<std::string>& pieces) {
  THttpChunkDecoder d;
  ChunkResult r;
  for (const auto& piece : pieces) {
    std::size_t off = 0;
    // A return of 0 would leave off unchanged, so the loop breaks rather than calling Feed forever
    // on the same bytes.
    while (off < piece.size() && !d.Finished()) {
      const char* data;
      std::size_t len;
      std::size_t used = d.Feed(piece.data() + off, piece.size() - off, data, len);
      if (len) r.body.append(data, len);
      off += used;
      if (used == 0) break;
    }
    // Leftover bytes count as rest only after Finished; an unfinished or failed decoder leaves
    // rest empty.
    if (d.Finished()) r.rest += piece.substr(off);
  }
  r.state = d.GetState();
  r.failure = d.GetFailure();
  return r;
}

// Sizes are hex and may carry leading zeros (00000003 is 3, 1a is 26). Extensions after ';' and
// trailer lines are skipped, and a bare LF serves as CRLF. 7fffffffffffffff is the largest size
// taken, so the decoder moves on to Data and waits. 8000000000000000 and the eighteen f's fail
// with SizeTooLarge before any body byte.
TEST(HttpChunkDecoderTest, DecodesChunksWithExtensionsAndTrailersInEverySplit) {
  using S = THttpChunkDecoder::State;
  using F = THttpChunkDecoder::Failure;
  const struct {
    std::string input;
    std::string body;
    S state;
    F failure;
    std::string rest;
  } cases[] = {
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nNEXT", "hello world", S::Done, F::None, "NEXT"},
      {"5;name=value\r\nhello\r\n0;last\r\n\r\n", "hello", S::Done, F::None, ""},
      {"A\r\n0123456789\r\n0\r\nExpires: never\r\nX-Trail: 1\r\n\r\nNEXT", "0123456789", S::Done, F::None, "NEXT"},
      {"00000003\r\nabc\r\n0\n\n", "abc", S::Done, F::None, ""},
      {"1a\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", std::string(26, 'z'), S::Done, F::None, ""},
      {"3\r\nabc\r\n", "abc", S::Length, F::None, ""},  // not yet finished
      {"zz\r\nabc\r\n", "", S::Error, F::NoDigits, ""},
      {"7fffffffffffffff\r\n", "", S::Data, F::None, ""},  // the largest size: waits for data
      {"8000000000000000\r\nabc", "", S::Error, F::SizeTooLarge, ""},
      {"ffffffffffffffffff\r\n", "", S::Error, F::SizeTooLarge, ""},
  };
  for (const auto& c : cases) {
    for (const auto& pieces : Splits(c.input)) {
      ChunkResult r = FeedChunks(pieces);
      EXPECT_EQ(r.body, c.body) << c.input.substr(0, 30) << " in " << pieces.size() << " pieces";
      EXPECT_EQ(r.state, c.state) << c.input.substr(0, 30);
      EXPECT_EQ(r.failure, c.failure) << c.input.substr(0, 30);
      // Rest is only meaningful once the decoder reached Done, so unfinished and failed cases skip
      // it.
      if (c.state == S::Done) {
        EXPECT_EQ(r.rest, c.rest);
      }
    }
  }
}

// Two blanks before the code are accepted, a missing reason gives an empty one, and "xyz" leaves
// the code at 0 while the version is still read.
TEST(HttpResponseFieldsTest, StatusLineContentLengthAndRange) {
  const struct {
    const char* line;
    const char* version;
    int code;
    const char* reason;
  } statuses[] = {{"HTTP/1.0 200 OK", "1.0", 200, "OK"},
                  {"HTTP/1.1 404 Not Found", "1.1", 404, "Not Found"},
                  {"HTTP/1.1 302", "1.1", 302, ""},
                  {"HTTP/1.0  301 Moved", "1.0", 301, "Moved"},
                  {"HTTP/1.1 xyz", "1.1", 0, ""}};
  for (const auto& s : statuses) {
    TStatusLine st = ParseStatusLine(s.line);
    EXPECT_EQ(st.version, s.version) << s.line;
    EXPECT_EQ(st.statusCode, s.code) << s.line;
    EXPECT_EQ(st.reason, s.reason) << s.line;
  }
  // Only "HTTP/" x.y, blanks and exactly three digits make a valid status line.
  const struct {
    std::string line;
    bool valid;
    int code;
  } validity[] = {{"HTTP/1.0 200 OK", true, 200},
                  {"HTTP/1.1 404 Not Found", true, 404},
                  {"HTTP/1.1 302", true, 302},
                  {"HTTP/1.0  301 Moved", true, 301},
                  {"HTTP/1.2 200 OK", true, 200},
                  {"HTTP/1.1 999 Odd", true, 999},
                  {"HTTP/1.1 -200 OK", false, 0},
                  {"HTTP/1.1 2 OK", false, 0},
                  {"HTTP/1.1 20 OK", false, 0},
                  {"HTTP/1.1 2000 OK", false, 0},
                  {"HTTP/1.1 " + std::string(100, '7') + " OK", false, 0},
                  {"HTTP/1.1 200OK", false, 0},
                  {"HTTP/1.1 099 Low", false, 0},
                  {"HTTP/1.1 xyz", false, 0},
                  {"HTTP/1.1200 OK", false, 0},
                  {"HTTP/2 200", false, 0},
                  {"HTTP/1.x 200 OK", false, 0},
                  {"HTTP/", false, 0},
                  {"<html>", false, 0}};
  // Every invalid row expects code 0, including 2000 and a hundred 7s, so a half-read number never
  // leaks out as a status.
  for (const auto& v : validity) {
    const TStatusLine st = ParseStatusLine(v.line);
    EXPECT_EQ(st.valid, v.valid) << v.line;
    EXPECT_EQ(st.statusCode, v.code) << v.line;
  }
  // Even a line shorter than the "HTTP/" prefix gives code 0.
  EXPECT_EQ(ParseStatusLine("HTTP").statusCode, 0);

  // Surrounding blanks are trimmed, and 9223372036854775807 (INT64_MAX) is accepted. One more
  // overflows, and a sign, trailing letters, letters alone or an empty value all give -1.
  const struct {
    const char* value;
    std::int64_t length;
  } lengths[] = {{"0", 0},
                 {" 1234 ", 1234},
                 {"9223372036854775807", 9223372036854775807LL},
                 {"9223372036854775808", -1},
                 {"99999999999999999999999", -1},
                 {"-5", -1},
                 {"12abc", -1},
                 {"abc", -1},
                 {"", -1}};
  for (const auto& l : lengths) EXPECT_EQ(ParseContentLength(l.value), l.length) << l.value;

  std::string b, e;
  // Begin and end are the numbers around '-' after the unit; the total after '/' is not returned.
  ParseContentRange("bytes 100-499/1234", b, e);
  EXPECT_EQ(b, "100");
  EXPECT_EQ(e, "499");
  // With no range after the unit, both outputs come back empty: the values from the call before
  // are overwritten, not kept.
  ParseContentRange("bytes", b, e);
  EXPECT_EQ(b, "");
  EXPECT_EQ(e, "");
}

}  // namespace
