// One entry of the download queue: what is downloaded (the address), under
// which name it is shown and stored, and where it came from. Whatever the
// queue learns about an entry later travels with it here rather than in a
// text split apart again by every reader.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace base {

// One part of a file fetched over several connections: its bytes from Begin
// to End (not included), of which those before Next are in the ".$$$" file.
// Next is never ahead of what was written.
struct TResumePart {
  std::int64_t Begin = 0;
  std::int64_t Next = 0;
  std::int64_t End = 0;

  bool operator==(const TResumePart&) const = default;
};

// What a transfer leaves behind to be continued later: its own ".$$$" file
// and what the server said the file was when the body began, so that a
// later request can ask for the rest of that same file (If-Range) and a
// changed file is fetched whole again.
struct TResumeState {
  TResumeState() = default;
  TResumeState(std::string tempPath, std::string entityTag = {}, std::string lastModified = {},
               std::int64_t totalLength = -1, std::vector<TResumePart> parts = {})
      : TempPath(std::move(tempPath)),
        EntityTag(std::move(entityTag)),
        LastModified(std::move(lastModified)),
        TotalLength(totalLength),
        Parts(std::move(parts)) {}

  std::string TempPath;      // the entry's ".$$$" file; empty: none recorded
  std::string EntityTag;     // ETag of the answer the file's bytes came from
  std::string LastModified;  // its Last-Modified, when it had no ETag
  std::int64_t TotalLength = -1;  // the whole file's length; -1: not known
  // The parts still missing bytes when the file is fetched over several
  // connections, in file order; every byte outside [Next, End) of a part is
  // in the file. Empty: the file's bytes are one run from its start.
  std::vector<TResumePart> Parts;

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
  TQueueEntry() = default;
  TQueueEntry(std::string name, std::string address, TEntryOrigin origin = TEntryOrigin::PageLink,
              TResumeState resume = {})
      : Name(std::move(name)), Address(std::move(address)), Origin(origin), Resume(std::move(resume)) {}

  std::string Name;     // display name; the stored file name derives from it
  std::string Address;  // absolute http or https address
  TEntryOrigin Origin = TEntryOrigin::PageLink;
  TResumeState Resume;  // filled by the slot that worked on the entry
  // The page the entry was found on, sent as the Referer of its requests;
  // empty: none sent.
  std::string Referer;
  // The entry came from the browser: its requests carry the browser's
  // User-Agent and the cookies the browser holds for each request's host,
  // so that signed and logged-in media come as the page had them.
  bool BrowserSession = false;
  // For a stream: the address of the variant chosen in the prompt; empty:
  // the usual choice (the highest under the height cap).
  std::string StreamVariant;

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
