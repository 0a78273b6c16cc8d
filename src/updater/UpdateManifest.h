// The manifest's file list: one entry per File element, and the rules an
// entry's attributes are read by. TAppUpdater walks the manifest with the
// XML scanner (UpdateManifest.cpp); a manifest with an entry that leads
// outside the program's folder is not used at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace updater {

// Names and destinations longer than this are cut.
constexpr std::size_t kMaxEntryText = 40;

// One File element of the manifest.
struct TUpdateFileEntry {
  std::string Name;         // at most 40 characters
  std::string Destination;  // relative to the program's folder, "" or ending in "/"; at most 40 characters
  bool Terminate = false;   // replaced only after the program has ended
};

// A Destination attribute (trimmed) as an entry's folder: "\" read as "/",
// a "/" added, cut to 40 characters; "ApplicationFolder" is the program's
// folder itself, "".
std::string ManifestDestination(const std::string& value);

// Whether the entry stays inside the program's folder: no separator or NUL
// in the name, which is neither "." nor "..", and a destination that is
// neither absolute nor climbs with a ".." segment.
bool IsSafeEntry(const TUpdateFileEntry& entry);

// Whether a manifest's text is whole: its root element is closed and
// nothing but comments, processing instructions and blanks follows it. A
// manifest cut short (a connection closed mid-element, with no length
// announced) is not.
bool ManifestIsComplete(std::string_view text);

}  // namespace updater
