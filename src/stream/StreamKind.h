// Recognition of streaming addresses: whether an address, a Content-Type or
// the first bytes of a body say "HLS playlist" or "DASH manifest". Only
// recognition; the readers are HlsPlaylist.h and DashManifest.h.
#pragma once

#include <string_view>

namespace stream {

enum class TStreamKind {
  None,  // an ordinary file, as far as this evidence goes
  Hls,   // an HLS playlist (.m3u8)
  Dash,  // a DASH manifest (.mpd)
};

// From the address's path (the part before "?" and "#", after the host):
// ".m3u8" gives Hls and ".mpd" gives Dash, in any letter case.
TStreamKind StreamKindOfAddress(std::string_view address);

// From a Content-Type value, its parameters and letter case ignored:
// application/vnd.apple.mpegurl, application/x-mpegurl and audio/mpegurl give
// Hls; application/dash+xml gives Dash.
TStreamKind StreamKindOfContentType(std::string_view contentType);

// True when a body begins with the line "#EXTM3U", after an optional UTF-8
// byte order mark.
bool BodyLooksLikeHls(std::string_view body);

// True when a body's root element is MPD (in any namespace prefix), after an
// optional UTF-8 byte order mark, the XML declaration, comments, processing
// instructions and blanks. Only the start of the body is needed.
bool BodyLooksLikeDash(std::string_view body);

// The first of the three that recognises something: the address, then the
// Content-Type, then the body, HLS before DASH (any may be empty).
TStreamKind StreamKindOf(std::string_view address, std::string_view contentType, std::string_view body);

}  // namespace stream
