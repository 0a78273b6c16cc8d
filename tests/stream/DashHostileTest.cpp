// The DASH manifest reader on texts made to hurt it: entities that expand
// exponentially, counts of segments no film has, durations of zero, below
// zero or beyond reason, local files, live manifests, pages that are not
// manifests, floods of elements, and every cut of a real manifest. Each must
// give a result with a reason, never a crash, a long loop or an unbounded
// list.
#include <gtest/gtest.h>

#include <string>

#include "stream/DashManifest.h"

namespace {

using stream::TDashReadResult;

// Every case reads against this one address; only the BaseURL and template cases resolve anything
// against it.
constexpr const char* kAddress = "https://cdn.example/v/manifest.mpd";

// Read passes the fixed address along, so each case supplies only the manifest text.
TDashReadResult Read(const std::string& text) { return stream::ReadDashManifest(text, kAddress); }

// Mpd wraps `periods` in a static MPD; `attributes` replaces the default PT4S presentation
// duration and is written after type="static", so a case that gives other attributes also drops
// that duration.
std::string Mpd(const std::string& periods, const std::string& attributes = "mediaPresentationDuration=\"PT4S\"") {
  return "<?xml version=\"1.0\"?>\n<MPD type=\"static\" " + attributes + ">" + periods + "</MPD>";
}

// OneVideo nests `inner` in one Period, one video AdaptationSet and a Representation with id "v"
// and bandwidth 1, which is why the expected reasons name Representation "v" of Period 1;
// periodAttributes such as duration="P7D" go on the Period.
std::string OneVideo(const std::string& inner, const std::string& periodAttributes = "") {
  return Mpd("<Period " + periodAttributes +
             "><AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\">" + inner +
             "</Representation></AdaptationSet></Period>");
}

// Repeat joins `times` copies of `piece`; reserving the full size first keeps floods such as
// 200000 AdaptationSets from regrowing the string again and again.
std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// BillionLaughs declares lol1 as ten references to lol and each lolN as ten references to lolN-1,
// so &lol9; stands for 10^9 copies of "lol", about 3 GB of text, from a document under 1 KiB.
std::string BillionLaughs(bool inAttribute) {
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE MPD [\n<!ENTITY lol \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    // Level 1 refers to the base entity lol, and each later level refers to the level just below
    // it.
    const std::string previous = i == 1 ? "lol" : "lol" + std::to_string(i - 1);
    text += "<!ENTITY lol" + std::to_string(i) + " \"" + Repeat("&" + previous + ";", 10) + "\">\n";
  }
  text += "]>\n";
  // The reference goes either into an attribute value or into element text, so the scanner must
  // stop the expansion in both places.
  if (inAttribute)
    return text + "<MPD mediaPresentationDuration=\"PT4S\"><Period id=\"&lol9;\"/></MPD>";
  return text + "<MPD mediaPresentationDuration=\"PT4S\"><BaseURL>&lol9;</BaseURL><Period/></MPD>";
}

// Each case's text must be refused with a reason. The numbers show how far past each bound the
// cases go: r="999999" makes 1 + 999999 = 1000000 segments against the 100000 limit; duration 1 at
// timescale 1000000 over the default 4 s makes 4000000; timescale 4294967295 with d=1 over P7D
// would make about 2.6 * 10^15; and 11 timelines of 100000 S each stay within the per-list limit
// but make 1100000 in all.
TEST(DashHostile, EveryHostileTextGivesItsReason) {
  // `name` labels failures, `text` is the manifest and `problem` is matched with find. Other
  // bounds: the 100 nested <x> elements go past a depth of 64; the 5000-character id appears twice
  // in the media template, so it expands to over 8192 characters; the 17 MiB comment alone passes
  // the 16 MiB size limit.
  const struct {
    const char* name;
    std::string text;
    const char* problem;  // a part of the line
  } cases[] = {
      {"billion laughs in text", BillionLaughs(false), "entities expand beyond the XML scanner's bounds"},
      {"billion laughs in an attribute", BillionLaughs(true), "entities expand beyond the XML scanner's bounds"},
      {"a million segments by r", OneVideo("<SegmentTemplate media=\"$Number$\"><SegmentTimeline><S d=\"1\" r=\"999999\"/>"
                                           "</SegmentTimeline></SegmentTemplate>", "duration=\"P7D\""),
       "Representation \"v\" of Period 1 has more than 100000 segments."},
      {"r of the largest number", OneVideo("<SegmentTemplate media=\"$Number$\"><SegmentTimeline><S d=\"1\" "
                                           "r=\"9223372036854775807\"/></SegmentTimeline></SegmentTemplate>"),
       "more than 100000 segments"},
      {"r beyond any number", OneVideo("<SegmentTemplate media=\"$Number$\"><SegmentTimeline><S d=\"1\" "
                                       "r=\"99999999999999999999999\"/></SegmentTimeline></SegmentTemplate>"),
       "S@r \"99999999999999999999999\" is not a whole number"},
      {"r=-1 with a tiny duration over 7 days",
       OneVideo("<SegmentTemplate timescale=\"4294967295\" media=\"$Time$\"><SegmentTimeline><S d=\"1\" r=\"-1\"/>"
                "</SegmentTimeline></SegmentTemplate>", "duration=\"P7D\""),
       "more than 100000 segments"},
      {"r=-1 towards a next S far away",
       OneVideo("<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S t=\"0\" d=\"1\" r=\"-1\"/><S t=\"18446744073709551615\" d=\"1\"/>"
                "</SegmentTimeline></SegmentTemplate>"),
       "more than 100000 segments"},
      {"r below -1", OneVideo("<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S d=\"1\" r=\"-2\"/>"
                              "</SegmentTimeline></SegmentTemplate>"),
       "has the repeat count -2"},
      {"times past the largest", OneVideo("<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S t=\"18446744073709551615\" d=\"1\" r=\"1\"/>"
                                          "</SegmentTimeline></SegmentTemplate>"),
       "run past the largest time"},
      {"a timeline S over 7 days", OneVideo("<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S d=\"18446744073709551615\"/>"
                                            "</SegmentTimeline></SegmentTemplate>"),
       "lasts over 7 days"},
      {"a million segments by duration", OneVideo("<SegmentTemplate timescale=\"1000000\" duration=\"1\" media=\"$Number$\"/>"),
       "Representation \"v\" of Period 1 has more than 100000 segments."},
      {"segments over 7 days", OneVideo("<SegmentTemplate duration=\"99999999999\" media=\"$Number$\"/>"),
       "last over 7 days each"},
      {"a negative duration", OneVideo("<SegmentTemplate duration=\"-4\" media=\"$Number$\"/>"),
       "The duration \"-4\" of Representation \"v\" of Period 1 is not a whole number."},
      {"a negative Period duration", OneVideo("<SegmentTemplate duration=\"1\" media=\"$Number$\"/>", "duration=\"-PT4S\""),
       "is negative"},
      {"an absurd Period duration", OneVideo("<SegmentTemplate duration=\"1\" media=\"$Number$\"/>", "duration=\"P3650D\""),
       "is longer than 7 days"},
      {"timescale 0", OneVideo("<SegmentTemplate timescale=\"0\" duration=\"1\" media=\"$Number$\"/>"),
       "The timescale of Representation \"v\" of Period 1 is 0."},
      {"duration 0", OneVideo("<SegmentTemplate duration=\"0\" media=\"$Number$\"/>"),
       "The segment duration of Representation \"v\" of Period 1 is 0."},
      {"a timeline S of duration 0", OneVideo("<SegmentTemplate media=\"$Number$\"><SegmentTimeline><S d=\"0\" r=\"-1\"/>"
                                              "</SegmentTimeline></SegmentTemplate>"),
       "has a duration of 0"},
      {"a list's duration 0", OneVideo("<SegmentList duration=\"0\"><SegmentURL media=\"a\"/></SegmentList>"), "is 0."},
      {"BaseURL of file:", Mpd("<BaseURL>file:///etc/</BaseURL><Period/>"), "The BaseURL \"file:///etc/\" of the MPD"},
      {"a remote Period", Mpd("<Period xlink:href=\"https://ads.example/p.xml\" xlink:actuate=\"onLoad\"/>"),
       "Period 1 is a remote element (xlink), which is not read."},
      {"dynamic", Mpd("<Period/>", "type=\"dynamic\" availabilityStartTime=\"2020-01-01T00:00:00Z\""),
       "live DASH is not supported yet"},
      {"not XML", "{\"manifest\": \"json\"}", "not a DASH manifest"},
      {"empty", "", "not a DASH manifest"},
      {"an HTML page", "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body></body></html>",
       "The address gave an HTML page, not a DASH manifest."},
      {"an HTML page without a doctype", "<HTML><body>Forbidden</body></HTML>",
       "The address gave an HTML page, not a DASH manifest."},
      {"another XML document", "<?xml version=\"1.0\"?><SmoothStreamingMedia/>",
       "The text is not a DASH manifest: its root element is \"SmoothStreamingMedia\", not MPD."},
      {"a huge number of Representations",
       Mpd("<Period><AdaptationSet contentType=\"video\">" +
           Repeat("<Representation bandwidth=\"1\"><BaseURL>a</BaseURL></Representation>", 100000) +
           "</AdaptationSet></Period>"),
       "The manifest lists more than 4000 Representations."},
      {"a flood of elements", Mpd("<Period>" + Repeat("<AdaptationSet/>", 200000) + "</Period>"),
       "The manifest has more than 100000 elements."},
      {"a flood of S in one timeline",
       OneVideo("<SegmentTemplate media=\"$Number$\"><SegmentTimeline>" + Repeat("<S d=\"1\"/>", 100001) +
                "</SegmentTimeline></SegmentTemplate>"),
       "A SegmentTimeline or SegmentList of the manifest lists more than 100000 segments."},
      {"a flood of SegmentURL in one list",
       OneVideo("<SegmentList duration=\"1\">" + Repeat("<SegmentURL media=\"a\"/>", 100001) + "</SegmentList>"),
       "A SegmentTimeline or SegmentList of the manifest lists more than 100000 segments."},
      {"a flood of S across timelines",
       Mpd("<Period><AdaptationSet contentType=\"video\">" +
           Repeat("<Representation bandwidth=\"1\"><SegmentTemplate media=\"$Number$\"><SegmentTimeline>" +
                      Repeat("<S d=\"1\"/>", 100000) + "</SegmentTimeline></SegmentTemplate></Representation>",
                  11) +
           "</AdaptationSet></Period>"),
       "The manifest lists more than 1000000 segments."},
      {"a deep nest", Mpd(Repeat("<x>", 100) + Repeat("</x>", 100)), "nests elements more than 64 deep"},
      {"a cut manifest", OneVideo("<BaseURL>a</BaseURL>").substr(0, 120), "it is cut off or not well-formed XML"},
      {"crossed tags", Mpd("<Period><AdaptationSet></Period></AdaptationSet>"),
       "\"</Period>\" closes <AdaptationSet>"},
      {"two roots", Mpd("<Period/>") + "<MPD/>", "has a second root element"},
      {"over 16 MiB", Mpd("<!--" + std::string(17 * 1024 * 1024, ' ') + "-->"), "larger than 16 MiB"},
      {"an expansion past 8 KiB",
       Mpd("<Period><AdaptationSet contentType=\"video\"><Representation id=\"" + std::string(5000, 'i') +
           "\" bandwidth=\"1\"><SegmentTemplate duration=\"1\" media=\"$RepresentationID$/$RepresentationID$\"/>"
           "</Representation></AdaptationSet></Period>"),
       "expands to more than 8 KiB"},
      {"a template over 8 KiB", OneVideo("<SegmentTemplate duration=\"1\" media=\"" + std::string(9000, 'a') + "\"/>"),
       "is longer than 8 KiB"},
      {"a picture size beyond any screen",
       Mpd("<Period><AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\" height=\"99999999999\">"
           "<BaseURL>a</BaseURL></Representation></AdaptationSet></Period>"),
       "is not a picture size"},
  };
  // EXPECT rather than ASSERT lets every case run, so one run reports each case that fails.
  for (const auto& c : cases) {
    const TDashReadResult read = Read(c.text);
    EXPECT_FALSE(read.Ok) << c.name;
    EXPECT_NE(read.Problem.find(c.problem), std::string::npos) << c.name << ": " << read.Problem;
    // The reason stays on one line even where the input it comes from, such as the cut manifest,
    // holds newlines.
    EXPECT_EQ(read.Problem.find('\n'), std::string::npos) << c.name;
    // The reason must stay under 400 characters, so one that names the 5000-character id or the
    // 9000-character template cannot quote it whole.
    EXPECT_LT(read.Problem.size(), 400u) << c.name;
    // A refused read keeps no Representations, even where many valid ones came before the fault,
    // as with the 100000 Representations.
    EXPECT_TRUE(read.Manifest.Representations.empty()) << c.name;
  }
}

// Elements inside an element the reader skips are skipped with it: they
// neither stand for the root nor add to the tree while an element of it is
// open (the fuzzer found a read of freed memory there).
TEST(DashHostile, ElementsInsideSkippedOnesAreSkippedToo) {
  // Each of the 40 Periods lasts 1 s. It holds an Unknown element whose MPD, Period and
  // AdaptationSet must count for nothing, and then the one real video Representation "v".
  std::string periods;
  for (int i = 0; i < 40; ++i)
    periods += "<Period duration=\"PT1S\"><Unknown><MPD mediaPresentationDuration=\"PT9S\"/><Period/>"
               "<AdaptationSet contentType=\"video\"/></Unknown><AdaptationSet contentType=\"video\">"
               "<Representation id=\"v\" bandwidth=\"1\" height=\"720\"><BaseURL>v.mp4</BaseURL></Representation>"
               "</AdaptationSet></Period>";
  // 40 Periods of PT1S fill the PT40S presentation exactly.
  const TDashReadResult read = Read(Mpd(periods, "mediaPresentationDuration=\"PT40S\""));
  ASSERT_TRUE(read.Ok) << read.Problem;
  // The 40 Representations with id "v" join into one, and nothing inside Unknown adds a second
  // Representation or a 41st Period.
  ASSERT_EQ(read.Manifest.Representations.size(), 1u);
  EXPECT_EQ(read.Manifest.Periods, 40);
  // With only a BaseURL, each Period gives "v" one whole-file segment, so there are 40 in all.
  EXPECT_EQ(read.Manifest.Representations[0].Segments.size(), 40u);
}

// A later Period's Representation goes on with one earlier one at most,
// though one earlier Representation finds it by id and another by place
// (the fuzzer found segments without an address there).
TEST(DashHostile, ALaterRepresentationContinuesOneEarlierOneOnly) {
  // period builds a 2 s Period with two Representations that fetch id.mp4 as one whole file, so a
  // Representation gains one segment for each Period it is continued into.
  const auto period = [](const char* first, const char* second) {
    const auto rep = [](const char* id) {
      return "<Representation id=\"" + std::string(id) + "\" bandwidth=\"1\"><BaseURL>" + id +
             ".mp4</BaseURL></Representation>";
    };
    return "<Period duration=\"PT2S\"><AdaptationSet contentType=\"video\">" + rep(first) + rep(second) +
           "</AdaptationSet></Period>";
  };
  // In the second Period b sits where a sat, so the earlier a finds it by place and the earlier b
  // finds it by id; it may still go on with only one of them.
  const TDashReadResult read = Read(Mpd(period("a", "b") + period("b", "c")));
  ASSERT_TRUE(read.Ok) << read.Problem;
  // Two Representations come out, each with exactly two segments and every segment with an
  // address; which earlier one the later b joins is left open.
  ASSERT_EQ(read.Manifest.Representations.size(), 2u);
  for (const stream::TDashRepresentation& rep : read.Manifest.Representations) {
    ASSERT_EQ(rep.Segments.size(), 2u) << rep.Id;
    for (const stream::TDashSegment& segment : rep.Segments) EXPECT_FALSE(segment.Part.Uri.empty()) << rep.Id;
  }
}

// The limits themselves are accepted.
TEST(DashHostile, TheLimitsThemselvesAreAccepted) {
  // One S of d=1 and 99999 repeats gives exactly kMaxDashSegments segments, so the bound itself is
  // accepted and only counts above it are refused.
  const TDashReadResult read = Read(OneVideo("<SegmentTemplate media=\"$Number$\"><SegmentTimeline><S d=\"1\" r=\"99999\"/>"
                                             "</SegmentTimeline></SegmentTemplate>"));
  ASSERT_TRUE(read.Ok) << read.Problem;
  EXPECT_EQ(read.Manifest.Representations.at(0).Segments.size(), stream::kMaxDashSegments);

  // Exactly kMaxDashRepresentations Representations without ids are accepted, while the hostile
  // case with 100000 is refused.
  const TDashReadResult many = Read(Mpd("<Period><AdaptationSet contentType=\"audio\">" +
                                        Repeat("<Representation bandwidth=\"1\"><BaseURL>a</BaseURL></Representation>",
                                               stream::kMaxDashRepresentations) +
                                        "</AdaptationSet></Period>"));
  ASSERT_TRUE(many.Ok) << many.Problem;
  EXPECT_EQ(many.Manifest.Representations.size(), stream::kMaxDashRepresentations);
}

// Every cut of a real manifest is refused with a line, or (when the cut
// leaves only the end tag's ">" out, which the scanner forgives) read whole.
TEST(DashHostile, EveryCutOfAManifest) {
  // The manifest mixes a timeline with r=-1, a template inherited from the AdaptationSet and a
  // SegmentList with byte ranges, so the cuts fall inside many kinds of element and attribute.
  const std::string text = Mpd(
      "<BaseURL>https://cdn.example/</BaseURL><Period duration=\"PT4S\"><AdaptationSet contentType=\"video\" lang=\"en\">"
      "<SegmentTemplate timescale=\"10\" initialization=\"i$RepresentationID$\" media=\"$RepresentationID$-$Time$\">"
      "<SegmentTimeline><S t=\"0\" d=\"10\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>"
      "<Representation id=\"a\" bandwidth=\"5\" width=\"2\" height=\"1\"/></AdaptationSet>"
      "<AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"b\" bandwidth=\"1\"><SegmentList duration=\"1\">"
      "<Initialization sourceURL=\"x\" range=\"0-9\"/><SegmentURL media=\"y\" mediaRange=\"10-19\"/></SegmentList>"
      "</Representation></AdaptationSet></Period>");
  // The uncut text must read, or the refusals of its prefixes below would prove nothing.
  const TDashReadResult whole = Read(text);
  ASSERT_TRUE(whole.Ok) << whole.Problem;
  ASSERT_EQ(whole.Manifest.Representations.size(), 2u);
  // Every prefix is tried, from the empty text to all but the last character.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    const TDashReadResult read = Read(text.substr(0, cut));
    // A reason is present exactly when the read fails; a refusal without a reason fails this
    // check, and so does a success with one.
    EXPECT_EQ(read.Ok, read.Problem.empty()) << cut;
    if (read.Ok) {
      // Mpd ends with "</MPD>" and no newline, so the one cut that may succeed, text.size() - 1,
      // drops only the final ">". It must then still give both Representations.
      EXPECT_EQ(cut, text.size() - 1);
      EXPECT_EQ(read.Manifest.Representations.size(), 2u);
    }
  }
}

}  // namespace
