// The DASH manifest reader, the choice of Representations and DASH
// recognition on arbitrary text. Nothing reads outside its input; a result
// is either a manifest or one line saying why; a manifest keeps within its
// limits, every address in it is http or https, every segment's
// initialisation index is in range, no byte range wraps and no duration is
// negative or beyond the limit; a choice names Representations that exist
// and are not protected.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "base/UriResolve.h"
#include "stream/DashChoice.h"
#include "stream/DashManifest.h"
#include "stream/StreamKind.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckRange(const std::optional<stream::TDashByteRange>& range) {
  if (range) Check(range->Length > 0 && range->Length - 1 <= std::numeric_limits<std::uint64_t>::max() - range->Offset);
}

void CheckManifest(const stream::TDashReadResult& read) {
  Check(read.Ok == read.Problem.empty());
  Check(read.Problem.find('\n') == std::string::npos);
  if (!read.Ok) return;
  const stream::TDashManifest& manifest = read.Manifest;
  Check(manifest.Periods >= 1);
  Check(manifest.Representations.size() <= stream::kMaxDashRepresentations);
  Check(manifest.Duration >= 0 && manifest.Duration <= stream::kMaxDashSeconds);
  for (const stream::TDashRepresentation& rep : manifest.Representations) {
    Check(rep.Segments.size() <= stream::kMaxDashSegments);
    for (const stream::TDashPart& init : rep.Inits) {
      Check(base::IsHttpAddress(init.Uri) && init.Uri.size() <= stream::kMaxDashAddress);
      CheckRange(init.Range);
    }
    for (const stream::TDashSegment& segment : rep.Segments) {
      Check(base::IsHttpAddress(segment.Part.Uri) && segment.Part.Uri.size() <= stream::kMaxDashAddress);
      CheckRange(segment.Part.Range);
      Check(segment.Init >= -1 && segment.Init < static_cast<int>(rep.Inits.size()));
      Check(std::isfinite(segment.Duration) && segment.Duration >= 0);
    }
    Check(rep.TotalDuration() <= stream::kMaxDashSeconds);
    CheckRange(rep.InitRange);
    CheckRange(rep.IndexRange);
  }
  for (int maxHeight : {0, 720}) {
    const stream::TDashChoice choice = stream::ChooseDashRepresentations(manifest, maxHeight, "en");
    Check(choice.Ok == choice.Problem.empty());
    if (!choice.Ok) continue;
    for (const std::optional<std::size_t>& index : {choice.Video, choice.Audio})
      if (index) Check(*index < manifest.Representations.size() && !manifest.Representations[*index].Protected);
    (void)stream::DescribeDashChoice(manifest, choice, manifest.Duration);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckManifest(stream::ReadDashManifest(text, "https://cdn.example/a/b/manifest.mpd?t=1#f"));
  (void)stream::BodyLooksLikeDash(text);
  const std::optional<double> seconds = stream::ParseIsoDuration(text.substr(0, 64));
  if (seconds) Check(*seconds >= 0 && *seconds <= stream::kMaxDashSeconds);
  return 0;
}
