/*
 * Reads the text of a static DASH manifest into a flat list of Representations whose segment
 * addresses are fully resolved. TTreeBuilder first scans the XML into a small TNode tree that
 * keeps only the elements the reader uses, stores S and SegmentURL entries compactly in their
 * parents, and enforces the nesting and count limits. TReader then works out the Period times,
 * resolves BaseURLs from the MPD down to each Representation, expands each Representation's
 * SegmentTemplate, SegmentList or SegmentBase into segments, and joins the Periods'
 * Representations end to end. The first failure stops the read and leaves one problem line.
 */
#include "stream/DashManifest.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

#include "base/TextRoutines.h"
#include "base/UriResolve.h"
#include "base/XmlScanner.h"

namespace stream {

// Sums the seconds of the segments. Join uses this total for the 7-day bound once the Periods are
// joined.
double TDashRepresentation::TotalDuration() const {
  double total = 0;
  for (const TDashSegment& segment : Segments) total += segment.Duration;
  return total;
}

namespace {

// Elements the reader keeps besides S and SegmentURL, which are stored
// compactly: an honest manifest has a few dozen, and the bound keeps a text
// of millions of empty elements from becoming millions of nodes.
constexpr std::size_t kMaxElements = 100000;
// The depth counts every open element, whether it is kept or skipped.
constexpr std::size_t kMaxDepth = 64;
// All segment addresses of the manifest together: 1,000,000 addresses of
// 128 bytes; a text that makes more asks for more memory than any film needs.
constexpr std::size_t kMaxAddressBytes = 128 * 1024 * 1024;
// The largest zero-padding width that a template format may ask for.
constexpr int kMaxTemplateWidth = 64;

// A value quoted in a problem line, cut so that a hostile attribute does not
// make a log line of megabytes.
std::string Shown(std::string_view text) {
  constexpr std::size_t kShown = 120;
  return "\"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...\"" : "\"");
}

// Every byte up to and including the space counts as blank, so control characters are trimmed too.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// Manifests may put their elements in a prefixed namespace ("mpd:Period").
std::string_view LocalName(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  // The last colon decides, so "a:b:Period" gives "Period". A name without a colon is returned
  // whole.
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool ParseUnsigned(std::string_view text, std::uint64_t& value) {
  text = TrimBlanks(text);
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    // Only digits may remain after trimming, so a sign, a decimal point or a blank inside the
    // number fails.
    if (c < '0' || c > '9') return false;
    // A value past the largest 64-bit unsigned number fails instead of wrapping around.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v))
      return false;
  }
  value = v;
  return true;
}

bool ParseSigned(std::string_view text, std::int64_t& value) {
  text = TrimBlanks(text);
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::uint64_t v = 0;
  // The magnitude is limited to INT64_MAX, so INT64_MIN itself is refused, and "-0" gives 0.
  if (!ParseUnsigned(text, v) || v > static_cast<std::uint64_t>(INT64_MAX)) return false;
  value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return true;
}

// "first-last", both inclusive, as byte ranges are written in manifests.
bool ParseRange(std::string_view text, TDashByteRange& range) {
  text = TrimBlanks(text);
  const std::size_t dash = text.find('-');
  std::uint64_t first = 0, last = 0;
  if (dash == std::string_view::npos || !ParseUnsigned(text.substr(0, dash), first) ||
      !ParseUnsigned(text.substr(dash + 1), last) || last < first || last - first == UINT64_MAX)
    return false;
  // The range is stored as a start and a length. Example: "100-199" gives a start of 100 and a
  // length of 100. The test against UINT64_MAX above refuses the one range whose length would not
  // fit.
  range = {first, last - first + 1};
  return true;
}

// ---- the element tree ----

struct TTimelineEntry {
  // T is the S element's t; it stays absent when not given, so the time runs on from the previous
  // S. D is the duration d in timescale ticks. R is the repeat count r: 0 when absent, and -1
  // means repeating up to the next start or the Period's end.
  std::optional<std::uint64_t> T;
  std::uint64_t D = 0;
  std::int64_t R = 0;
};

struct TSegmentUrl {
  std::string Media;
  std::string MediaRange;
};

// A kept element with its local name, its attributes, the text of a BaseURL, and its kept children
// in document order. SegmentTimeline and SegmentList nodes hold their S and SegmentURL entries in
// Timeline and Urls instead of as children.
struct TNode {
  std::string Name;  // local name
  base::TXmlAttrList Attrs;
  std::string Text;  // BaseURL only
  std::vector<TNode> Children;
  std::vector<TTimelineEntry> Timeline;  // SegmentTimeline only
  std::vector<TSegmentUrl> Urls;  // SegmentList only

