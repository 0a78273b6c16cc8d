// The DASH manifest reader (ISO/IEC 23009-1, static manifests): the text of
// an MPD, as fetched from its final address, read into its video and audio
// Representations, each with its initialisation segment and its media
// segments in order, every address resolved (BaseURL at every level, then
// the segment's own reference) and every duration in seconds. Periods are
// joined in order into one presentation.
//
// Nothing here throws: a text that cannot be used gives a result with one
// English line saying why. Limits keep hostile input cheap: a text of at
// most 16 MiB, entities within the XML scanner's bounds, at most 4,000
// Representations, 100,000 segments for one Representation and 1,000,000 in
// all (reading stops at the first one past a limit), addresses of at most
// 8 KiB, and no address other than http or https. Refused: live (dynamic)
// manifests and remote elements (xlink). Skipped: subtitles, images and
// whatever else is neither video nor audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stream {

inline constexpr std::size_t kMaxDashText = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxDashRepresentations = 4000;
inline constexpr std::size_t kMaxDashSegments = 100000;  // of one Representation
inline constexpr std::size_t kMaxDashAllSegments = 1000000;  // listed in the whole manifest
inline constexpr std::size_t kMaxDashAddress = 8 * 1024;
// Longer than any film or broadcast day; anything above is an error or an
// attempt to make the reader count forever.
inline constexpr double kMaxDashSeconds = 7 * 24 * 3600;

// A byte range of a resource: Length bytes from Offset.
struct TDashByteRange {
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;
  bool operator==(const TDashByteRange&) const = default;
};

// One resource to fetch: a whole file or a byte range of one.
struct TDashPart {
  std::string Uri;  // resolved, http or https
  std::optional<TDashByteRange> Range;
  bool operator==(const TDashPart&) const = default;
};

struct TDashSegment {
  TDashPart Part;
  double Duration = 0;  // seconds; 0 when the manifest does not say
  // Index into the Representation's Inits: the initialisation segment that
  // must precede this one, -1 when none.
  int Init = -1;
};

enum class TDashContent { Video, Audio };

struct TDashRepresentation {
  std::string Id;
  TDashContent Content = TDashContent::Video;
  std::uint64_t Bandwidth = 0;  // bits per second
  int Width = 0;  // 0 x 0 when not given
  int Height = 0;
  std::string Codecs;
  std::string MimeType;
  std::string Language;  // the AdaptationSet's lang, "" when not given
  // ContentProtection on the AdaptationSet or the Representation, in any
  // Period: the media is encrypted for a DRM system.
  bool Protected = false;

  // Initialisation segments, one for each run of Periods that share one
  // (usually exactly one); the segments point into this list.
  std::vector<TDashPart> Inits;
  std::vector<TDashSegment> Segments;
  // SegmentBase: the file is one segment fetched whole; these ranges inside
  // it (of the first Period) are recorded for a reader that wants them.
  bool SingleFile = false;
  std::optional<TDashByteRange> InitRange;
  std::optional<TDashByteRange> IndexRange;

  // The sum of the segment durations, in seconds.
  double TotalDuration() const;
};

struct TDashManifest {
  // Video and audio, in the order of the first Period; a Representation that
  // a later Period does not continue (by id, else by place among its
  // content's Representations) is left out.
  std::vector<TDashRepresentation> Representations;
  double Duration = 0;  // seconds: the Periods' durations summed
  int Periods = 0;
};

struct TDashReadResult {
  bool Ok = false;
  std::string Problem;  // one English line when !Ok
  TDashManifest Manifest;
};

// Reads `text`, fetched from `finalAddress` (the address after redirects,
// which every BaseURL and segment reference is resolved against).
TDashReadResult ReadDashManifest(std::string_view text, std::string_view finalAddress);

// An xs:duration as manifests write it ("PT1H2M3.5S", "P1DT2H", "PT0S"), in
// seconds. Years count 365 days and months 30. Absent for a negative,
// malformed or empty value, and for one over `kMaxDashSeconds`; `why` (when
// given) then says which, as the end of a sentence ("is negative").
std::optional<double> ParseIsoDuration(std::string_view text, std::string* why = nullptr);

}  // namespace stream
