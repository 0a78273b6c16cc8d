/*
 * Picks a variant and its audio rendition from a master playlist, formats bit rates and size
 * estimates for display, and tracks the masters a download passes through. ChooseVariant ranks the
 * variants with Above in one pass and lets a preferred address override that pick. It then
 * resolves the chosen variant's audio group against the renditions. TMasterChain keeps every
 * address entered, so that both a loop and excessive depth are caught.
 */
#include "stream/StreamChoice.h"

#include <cmath>
#include <cstdio>

namespace stream {

namespace {

// Better for the pick: taller, then more bits per second.
bool Above(const THlsVariant& a, const THlsVariant& b) {
  if (a.Height != b.Height) return a.Height > b.Height;
  return a.Bandwidth > b.Bandwidth;
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string RateText(std::uint64_t bitsPerSecond) {
  // Example: 5000000 gives "5.0 Mbit/s" and 128000 gives "128 kbit/s".
  if (bitsPerSecond >= 1000000) return Format("%.1f Mbit/s", static_cast<double>(bitsPerSecond) / 1e6);
  return Format("%.0f kbit/s", static_cast<double>(bitsPerSecond) / 1e3);
}

std::string SizeEstimateText(double bytes) {
  if (bytes >= 1e9) return Format("~%.1f GB", bytes / 1e9);
  if (bytes >= 1e6) return Format("~%.0f MB", bytes / 1e6);
  // Below a megabyte the value is rounded up, so 1500 bytes shows as "~2 kB".
  return Format("~%.0f kB", std::ceil(bytes / 1e3));
}

TStreamChoice ChooseVariant(const THlsPlaylist& master, int maxHeight, std::string_view preferred) {
  TStreamChoice choice;
  const std::vector<THlsVariant>& variants = master.Variants;
  if (variants.empty()) {
    choice.Problem = "The master playlist lists no variants.";
    return choice;
  }
  std::optional<std::size_t> best;
  std::size_t lowest = 0;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    // lowest moves only when the current variant is strictly better, so among equals the first
    // listed stays. It is updated before the cap check, so it covers every variant.
    if (Above(variants[lowest], variants[i])) lowest = i;
    // With maxHeight 0 nothing is skipped. A variant without RESOLUTION has height 0, so it always
    // passes the cap.
    if (maxHeight > 0 && variants[i].Height > maxHeight) continue;
    if (!best || Above(variants[i], variants[*best])) best = i;
  }
  // When the cap excludes every variant, best stays empty and the lowest variant is used.
  choice.Variant = best.value_or(lowest);
  if (!preferred.empty()) {
    // Servers that sign each address anew change its query between the
    // prompt and the download: the path still tells the variant.
    const auto withoutQuery = [](std::string_view uri) { return uri.substr(0, uri.find_first_of("?#")); };
    std::optional<std::size_t> samePath;
    for (std::size_t i = 0; i < variants.size(); ++i) {
      // An exact match ends the search even when a path-only match was found earlier, so it always
      // wins. Otherwise the first path-only match is kept.
      if (variants[i].Uri == preferred) {
        samePath = i;
        break;
      }
      if (!samePath && withoutQuery(variants[i].Uri) == withoutQuery(preferred)) samePath = i;
    }
    if (samePath) choice.Variant = *samePath;
  }

  const std::string& group = variants[choice.Variant].AudioGroup;
  if (!group.empty()) {
    std::optional<std::size_t> audio;
    for (std::size_t i = 0; i < master.Renditions.size(); ++i) {
      const THlsRendition& rendition = master.Renditions[i];
      if (rendition.Type != THlsRenditionType::Audio || rendition.GroupId != group) continue;
      // The first DEFAULT rendition replaces an earlier non-default one, and later DEFAULT ones do
      // not replace it. Without any DEFAULT, the group's first rendition stays.
      if (!audio || (rendition.Default && !master.Renditions[*audio].Default)) audio = i;
    }
    if (!audio) {
      // Variant is already set, but Ok stays false.
      choice.Problem = "The variant names the audio group \"" + group + "\", which the master playlist does not define.";
      return choice;
    }
    // A rendition without a URI leaves Audio empty and still counts as success.
    if (!master.Renditions[*audio].Uri.empty()) choice.Audio = audio;
  }
  choice.Ok = true;
  return choice;
}

std::string DescribeVariant(const THlsVariant& variant, double totalSeconds) {
  std::string text;
  if (variant.Width > 0 && variant.Height > 0)
    text = std::to_string(variant.Width) + "x" + std::to_string(variant.Height) + ", ";
  text += RateText(variant.Bandwidth);
  if (totalSeconds > 0) {
    // Example: 5000000 bits per second over 192 seconds gives 120000000 bytes, shown as "~120 MB".
    const std::uint64_t rate = variant.AverageBandwidth > 0 ? variant.AverageBandwidth : variant.Bandwidth;
    text += ", " + SizeEstimateText(static_cast<double>(rate) * totalSeconds / 8);
  }
  return text;
}

std::string TMasterChain::Enter(std::string_view address) {
  // The loop check comes first, so a seen address reports a loop even at full depth. With
  // kMaxMasterDepth at 3, a fourth distinct master is refused.
  for (const std::string& seen : addresses_)
    if (seen == address) return "The master playlist leads back to itself.";
  if (Depth() >= kMaxMasterDepth)
    return "The master playlist leads to masters more than " + std::to_string(kMaxMasterDepth) + " deep.";
  addresses_.emplace_back(address);
  return {};
}

}  // namespace stream