  // Returns the first child with that local name; later ones are never seen, so only an element's
  // first BaseURL is read.
  const TNode* Child(std::string_view name) const {
    for (const TNode& child : Children)
      if (child.Name == name) return &child;
    return nullptr;
  }
  const std::string* Attr(std::string_view name) const {
    const base::TXmlAttr* attr = Attrs.Find(name);
    return attr ? &attr->Value : nullptr;
  }
};

// An element not listed here is skipped, together with everything inside it.
bool Kept(std::string_view name) {
  for (const char* kept : {"Period", "AdaptationSet", "Representation", "BaseURL", "SegmentTemplate", "SegmentList",
                           "SegmentBase", "SegmentTimeline", "Initialization", "ContentProtection"})
    if (name == kept) return true;
  return false;
}

// The problem line of a document that is not a manifest at all.
std::string NotAManifest(std::string_view what) { return "The address gave " + std::string(what) + ", not a DASH manifest."; }

class TTreeBuilder {
 public:
  // Fills `root` with the MPD element and what the reader uses of it.
  bool Build(std::string_view text, TNode& root, std::string& problem) {
    scanner_.UseText(text);
    scanner_.KeepUtf8 = true;
    std::vector<std::string> open;  // every open element, kept or not
    std::vector<TNode*> nodes;  // parallel to `open`: the node, nullptr when skipped
    bool rootSeen = false, rootClosed = false;
    while (scanner_.NextPart()) {
      // Once the scanner reports that its expansion bound was reached, the loop stops, and the
      // check after the loop turns that into the problem line.
      if (scanner_.ExpansionBounded()) break;
      const std::string& name = scanner_.PartName();
      switch (scanner_.PartKind()) {
        case base::TXmlPartKind::DtdDecl:
          // A DOCTYPE named html before the root marks an HTML page.
          if (!rootSeen && base::SameText(name, "html")) return Fail(problem, NotAManifest("an HTML page"));
          break;
        case base::TXmlPartKind::Text:
        case base::TXmlPartKind::CData:
          if (!rootSeen) return Fail(problem, NotAManifest("text that is not XML"));
          // Text is kept only directly inside a kept BaseURL, and is dropped everywhere else. A
          // BaseURL's text parts are joined, and their total is bounded by kMaxDashAddress.
          if (!nodes.empty() && nodes.back() && nodes.back()->Name == "BaseURL") {
            if (nodes.back()->Text.size() + scanner_.PartText().size() > kMaxDashAddress)
              return Fail(problem, "A BaseURL of the manifest is longer than 8 KiB.");
            nodes.back()->Text += scanner_.PartText();
          }
          break;
        case base::TXmlPartKind::StartTag:
        case base::TXmlPartKind::EmptyTag: {
          // Once the root has closed, any further element is a second root.
          if (rootClosed) return Fail(problem, "The manifest is not well-formed XML: it has a second root element " +
                                                   Shown(name) + ".");
          if (!rootSeen) {
            rootSeen = true;
            if (base::SameText(name, "html")) return Fail(problem, NotAManifest("an HTML page"));
            // The root's name may carry a namespace prefix, so "mpd:MPD" passes.
            if (LocalName(name) != "MPD")
              return Fail(problem, "The text is not a DASH manifest: its root element is " + Shown(name) + ", not MPD.");
          }
          if (open.size() >= kMaxDepth)
            return Fail(problem, "The manifest nests elements more than " + std::to_string(kMaxDepth) + " deep.");
          // Inside an element the reader skips, everything is skipped: only
          // the first element is the root.
          TNode* node = open.empty() ? Add(nullptr, root, problem)
                        : nodes.back() ? Add(nodes.back(), root, problem)
                                       : nullptr;
          // Add returns nullptr both for a skipped element and on failure. Only problem tells a
          // failure apart, so it is checked before the pointer is used.
          if (!problem.empty()) return false;
          // Only a start tag opens an element. An empty tag is finished at once, and an empty root
          // element ends the document.
          if (scanner_.PartKind() == base::TXmlPartKind::StartTag) {
            open.push_back(name);
            nodes.push_back(node);
          } else if (open.empty()) {
            rootClosed = true;
          }
          break;
        }
        case base::TXmlPartKind::EndTag:
          // End tags are compared by their full name, prefix included, with the innermost open
          // element.
          if (open.empty() || open.back() != name)
            return Fail(problem, "The manifest is not well-formed XML: " + Shown("</" + name + ">") +
                                     (open.empty() ? " closes no element." : " closes <" + open.back() + ">."));
          open.pop_back();
          nodes.pop_back();
          if (open.empty()) rootClosed = true;
          break;
        default:  // the prolog, comments and processing instructions
          break;
      }
    }
    if (scanner_.ExpansionBounded())
      return Fail(problem, "The manifest's entities expand beyond the XML scanner's bounds: it is hostile or broken.");
    if (!rootSeen) return Fail(problem, NotAManifest("a text without an XML element"));
    // A text that ends with elements still open is refused rather than read in part.
    if (!open.empty())
      return Fail(problem, "The manifest ends inside <" + open.back() + ">: it is cut off or not well-formed XML.");
    return true;
  }

 private:
  static bool Fail(std::string& problem, std::string line) {
    problem = std::move(line);
    return false;
  }

  // The node for the tag just read under `parent` (nullptr: the root), or
  // nullptr when the reader has no use for it; S and SegmentURL go into
  // their parent's compact lists.
  TNode* Add(TNode* parent, TNode& root, std::string& problem) {
    // The name is taken without its prefix, so kept elements and their children are found by local
    // name.
    const std::string_view name = LocalName(scanner_.PartName());
    const base::TXmlAttrList& attrs = scanner_.PartAttributes();
    if (!parent) {
      // The root is stored as "MPD" whatever prefix it was written with.
      root.Name = "MPD";
      root.Attrs = attrs;
      return &root;
    }
    // S entries are taken only directly inside a kept SegmentTimeline. They are checked and stored
    // as numbers, and no node is made for them.
    if (parent->Name == "SegmentTimeline" && name == "S") {
      if (!Count(problem, parent->Timeline.size())) return nullptr;
      TTimelineEntry entry;
      std::uint64_t t = 0;
      // t is optional: when absent, T stays empty; when present, it must be a whole number.
      const std::string* ts = attrs.Find("t") ? &attrs.Find("t")->Value : nullptr;
      if (ts && !ParseUnsigned(*ts, t)) return Bad(problem, "S@t", *ts);
      if (ts) entry.T = t;
      // d must parse as a whole number, so an S without a usable d fails the read.
      const std::string d = attrs.Value("d");
      if (!ParseUnsigned(d, entry.D)) return Bad(problem, "S@d", d);
      // r may be negative here; Timeline later accepts -1 and refuses any other negative count.
      if (const base::TXmlAttr* r = attrs.Find("r"); r && !ParseSigned(r->Value, entry.R)) return Bad(problem, "S@r", r->Value);
      parent->Timeline.push_back(entry);
      return nullptr;
    }
    if (parent->Name == "SegmentList" && name == "SegmentURL") {
      if (!Count(problem, parent->Urls.size())) return nullptr;
      // The media address is bounded before it is copied. mediaRange is stored as written and is
      // checked later by ParseRange.
      if (attrs.Value("media").size() > kMaxDashAddress) {
        Fail(problem, "A SegmentURL of the manifest is longer than 8 KiB.");
        return nullptr;
      }
      parent->Urls.push_back({attrs.Value("media"), attrs.Value("mediaRange")});
      return nullptr;
    }
    if (!Kept(name)) return nullptr;
    // Only kept elements count toward kMaxElements; S and SegmentURL entries are counted by Count
    // instead.
    if (++elements_ > kMaxElements) {
      Fail(problem, "The manifest has more than " + std::to_string(kMaxElements) + " elements.");
      return nullptr;
    }
    if (name == "Representation" && ++representations_ > kMaxDashRepresentations) {
      Fail(problem, "The manifest lists more than " + std::to_string(kMaxDashRepresentations) + " Representations.");
      return nullptr;
    }
    // A node gains children only while it is the innermost open kept element. The Children vectors
    // of its ancestors therefore do not grow, and the pointers held on the open stack stay valid.
    parent->Children.push_back(TNode{std::string(name), attrs, {}, {}, {}, {}});
    return &parent->Children.back();
  }

