/*
 * Decides from an address's text alone which browser requests are media, and strips the range
 * parameters a player adds, so that each clip counts once. MediaRequestList keeps the stripped
 * addresses in arrival order, using a set to turn away duplicates, and lets only the first
 * streaming playlist in until Clear.
 */
#include "scan/MediaRequests.h"

#include <algorithm>
#include <array>

#include "base/TextRoutines.h"

namespace scan {

namespace {

// The address up to its query or fragment, lower-cased.
std::string LowerPath(std::string_view address) {
  // With no "?" or "#", npos keeps the whole address; the query is cut so that a ".m3u8" inside a
  // parameter does not count.
  return base::LowerCase(address.substr(0, address.find_first_of("?#")));
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool IsByteRangeParameter(std::string_view parameter) {
  static constexpr std::array<std::string_view, 5> kNames = {"range", "rn", "rbuf", "bytestart", "byteend"};
  // A parameter without "=" is compared whole, so a bare "range" is dropped too.
  const std::string_view name = parameter.substr(0, parameter.find('='));
  for (std::string_view known : kNames)
    if (base::SameText(name, known)) return true;
  return false;
}

}  // namespace

bool IsStreamingPlaylist(std::string_view address) {
  const std::string path = LowerPath(address);
  return EndsWith(path, ".m3u8") || EndsWith(path, ".mpd");
}

bool IsMediaRequest(std::string_view address, bool mediaResource, const std::vector<std::string>& activeExtensions) {
  const std::string lower = base::LowerCase(address.substr(0, 8));
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return false;
  if (mediaResource || IsStreamingPlaylist(address)) return true;
  const std::string path = LowerPath(address);
  for (const std::string& extension : activeExtensions) {
    if (!extension.empty() && EndsWith(path, base::LowerCase(extension))) return true;
  }
  return false;
}

std::string WithoutByteRange(std::string_view address) {
  // The fragment goes first, so a "?" inside it is not taken for the query.
  address = address.substr(0, address.find('#'));
  const auto question = address.find('?');
  if (question == std::string_view::npos) return std::string(address);
  std::string result(address.substr(0, question));
  std::string_view query = address.substr(question + 1);
  char separator = '?';
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view parameter = query.substr(0, amp);
    // Empty parameters (from "&&" or a trailing "&") are dropped too: "a.mp4?range=0-99&id=7"
    // becomes "a.mp4?id=7", and "a.mp4?rn=1" becomes "a.mp4".
    if (!parameter.empty() && !IsByteRangeParameter(parameter)) {
      result += separator;
      result.append(parameter);
      separator = '&';
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return result;
}

bool MediaRequestList::Add(std::string_view address) {
  std::string cut = WithoutByteRange(address);
  // The playlists a player asks for after its first (variants, audio, a
  // live list read again) are parts of that one stream.
  const bool stream = IsStreamingPlaylist(cut);
  // This is tested before the seen set, so a later playlist is refused even at a new address, and
  // it is never recorded.
  if (stream && hasStream_) return false;
  if (!seen_.insert(cut).second) return false;
  hasStream_ = hasStream_ || stream;
  addresses_.push_back(std::move(cut));
  return true;
}

void MediaRequestList::Clear() {
  addresses_.clear();
  seen_.clear();
  hasStream_ = false;
}

std::optional<base::TQueueEntry> BrowserDownloadEntry(std::string_view address, std::string_view page) {
  // With no ":", the whole address is taken as the scheme and fails.
  const std::string scheme = base::LowerCase(address.substr(0, address.find(':')));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string name = base::UrlFileName(base::AddressWithoutUserInfo(address));
  // The request's text is "name,address": the first comma must be the one
  // before the address.
  std::replace(name.begin(), name.end(), ',', '_');
  base::TQueueEntry entry{std::move(name), std::string(address), base::TEntryOrigin::PageTraffic, {}};
  entry.Referer = page;
  entry.BrowserSession = true;
  return entry;
}

}  // namespace scan
