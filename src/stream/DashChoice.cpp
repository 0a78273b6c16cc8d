/*
 * Picks one video Representation and one audio Representation of a manifest that has been read,
 * and describes the pick. ChooseDashRepresentations first splits the Representations by content
 * into lists of unprotected indexes, and refuses a manifest that offers neither content or that
 * offers a content only in protected form. For each content with usable entries it then takes a
 * preferred id if one matches, else the best video under the height cap or the best audio of the
 * chosen language pool. DescribeDashChoice reads the chosen indexes back from the same manifest
 * and builds the drop-down line with RateText and SizeEstimateText.
 */
#include "stream/DashChoice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/TextRoutines.h"
#include "stream/StreamChoice.h"

namespace stream {

namespace {

// Better for the pick: taller, then more bits per second.
bool Above(const TDashRepresentation& a, const TDashRepresentation& b) {
  // Equal height and equal bandwidth are not Above, so in a tie the representation found first
  // stays best.
  if (a.Height != b.Height) return a.Height > b.Height;
  return a.Bandwidth > b.Bandwidth;
}

// The primary language subtag, lower-cased, with the three-letter codes of
// common languages folded to their two-letter ones: manifests write "eng"
// where locales say "en".
std::string Primary(std::string_view tag) {
  // The tag is cut at the first '-', '_', '.' or '@', so "en_GB.UTF-8" and "en-GB" both give "en".
  // An empty tag gives "", the key of the pool without a language.
  std::string primary = base::LowerCase(tag.substr(0, tag.find_first_of("-_.@")));
  constexpr const char* kCodes[][3] = {
      {"en", "eng", ""},    {"fr", "fra", "fre"}, {"de", "deu", "ger"}, {"es", "spa", ""},  {"it", "ita", ""},
      {"pt", "por", ""},    {"nl", "nld", "dut"}, {"ru", "rus", ""},    {"ja", "jpn", ""},  {"zh", "zho", "chi"},
      {"ko", "kor", ""},    {"pl", "pol", ""},    {"sv", "swe", ""},    {"ar", "ara", ""},  {"tr", "tur", ""},
      {"cs", "ces", "cze"}, {"el", "ell", "gre"}, {"hi", "hin", ""},    {"da", "dan", ""},  {"fi", "fin", ""}};
  // Languages with a single three-letter code have "" in the third slot. Testing that slot's first
  // character keeps an empty primary from matching it and being folded to a two-letter code.
  for (const auto& codes : kCodes)
    if (primary == codes[1] || (codes[2][0] && primary == codes[2])) return codes[0];
  return primary;
}


std::string AudioText(const TDashRepresentation& audio) {
  return "audio " + RateText(audio.Bandwidth) + (audio.Language.empty() ? "" : " " + audio.Language);
}

// The unprotected Representations of one content; `offered` tells whether
// the manifest has any of it at all.
std::vector<std::size_t> Usable(const TDashManifest& manifest, TDashContent content, bool& offered) {
  std::vector<std::size_t> usable;
  // offered is set by any Representation of the content, protected or not. This lets the caller
  // tell "none offered" apart from "all protected".
  offered = false;
  for (std::size_t i = 0; i < manifest.Representations.size(); ++i) {
    const TDashRepresentation& rep = manifest.Representations[i];
    if (rep.Content != content) continue;
    offered = true;
    if (!rep.Protected) usable.push_back(i);
  }
  return usable;
}

std::optional<std::size_t> Preferred(const TDashManifest& manifest, const std::vector<std::size_t>& usable,
                                     std::string_view preferred) {
  if (preferred.empty()) return std::nullopt;
  for (std::size_t i : usable)
    if (manifest.Representations[i].Id == preferred) return i;
  return std::nullopt;
}

std::size_t BestVideo(const TDashManifest& manifest, const std::vector<std::size_t>& usable, int maxHeight) {
  const auto& reps = manifest.Representations;
  std::optional<std::size_t> best;
  // lowest tracks the Representation below all others by Above (the shortest, then the thinnest);
  // it is the fallback when every one exceeds maxHeight. usable must not be empty, which the
  // caller ensures.
  std::size_t lowest = usable.front();
  for (std::size_t i : usable) {
    if (Above(reps[lowest], reps[i])) lowest = i;
    if (maxHeight > 0 && reps[i].Height > maxHeight) continue;
    // Example with a cap of 720 and heights 1080, 720 and 480: 1080 is skipped and 720 wins. With
    // a cap of 360 every one is skipped, and the 480 one, the lowest, is returned.
    if (!best || Above(reps[i], reps[*best])) best = i;
  }
  return best.value_or(lowest);
}

std::size_t BestAudio(const TDashManifest& manifest, const std::vector<std::size_t>& usable,
                      std::string_view language) {
  const auto& reps = manifest.Representations;
  std::vector<std::string> languages;
  for (std::size_t i : usable) {
    const std::string primary = Primary(reps[i].Language);
    if (std::find(languages.begin(), languages.end(), primary) == languages.end()) languages.push_back(primary);
  }
  std::string wanted;  // the language of the pool; "" is the pool without one
  // With one language among the usable Representations there is nothing to choose, and the
  // language filter below is not applied.
  if (languages.size() > 1) {
    const std::string asked = Primary(language);
    // Primary is applied to both sides, so an asked "en_GB.UTF-8" finds Representations tagged
    // "eng".
    if (!asked.empty() && std::find(languages.begin(), languages.end(), asked) != languages.end())
      wanted = asked;
    else if (std::find(languages.begin(), languages.end(), "") != languages.end())
      wanted.clear();
    else
      wanted = languages.front();
  }
  std::optional<std::size_t> best;
  for (std::size_t i : usable) {
    if (languages.size() > 1 && Primary(reps[i].Language) != wanted) continue;
    if (!best || reps[i].Bandwidth > reps[*best].Bandwidth) best = i;
  }
  // usable is not empty, and the wanted pool always holds at least one of its members, so best is
  // set here.
  return *best;
}

}  // namespace

TDashChoice ChooseDashRepresentations(const TDashManifest& manifest, int maxHeight, std::string_view language,
                                      std::string_view preferred) {
  TDashChoice choice;
  bool videoOffered = false, audioOffered = false;
  const std::vector<std::size_t> videos = Usable(manifest, TDashContent::Video, videoOffered);
  const std::vector<std::size_t> audios = Usable(manifest, TDashContent::Audio, audioOffered);
  if (!videoOffered && !audioOffered) {
    choice.Problem = "The manifest offers no video and no audio.";
    return choice;
  }
  // A content that the manifest offers only in protected form fails the whole choice, even when
  // the other content is usable.
  if ((videoOffered && videos.empty()) || (audioOffered && audios.empty())) {
    choice.Problem = kDashDrmProblem;
    return choice;
  }
  // The preferred id is looked up only within the same content's usable list. An id that belongs
  // to a protected Representation, or to the other content, falls back to the best pick.
  if (!videos.empty()) choice.Video = Preferred(manifest, videos, preferred).value_or(BestVideo(manifest, videos, maxHeight));
  if (!audios.empty()) choice.Audio = Preferred(manifest, audios, preferred).value_or(BestAudio(manifest, audios, language));
  choice.Ok = true;
  return choice;
}

std::string DescribeDashChoice(const TDashManifest& manifest, const TDashChoice& choice, double totalSeconds) {
  // at() checks each index against this manifest's list and throws out_of_range for an index
  // outside it.
  const TDashRepresentation* video = choice.Video ? &manifest.Representations.at(*choice.Video) : nullptr;
  const TDashRepresentation* audio = choice.Audio ? &manifest.Representations.at(*choice.Audio) : nullptr;
  std::string text;
  std::uint64_t rate = 0;
  if (video) {
    if (video->Width > 0 && video->Height > 0)
      text = std::to_string(video->Width) + "x" + std::to_string(video->Height) + ", ";
    text += RateText(video->Bandwidth);
    rate += video->Bandwidth;
  } else if (audio) {
    text = AudioText(*audio);
  }
  if (audio) rate += audio->Bandwidth;
  // The estimate is the sum of the chosen bandwidths (in bits per second) times the duration,
  // divided by 8 to give bytes. Example: 5,000,000 + 128,000 bits per second over 200 s gives
  // 128,200,000 bytes.
  if (totalSeconds > 0 && (video || audio)) text += ", " + SizeEstimateText(static_cast<double>(rate) * totalSeconds / 8);
  // With video, the audio part follows the size estimate. Audio alone was put first, above.
  if (video && audio) text += " + " + AudioText(*audio);
  return text;
}

}  // namespace stream