  // Each S and SegmentURL stands for at least one segment: a list longer
  // than one Representation may have, or all of them longer than the whole
  // manifest may have, is refused before it is stored.
  bool Count(std::string& problem, std::size_t inList) {
    // inList is the list's size before the new entry, so a list may hold exactly kMaxDashSegments
    // entries. listed_ runs over every list of the manifest.
    if (inList >= kMaxDashSegments)
      return Fail(problem, "A SegmentTimeline or SegmentList of the manifest lists more than " +
                               std::to_string(kMaxDashSegments) + " segments.");
    if (++listed_ <= kMaxDashAllSegments) return true;
    return Fail(problem, "The manifest lists more than " + std::to_string(kMaxDashAllSegments) + " segments.");
  }

  static TNode* Bad(std::string& problem, std::string_view what, std::string_view value) {
    Fail(problem, "The manifest's " + std::string(what) + " " + Shown(value) + " is not a whole number.");
    return nullptr;
  }

  base::TXmlScanner scanner_;
  std::size_t elements_ = 0;
  std::size_t representations_ = 0;
  // The S and SegmentURL entries of the whole manifest together.
  std::size_t listed_ = 0;
};

// ---- segment templates ----

struct TTemplateValues {
  // Id and Bandwidth are the Representation's own. Number and Time are set for each media segment
  // and stay empty while the initialization address is expanded, so $Number$ or $Time$ there
  // fails.
  std::string_view Id;
  std::uint64_t Bandwidth = 0;
  std::optional<std::uint64_t> Number;
  std::optional<std::uint64_t> Time;
};

// `pattern` with its identifiers replaced; false with `why` (the end of a
// sentence) when an identifier is unknown, unavailable or badly formatted.
bool ExpandTemplate(std::string_view pattern, const TTemplateValues& values, std::string& out, std::string& why) {
  out.clear();
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t dollar = pattern.find('$', i);
    // The literal text up to the next '$' is copied unchanged.
    out.append(pattern.substr(i, dollar == std::string_view::npos ? std::string_view::npos : dollar - i));
    if (dollar == std::string_view::npos) break;
    const std::size_t close = pattern.find('$', dollar + 1);
    if (close == std::string_view::npos) {
      why = "has a $ without its closing $";
      return false;
    }
    const std::string_view field = pattern.substr(dollar + 1, close - dollar - 1);
    i = close + 1;
    // "$$" stands for a single '$'.
    if (field.empty()) {
      out += '$';
      continue;
    }
    const std::size_t percent = field.find('%');
    const std::string_view identifier = field.substr(0, percent);
    int width = 0;
    if (percent != std::string_view::npos) {
      // Only "%0<width>d" (or "%d") is allowed, and only on numbers.
      std::string_view format = field.substr(percent + 1);
      std::uint64_t w = 0;
      // Two formats are accepted: "d" with no width, or "0", digits and "d", with a width of at
      // most 64. RepresentationID takes no format. Example: "Number%05d" with the number 42 gives
      // "00042", while "%0d" fails because its width has no digits.
      if (format.size() < 1 || format.back() != 'd' || identifier == "RepresentationID" ||
          (format.size() > 1 && (format.front() != '0' || !ParseUnsigned(format.substr(1, format.size() - 2), w))) ||
          w > kMaxTemplateWidth) {
        why = "has the format " + Shown(field) + ", which is not %0<width>d with a width up to " +
              std::to_string(kMaxTemplateWidth);
        return false;
      }
      width = static_cast<int>(w);
    }
    std::optional<std::uint64_t> number;
    if (identifier == "RepresentationID") {
      out.append(values.Id);
    } else if (identifier == "Bandwidth") {
      number = values.Bandwidth;
    } else if (identifier == "Number" || identifier == "Time") {
      number = identifier == "Number" ? values.Number : values.Time;
      if (!number) {
        why = "uses $" + std::string(identifier) + "$ where it has no value";
        return false;
      }
    } else {
      why = "has the unknown identifier " + Shown("$" + std::string(field) + "$");
      return false;
    }
    if (number) {
      const std::string digits = std::to_string(*number);
      // Padding only adds zeros, so a number with more digits than the width is written whole.
      if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
      out += digits;
    }
    // The length is checked after each identifier so that a long expansion stops early. The check
    // after the loop covers literal text at the end of the pattern, which leaves the loop through
    // the break.
    if (out.size() > kMaxDashAddress) {
      why = "expands to more than 8 KiB";
      return false;
    }
  }
  if (out.size() > kMaxDashAddress) {
    why = "expands to more than 8 KiB";
    return false;
  }
  return true;
}

// ---- the reader ----

// The attributes of one kind of segment element (SegmentTemplate,
// SegmentList or SegmentBase) merged from the outer levels to the inner, an
// inner one overriding; the child elements are the innermost level's.
struct TMerged {
  // Keys are the attribute names as written. std::less<> lets Attr look a name up by string_view
  // without copying it.
  std::map<std::string, std::string, std::less<>> Attrs;
  // Timeline, Initialization and Urls point into the TNode tree, which must outlive the merged
  // result.
  const TNode* Timeline = nullptr;
  const TNode* Initialization = nullptr;
  const std::vector<TSegmentUrl>* Urls = nullptr;

  const std::string* Attr(std::string_view name) const {
    const auto found = Attrs.find(name);
    return found == Attrs.end() ? nullptr : &found->second;
  }
};

struct TPeriod {
  const TNode* Node = nullptr;
  // Start and Duration are in seconds; either stays empty when the manifest gives no way to work
  // it out.
  std::optional<double> Start;
  std::optional<double> Duration;
};

class TReader {
 public:
  explicit TReader(std::string_view address) : address_(address) {}

