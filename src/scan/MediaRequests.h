// Media seen in a browser tab's own traffic: which requests count as media,
// the address a player's range request stands for, and the list a tab keeps
// of them. Pure text work; the browser window feeds it what its request
// interceptor sees, on the loop's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/QueueEntry.h"

namespace scan {

// True when the address's path (query and fragment cut) ends in ".m3u8" or
// ".mpd", letter case ignored: a streaming playlist (HLS) or manifest (DASH),
// which the slots download into one file.
bool IsStreamingPlaylist(std::string_view address);

// True when an http or https request is media: the engine marks it as a
// media resource (`mediaResource`), its path (query cut) ends in a non-empty
// entry of `activeExtensions`, or it is a streaming playlist. Other schemes
// (blob:, data:) never are: nothing can fetch them again.
bool IsMediaRequest(std::string_view address, bool mediaResource, const std::vector<std::string>& activeExtensions);

// The address without the query parameters players add to ask for one piece
// of a clip ("range", "rn", "rbuf", "bytestart", "byteend"; names compared
// without letter case), and without its fragment. The other parameters keep
// their order; a query left empty goes with its "?".
std::string WithoutByteRange(std::string_view address);

// The queue entry for a file the browser was asked to download (a link it
// cannot show): named as "Download!" names a link (the address's file name,
// without credentials, "," made "_"), taken whatever its extension, as the
// page's own traffic is, and fetched with the browser's session (`page`, the
// page it was asked from, as its Referer). Null for an address the download
// client cannot fetch (not http or https: blob:, data:, file:).
std::optional<base::TQueueEntry> BrowserDownloadEntry(std::string_view address, std::string_view page = {});

// One tab's media addresses since its last top-level navigation, in the
// order first seen, each once after WithoutByteRange; of the streaming
// playlists only the first (the master a player asks for first: the others
// are its variants and audio).
class MediaRequestList {
 public:
  // Records WithoutByteRange(address); true when it was not there yet.
  bool Add(std::string_view address);
  // A top-level navigation starts afresh.
  void Clear();

  const std::vector<std::string>& Addresses() const { return addresses_; }
  std::size_t Count() const { return addresses_.size(); }

 private:
  std::vector<std::string> addresses_;
  std::unordered_set<std::string> seen_;
  bool hasStream_ = false;
};

}  // namespace scan
