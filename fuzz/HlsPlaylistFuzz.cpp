// The HLS playlist reader and the reference resolution on arbitrary text.
// Neither reads outside its input; a result is either a playlist or one line
// saying why; every address in a playlist is http or https; indexes into the
// key and map lists are in range; a byte range never wraps; and a resolved
// reference keeps the base's scheme unless it names its own, and carries a
// fragment only when the reference has one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "stream/HlsPlaylist.h"
#include "stream/StreamChoice.h"
#include "stream/StreamKind.h"
#include "base/UriResolve.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckPlaylist(const stream::THlsReadResult& read) {
  Check(read.Ok == read.Problem.empty());
  Check(read.Problem.find('\n') == std::string::npos);
  if (!read.Ok) return;
  const stream::THlsPlaylist& list = read.Playlist;
  Check(list.Segments.size() <= stream::kMaxSegments);
  Check(list.Keys.size() <= list.Segments.size() && list.Maps.size() <= list.Segments.size());
  if (list.Master) {
    Check(!list.Variants.empty() && list.Segments.empty());
    for (const stream::THlsVariant& variant : list.Variants) {
      Check(base::IsHttpAddress(variant.Uri));
      (void)stream::DescribeVariant(variant, 3600);
    }
    for (const stream::THlsRendition& rendition : list.Renditions)
      Check(rendition.Uri.empty() || base::IsHttpAddress(rendition.Uri));
    const stream::TStreamChoice choice = stream::ChooseVariant(list, 720);
    Check(choice.Ok == choice.Problem.empty());
    if (choice.Ok) Check(choice.Variant < list.Variants.size() && (!choice.Audio || *choice.Audio < list.Renditions.size()));
    return;
  }
  Check(list.Variants.empty() && list.Renditions.empty());
  for (std::size_t i = 0; i < list.Segments.size(); ++i) {
    const stream::THlsSegment& segment = list.Segments[i];
    Check(base::IsHttpAddress(segment.Uri));
    Check(segment.Sequence == list.MediaSequence + i);
    Check(segment.Key >= -1 && segment.Key < static_cast<int>(list.Keys.size()));
    Check(segment.Map >= -1 && segment.Map < static_cast<int>(list.Maps.size()));
    if (segment.Range) Check(segment.Range->Length <= std::numeric_limits<std::uint64_t>::max() - segment.Range->Offset);
    if (segment.Key >= 0 && list.Keys[segment.Key].Method == stream::THlsKeyMethod::Aes128)
      Check(base::IsHttpAddress(list.Keys[segment.Key].Uri));
  }
  for (const stream::THlsMap& map : list.Maps) Check(base::IsHttpAddress(map.Uri));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckPlaylist(stream::ReadHlsPlaylist(text, "https://cdn.example/a/b/index.m3u8?t=1#f"));
  (void)stream::StreamKindOf(text, text, text);

  // The first line as a base address, the rest as a reference.
  const std::size_t newline = text.find('\n');
  const std::string_view base = text.substr(0, newline);
  const std::string_view reference = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  const std::string resolved = base::ResolveUri(base, reference);
  const base::TUriParts parts = base::SplitUri(reference);
  // (Without a base scheme a merged path such as "x:y" may read as one.)
  if (!parts.HasScheme && !base::SchemeOf(base).empty()) Check(base::SchemeOf(resolved) == base::SchemeOf(base));
  Check((resolved.find('#') != std::string::npos) == (reference.find('#') != std::string_view::npos));
  return 0;
}