  TDashReadResult Read(std::string_view text) {
    TDashReadResult result;
    // On failure the partly read manifest is dropped, and only the problem line is returned.
    result.Ok = ReadAll(text);
    if (result.Ok)
      result.Manifest = std::move(manifest_);
    else
      result.Problem = std::move(problem_);
    return result;
  }

 private:
  bool Fail(std::string problem) {
    problem_ = std::move(problem);
    return false;
  }

  bool ReadAll(std::string_view text) {
    // The size bound is checked before any parsing.
    if (text.size() > kMaxDashText) return Fail("The manifest is larger than 16 MiB.");
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    TNode root;
    // TTreeBuilder writes its problem line straight into problem_.
    if (!TTreeBuilder().Build(text, root, problem_)) return false;
    // type is compared after trimming. Any other value, or none, is read as a static manifest.
    if (base::SameText(TrimBlanks(root.Attrs.Value("type")), "dynamic"))
      return Fail("The manifest is dynamic: live DASH is not supported yet.");

    std::optional<double> total;
    if (const std::string* value = root.Attr("mediaPresentationDuration")) {
      total = Duration(*value, "MPD@mediaPresentationDuration");
      // A mediaPresentationDuration that is present but unreadable fails the read; Duration has
      // already set the problem line.
      if (!total) return false;
    }
    std::vector<TPeriod> periods;
    for (const TNode& child : root.Children)
      if (child.Name == "Period") periods.push_back({&child, {}, {}});
    if (periods.empty()) return Fail("The manifest has no Period.");
    if (!PeriodTimes(periods, total)) return false;

    std::string base;
    bool named = false;
    // address_ is the base for the MPD's own BaseURL. named records whether any BaseURL was seen
    // on the way down, which Segments needs for a Representation without segment elements.
    if (!Based(std::string(address_), root, "the MPD", base, named)) return false;
    std::vector<std::vector<TDashRepresentation>> read;
    for (std::size_t p = 0; p < periods.size(); ++p) {
      read.emplace_back();
      if (!ReadPeriod(periods[p], p + 1, base, named, read.back())) return false;
    }
    if (!Join(read)) return false;

    manifest_.Periods = static_cast<int>(periods.size());
    if (total) {
      manifest_.Duration = *total;
    } else {
      // Without mediaPresentationDuration, the total is the sum of the Periods' worked-out
      // durations, a Period without one counting as 0.
      for (const TPeriod& period : periods) manifest_.Duration += period.Duration.value_or(0);
      if (manifest_.Duration > kMaxDashSeconds) return Fail("The manifest's Periods last over 7 days together.");
    }
    return true;
  }

  std::optional<double> Duration(std::string_view value, std::string_view what) {
    std::string why;
    const std::optional<double> seconds = ParseIsoDuration(value, &why);
    // why completes the sentence. Example: "The manifest's Period 2@start "PT-1S" is not a
    // duration such as PT1H2M3.5S."
    if (!seconds) Fail("The manifest's " + std::string(what) + " " + Shown(value) + " " + why + ".");
    return seconds;
  }

  // Each Period's start and duration: its own attributes, else the previous
  // Period's end, the next one's start, or the presentation's end.
  bool PeriodTimes(std::vector<TPeriod>& periods, std::optional<double> total) {
    for (std::size_t p = 0; p < periods.size(); ++p) {
      const std::string what = "Period " + std::to_string(p + 1);
      if (const std::string* start = periods[p].Node->Attr("start")) {
        // An unreadable start fails the read; Duration has already set the problem line.
        if (!(periods[p].Start = Duration(*start, what + "@start"))) return false;
      } else if (p == 0) {
        periods[p].Start = 0.0;
      } else if (periods[p - 1].Start && periods[p - 1].Duration) {
        // Example: a first Period starting at 0 and lasting 60 s places a second Period that has
        // no start at 60.
        periods[p].Start = *periods[p - 1].Start + *periods[p - 1].Duration;
      }
      if (const std::string* duration = periods[p].Node->Attr("duration"))
        if (!(periods[p].Duration = Duration(*duration, what + "@duration"))) return false;
    }
    // Missing durations are filled in a second pass, because a Period's end may be the next
    // Period's start, which is only known after the first pass.
    for (std::size_t p = 0; p < periods.size(); ++p) {
      TPeriod& period = periods[p];
      if (period.Duration || !period.Start) continue;
      std::optional<double> end;
      if (p + 1 < periods.size()) end = periods[p + 1].Start;
      else end = total;
      if (!end) continue;
      // Example: in a 100 s presentation, a last Period starting at 90 lasts 10 s, and one
      // starting at 120 fails.
      if (*end < *period.Start)
        return Fail("Period " + std::to_string(p + 1) + " starts after " +
                    (p + 1 < periods.size() ? "the next Period" : "the presentation's end") + ".");
      period.Duration = *end - *period.Start;
    }
    return true;
  }

  // The address of `node`'s first BaseURL read against `base`, or `base`
  // when it has none; `named` is set when there is one.
  bool Based(const std::string& base, const TNode& node, std::string_view where, std::string& out, bool& named) {
    const TNode* baseUrl = node.Child("BaseURL");
    if (!baseUrl) {
      out = base;
      return true;
    }
    named = true;
    // The trimmed text is resolved against the outer base, so a relative BaseURL builds on every
    // level above it.
    const std::string_view reference = TrimBlanks(baseUrl->Text);
    out = base::ResolveUri(base, reference);
    // Each level's result must be an http or https address, so the Representations' addresses all
    // use one of those schemes.
    if (!base::IsHttpAddress(out))
      return Fail("The BaseURL " + Shown(reference) + " of " + std::string(where) + " gives " + Shown(out) +
                  ", not an http or https address.");
    return true;
  }

  // A remote element stands for content fetched from elsewhere; reading
  // around it would give a presentation with a hole.
  bool Local(const TNode& node, const std::string& where) {
    // An attribute whose local name is href and that carries a prefix, such as "xlink:href", marks
    // a remote element; a plain href does not.
    for (const base::TXmlAttr& attr : node.Attrs)
      if (LocalName(attr.Name) == "href" && attr.Name != "href")
        return Fail(where + " is a remote element (xlink), which is not read.");
    return true;
  }

