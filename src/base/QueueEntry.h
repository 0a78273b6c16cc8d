// One entry of the download queue: what is downloaded (the address), under
// which name it is shown and stored, and where it came from. Whatever the
// queue learns about an entry later travels with it here rather than in a
// text split apart again by every reader.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// What a transfer leaves behind to be continued later: its own ".$$$" file
// and what the server said the file was when the body began, so that a
// later request can ask for the rest of that same file (If-Range) and a
// changed file is fetched whole again.
struct TResumeState {
  std::string TempPath;      // the entry's ".$$$" file; empty: none recorded
  std::string EntityTag;     // ETag of the answer the file's bytes came from
  std::string LastModified;  // its Last-Modified, when it had no ETag
  std::int64_t TotalLength = -1;  // the whole file's length; -1: not known

  bool Empty() const { return TempPath.empty(); }
  bool operator==(const TResumeState&) const = default;
};

enum class TEntryOrigin {
  PageLink,     // a link of the page "Download!" scanned
  PageTraffic,  // media the browser saw the page load
  YouTubePage,  // the clip of a YouTube video page; Name is its title
  Direct,       // an address asked for as a file (velmora-get --direct)
};

struct TQueueEntry {
  std::string Name;     // display name; the stored file name derives from it
  std::string Address;  // absolute http or https address
  TEntryOrigin Origin = TEntryOrigin::PageLink;
  TResumeState Resume;  // filled by the slot that worked on the entry

  // Entries that are not links the user's extension list picked are
  // downloaded whatever their extension.
  bool TakesAnyExtension() const {
    return Origin == TEntryOrigin::PageTraffic || Origin == TEntryOrigin::Direct;
  }
  // The request as the notifications and logs have always shown it: the
  // name, a comma and the address.
  std::string Text() const { return Name + "," + Address; }

  bool operator==(const TQueueEntry&) const = default;
};

}  // namespace base
