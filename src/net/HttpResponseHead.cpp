// The response head's fields, the body's framing and the document name.
#include "net/HttpResponseHead.h"

#include "base/TextRoutines.h"
#include "net/HttpResponseParser.h"
#include "net/HttpUrl.h"

namespace net {

std::optional<THttpHeaderField> SplitHeaderField(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::size_t v = colon + 1;
  while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
  return THttpHeaderField{base::LowerCase(line.substr(0, colon)), std::string(line.substr(v))};
}

// The fields are copied even from an invalid line, whose code is then 0. CloseAfterResponse gets
// its default from the two versions here, so the status line must be taken before the fields,
// whose Connection lines may override it.
bool THttpResponseHead::TakeStatusLine(std::string_view line, std::string_view requestVer) {
  TStatusLine status = ParseStatusLine(line);
  ResponseVer = status.version;
  StatusCode = status.statusCode;
  ReasonPhrase = status.reason;
  CloseAfterResponse = !(requestVer == "1.1" && ResponseVer == "1.1");
  return status.valid;
}

namespace {

// Two Content-Length values are one length when both are numbers of the same
// value ("5" and "05"), or else the same text.
bool SameLength(const std::string& a, std::int64_t aLength, const std::string& b, std::int64_t bLength) {
  // For example, "5" and "05" both parse to 5 and match. "x" and "x" are both -1 and match as
  // text. "5" and "x" fall to the text comparison and differ.
  return aLength >= 0 && bLength >= 0 ? aLength == bLength : a == b;
}

// The value of a Content-Length line, which may be a list of repeats ("5, 5"):
// its first member, trimmed; empty members do not count. False when two
// members differ.
bool ReadContentLength(std::string_view value, std::string& text) {
  // For example, "5, 05, 6" leaves text "5" and returns false because of "6". "5," ends in an
  // empty member, which is skipped. An empty value leaves text empty and returns true.
  bool same = true, any = false;
  std::int64_t length = -1;
  text.clear();
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string member = base::Trim(value.substr(start, comma - start));
    start = comma + 1;
    if (member.empty()) continue;
    const std::int64_t memberLength = ParseContentLength(member);
    if (!any) {
      text = member;
      length = memberLength;
      any = true;
    } else if (!SameLength(member, memberLength, text, length)) {
      same = false;
    }
  }
  return same;
}

}  // namespace

std::optional<THttpHeaderField> THttpResponseHead::TakeField(std::string_view line, const TLocationBase& base) {
  std::optional<THttpHeaderField> field = SplitHeaderField(line);
  if (!field) return field;
  const std::string& name = field->name;
  const std::string& value = field->value;
  // While a 3xx is being followed, a blank Location changes neither Location nor Relocate. A later
  // Location line replaces what an earlier one set.
  if (name == "location") {
    const std::string target = base::Trim(value);
    if (base.follow && StatusCode >= 300 && StatusCode <= 399 && !target.empty()) {
      // Only a relocation status relocates: a document that names a Location
      // otherwise (201, 200) is kept.
      const std::string scheme = ReferenceScheme(target);
      if (scheme.empty() || scheme == "http" || scheme == "https") {
        Location = ResolveLocation(target, base.proto, base.host, base.port, base.path);
        Relocate = true;
        RefusedScheme.clear();
      } else {
        // Never read as a path on this server, never followed.
        Location = value;
        Relocate = false;
        RefusedScheme = scheme;
      }
    } else if (!(base.follow && StatusCode >= 300 && StatusCode <= 399)) {
      // Outside a followed 3xx the value is kept untrimmed, and Relocate is left as it was.
      Location = value;
    }
  } else if (name == "content-length") {
    std::string text;
    // A conflict is caught within one line's list here, and against the preceding Content-Length
    // line just below. ContentLength and ContentLengthText_ end up holding the last line's value.
    if (!ReadContentLength(value, text)) ContentLengthConflict = true;
    const std::int64_t length = ParseContentLength(text);
    if (ContentLengthSeen_ && !SameLength(text, length, ContentLengthText_, ContentLength)) ContentLengthConflict = true;
    ContentLengthSeen_ = true;
    ContentLengthText_ = text;
    ContentLength = length;
  } else if (name == "transfer-encoding") {
    // A second Transfer-Encoding line replaces the first instead of adding its codings.
    TransferEncoding = base::LowerCase(value);
  } else if (name == "content-type") {
    ContentType = base::LowerCase(value);
  } else if (name == "content-encoding") {
    ContentEncoding = value;
  } else if (name == "content-range") {
    ParseContentRange(value, ContentRangeBegin, ContentRangeEnd);
  } else if (name == "accept-ranges") {
    AcceptRanges = value;
  } else if (name == "www-authenticate") {
    // Each line is kept as one value, however many challenges it holds.
    WWWAuthInfos.push_back(value);
  } else if (name == "proxy-authenticate") {
    ProxyAuthInfos.push_back(value);
  } else if (name == "connection" || name == "proxy-connection") {
    const std::string v = base::LowerCase(base::Trim(value));
    // Only the whole value counts: "Keep-Alive" matches, while "close, upgrade" changes nothing.
    // The last matching line wins.
    if (v == "close")
      CloseAfterResponse = true;
    else if (v == "keep-alive")
      CloseAfterResponse = false;
  }
  return field;
}