  bool ReadPeriod(const TPeriod& period, std::size_t number, const std::string& mpdBase, bool named,
                  std::vector<TDashRepresentation>& out) {
    const std::string where = "Period " + std::to_string(number);
    if (!Local(*period.Node, where)) return false;
    std::string periodBase;
    if (!Based(mpdBase, *period.Node, where, periodBase, named)) return false;
    for (const TNode& set : period.Node->Children) {
      if (set.Name != "AdaptationSet") continue;
      if (!Local(set, "An AdaptationSet of " + where)) return false;
      std::string setBase;
      // setNamed starts from the outer value, so a BaseURL seen above carries down. Each level
      // works on its own copy, so one Representation's BaseURL does not mark its siblings.
      bool setNamed = named;
      if (!Based(periodBase, set, "an AdaptationSet of " + where, setBase, setNamed)) return false;
      for (const TNode& node : set.Children) {
        if (node.Name != "Representation") continue;
        const std::optional<TDashContent> content = ContentOf(set, node);
        if (!content) continue;  // text, images and what cannot be told
        TDashRepresentation rep;
        rep.Content = *content;
        rep.Id = node.Attrs.Value("id");
        const std::string repWhere = "Representation " + Shown(rep.Id) + " of " + where;
        if (!Attributes(set, node, repWhere, rep)) return false;
        std::string repBase;
        bool repNamed = setNamed;
        if (!Based(setBase, node, repWhere, repBase, repNamed)) return false;
        // The levels run from the outermost to the innermost. Merge and Segments rely on this
        // order so that inner levels override outer ones.
        const TNode* levels[] = {period.Node, &set, &node};
        if (!Segments(levels, period, repBase, repNamed, repWhere, rep)) return false;
        out.push_back(std::move(rep));
      }
    }
    return true;
  }

  static std::optional<TDashContent> ContentOf(const TNode& set, const TNode& rep) {
    // The AdaptationSet's contentType decides. Failing that, the type part of a mimeType decides,
    // the AdaptationSet's before the Representation's. Example: "video/mp4" gives "video".
    std::string type = base::LowerCase(TrimBlanks(set.Attrs.Value("contentType")));
    if (type.empty()) {
      std::string mime = set.Attrs.Value("mimeType");
      if (mime.empty()) mime = rep.Attrs.Value("mimeType");
      type = base::LowerCase(TrimBlanks(std::string_view(mime).substr(0, mime.find('/'))));
    }
    if (type == "video") return TDashContent::Video;
    if (type == "audio") return TDashContent::Audio;
    return std::nullopt;
  }

  // The Representation's own attributes, the common ones inherited from its
  // AdaptationSet.
  bool Attributes(const TNode& set, const TNode& node, const std::string& where, TDashRepresentation& rep) {
    const auto value = [&](std::string_view name) -> const std::string* {
      const std::string* own = node.Attr(name);
      return own ? own : set.Attr(name);
    };
    // bandwidth is read from the Representation alone. width, height, codecs and mimeType fall
    // back to the AdaptationSet's values.
    if (const std::string* bandwidth = node.Attr("bandwidth"); bandwidth && !ParseUnsigned(*bandwidth, rep.Bandwidth))
      return Fail("The bandwidth " + Shown(*bandwidth) + " of " + where + " is not a whole number.");
    for (auto [name, field] : {std::pair{"width", &rep.Width}, std::pair{"height", &rep.Height}}) {
      const std::string* text = value(name);
      std::uint64_t pixels = 0;
      if (!text) continue;
      // A picture size beyond any screen is an error, and must fit an int.
      if (!ParseUnsigned(*text, pixels) || pixels > 100000)
        return Fail("The " + std::string(name) + " " + Shown(*text) + " of " + where + " is not a picture size.");
      *field = static_cast<int>(pixels);
    }
    if (const std::string* codecs = value("codecs")) rep.Codecs = *codecs;
    if (const std::string* mime = value("mimeType")) rep.MimeType = *mime;
    // The language comes from the AdaptationSet's lang only.
    rep.Language = std::string(TrimBlanks(set.Attrs.Value("lang")));
    // A ContentProtection child at either level marks the Representation protected; what it
    // contains is not looked at.
    rep.Protected = set.Child("ContentProtection") || node.Child("ContentProtection");
    return true;
  }

  static TMerged Merge(const TNode* const (&levels)[3], std::string_view kind) {
    TMerged merged;
    for (const TNode* level : levels) {
      const TNode* element = level->Child(kind);
      if (!element) continue;
      // Attributes are copied level by level, so an inner level's attribute replaces an outer one
      // of the same name.
      for (const base::TXmlAttr& attr : element->Attrs) merged.Attrs[attr.Name] = attr.Value;
      if (const TNode* timeline = element->Child("SegmentTimeline")) merged.Timeline = timeline;
      if (const TNode* init = element->Child("Initialization")) merged.Initialization = init;
      // An inner level replaces the outer child references only where it has children of its own.
      // A level without a SegmentTimeline leaves the outer timeline in place.
      if (!element->Urls.empty()) merged.Urls = &element->Urls;
    }
    return merged;
  }

  bool Segments(const TNode* const (&levels)[3], const TPeriod& period, const std::string& base, bool named,
                const std::string& where, TDashRepresentation& rep) {
    // The innermost level that says how the media is addressed decides.
    std::string_view kind;
    // A kind found at an inner level replaces an outer one. Within one level the last kind found
    // wins, so SegmentBase beats SegmentList, which beats SegmentTemplate.
    for (const TNode* level : levels)
      for (const char* candidate : {"SegmentTemplate", "SegmentList", "SegmentBase"})
        if (level->Child(candidate)) kind = candidate;
    // With no segment element, a BaseURL at or above the Representation names the file; with
    // neither, there is nothing to fetch.
    if (kind.empty() && !named) return Fail(where + " names no media: it has neither a BaseURL nor segments.");
    // An empty kind merges nothing, and the Representation falls through to the single-file case
    // below.
    const TMerged merged = Merge(levels, kind);

    std::uint64_t timescale = 1;
    if (const std::string* value = merged.Attr("timescale")) {
      if (!ParseUnsigned(*value, timescale)) return Fail("The timescale " + Shown(*value) + " of " + where + " is not a whole number.");
      // timescale defaults to one tick per second. 0 is refused because segment seconds are
      // divided by it.
      if (timescale == 0) return Fail("The timescale of " + where + " is 0.");
    }
    if (kind == "SegmentTemplate") return Template(merged, period, base, where, timescale, rep);
    if (kind == "SegmentList") return List(merged, period, base, where, timescale, rep);

    // SegmentBase, or nothing but a BaseURL: one file, fetched whole.
    rep.SingleFile = true;
    if (merged.Initialization) {
      TDashPart init;
      if (!Init(*merged.Initialization, base, where, init)) return false;
      // An Initialization with its own sourceURL becomes a separate init part. Without one, it is
      // a byte range within the file itself.
      if (merged.Initialization->Attr("sourceURL")) rep.Inits.push_back(init);
      else rep.InitRange = init.Range;
    }
    if (const std::string* index = merged.Attr("indexRange")) {
      TDashByteRange range;
      if (!ParseRange(*index, range)) return Fail("The indexRange " + Shown(*index) + " of " + where + " is not first-last.");
      rep.IndexRange = range;
    }
    TDashPart file;
    // The empty reference is resolved against the base, which names the file. The single segment
    // lasts the whole Period, or 0 s when the Period has no known duration.
    return Address(base, "", where, file.Uri) && Add(rep, std::move(file), period.Duration.value_or(0), where);
  }

