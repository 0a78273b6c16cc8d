#include "scan/ActiveExtensions.h"

#include <algorithm>

#include "base/TextRoutines.h"

namespace scan {

void FillActiveExtensions(std::string_view activeList, std::vector<std::string>& activeExtensions) {
  base::SplitCommaList(activeList, activeExtensions);
}

bool IsMediaLink(std::string_view link, const std::vector<std::string>& activeExtensions) {
  // One lower-cased copy per link, in a buffer kept between calls: a page
  // with many links costs no allocation per link.
  thread_local std::string lowerLink;
  // A fragment ("clip.mp4#t=10", "page.html#clip.mp4") names a place in
  // the file, not its type.
  lowerLink.assign(link.substr(0, link.find('#')));
  for (char& c : lowerLink) c = base::LowerChar(c);
  // The path's end says "HLS playlist" or "DASH manifest" (the stream layer
  // is out of reach here, so the same test is made on the spot).
  const std::string_view path = std::string_view(lowerLink).substr(0, lowerLink.find('?'));
  if (path.ends_with(".m3u8") || path.ends_with(".mpd")) return true;
  for (const std::string& extension : activeExtensions) {
    if (extension.empty()) continue;
    const bool lowered = std::none_of(extension.begin(), extension.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const std::size_t at = lowered ? lowerLink.find(extension) : lowerLink.find(base::LowerCase(extension));
    if (at != std::string::npos) return true;
  }
  return false;
}

}  // namespace scan
