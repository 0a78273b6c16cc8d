// Choosing what to fetch from a DASH manifest: the video Representation (the
// best picture within a height cap) and the audio one (the best in the
// preferred language), skipping what is encrypted for a DRM system; and the
// line that shows a choice in a drop-down.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "stream/DashManifest.h"

namespace stream {

inline constexpr const char* kDashDrmProblem = "The stream is encrypted for a DRM system, not downloadable.";
inline constexpr const char* kDashEmptyProblem = "The manifest offers neither video nor audio.";

struct TDashChoice {
  bool Ok = false;
  std::string Problem;  // one English line when !Ok
  // Indexes into the manifest's Representations; absent when the manifest
  // offers no video (or no audio).
  std::optional<std::size_t> Video;
  std::optional<std::size_t> Audio;
};

// Video: the greatest height, then the greatest bandwidth, among those no
// taller than `maxHeight` (0: no cap); when every one is taller, the lowest.
// Audio: the greatest bandwidth among those in `language` (a tag such as
// "en", "en-GB" or a locale such as "en_GB.UTF-8"; its primary part counts,
// and the two- and three-letter codes of common languages match) when the
// manifest offers several languages and one matches, else among those
// without a language, else among those in the first listed language. The
// first listed wins a tie. Protected Representations are never chosen; when
// every one of a kind the manifest offers is protected, the choice fails with
// kDashDrmProblem. A `preferred` id (one the user picked) wins over all of
// this when an unprotected Representation has it; otherwise it is ignored.
TDashChoice ChooseDashRepresentations(const TDashManifest& manifest, int maxHeight, std::string_view language,
                                      std::string_view preferred = {});

// "1920x1080, 5.0 Mbit/s, ~120 MB + audio 128 kbit/s en": the picture size
// when given, the bandwidth, the estimated size when `totalSeconds` is above
// 0 (both bandwidths times the duration), and the audio with its language.
// Without a video Representation, the audio alone: "audio 128 kbit/s en, ~2 MB".
std::string DescribeDashChoice(const TDashManifest& manifest, const TDashChoice& choice, double totalSeconds);

}  // namespace stream
