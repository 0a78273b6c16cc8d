// A DASH Representation as the stream engine fetches a track: the media
// playlist it would be in HLS, its initialisation segments as maps and its
// segments numbered from 0 in order, complete (no segment is ever added).
#pragma once

#include "stream/DashManifest.h"
#include "stream/HlsPlaylist.h"

namespace stream {

THlsPlaylist DashTrackPlaylist(const TDashRepresentation& representation);

}  // namespace stream
