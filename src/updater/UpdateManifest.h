// The manifest's file list: one entry per File element, and the rules an
// entry's attributes are read by. TAppUpdater walks the manifest with the
// XML scanner (UpdateManifest.cpp) and keeps only the entries that stay
// inside the program's folder; an entry never names a path elsewhere.
#pragma once

#include <cstddef>
#include <string>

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

}  // namespace updater
