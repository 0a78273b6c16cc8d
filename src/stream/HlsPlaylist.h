// The HLS playlist reader (RFC 8216): the text of a playlist, as fetched from
// its final address, read into either a master playlist (variants and
// alternate renditions) or a media playlist (segments with the byte range,
// initialisation section and key in force for each). Every reference comes
// out resolved against the final address.
//
// Nothing here throws: a text that cannot be used gives a result with one
// English line saying why. Limits keep hostile input cheap: no line over
// 64 KiB, no more than 100,000 segments (reading stops at the first one past
// the limit), no address to be fetched (key, map, segment, variant,
// rendition) other than http or https. Not read: I-frame playlists, session data, date-times,
// low-latency parts; they are skipped as unknown tags are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stream {

inline constexpr std::size_t kMaxPlaylistLine = 64 * 1024;
inline constexpr std::size_t kMaxSegments = 100000;
// Variants and renditions together; a real master lists a few dozen.
inline constexpr std::size_t kMaxMasterEntries = 10000;

// A byte range of a resource: Length bytes from Offset.
struct THlsByteRange {
  std::uint64_t Length = 0;
  std::uint64_t Offset = 0;
  bool operator==(const THlsByteRange&) const = default;
};

enum class THlsKeyMethod {
  None,       // the segments are not encrypted
  Aes128,     // whole segments in AES-128-CBC with PKCS7 padding
  SampleAes,  // encrypted samples inside the media: treated as DRM
};

// One EXT-X-KEY in the identity format.
struct THlsKey {
  THlsKeyMethod Method = THlsKeyMethod::None;
  std::string Uri;  // resolved; empty for None and SampleAes, whose key is never fetched
  std::optional<std::array<std::uint8_t, 16>> Iv;  // as written; absent means "the sequence number"
};

// One EXT-X-MAP: the initialisation section of the segments after it.
struct THlsMap {
  std::string Uri;  // resolved
  std::optional<THlsByteRange> Range;
};

struct THlsSegment {
  std::string Uri;  // resolved
  double Duration = 0;  // seconds, from EXTINF
  std::uint64_t Sequence = 0;  // media sequence number
  bool Discontinuity = false;  // EXT-X-DISCONTINUITY before it
  bool Gap = false;  // EXT-X-GAP: not to be fetched
  std::optional<THlsByteRange> Range;  // with the implicit offset filled in
  int Map = -1;  // index into THlsPlaylist::Maps, -1 when none is in force
  int Key = -1;  // index into THlsPlaylist::Keys, -1 when the segment is clear
  // The IV for an AES-128 segment: the key's own, else the sequence number
  // as a 128-bit big-endian value. Zero for a clear segment.
  std::array<std::uint8_t, 16> Iv{};
};

enum class THlsRenditionType { Audio, Video, Subtitles, ClosedCaptions };

// One EXT-X-MEDIA.
struct THlsRendition {
  THlsRenditionType Type = THlsRenditionType::Audio;
  std::string GroupId;
  std::string Name;
  std::string Language;
  bool Default = false;
  bool Autoselect = false;
  std::string Uri;  // resolved; empty when the media is inside the variant
};

// One EXT-X-STREAM-INF and the address under it.
struct THlsVariant {
  std::string Uri;  // resolved
  std::uint64_t Bandwidth = 0;  // peak bits per second
  std::uint64_t AverageBandwidth = 0;  // 0 when not given
  int Width = 0;  // 0 x 0 when RESOLUTION is not given
  int Height = 0;
  std::string Codecs;
  std::string AudioGroup;  // GROUP-ID of the EXT-X-MEDIA audio, empty for none
};

enum class THlsPlaylistType { Unspecified, Event, Vod };

struct THlsPlaylist {
  bool Master = false;  // true: Variants and Renditions; false: the media fields

  std::vector<THlsVariant> Variants;
  std::vector<THlsRendition> Renditions;

  std::vector<THlsSegment> Segments;
  std::vector<THlsKey> Keys;
  std::vector<THlsMap> Maps;
  std::uint64_t TargetDuration = 0;
  std::uint64_t MediaSequence = 0;  // of the first segment
  bool EndList = false;  // EXT-X-ENDLIST: no segment will be added
  THlsPlaylistType Type = THlsPlaylistType::Unspecified;
  // SAMPLE-AES or a key format other than "identity": the media cannot be
  // decrypted with a plain key, so it cannot be saved as a playable file.
  bool Drm = false;

  // A playlist the server may still add segments to.
  bool Live() const { return !Master && !EndList && Type != THlsPlaylistType::Vod; }
  // The sum of the segment durations, in seconds.
  double TotalDuration() const;
};

struct THlsReadResult {
  bool Ok = false;
  std::string Problem;  // one English line when !Ok
  THlsPlaylist Playlist;
};

// Reads `text`, fetched from `address` (the address after redirects, which
// every reference is resolved against).
THlsReadResult ReadHlsPlaylist(std::string_view text, std::string_view address);

}  // namespace stream
