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

void THttpResponseHead::TakeStatusLine(std::string_view line, std::string_view requestVer) {
  TStatusLine status = ParseStatusLine(line);
  ResponseVer = status.version;
  StatusCode = status.statusCode;
  ReasonPhrase = status.reason;
  CloseAfterResponse = !(requestVer == "1.1" && ResponseVer == "1.1");
}

std::optional<THttpHeaderField> THttpResponseHead::TakeField(std::string_view line, const TLocationBase& base) {
  std::optional<THttpHeaderField> field = SplitHeaderField(line);
  if (!field) return field;
  const std::string& name = field->name;
  const std::string& value = field->value;
  if (name == "location") {
    if (base.follow && StatusCode >= 300 && StatusCode <= 399) {
      // Only a relocation status relocates: a document that names a Location
      // otherwise (201, 200) is kept.
      Location = ResolveLocation(base::Trim(value), base.proto, base.host, base.port, base.path);
      Relocate = true;
    } else {
      Location = value;
    }
  } else if (name == "content-length") {
    ContentLength = ParseContentLength(value);
  } else if (name == "transfer-encoding") {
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
    WWWAuthInfos.push_back(value);
  } else if (name == "proxy-authenticate") {
    ProxyAuthInfos.push_back(value);
  } else if (name == "connection" || name == "proxy-connection") {
    const std::string v = base::LowerCase(base::Trim(value));
    if (v == "close")
      CloseAfterResponse = true;
    else if (v == "keep-alive")
      CloseAfterResponse = false;
  }
  return field;
}

THttpBodyFraming BodyFraming(int s, std::int64_t contentLength, std::string_view transferEncoding, bool headRequest) {
  const bool chunked = transferEncoding.find("chunked") != std::string_view::npos;
  if (headRequest) return THttpBodyFraming::bfNone;
  if (chunked) return THttpBodyFraming::bfChunked;
  if (contentLength == 0) return THttpBodyFraming::bfNone;
  if (contentLength > 0) return THttpBodyFraming::bfLength;
  if (s < 200 || s == 204 || s == 301 || s == 302 || s == 304 || s == 401 || s == 407) return THttpBodyFraming::bfNone;
  return THttpBodyFraming::bfUntilClose;
}

std::string DocumentName(std::string_view path) {
  std::string_view p = path.substr(0, path.find('?'));
  const std::size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return name.empty() ? "document.htm" : std::string(name);
}

std::string HtmlDocumentName(const std::string& name, std::string_view contentType) {
  if (contentType.substr(0, 9) != "text/html") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + ".htm";
  if (base::SameText(name.substr(dot), ".exe")) return name.substr(0, dot) + ".htm";
  return name;
}

}  // namespace net