  // An Initialization element: its sourceURL (the base when absent) and range.
  bool Init(const TNode& node, const std::string& base, const std::string& where, TDashPart& part) {
    const std::string* source = node.Attr("sourceURL");
    if (!Address(base, source ? *source : std::string(), where, part.Uri)) return false;
    if (const std::string* range = node.Attr("range")) {
      TDashByteRange r;
      if (!ParseRange(*range, r)) return Fail("The Initialization range " + Shown(*range) + " of " + where + " is not first-last.");
      part.Range = r;
    }
    return true;
  }

  bool Address(const std::string& base, std::string_view reference, const std::string& where, std::string& out) {
    out = base::ResolveUri(base, TrimBlanks(reference));
    // The length is checked on the resolved address, before its scheme.
    if (out.size() > kMaxDashAddress) return Fail("A segment address of " + where + " is longer than 8 KiB.");
    if (!base::IsHttpAddress(out))
      return Fail("The segment address " + Shown(out) + " of " + where + " is not an http or https address.");
    return true;
  }

  // The next segment, unless the limits are reached.
  bool Add(TDashRepresentation& rep, TDashPart part, double seconds, const std::string& where) {
    // Three bounds are kept: segments per Representation, segments over the whole manifest
    // (segments_), and address bytes over the whole manifest (addressBytes_).
    if (rep.Segments.size() >= kMaxDashSegments)
      return Fail(where + " has more than " + std::to_string(kMaxDashSegments) + " segments.");
    if (++segments_ > kMaxDashAllSegments)
      return Fail("The manifest has more than " + std::to_string(kMaxDashAllSegments) + " segments.");
    addressBytes_ += part.Uri.size();
    if (addressBytes_ > kMaxAddressBytes) return Fail("The manifest's segment addresses add up to more than 128 MiB.");
    // The segment's init index is -1 when the Representation has no init part, and 0, its first
    // init part, otherwise. Join shifts the index when later Periods add init parts.
    rep.Segments.push_back({std::move(part), seconds, rep.Inits.empty() ? -1 : 0});
    return true;
  }

  bool Template(const TMerged& merged, const TPeriod& period, const std::string& base, const std::string& where,
                std::uint64_t timescale, TDashRepresentation& rep) {
    // Number and Time stay empty here, so an initialization pattern cannot use $Number$ or $Time$.
    TTemplateValues values{rep.Id, rep.Bandwidth, {}, {}};
    std::string expanded, why;
    const auto fail = [&](std::string_view attribute, const std::string& pattern) {
      return Fail("The SegmentTemplate@" + std::string(attribute) + " " + Shown(pattern) + " of " + where + " " + why + ".");
    };
    // An initialization attribute takes precedence over an Initialization element.
    if (const std::string* pattern = merged.Attr("initialization")) {
      if (!ExpandTemplate(*pattern, values, expanded, why)) return fail("initialization", *pattern);
      TDashPart init;
      if (!Address(base, expanded, where, init.Uri)) return false;
      rep.Inits.push_back(std::move(init));
    } else if (merged.Initialization) {
      TDashPart init;
      if (!Init(*merged.Initialization, base, where, init)) return false;
      rep.Inits.push_back(std::move(init));
    }
    const std::string* media = merged.Attr("media");
    if (!media) return Fail("The SegmentTemplate of " + where + " has no media attribute.");
    if (media->size() > kMaxDashAddress) return Fail("The SegmentTemplate@media of " + where + " is longer than 8 KiB.");
    // Numbering starts at 1 when startNumber is absent. presentationTimeOffset is in ticks; it
    // shifts the $Time$ values of a fixed-duration template and the end of a timeline that repeats
    // to its Period's end.
    std::uint64_t number = 1, offset = 0;
    if (const std::string* value = merged.Attr("startNumber"); value && !ParseUnsigned(*value, number))
      return Fail("The startNumber " + Shown(*value) + " of " + where + " is not a whole number.");
    if (const std::string* value = merged.Attr("presentationTimeOffset"); value && !ParseUnsigned(*value, offset))
      return Fail("The presentationTimeOffset " + Shown(*value) + " of " + where + " is not a whole number.");

    const auto emit = [&](std::uint64_t time, double seconds) {
      // Each emitted segment takes the next number; a failed expansion ends the read anyway.
      values.Number = number++;
      values.Time = time;
      TDashPart part;
      if (!ExpandTemplate(*media, values, expanded, why)) return fail("media", *media);
      return Address(base, expanded, where, part.Uri) && Add(rep, std::move(part), seconds, where);
    };

    if (merged.Timeline) return Timeline(merged.Timeline->Timeline, period, offset, timescale, where, emit);

    std::uint64_t duration = 0;
    const std::string* value = merged.Attr("duration");
    if (!value) return Fail("The SegmentTemplate of " + where + " has neither a SegmentTimeline nor a duration.");
    if (!ParseUnsigned(*value, duration)) return Fail("The duration " + Shown(*value) + " of " + where + " is not a whole number.");
    if (duration == 0) return Fail("The segment duration of " + where + " is 0.");
    const double seconds = static_cast<double>(duration) / static_cast<double>(timescale);
    if (seconds > kMaxDashSeconds) return Fail("The segments of " + where + " last over 7 days each.");
    if (!period.Duration) return Fail("The manifest gives no duration for the Period of " + where + ".");
    // A tolerance for durations that a decimal text cannot give exactly.
    const double count = std::ceil(*period.Duration / seconds - 1e-6);
    // Example: a 10 s Period with 4 s segments gives ceil(2.5) = 3 segments, the last one 2 s
    // long. A 12 s Period gives exactly 3; the tolerance keeps a text giving 12.0000001 s from
    // making a fourth.
    if (count > static_cast<double>(kMaxDashSegments))
      return Fail(where + " has more than " + std::to_string(kMaxDashSegments) + " segments.");
    for (std::uint64_t k = 0; k < static_cast<std::uint64_t>(count); ++k) {
      // The last segment ends with the Period.
      const double left = *period.Duration - static_cast<double>(k) * seconds;
      std::uint64_t time = 0;
      // time is k * duration + offset, refused when it would pass the largest 64-bit unsigned
      // value.
      if (__builtin_mul_overflow(k, duration, &time) || __builtin_add_overflow(time, offset, &time))
        return Fail("The segment times of " + where + " run past the largest time.");
      if (!emit(time, std::min(seconds, left))) return false;
    }
    return true;
  }

