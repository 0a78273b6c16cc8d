// The journal kept beside a stream's ".$$$" file (the same name with
// ".journal" added): which playlist and which media playlist the file was
// fetched from, how many segments and bytes of it are written, and the
// sequence number of the next segment. It is replaced (written whole and
// renamed) after every segment, so a stopped or crashed download resumes
// after the last segment it wrote, the ".$$$" cut back to the bytes counted
// here. Bytes the file has beyond them are a segment only partly written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace download {

struct TStreamJournal {
  std::string Playlist;  // the address the download was started with
  std::string Media;     // the media playlist the track's segments come from
  std::uint64_t Segments = 0;  // written to the file
  std::uint64_t NextSequence = 0;  // media sequence number of the next segment to write
  std::int64_t Bytes = 0;  // of the file, all of them whole segments
  bool operator==(const TStreamJournal&) const = default;
};

// "<temp path>.journal"
std::string StreamJournalPath(const std::string& tempPath);

std::string StreamJournalText(const TStreamJournal& journal);
// Reads StreamJournalText; nullopt for any other text.
std::optional<TStreamJournal> ReadStreamJournalText(std::string_view text);

// The journal at `path`; nullopt when there is none or it cannot be read.
std::optional<TStreamJournal> LoadStreamJournal(const std::string& path);
// Replaces the journal at `path`; false with `error` set when it could not.
bool SaveStreamJournal(const std::string& path, const TStreamJournal& journal, std::string* error);

}  // namespace download
