/*
 * Turns one DASH Representation into an HLS media playlist: each initialisation part becomes a
 * map, each segment keeps its order, address, range and duration, numbered from 0, and the
 * playlist is marked finished and VOD.
 */
#include "stream/DashTrack.h"

#include <algorithm>
#include <cmath>

namespace stream {

namespace {

std::optional<THlsByteRange> RangeOf(const std::optional<TDashByteRange>& range) {
  if (!range) return std::nullopt;
  // THlsByteRange is built length first, then offset, as the HLS reader builds it too.
  return THlsByteRange{range->Length, range->Offset};
}

}  // namespace

THlsPlaylist DashTrackPlaylist(const TDashRepresentation& representation) {
  THlsPlaylist playlist;
  playlist.EndList = true;
  playlist.Type = THlsPlaylistType::Vod;
  for (const TDashPart& init : representation.Inits) playlist.Maps.push_back(THlsMap{init.Uri, RangeOf(init.Range)});
  double longest = 0;
  std::uint64_t sequence = 0;
  for (const TDashSegment& from : representation.Segments) {
    THlsSegment segment;
    segment.Uri = from.Part.Uri;
    segment.Duration = from.Duration;
    segment.Sequence = sequence++;
    segment.Range = RangeOf(from.Part.Range);
    // An Init outside the maps list leaves the segment with no map (-1).
    segment.Map = from.Init >= 0 && static_cast<std::size_t>(from.Init) < playlist.Maps.size() ? from.Init : -1;
    longest = std::max(longest, from.Duration);
    playlist.Segments.push_back(std::move(segment));
  }
  // Rounded up: a longest segment of 3.2 s gives 4; an empty Representation gives 0.
  playlist.TargetDuration = static_cast<std::uint64_t>(std::ceil(longest));
  return playlist;
}

}  // namespace stream