  template <typename TEmit>
  bool Timeline(const std::vector<TTimelineEntry>& entries, const TPeriod& period, std::uint64_t offset,
                std::uint64_t timescale, const std::string& where, const TEmit& emit) {
    std::uint64_t time = 0;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const TTimelineEntry& entry = entries[e];
      // Without t, an S continues where the previous one ended; the first S starts at 0.
      if (entry.T) time = *entry.T;
      if (entry.D == 0) return Fail("A SegmentTimeline S of " + where + " has a duration of 0.");
      const double seconds = static_cast<double>(entry.D) / static_cast<double>(timescale);
      if (seconds > kMaxDashSeconds) return Fail("A SegmentTimeline S of " + where + " lasts over 7 days.");
      std::uint64_t count = 0;
      if (entry.R >= 0) {
        count = static_cast<std::uint64_t>(entry.R) + 1;
      } else if (entry.R == -1) {
        // Repeated up to the next S's start, else the Period's end.
        std::uint64_t end = 0;
        if (e + 1 < entries.size() && entries[e + 1].T) {
          end = *entries[e + 1].T;
        } else {
          if (!period.Duration) return Fail("A SegmentTimeline S of " + where + " repeats to the end of a Period without a duration.");
          // The end in ticks includes presentationTimeOffset, as the S times do. The 9e18 bound
          // keeps the rounded value within the long long that llround returns.
          const double ticks = *period.Duration * static_cast<double>(timescale) + static_cast<double>(offset);
          if (ticks >= 9e18) return Fail("The timescale of " + where + " is too large for its Period.");
          end = static_cast<std::uint64_t>(std::llround(ticks));
        }
        // The count is rounded up so the last repeat reaches the end. Example: time 0, end 10 and
        // d 4 give 2 + 1 = 3 segments. An end at or before the current time gives none.
        if (end > time) count = (end - time) / entry.D + ((end - time) % entry.D != 0);
      } else {
        // Repeat counts below -1 are refused.
        return Fail("A SegmentTimeline S of " + where + " has the repeat count " + std::to_string(entry.R) + ".");
      }
      // Every step adds one segment, so the segment limit ends a huge count.
      for (std::uint64_t k = 0; k < count; ++k) {
        if (!emit(time, seconds)) return false;
        if (__builtin_add_overflow(time, entry.D, &time)) return Fail("The segment times of " + where + " run past the largest time.");
      }
    }
    return true;
  }

  bool List(const TMerged& merged, const TPeriod& period, const std::string& base, const std::string& where,
            std::uint64_t timescale, TDashRepresentation& rep) {
    if (merged.Initialization) {
      TDashPart init;
      if (!Init(*merged.Initialization, base, where, init)) return false;
      rep.Inits.push_back(std::move(init));
    }
    if (!merged.Urls) return Fail("The SegmentList of " + where + " lists no SegmentURL.");
    const std::vector<TSegmentUrl>& urls = *merged.Urls;
    double seconds = 0;
    if (const std::string* value = merged.Attr("duration")) {
      std::uint64_t duration = 0;
      if (!ParseUnsigned(*value, duration)) return Fail("The duration " + Shown(*value) + " of " + where + " is not a whole number.");
      if (duration == 0) return Fail("The segment duration of " + where + " is 0.");
      seconds = static_cast<double>(duration) / static_cast<double>(timescale);
      if (seconds > kMaxDashSeconds) return Fail("The segments of " + where + " last over 7 days each.");
    } else if (period.Duration) {
      // Without a duration attribute, the Period's duration is shared equally among the URLs. With
      // neither, every segment gets 0 s.
      seconds = *period.Duration / static_cast<double>(urls.size());
    }
    for (std::size_t k = 0; k < urls.size(); ++k) {
      TDashPart part;
      if (!Address(base, urls[k].Media, where, part.Uri)) return false;
      if (!urls[k].MediaRange.empty()) {
        TDashByteRange range;
        if (!ParseRange(urls[k].MediaRange, range))
          return Fail("The mediaRange " + Shown(urls[k].MediaRange) + " of " + where + " is not first-last.");
        part.Range = range;
      }
      // Example: 4 s segments, a 10 s Period and 3 URLs give the last segment min(4, 10 - 8) = 2
      // s. The max keeps it at 0 when the list runs past the Period.
      double length = seconds;
      // The last segment ends with the Period.
      if (period.Duration && k + 1 == urls.size())
        length = std::max(0.0, std::min(seconds, *period.Duration - seconds * static_cast<double>(k)));
      if (!Add(rep, std::move(part), length, where)) return false;
    }
    return true;
  }

  // The Periods one after another: each first-Period Representation goes on
  // with the later Period's one of the same content and id, else the one at
  // its place among that content's Representations.
  bool Join(std::vector<std::vector<TDashRepresentation>>& periods) {
    // The first Period's Representations set the order and the ids. One that finds no continuation
    // in a later Period is dropped, and so is any later Representation that continues none.
    std::vector<TDashRepresentation> joined = std::move(periods.front());
    for (std::size_t p = 1; p < periods.size(); ++p) {
      std::vector<TDashRepresentation>& later = periods[p];
      std::vector<TDashRepresentation> kept;
      std::map<TDashContent, std::size_t> places;
      // Each later Representation goes on with one earlier one at most: its
      // segments are moved over.
      std::vector<bool> taken(later.size(), false);
      for (TDashRepresentation& rep : joined) {
        // place is the Representation's position among the joined Representations of its content,
        // used when no id matches.
        const std::size_t place = places[rep.Content]++;
        TDashRepresentation* next = nullptr;
        std::size_t nextAt = 0;
        // An id match is tried first. With several untaken matches the last one wins, since the
        // loop never stops early, and an empty id never matches.
        for (std::size_t i = 0; i < later.size(); ++i)
          if (!taken[i] && later[i].Content == rep.Content && !rep.Id.empty() && later[i].Id == rep.Id) {
            next = &later[i];
            nextAt = i;
          }
        // The positional fallback takes the place-th later Representation of the same content,
        // counting taken ones as well, and only when that one is not yet taken.
        for (std::size_t i = 0, seen = 0; !next && i < later.size(); ++i)
          if (later[i].Content == rep.Content && seen++ == place && !taken[i]) {
            next = &later[i];
            nextAt = i;
          }
        if (!next) continue;
        taken[nextAt] = true;
        if (rep.Segments.size() + next->Segments.size() > kMaxDashSegments)
          return Fail("Representation " + Shown(rep.Id) + " has more than " + std::to_string(kMaxDashSegments) +
                      " segments.");
        // Periods that share one initialisation segment keep one entry.
        const bool same = !next->Inits.empty() && !rep.Inits.empty() && next->Inits.front() == rep.Inits.back();
        // Example: rep has inits [A] and next has [C]. same is false and shift is 1, so C is
        // appended at index 1, and next's segments that pointed to 0 now point to 1.
        const int shift = static_cast<int>(rep.Inits.size()) - (same ? 1 : 0);
        for (std::size_t i = same ? 1 : 0; i < next->Inits.size(); ++i) rep.Inits.push_back(next->Inits[i]);
        for (TDashSegment& segment : next->Segments) {
          if (segment.Init >= 0) segment.Init += shift;
          rep.Segments.push_back(std::move(segment));
        }
        // Protection in any Period marks the whole joined Representation.
        rep.Protected = rep.Protected || next->Protected;
        kept.push_back(std::move(rep));
      }
      joined = std::move(kept);
    }
    // The 7-day bound applies to each joined Representation's summed segment seconds.
    for (const TDashRepresentation& rep : joined)
      if (rep.TotalDuration() > kMaxDashSeconds)
        return Fail("Representation " + Shown(rep.Id) + " lasts over 7 days.");
    manifest_.Representations = std::move(joined);
    return true;
  }

  // address_ views the caller's text, so the reader must not outlive it.
  std::string_view address_;
  std::string problem_;
  TDashManifest manifest_;
  // segments_ and addressBytes_ run over all Representations and Periods of the manifest and are
  // never reset between them.
  std::size_t segments_ = 0;
  std::size_t addressBytes_ = 0;
};

}  // namespace

