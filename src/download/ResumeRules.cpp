#include "download/ResumeRules.h"

#include <cctype>

#include "base/TextRoutines.h"
#include "net/HttpResponseHead.h"
#include "net/HttpUrl.h"

namespace download {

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
  if (!first || !last || *last < *first || (r.Total >= 0 && *last >= r.Total)) return std::nullopt;
  r.First = *first;
  r.Last = *last;
  return r;
}

std::string IfRangeValue(const base::TResumeState& resume) {
  const std::string& tag = resume.EntityTag;
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"' && !net::HasControlCharacter(tag)) return tag;
  // Nothing that could break out of its header line when sent back.
  if (net::HasControlCharacter(resume.LastModified)) return {};
  return resume.LastModified;
}

void RecordValidators(base::TResumeState& resume, int status, const std::vector<std::string>& lines,
                      std::int64_t contentLength) {
  resume.EntityTag = HeaderValue(lines, "ETag");
  resume.LastModified = HeaderValue(lines, "Last-Modified");
  resume.TotalLength = -1;
  if (status == 206) {
    if (const auto range = ParseContentRange(HeaderValue(lines, "Content-Range"))) resume.TotalLength = range->Total;
  } else {
    resume.TotalLength = contentLength;
  }
}

std::string ValidatorsText(const base::TResumeState& resume) {
  return "1\n" + resume.EntityTag + "\n" + resume.LastModified + "\n" + std::to_string(resume.TotalLength);
}

void ReadValidatorsText(std::string_view text, base::TResumeState& resume) {
  std::vector<std::string_view> lines;
  while (lines.size() < 5) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 4 || lines[0] != "1") return;
  const std::string_view total = lines[3];
  std::int64_t length = -1;
  if (total != "-1") {
    const auto n = Number(total);
    if (!n) return;
    length = *n;
  }
  resume.EntityTag = std::string(lines[1]);
  resume.LastModified = std::string(lines[2]);
  resume.TotalLength = length;
}

}  // namespace download
