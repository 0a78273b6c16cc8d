// Whether a download request belongs to the YouTube site: the download
// client tests the entry as written, the manager the entry lower-cased.
#pragma once

#include <string_view>

#include "base/QueueEntry.h"
#include "base/TextRoutines.h"
#include "base/YouTubeSite.h"

namespace download {

inline bool IsYouTubeEntry(const base::TQueueEntry& entry) {
  return entry.Origin == base::TEntryOrigin::YouTubePage ||
         entry.Name.find(base::YouTubeMarker) != std::string::npos ||
         entry.Address.find(base::YouTubeMarker) != std::string::npos;
}

inline bool IsYouTubeEntryAnyCase(const base::TQueueEntry& entry) {
  return IsYouTubeEntry(entry) || base::LowerCase(entry.Name).find(base::YouTubeMarker) != std::string::npos ||
         base::LowerCase(entry.Address).find(base::YouTubeMarker) != std::string::npos;
}

}  // namespace download