std::optional<double> ParseIsoDuration(std::string_view text, std::string* why) {
  const auto fail = [why](const char* reason) -> std::optional<double> {
    if (why) *why = reason;
    return std::nullopt;
  };
  text = TrimBlanks(text);
  // A leading '-' gets its own reason, apart from other malformed text.
  if (!text.empty() && text.front() == '-') return fail("is negative");
  if (text.empty() || text.front() != 'P') return fail("is not a duration such as PT1H2M3.5S");
  // Units in the order they must come, with their seconds; M is months
  // before the T and minutes after it.
  constexpr struct {
    char unit;
    bool time;
    double seconds;
  } kUnits[] = {{'Y', false, 365 * 86400.0}, {'M', false, 30 * 86400.0}, {'W', false, 7 * 86400.0},
                {'D', false, 86400.0},       {'H', true, 3600.0},          {'M', true, 60.0},
                {'S', true, 1.0}};
  // next indexes kUnits and only moves forward, so units must come in the table's order and each
  // at most once; the T switches to the time units. Example: "PT1H2M3.5S" gives 3600 + 120 + 3.5 =
  // 3723.5 s. "PT2M1H" fails because H comes before M in the table.
  std::size_t i = 1, next = 0;
  bool time = false, any = false, fraction = false;
  double total = 0;
  while (i < text.size()) {
    if (text[i] == 'T') {
      // A second T, or a T at the end of the text, fails.
      if (time || i + 1 >= text.size()) return fail("is not a duration such as PT1H2M3.5S");
      time = true;
      ++i;
      continue;
    }
    if (fraction) return fail("is not a duration such as PT1H2M3.5S");  // only the last part has one
    double value = 0;
    std::size_t digits = 0;
    // Twenty digits are beyond any duration the limit lets through.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
      if (digits < 20) value = value * 10 + (text[i] - '0');
      else return fail("is longer than 7 days");
    // Both '.' and ',' start a fraction, and its digits count toward digits, so "PT.5S" is read as
    // 0.5 s.
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
      fraction = true;
      double scale = 0.1;
      for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits, scale /= 10)
        value += (text[i] - '0') * scale;
    }
    // A number without a unit letter after it, or a unit with no digits before it, fails.
    if (digits == 0 || i >= text.size()) return fail("is not a duration such as PT1H2M3.5S");
    const char unit = text[i++];
    while (next < std::size(kUnits) && (kUnits[next].unit != unit || kUnits[next].time != time)) ++next;
    if (next == std::size(kUnits)) return fail("is not a duration such as PT1H2M3.5S");
    total += value * kUnits[next++].seconds;
    any = true;
  }
  if (!any) return fail("is not a duration such as PT1H2M3.5S");
  // The total is already in seconds, with months counted as 30 days and years as 365.
  if (total > kMaxDashSeconds) return fail("is longer than 7 days");
  return total;
}

TDashReadResult ReadDashManifest(std::string_view text, std::string_view finalAddress) {
  // Each call gets a fresh reader, so every count starts at zero for each manifest.
  return TReader(finalAddress).Read(text);
}

}  // namespace stream
