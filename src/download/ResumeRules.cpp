/*
 * Parses and writes the text that resuming depends on: header values, Content-Range, If-Range and
 * the validator record kept with a partial file. RecordValidators fills a TResumeState from a
 * fresh answer. ValidatorsText (with PartsText) writes that state out, and ReadValidatorsText
 * (with ReadPartsText) reads it back, refusing part lists that are out of order or spelled
 * differently. PartsFit then checks a read part list against the file on disk, and SplitRange cuts
 * the remaining bytes into parts for several connections.
 */
#include "download/ResumeRules.h"

#include <algorithm>
#include <cctype>

#include "base/TextRoutines.h"
#include "net/HttpResponseHead.h"
#include "net/HttpUrl.h"

namespace download {

// Only the first matching line counts, so a later repeat of the same field is ignored.
std::string HeaderValue(const std::vector<std::string>& lines, std::string_view name) {
  const std::string wanted = base::LowerCase(name);
  for (const std::string& line : lines) {
    const auto field = net::SplitHeaderField(line);
    if (field && field->name == wanted) return base::Trim(field->value);
  }
  return {};
}

namespace {

// A whole decimal number of at most 18 digits.
std::optional<std::int64_t> Number(std::string_view text) {
  // At most 18 digits keeps the value below 10^18, so value * 10 never overflows int64; signs and
  // blanks are refused, so "-1" and " 7" give nullopt.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<TContentRange> ParseContentRange(std::string_view value) {
  const std::string text = base::Trim(value);
  std::string_view rest = text;
  // The unit is matched in any case, and any extra spaces after it are skipped.
  if (rest.size() < 6 || !base::SameText(rest.substr(0, 6), "bytes ")) return std::nullopt;
  rest = rest.substr(6);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = rest.substr(0, slash);
  const std::string_view total = rest.substr(slash + 1);
  TContentRange r;
  if (total != "*") {
    const auto t = Number(total);
    if (!t) return std::nullopt;
    r.Total = *t;
  }
  if (range == "*") {
    if (r.Total < 0) return std::nullopt;
    return r;
  }
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = Number(range.substr(0, dash));
  const auto last = Number(range.substr(dash + 1));
  // "bytes 100-199/200" gives First 100 and Last 199, but "bytes 100-200/200" fails because Last
  // must lie below a known Total; a "*" total skips that check.
  if (!first || !last || *last < *first || (r.Total >= 0 && *last >= r.Total)) return std::nullopt;
  r.First = *first;
  r.Last = *last;
  return r;
}

std::string IfRangeValue(const base::TResumeState& resume) {
  const std::string& tag = resume.EntityTag;
  // A weak tag begins with W/, not a quote, so it falls through to the date, which may itself be
  // empty.
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"' && !net::HasControlCharacter(tag)) return tag;
  // Nothing that could break out of its header line when sent back.
  if (net::HasControlCharacter(resume.LastModified)) return {};
  return resume.LastModified;
}

void RecordValidators(base::TResumeState& resume, int status, const std::vector<std::string>& lines,
                      std::int64_t contentLength) {
  resume.EntityTag = HeaderValue(lines, "ETag");
  resume.LastModified = HeaderValue(lines, "Last-Modified");
  // Reset first, so a 206 without a readable Content-Range, or with a "*" total, leaves the length
  // unknown.
  resume.TotalLength = -1;
  if (status == 206) {
    if (const auto range = ParseContentRange(HeaderValue(lines, "Content-Range"))) resume.TotalLength = range->Total;
  } else {
    resume.TotalLength = contentLength;
  }
}

std::string ValidatorsText(const base::TResumeState& resume) {
  // A tag "\"a\"", no date, length 500 and no parts give "1\n\"a\"\n\n500".
  std::string text = (resume.Parts.empty() ? "1\n" : "2\n") + resume.EntityTag + "\n" + resume.LastModified + "\n" +
                     std::to_string(resume.TotalLength);
  if (!resume.Parts.empty()) text += "\n" + PartsText(resume.Parts);
  return text;
}

bool ReadValidatorsText(std::string_view text, base::TResumeState& resume) {
  // Collecting up to six lines makes a value with extra lines miss both accepted counts. A
  // malformed value returns true with `resume` untouched, unless it starts "2\n": a parts record
  // that cannot be read returns false.
  const bool inParts = text.substr(0, 2) == "2\n";
  std::vector<std::string_view> lines;
  while (lines.size() < 6) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (!(lines.size() == 4 && lines[0] == "1") && !(lines.size() == 5 && lines[0] == "2")) return !inParts;
  const std::string_view total = lines[3];
  std::int64_t length = -1;
  if (total != "-1") {
    const auto n = Number(total);
    if (!n) return !inParts;
    length = *n;
  }
  std::vector<base::TResumePart> parts;
  if (inParts) {
    auto read = ReadPartsText(lines[4]);
    // A parts record needs at least one part, a known length, and a last part that ends within
    // that length.
    if (!read || read->empty() || length < 0 || read->back().End > length) return false;
    parts = std::move(*read);
  }
  resume.EntityTag = std::string(lines[1]);
  resume.LastModified = std::string(lines[2]);
  resume.TotalLength = length;
  resume.Parts = std::move(parts);
  return true;
}

std::string PartsText(const std::vector<base::TResumePart>& parts) {
  std::string text;
  for (const base::TResumePart& part : parts) {
    if (!text.empty()) text += ',';
    text += std::to_string(part.Begin) + "-" + std::to_string(part.Next) + "-" + std::to_string(part.End);
  }
  return text;
}

std::optional<std::vector<base::TResumePart>> ReadPartsText(std::string_view text) {
  const std::string_view whole = text;
  std::vector<base::TResumePart> parts;
  if (text.empty()) return parts;
  // More parts than any number of connections leaves behind is no record.
  constexpr std::size_t kMostParts = 4096;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view one = text.substr(0, comma);
    const auto dash1 = one.find('-');
    const auto dash2 = dash1 == std::string_view::npos ? dash1 : one.find('-', dash1 + 1);
    if (dash2 == std::string_view::npos) return std::nullopt;
    const auto begin = Number(one.substr(0, dash1));
    const auto next = Number(one.substr(dash1 + 1, dash2 - dash1 - 1));
    const auto end = Number(one.substr(dash2 + 1));
    // Each part needs begin <= next <= end with begin < end; the next check lets parts touch (End
    // equal to the next Begin) but not overlap.
    if (!begin || !next || !end || *begin > *next || *next > *end || *begin == *end) return std::nullopt;
    if (!parts.empty() && parts.back().End > *begin) return std::nullopt;
    if (parts.size() == kMostParts) return std::nullopt;
    parts.push_back({*begin, *next, *end});
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // One spelling per record ("7", never "07").
  if (PartsText(parts) != whole) return std::nullopt;
  return parts;
}

bool PartsFit(const std::vector<base::TResumePart>& parts, std::int64_t total, std::int64_t fileSize) {
  if (total < 0 || fileSize < 0 || fileSize > total) return false;
  // The furthest byte the record calls written: the end of the last run of
  // written bytes between and around the missing ones.
  std::int64_t written = 0;
  std::int64_t at = 0;
  for (const base::TResumePart& part : parts) {
    if (part.Begin < at || part.Begin > part.Next || part.Next > part.End || part.End > total) return false;
    if (part.Next > at) written = part.Next;
    at = part.End;
  }
  if (at < total) written = total;
  return fileSize >= written;
}

std::vector<base::TResumePart> SplitRange(std::int64_t from, std::int64_t total, int count) {
  std::vector<base::TResumePart> parts;
  const std::int64_t bytes = total - from;
  if (bytes <= 0 || count < 1) return parts;
  // Capping at `bytes` gives each part at least one byte. From 0 to 10 in 3 parts, the bounds are
  // 0, 3, 6, 10, and each part's next byte starts at its begin.
  const std::int64_t n = std::min<std::int64_t>(count, bytes);
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t begin = from + bytes * i / n;
    const std::int64_t end = from + bytes * (i + 1) / n;
    parts.push_back({begin, begin, end});
  }
  return parts;
}

}  // namespace download
