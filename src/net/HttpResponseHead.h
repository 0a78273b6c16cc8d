// The head of an HTTP response as the transport keeps it, and what follows
// from it, without any socket:
//  - THttpResponseHead takes the status line and then one field line at a
//    time (lines as THttpLineBuffer cuts them) and keeps the fields the
//    transport reports: status, length, codings, type, range, the
//    authentication challenges, the location and whether the connection
//    closes after the response. Other fields are only split, for the caller
//    (Set-Cookie goes to an event).
//  - BodyFraming decides how the body is delimited once the head is complete.
//  - DocumentName and HtmlDocumentName give the name a document is saved under.
// A field line without a colon is no field; values are not unfolded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// One field line split at its first colon: the name lower-cased, the value
// without the blanks and tabs that lead it.
struct THttpHeaderField {
  std::string name;
  std::string value;
};
std::optional<THttpHeaderField> SplitHeaderField(std::string_view line);

// How a Location field is taken: resolved against the request's target and
// marked to be followed when `follow` is set and the status is 3xx; kept as
// sent otherwise. A blank value is no relocation. A target whose scheme is
// neither "http" nor "https" (file:, ftp:, javascript:) is not followed: its
// scheme is kept in RefusedScheme and the response is to be refused.
struct TLocationBase {
  bool follow = true;
  std::string_view proto;
  std::string_view host;
  std::string_view port;
  std::string_view path;  // the target's own path, for relative locations
};

struct THttpResponseHead {
  std::string ResponseVer;  // "1.0" or "1.1"
  int StatusCode = 0;
  std::string ReasonPhrase;
  std::int64_t ContentLength = -1;  // -1: none, or not a number
  // Two Content-Length values (lines or list members) that differ: the body
  // cannot be delimited unless it is chunked. An identical repeat is one value.
  bool ContentLengthConflict = false;
  std::string ContentType;          // lower-cased
  std::string TransferEncoding;     // lower-cased
  std::string ContentEncoding;
  std::string ContentRangeBegin;
  std::string ContentRangeEnd;
  std::string AcceptRanges;
  std::vector<std::string> WWWAuthInfos;    // each WWW-Authenticate value
  std::vector<std::string> ProxyAuthInfos;  // each Proxy-Authenticate value
  std::string Location;
  bool Relocate = false;  // a relocation to Location is due
  std::string RefusedScheme;  // lower-cased scheme of a relocation target not followed
  // Unless request and response are both 1.1, and as Connection or
  // Proxy-Connection say ("close", "keep-alive", any case).
  bool CloseAfterResponse = false;
  std::vector<std::string> Lines;  // the lines as received; the caller adds them

  // A status line (see ParseStatusLine), for a request of version
  // `requestVer`; false, and nothing taken but the version, when the line is
  // not a valid status line.
  bool TakeStatusLine(std::string_view line, std::string_view requestVer);
  // A line after the status line; returns its field, std::nullopt when it has
  // no colon.
  std::optional<THttpHeaderField> TakeField(std::string_view line, const TLocationBase& base);

 private:
  bool ContentLengthSeen_ = false;
  std::string ContentLengthText_;  // the first value, trimmed
};

// How a body is delimited.
enum class THttpBodyFraming {
  bfNone,        // no body: HEAD, 1xx, 204, 304, a length of 0, or a status without body and no length given
  bfLength,      // Content-Length bytes
  bfChunked,     // the chunked transfer coding is the last one of Transfer-Encoding
  bfUntilClose,  // whatever arrives until the connection closes
  bfInvalid,     // Content-Length values that differ: the response cannot be read
};
// In the order of precedence: HEAD, 1xx, 204 and 304 have no body whatever
// the fields say; Transfer-Encoding ending in "chunked" is chunked, any other
// coding but "identity" runs until the close (a length then does not count);
// differing lengths are invalid; a length of 0 is no body, another length is
// the body's; without a length 401, 407, and 301 and 302 that name a target
// (`namesTarget`: a Location that is not blank) have no body; anything else
// runs until the close, a 301 or 302 without a target included, whose body
// is the document.
THttpBodyFraming BodyFraming(int statusCode, std::int64_t contentLength, std::string_view transferEncoding,
                             bool headRequest, bool contentLengthConflict = false, bool namesTarget = true);

// 1xx answers other than 101 come before the final response and are skipped.
bool IsInterimStatus(int statusCode);

// The last segment of a path without its query; "document.htm" when empty.
std::string DocumentName(std::string_view path);
// A document served as "text/html..." is saved as one: ".htm" added to a name
// without extension, an ".exe" extension (any case) replaced by it; other
// names and types unchanged.
std::string HtmlDocumentName(const std::string& name, std::string_view contentType);

}  // namespace net
