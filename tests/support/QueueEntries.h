// Queue entries written as the request text tests read best: "name,address"
// (the name ends at the first comma).
#pragma once

#include <string>
#include <string_view>

#include "base/QueueEntry.h"

namespace testsupport {

inline base::TQueueEntry Request(std::string_view text, base::TEntryOrigin origin = base::TEntryOrigin::PageLink) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return base::TQueueEntry{std::string(text), std::string(text), origin, {}};
  return base::TQueueEntry{std::string(text.substr(0, comma)), std::string(text.substr(comma + 1)), origin, {}};
}

}  // namespace testsupport