THttpBodyFraming BodyFraming(int s, std::int64_t contentLength, std::string_view transferEncoding, bool headRequest,
                             bool contentLengthConflict, bool namesTarget) {
  // 101 falls within 1xx, so it has no body here even when it names a length.
  if (headRequest || (s >= 100 && s < 200) || s == 204 || s == 304) return THttpBodyFraming::bfNone;
  // The codings, the last one decides.
  std::string last;
  bool coded = false;
  for (std::size_t start = 0; start <= transferEncoding.size();) {
    std::size_t comma = transferEncoding.find(',', start);
    if (comma == std::string_view::npos) comma = transferEncoding.size();
    const std::string coding = base::LowerCase(base::Trim(transferEncoding.substr(start, comma - start)));
    if (!coding.empty()) {
      last = coding;
      if (coding != "identity") coded = true;
    }
    start = comma + 1;
  }
  // For example, "gzip, chunked" is chunked, while "chunked, gzip" runs until the close.
  // "identity" alone marks nothing as coded and falls through to the length checks.
  if (last == "chunked") return THttpBodyFraming::bfChunked;
  if (coded) return THttpBodyFraming::bfUntilClose;
  if (contentLengthConflict) return THttpBodyFraming::bfInvalid;
  if (contentLength == 0) return THttpBodyFraming::bfNone;
  if (contentLength > 0) return THttpBodyFraming::bfLength;
  // This is reached only without a usable length (-1). namesTarget false lets a 301 or 302 body
  // run until the close.
  if (s == 401 || s == 407 || ((s == 301 || s == 302) && namesTarget)) return THttpBodyFraming::bfNone;
  return THttpBodyFraming::bfUntilClose;
}

bool IsInterimStatus(int statusCode) { return statusCode >= 100 && statusCode < 200 && statusCode != 101; }

std::string DocumentName(std::string_view path) {
  // The query is cut first, so a slash inside it does not count: "/d/a.zip?x=/y" gives "a.zip",
  // and "/d/" gives "document.htm".
  std::string_view p = path.substr(0, path.find('?'));
  const std::size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return name.empty() ? "document.htm" : std::string(name);
}

std::string HtmlDocumentName(const std::string& name, std::string_view contentType) {
  // The prefix is compared case-sensitively, which matches ContentType as TakeField stores it,
  // lower-cased.
  if (contentType.substr(0, 9) != "text/html") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + ".htm";
  // For example, "setup.EXE" becomes "setup.htm" and "report" becomes "report.htm", while "v1.2"
  // keeps ".2" and stays unchanged.
  if (base::SameText(name.substr(dot), ".exe")) return name.substr(0, dot) + ".htm";
  return name;
}

}  // namespace net
