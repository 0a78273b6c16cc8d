// The kept queue's text: the entries not yet finished and the downloader's
// run state as lines, and the reader that takes them back. Text work only;
// no file is touched here (QueueKeeper reads and writes the file).
//
// Version 3 of the format, which reads versions 1 and 2 too. Lines end with LF;
// fields are separated by one TAB; every line but the first ends with a TAB
// and a check:
//
//   VelmoraQueue 3
//   Running <TAB> 1 <TAB> check
//   <origin> <TAB> <name> <TAB> <address> <TAB> <temp path> <TAB>
//       <entity tag> <TAB> <last modified> <TAB> <total length> <TAB>
//       <parts> <TAB> <referer> <TAB> <browser session> <TAB>
//       <stream variant> <TAB> check
//   ... one entry line per entry, in the order they are resumed ...
//   End <TAB> <count> <TAB> check
//
// - "VelmoraQueue 3": the format and its version. Version 2, which earlier
//   programs wrote, is the same without the last three entry fields (read
//   as entries from no page and not from the browser), and version 1 is
//   version 2 without the parts field (read as entries without parts); the
//   writer writes version 2 while no entry has a referer, a browser session
//   or a stream variant (so that earlier programs still read the queue),
//   else version 3. Any other first line is not read. An
//   entry line is read by its number of fields, whichever of the three
//   versions the first line names (each line vouches for itself).
// - Running: 1 when the downloader ran, 0 when it was stopped.
// - origin: PageLink, PageTraffic, YouTubePage or Direct (base::TEntryOrigin).
// - name, address, temp path, entity tag, last modified, referer, stream
//   variant: bytes as they are
//   (UTF-8 as a rule), with backslash written "\\", TAB "\t", CR "\r", LF
//   "\n" and NUL "\0"; no other escape exists, and CR and NUL never stand
//   raw, so that a text has one spelling. Empty fields are empty.
// - total length: decimal, -1 when not known.
// - parts: the parts of a file fetched over several connections that still
//   miss bytes, "begin-next-end" each (decimal), joined by ","; empty for
//   none (download/ResumeRules.h, PartsText). A parts field that cannot be
//   read is damage of its line, but the entry is kept without anything to
//   resume with: its ".$$$" file holds bytes with holes that no record
//   describes, so it is not claimed and the file starts again.
// - browser session: 1 when the entry's requests carry the browser's
//   User-Agent and cookies, else 0.
// - count: how many entry lines the file holds.
// - check: the CRC-32 (IEEE 802.3, the one zlib and PNG use) of the line's
//   bytes before its last TAB, as eight lower-case hexadecimal digits. Any
//   one changed byte of a line fails its check, a LF lost or gained too.
// The End line's LF is the file's last byte.
//
// Reading never throws and never reads outside its input. What it cannot
// trust it calls damage: the result says so, with the first damaged line's
// number and what was wrong there. It keeps:
// - every entry read whole before the damage;
// - later lines that pass their own check, in order: each line vouches for
//   itself, so one damaged entry line costs that entry only (and the next one
//   as well when the LF between them was lost);
// - nothing when the first line is not "VelmoraQueue" and 1, 2 or 3
//   (another version, or a damaged first line): no line can then be trusted
//   to mean what it means in these versions;
// - nothing after the End line, and no line without its LF (a cut file
//   keeps what came before the cut).
// The run state comes from a whole Running line only; without one the
// downloader counts as stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/QueueEntry.h"

namespace session {

inline constexpr int kQueueFileVersion = 3;
// The versions before the browser session and before the parts, still read.
inline constexpr int kQueueFileVersionWithoutSession = 2;
inline constexpr int kQueueFileVersionWithoutParts = 1;

// What the file keeps.
struct TKeptQueue {
  bool Running = false;
  std::vector<base::TQueueEntry> Entries;

  bool operator==(const TKeptQueue&) const = default;
};

struct TQueueFileRead {
  TKeptQueue Queue;          // what was read whole (see the header comment)
  bool HasRunState = false;  // a whole Running line was read
  bool Damaged = false;
  std::size_t DamagedLine = 0;  // the first damaged line, counted from 1; 0 when whole
  std::string Problem;          // what was wrong there, for the error log
};

// The whole file for `queue`.
std::string QueueFileText(const TKeptQueue& queue);
// Reads a file's text; see the header comment for what damage keeps.
TQueueFileRead ReadQueueFile(std::string_view text);

// The CRC-32 a line's check holds (IEEE 802.3, reflected, as zlib's crc32).
std::uint32_t QueueLineCrc(std::string_view bytes);

}  // namespace session
