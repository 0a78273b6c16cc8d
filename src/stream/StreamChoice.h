// Choosing what to fetch from a master playlist: the variant (the best
// picture within a height cap) and its audio rendition; the line that shows a
// variant in a drop-down; and the guard against masters that lead to masters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream/HlsPlaylist.h"

namespace stream {

struct TStreamChoice {
  bool Ok = false;
  std::string Problem;  // one English line when !Ok
  std::size_t Variant = 0;  // index into the master's Variants
  // Index into the master's Renditions of the audio to fetch beside the
  // variant; absent when the variant names no audio group or when the chosen
  // rendition has no URI (its audio is inside the variant's own segments).
  std::optional<std::size_t> Audio;
};

// The variant with the greatest height, then the greatest bandwidth, among
// those no taller than `maxHeight` (0: no cap); when every variant is taller,
// the lowest one. The first listed wins a tie. A variant without RESOLUTION
// counts as height 0. Its audio is the group's DEFAULT=YES rendition, else
// the group's first; a group the master does not define is a failure.
// A `preferred` address (one the user picked) wins over all of this when a
// variant has it, else when a variant has it but for its query (signed
// anew); otherwise it is ignored (the master changed since).
TStreamChoice ChooseVariant(const THlsPlaylist& master, int maxHeight, std::string_view preferred = {});

// "5.0 Mbit/s", "128 kbit/s": a bit rate as the drop-downs show it.
std::string RateText(std::uint64_t bitsPerSecond);
// "~120 MB": an estimated size as the drop-downs show it.
std::string SizeEstimateText(double bytes);

// "1920x1080, 5.0 Mbit/s, ~120 MB": the resolution when given, the peak
// bandwidth, and the estimated size when `totalSeconds` is above 0 (the
// average bandwidth, or the peak when there is none, times the duration).
std::string DescribeVariant(const THlsVariant& variant, double totalSeconds);

// Masters that lead to masters: at most this many on the way to a media
// playlist.
inline constexpr int kMaxMasterDepth = 3;

// Counts the masters a download passes through. Call Enter with each master's
// address before following one of its variants; a non-empty answer is the
// problem line and the download stops.
class TMasterChain {
 public:
  std::string Enter(std::string_view address);
  int Depth() const { return static_cast<int>(addresses_.size()); }

 private:
  std::vector<std::string> addresses_;
};

}  // namespace stream
