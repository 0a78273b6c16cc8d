// What a resumed transfer asks for and how it reads the answer: the
// validator sent in If-Range, the Content-Range of a partial answer, and the
// validators recorded when a body begins. Pure text work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/QueueEntry.h"

namespace download {

// The bytes at the end of a partial file that are fetched again and compared
// before the rest is appended, when the server gave no validator to ask
// with: a file that changed on the server then starts again from zero.
inline constexpr std::int64_t kResumeCheckBytes = 64 * 1024;

// The value of the first header line named `name` (any case), blanks around
// it removed; "" when there is none.
std::string HeaderValue(const std::vector<std::string>& lines, std::string_view name);

// "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL" (TOTAL may be "*").
struct TContentRange {
  std::int64_t First = -1;  // -1 for "*" (an unsatisfied range)
  std::int64_t Last = -1;
  std::int64_t Total = -1;  // -1 when not known
};
std::optional<TContentRange> ParseContentRange(std::string_view value);

// The If-Range value to resume with: the entity tag when it is a strong one
// (a weak tag may not be sent there), else the Last-Modified date; "" when
// there is neither, and the tail of the file must be compared instead.
std::string IfRangeValue(const base::TResumeState& resume);

// Records the validators and the whole length of an answer whose body is
// being stored: ETag, Last-Modified, and the length (the Content-Range's
// total of a 206, the Content-Length of a 200).
void RecordValidators(base::TResumeState& resume, int status, const std::vector<std::string>& lines,
                      std::int64_t contentLength);

// The validators as they are kept with the ".$$$" file itself (an extended
// attribute), so that a run that has no record of the entry (velmora-get
// -c) can still ask with them: "1", the entity tag, the date and the length,
// a line each; a file fetched in parts is "2" with the parts (PartsText) as
// a fifth line. Reading fills nothing from a value of another form, and
// returns false when the value says the file is in parts but they cannot be
// read: its bytes are then no run from the start and must not be continued.
std::string ValidatorsText(const base::TResumeState& resume);
bool ReadValidatorsText(std::string_view text, base::TResumeState& resume);

// The parts as text: "begin-next-end" per part, joined by ","; "" for none.
std::string PartsText(const std::vector<base::TResumePart>& parts);
// Reads PartsText; nullopt for anything else, for parts out of order or
// overlapping, or for a part whose next byte lies outside it.
std::optional<std::vector<base::TResumePart>> ReadPartsText(std::string_view text);

// Whether recorded parts can describe a ".$$$" file of `fileSize` bytes of a
// whole file of `total` bytes: in order, not overlapping, inside the file,
// and every byte they call written within what the file holds.
bool PartsFit(const std::vector<base::TResumePart>& parts, std::int64_t total, std::int64_t fileSize);

// The bytes from `from` to `total` cut into `count` parts of (nearly) equal
// size, in order; fewer when there are fewer bytes than parts.
std::vector<base::TResumePart> SplitRange(std::int64_t from, std::int64_t total, int count);

}  // namespace download
