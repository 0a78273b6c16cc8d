/*
 * Classifies a possible stream from three kinds of evidence: the path of its address, its
 * Content-Type value, and the first bytes of its body. StreamKindOf tries them in that order and
 * returns the first answer other than None. The body checks first strip a byte order mark and, for
 * XML, the prolog. They then look at the header line or the root element name. When the given
 * bytes end before a decision can be made, they answer false.
 */
#include "stream/StreamKind.h"

#include <string>

#include "base/TextRoutines.h"

namespace stream {

namespace {

bool EndsText(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && base::SameText(text.substr(text.size() - suffix.size()), suffix);
}

// The path of an address: after "scheme://host" when there is one, up to
// the query or the fragment. A host named "x.m3u8" is not a playlist path.
std::string_view PathOf(std::string_view address) {
  address = address.substr(0, address.find('#'));
  address = address.substr(0, address.find('?'));
  const std::size_t authority = address.find("://");
  if (authority != std::string_view::npos) {
    const std::size_t slash = address.find('/', authority + 3);
    return slash == std::string_view::npos ? std::string_view() : address.substr(slash);
  }
  // Without "://", the whole remaining text is taken as the path.
  return address;
}

}  // namespace

TStreamKind StreamKindOfAddress(std::string_view address) {
  const std::string_view path = PathOf(address);
  if (EndsText(path, ".m3u8")) return TStreamKind::Hls;
  if (EndsText(path, ".mpd")) return TStreamKind::Dash;
  return TStreamKind::None;
}

TStreamKind StreamKindOfContentType(std::string_view contentType) {
  // Parameters after ";" are dropped and blanks trimmed, so "audio/mpegurl; charset=utf-8" is
  // compared as "audio/mpegurl".
  const std::string type = base::Trim(contentType.substr(0, contentType.find(';')));
  for (const char* hls : {"application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl"})
    if (base::SameText(type, hls)) return TStreamKind::Hls;
  if (base::SameText(type, "application/dash+xml")) return TStreamKind::Dash;
  return TStreamKind::None;
}

bool BodyLooksLikeHls(std::string_view body) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  constexpr std::string_view kTag = "#EXTM3U";
  if (body.substr(0, kBom.size()) == kBom) body.remove_prefix(kBom.size());
  if (body.substr(0, kTag.size()) != kTag) return false;
  // "#EXTM3Ux" is another word, not the header line.
  return body.size() == kTag.size() || body[kTag.size()] == '\r' || body[kTag.size()] == '\n' ||
         body[kTag.size()] == ' ' || body[kTag.size()] == '\t';
}

bool BodyLooksLikeDash(std::string_view body) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (body.substr(0, kBom.size()) == kBom) body.remove_prefix(kBom.size());
  for (;;) {
    // Blanks may come before and between the declaration, comments and processing instructions.
    // Each pass of the loop removes the blanks and then one such construct.
    while (!body.empty() && (body.front() == ' ' || body.front() == '\t' || body.front() == '\r' || body.front() == '\n'))
      body.remove_prefix(1);
    // The declaration and processing instructions end at "?>", comments at
    // "-->"; one left open means the root is not in sight.
    std::string_view closing;
    if (body.substr(0, 2) == "<?") closing = "?>";
    else if (body.substr(0, 4) == "<!--") closing = "-->";
    else break;
    // The search starts after the first two characters, so "<?>" is not taken as a closed
    // instruction.
    const std::size_t end = body.find(closing, 2);
    if (end == std::string_view::npos) return false;
    body.remove_prefix(end + closing.size());
  }
  // A DOCTYPE is not skipped. It reaches the name check as "!DOCTYPE" and gives false.
  if (body.empty() || body.front() != '<') return false;
  std::size_t end = 1;
  // The name ends at a blank, ">" or "/", so "<MPD>", "<MPD/>" and "<MPD xmlns=...>" all yield
  // "MPD".
  while (end < body.size() && body[end] != ' ' && body[end] != '\t' && body[end] != '\r' && body[end] != '\n' &&
         body[end] != '>' && body[end] != '/')
    ++end;
  if (end == body.size()) return false;  // the name may go on past the bytes given
  std::string_view name = body.substr(1, end - 1);
  const std::size_t colon = name.rfind(':');
  // Only the part after the last colon counts, so "<dash:MPD ...>" matches. The final comparison
  // is exact in letter case.
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name == "MPD";
}

TStreamKind StreamKindOf(std::string_view address, std::string_view contentType, std::string_view body) {
  // A verdict from the address wins even over a contradicting Content-Type or body.
  if (const TStreamKind kind = StreamKindOfAddress(address); kind != TStreamKind::None) return kind;
  if (const TStreamKind kind = StreamKindOfContentType(contentType); kind != TStreamKind::None) return kind;
  if (BodyLooksLikeHls(body)) return TStreamKind::Hls;
  return BodyLooksLikeDash(body) ? TStreamKind::Dash : TStreamKind::None;
}

}  // namespace stream
