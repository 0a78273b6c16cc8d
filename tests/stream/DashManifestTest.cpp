// The DASH manifest reader on hand-written manifests: durations, the three
// ways of addressing segments (templates with their identifiers and
// timelines, lists with byte ranges, one file with its ranges), BaseURL at
// every level, inheritance between levels, Periods joined, and what is kept
// of each Representation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stream/DashManifest.h"

namespace {

using stream::TDashByteRange;
using stream::TDashContent;
using stream::TDashReadResult;
using stream::TDashRepresentation;

constexpr const char* kAddress = "https://cdn.example/show/ep1/manifest.mpd?token=abc";

TDashReadResult Read(const std::string& text) { return stream::ReadDashManifest(text, kAddress); }

// A static manifest around `periods`.
std::string Mpd(const std::string& periods, const std::string& attributes = "mediaPresentationDuration=\"PT4S\"") {
  // This version adds an encoding, the DASH namespace and line breaks; `attributes` still replaces
  // the default PT4S, which sets how long a Period without its own duration lasts.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" " +
         attributes + ">\n" + periods + "</MPD>\n";
}

// One Period with one video Representation whose segment element is `inner`.
std::string OneVideo(const std::string& inner, const std::string& repAttributes = "id=\"v1\" bandwidth=\"500000\"") {
  // The default bandwidth 500000 is what $Bandwidth$ expands to below, and id v1 is what
  // $RepresentationID$ gives.
  return Mpd("<Period><AdaptationSet contentType=\"video\"><Representation " + repAttributes + ">" + inner +
             "</Representation></AdaptationSet></Period>");
}

// Initialisation addresses come first, each tagged "init ", then the segment addresses in order,
// so one comparison checks both lists and which entry belongs to which.
std::vector<std::string> Uris(const TDashRepresentation& rep) {
  std::vector<std::string> uris;
  for (const stream::TDashPart& init : rep.Inits) uris.push_back("init " + init.Uri);
  for (const stream::TDashSegment& segment : rep.Segments) uris.push_back(segment.Part.Uri);
  return uris;
}

// Durations are in seconds, after the timescale is applied.
std::vector<double> Durations(const TDashRepresentation& rep) {
  std::vector<double> durations;
  for (const stream::TDashSegment& segment : rep.Segments) durations.push_back(segment.Duration);
  return durations;
}

// ISO 8601 durations. PT1H2M3.5S is 3600 + 120 + 3.5 = 3723.5, and P1DT2H is 86400 + 7200 = 93600.
// A week, P1W or P7D, is 604800 and the largest value allowed, so P7DT1S is refused. A comma may
// mark the fraction, and blanks around the text are ignored. P1Y and digits beyond any integer are
// refused as longer than 7 days rather than as malformed.
TEST(DashManifest, IsoDurations) {
  const struct {
    const char* text;
    double seconds;  // -1: refused
    const char* why;
  } cases[] = {
      {"PT1H2M3.5S", 3723.5, ""},
      {"PT4.0S", 4, ""},
      {"PT0S", 0, ""},
      {" PT30M ", 1800, ""},
      {"P1DT2H", 93600, ""},
      {"P1D", 86400, ""},
      {"P1W", 604800, ""},
      {"PT0,5S", 0.5, ""},
      {"PT90M", 5400, ""},
      {"P7D", 604800, ""},
      {"P7DT1S", -1, "is longer than 7 days"},
      {"P1Y", -1, "is longer than 7 days"},
      {"PT99999999999999999999999S", -1, "is longer than 7 days"},
      {"-PT1S", -1, "is negative"},
      {"", -1, "is not a duration such as PT1H2M3.5S"},
      {"P", -1, "is not a duration such as PT1H2M3.5S"},
      {"PT", -1, "is not a duration such as PT1H2M3.5S"},
      {"P1DT", -1, "is not a duration such as PT1H2M3.5S"},
      {"1H", -1, "is not a duration such as PT1H2M3.5S"},
      {"PT1S2M", -1, "is not a duration such as PT1H2M3.5S"},  // units out of order
      {"PT1H1H", -1, "is not a duration such as PT1H2M3.5S"},
      {"P1H", -1, "is not a duration such as PT1H2M3.5S"},  // hours before the T
      {"PT1.5M3S", -1, "is not a duration such as PT1H2M3.5S"},  // a fraction not last
      {"PTS", -1, "is not a duration such as PT1H2M3.5S"},
      {"PT1", -1, "is not a duration such as PT1H2M3.5S"},
      {"PT1X", -1, "is not a duration such as PT1H2M3.5S"},
  };
  for (const auto& c : cases) {
    std::string why;
    // `why` receives the reason on refusal. It is only the end of a sentence, and the manifest
    // reader puts the attribute in front of it, as in the PeriodTimesThatDoNotAddUp reasons.
    const std::optional<double> seconds = stream::ParseIsoDuration(c.text, &why);
    // A negative expected value marks a case that must be refused with exactly its reason; no case
    // expects a negative result.
    if (c.seconds < 0) {
      EXPECT_FALSE(seconds) << c.text;
      EXPECT_EQ(why, c.why) << c.text;
    } else {
      ASSERT_TRUE(seconds) << c.text << ": " << why;
      // EXPECT_DOUBLE_EQ allows for rounding in sums such as 3723.5.
      EXPECT_DOUBLE_EQ(*seconds, c.seconds) << c.text;
    }
  }
}

// Each template, at the Representation, with the addresses of its first
// segments (after the initialisation segment) and their durations.
TEST(DashManifest, TemplateIdentifiersAndTimelines) {
  // The first cases worked through: timescale 1000 and duration 1500 make 1.5 s segments, so the 4
  // s Period holds segments from 0, 1.5 and 3 s, the last cut to 1 s, numbered 7, 8 and 9 from
  // startNumber. $Time$ with r=1 gives 900 and 180900, each 2 s at 90000, and the next S has no t,
  // so it starts at 360900. The r=-1 before t=25 repeats while the start stays below 25, giving 0,
  // 10 and 20, then 25; $Number$ counts on across S elements.
  const struct {
    // With presentationTimeOffset 5000, the Period's 4 s run from time 5000 to 9000 at timescale
    // 1000, so r=-1 yields 5000, 6500 and 8000, the last kept whole at 1.5 s. $$ is a literal $,
    // and a width narrower than the number, such as 123 in %02d, does not cut it. No timescale
    // means 1, and no initialization means no init entry.
    const char* name;
    std::string inner;
    std::vector<std::string> uris;
    std::vector<double> durations;
  } cases[] = {
      {"$Number%05d$ from startNumber, the last segment ends with the Period",
       "<SegmentTemplate timescale=\"1000\" duration=\"1500\" startNumber=\"7\" initialization=\"i.mp4\" "
       "media=\"s$Number%05d$.m4s\"/>",
       {"init https://cdn.example/show/ep1/i.mp4", "https://cdn.example/show/ep1/s00007.m4s",
        "https://cdn.example/show/ep1/s00008.m4s", "https://cdn.example/show/ep1/s00009.m4s"},
       {1.5, 1.5, 1}},
      {"$Number$ starts at 1 and the timescale at 1",
       "<SegmentTemplate duration=\"2\" media=\"$RepresentationID$/$Number$.m4s\"/>",
       {"https://cdn.example/show/ep1/v1/1.m4s", "https://cdn.example/show/ep1/v1/2.m4s"},
       {2, 2}},
      {"$$, $Bandwidth$ and a wider number than the width",
       "<SegmentTemplate duration=\"4\" initialization=\"$Bandwidth$$$/init\" media=\"a$$b$Bandwidth%03d$-$Number%02d$\" "
       "startNumber=\"123\"/>",
       {"init https://cdn.example/show/ep1/500000$/init", "https://cdn.example/show/ep1/a$b500000-123"},
       {4}},
      {"$Time$ with r",
       "<SegmentTemplate timescale=\"90000\" media=\"t$Time$.ts\"><SegmentTimeline><S t=\"900\" d=\"180000\" r=\"1\"/>"
       "<S d=\"90000\"/></SegmentTimeline></SegmentTemplate>",
       {"https://cdn.example/show/ep1/t900.ts", "https://cdn.example/show/ep1/t180900.ts",
        "https://cdn.example/show/ep1/t360900.ts"},
       {2, 2, 1}},
      {"r=-1 repeats up to the next S's start",
       "<SegmentTemplate timescale=\"10\" media=\"$Time$-$Number$\"><SegmentTimeline><S t=\"0\" d=\"10\" r=\"-1\"/>"
       "<S t=\"25\" d=\"15\"/></SegmentTimeline></SegmentTemplate>",
       {"https://cdn.example/show/ep1/0-1", "https://cdn.example/show/ep1/10-2", "https://cdn.example/show/ep1/20-3",
        "https://cdn.example/show/ep1/25-4"},
       {1, 1, 1, 1.5}},
      {"r=-1 at the end repeats to the Period's end, with the presentationTimeOffset",
       "<SegmentTemplate timescale=\"1000\" presentationTimeOffset=\"5000\" media=\"$Time%08d$\"><SegmentTimeline>"
       "<S t=\"5000\" d=\"1500\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>",
       {"https://cdn.example/show/ep1/00005000", "https://cdn.example/show/ep1/00006500",
        "https://cdn.example/show/ep1/00008000"},
       {1.5, 1.5, 1.5}},
      {"an absolute media address",
       "<SegmentTemplate duration=\"4\" media=\"https://other.example/x/$Number$.mp4?sig=1\"/>",
       {"https://other.example/x/1.mp4?sig=1"},
       {4}},
      {"an Initialization element in place of the attribute",
       "<SegmentTemplate duration=\"4\" media=\"m$Number$\"><Initialization sourceURL=\"../init.mp4\"/></SegmentTemplate>",
       {"init https://cdn.example/show/init.mp4", "https://cdn.example/show/ep1/m1"},
       {4}},
  };
  for (const auto& c : cases) {
    const TDashReadResult read = Read(OneVideo(c.inner));
    ASSERT_TRUE(read.Ok) << c.name << ": " << read.Problem;
    ASSERT_EQ(read.Manifest.Representations.size(), 1u) << c.name;
    const TDashRepresentation& rep = read.Manifest.Representations[0];
    EXPECT_EQ(Uris(rep), c.uris) << c.name;
    EXPECT_EQ(Durations(rep), c.durations) << c.name;
    // Segment.Init indexes rep.Inits: it is 0 for the single initialisation segment when there is
    // one, and -1 when the Representation has none.
    for (const stream::TDashSegment& segment : rep.Segments) EXPECT_EQ(segment.Init, rep.Inits.empty() ? -1 : 0);
  }
}

// Each template fault refuses the whole read. Only %0<width>d with widths up to 64 is allowed, and
// not on $RepresentationID$: %5d without the 0 and %05x are refused too. So is $Number$ in an
// initialization address, where it has no value.
TEST(DashManifest, TemplatesThatCannotBeExpanded) {
  const struct {
    std::string inner;
    const char* problem;
  } cases[] = {
      {"<SegmentTemplate duration=\"1\" media=\"$Foo$\"/>", "has the unknown identifier \"$Foo$\""},
      {"<SegmentTemplate duration=\"1\" media=\"s$Number\"/>", "has a $ without its closing $"},
      {"<SegmentTemplate duration=\"1\" media=\"$Number%5d$\"/>", "which is not %0<width>d"},
      {"<SegmentTemplate duration=\"1\" media=\"$Number%05x$\"/>", "which is not %0<width>d"},
      {"<SegmentTemplate duration=\"1\" media=\"$RepresentationID%05d$\"/>", "which is not %0<width>d"},
      {"<SegmentTemplate duration=\"1\" media=\"$Number%065d$\"/>", "with a width up to 64"},
      {"<SegmentTemplate duration=\"1\" initialization=\"i$Number$\" media=\"$Number$\"/>",
       "uses $Number$ where it has no value"},
      {"<SegmentTemplate duration=\"1\"/>", "has no media attribute"},
      {"<SegmentTemplate media=\"$Number$\"/>", "has neither a SegmentTimeline nor a duration"},
  };
  for (const auto& c : cases) {
    const TDashReadResult read = Read(OneVideo(c.inner));
    EXPECT_FALSE(read.Ok) << c.inner;
    EXPECT_NE(read.Problem.find(c.problem), std::string::npos) << c.inner << ": " << read.Problem;
  }
}

// SegmentTemplate, SegmentList and SegmentBase at the Period, the
// AdaptationSet and the Representation: inner attributes override outer
// ones, and the innermost kind decides.
TEST(DashManifest, SegmentElementsInherit) {
  // The Period's template sets timescale 10, duration 10 (1 s), init p/i and a media pattern, and
  // the AdaptationSet's replaces only media and startNumber. one inherits all of it, so the 3 s
  // Period gives segments 0, 1 and 2 under a/. two's duration 15 makes 1.5 s segments, 0 and 1.
  // three's own SegmentBase is the innermost kind, so it becomes one whole file despite the outer
  // templates.
  const std::string text = Mpd(
      "<Period duration=\"PT3S\">"
      "<SegmentTemplate timescale=\"10\" duration=\"10\" media=\"p/$RepresentationID$/$Number$\" initialization=\"p/i\"/>"
      "<AdaptationSet mimeType=\"video/mp4\" width=\"640\" height=\"360\" codecs=\"avc1.4d401e\">"
      "<SegmentTemplate media=\"a/$RepresentationID$/$Number$\" startNumber=\"0\"/>"
      "<Representation id=\"one\" bandwidth=\"1\"/>"
      "<Representation id=\"two\" bandwidth=\"2\" height=\"720\" width=\"1280\"><SegmentTemplate duration=\"15\"/></Representation>"
      "<Representation id=\"three\" bandwidth=\"3\"><BaseURL>three.mp4</BaseURL><SegmentBase indexRange=\"10-19\"/></Representation>"
      "</AdaptationSet></Period>");
  const TDashReadResult read = Read(text);
  ASSERT_TRUE(read.Ok) << read.Problem;
  const auto& reps = read.Manifest.Representations;
  ASSERT_EQ(reps.size(), 3u);
  const std::string at = "https://cdn.example/show/ep1/";
  EXPECT_EQ(Uris(reps[0]), (std::vector<std::string>{"init " + at + "p/i", at + "a/one/0", at + "a/one/1", at + "a/one/2"}));
  EXPECT_EQ(Uris(reps[1]), (std::vector<std::string>{"init " + at + "p/i", at + "a/two/0", at + "a/two/1"}));
  EXPECT_EQ(Durations(reps[1]), (std::vector<double>{1.5, 1.5}));
  EXPECT_EQ(Uris(reps[2]), (std::vector<std::string>{at + "three.mp4"}));
  // A byte range is stored as first byte and length, so the inclusive "10-19" becomes {10, 10}.
  EXPECT_EQ(reps[2].IndexRange, (TDashByteRange{10, 10}));
  // The AdaptationSet's common attributes, the Representation's own first.
  EXPECT_EQ(reps[0].Width, 640);
  EXPECT_EQ(reps[0].Height, 360);
  // The Representation's own width and height win over the AdaptationSet's 640x360.
  EXPECT_EQ(reps[1].Width, 1280);
  EXPECT_EQ(reps[1].Height, 720);
  EXPECT_EQ(reps[0].Codecs, "avc1.4d401e");
  EXPECT_EQ(reps[0].MimeType, "video/mp4");
  EXPECT_EQ(reps[2].Bandwidth, 3u);
}

TEST(DashManifest, SegmentListWithRanges) {
  const TDashReadResult read = Read(OneVideo(
      "<BaseURL>media/all.mp4</BaseURL>"
      "<SegmentList timescale=\"1000\" duration=\"1500\">"
      "<Initialization sourceURL=\"init.mp4\" range=\"0-799\"/>"
      "<SegmentURL mediaRange=\"800-1799\"/>"
      "<SegmentURL media=\"other.mp4\" mediaRange=\"1800-1800\"/>"
      "<SegmentURL media=\"/abs/last.mp4\"/>"
      "</SegmentList>"));
  ASSERT_TRUE(read.Ok) << read.Problem;
  const TDashRepresentation& rep = read.Manifest.Representations.at(0);
  ASSERT_EQ(rep.Inits.size(), 1u);
  // init.mp4 resolves against the Representation's BaseURL media/all.mp4, which replaces the file
  // name all.mp4.
  EXPECT_EQ(rep.Inits[0].Uri, "https://cdn.example/show/ep1/media/init.mp4");
  // The range 0-799 is inclusive: 800 bytes from byte 0.
  EXPECT_EQ(rep.Inits[0].Range, (TDashByteRange{0, 800}));
  ASSERT_EQ(rep.Segments.size(), 3u);
  // A SegmentURL without media fetches the BaseURL itself, limited to its range.
  EXPECT_EQ(rep.Segments[0].Part.Uri, "https://cdn.example/show/ep1/media/all.mp4");
  EXPECT_EQ(rep.Segments[0].Part.Range, (TDashByteRange{800, 1000}));
  EXPECT_EQ(rep.Segments[1].Part.Uri, "https://cdn.example/show/ep1/media/other.mp4");
  // The range 1800-1800 is a single byte.
  EXPECT_EQ(rep.Segments[1].Part.Range, (TDashByteRange{1800, 1}));
  // A leading / keeps only the host of the base.
  EXPECT_EQ(rep.Segments[2].Part.Uri, "https://cdn.example/abs/last.mp4");
  // A SegmentURL without mediaRange has no range, so its whole file is fetched.
  EXPECT_FALSE(rep.Segments[2].Part.Range);
  // 1.5 + 1.5, and the last one up to the presentation's 4 s.
  EXPECT_EQ(Durations(rep), (std::vector<double>{1.5, 1.5, 1}));
  EXPECT_DOUBLE_EQ(rep.TotalDuration(), 4);

  // Refused ranges: first after last, a single number, letters, a negative first, and a last of
  // 2^64, one past the largest unsigned 64-bit value.
  for (const char* range : {"1799-800", "800", "a-b", "-5", "1-18446744073709551616"}) {
    const TDashReadResult bad = Read(OneVideo(std::string("<SegmentList duration=\"1\"><SegmentURL media=\"s\" mediaRange=\"") +
                                              range + "\"/></SegmentList>"));
    EXPECT_FALSE(bad.Ok) << range;
    EXPECT_NE(bad.Problem.find("is not first-last"), std::string::npos) << bad.Problem;
  }
}

// Without a duration, the Period's time is shared out.
TEST(DashManifest, SegmentListWithoutDuration) {
  // Two SegmentURLs with no duration share the default 4 s, so each gets 2 s.
  const TDashReadResult read =
      Read(OneVideo("<SegmentList><SegmentURL media=\"a\"/><SegmentURL media=\"b\"/></SegmentList>"));
  ASSERT_TRUE(read.Ok) << read.Problem;
  EXPECT_EQ(Durations(read.Manifest.Representations.at(0)), (std::vector<double>{2, 2}));
}

TEST(DashManifest, SegmentBaseIsOneWholeFile) {
  const TDashReadResult read = Read(OneVideo(
      "<BaseURL>https://media.example/v/720.mp4</BaseURL>"
      "<SegmentBase indexRange=\"863-1110\" timescale=\"90000\"><Initialization range=\"0-862\"/></SegmentBase>"));
  ASSERT_TRUE(read.Ok) << read.Problem;
  const TDashRepresentation& rep = read.Manifest.Representations.at(0);
  // SegmentBase makes a single-file Representation. Its initialisation and index ranges are kept
  // on the Representation rather than listed in Inits, and its one segment spans the whole 4 s.
  EXPECT_TRUE(rep.SingleFile);
  EXPECT_TRUE(rep.Inits.empty());
  ASSERT_EQ(rep.Segments.size(), 1u);
  EXPECT_EQ(rep.Segments[0].Part.Uri, "https://media.example/v/720.mp4");
  EXPECT_FALSE(rep.Segments[0].Part.Range);  // fetched whole
  EXPECT_EQ(rep.Segments[0].Init, -1);
  EXPECT_DOUBLE_EQ(rep.Segments[0].Duration, 4);
  // 0-862 becomes {0, 863}; 863-1110 becomes {863, 1110 - 863 + 1 = 248}.
  EXPECT_EQ(rep.InitRange, (TDashByteRange{0, 863}));
  EXPECT_EQ(rep.IndexRange, (TDashByteRange{863, 248}));

  // A BaseURL alone is the same single file; nothing at all names no media.
  const TDashReadResult bare = Read(OneVideo("<BaseURL>v.mp4</BaseURL>"));
  ASSERT_TRUE(bare.Ok) << bare.Problem;
  EXPECT_EQ(Uris(bare.Manifest.Representations.at(0)), std::vector<std::string>{"https://cdn.example/show/ep1/v.mp4"});
  // With neither a BaseURL nor a segment element the read fails, with exactly this sentence.
  const TDashReadResult none = Read(OneVideo(""));
  EXPECT_FALSE(none.Ok);
  EXPECT_EQ(none.Problem, "Representation \"v1\" of Period 1 names no media: it has neither a BaseURL nor segments.");
}

// Each level's BaseURL is read against the one above it, the manifest's
// final address at the top.
TEST(DashManifest, BaseUrlAtEveryLevel) {
  // Worked through: x/ is an absolute AdaptationSet base, so ../r/ climbs out of x/ to /r/, and
  // root/ and p1/ play no part. //edge.example takes the scheme of the manifest address, https.
  // root/index.html keeps root/ and drops index.html. Blanks and the newline around a BaseURL are
  // trimmed.
  const struct {
    const char* name;
    const char* mpd;
    const char* period;
    const char* set;
    const char* rep;
    const char* segment;
  } cases[] = {
      {"none", "", "", "", "", "https://cdn.example/show/ep1/s1.m4s"},
      {"relative at every level", "root/", "p1/", "video/", "r1/", "https://cdn.example/show/ep1/root/p1/video/r1/s1.m4s"},
      {"absolute at the top", "https://media.example/base/", "p1/", "", "r1/", "https://media.example/base/p1/r1/s1.m4s"},
      {"absolute in the middle", "root/", "p1/", "http://other.example/x/", "../r/", "http://other.example/r/s1.m4s"},
      {"absolute path", "root/", "/top/", "", "deeper/", "https://cdn.example/top/deeper/s1.m4s"},
      {"network path", "", "//edge.example/a/", "", "", "https://edge.example/a/s1.m4s"},
      {"a file name replaces the last segment", "root/index.html", "", "", "", "https://cdn.example/show/ep1/root/s1.m4s"},
      {"blanks around the text", "  root/ \n", "", "", "", "https://cdn.example/show/ep1/root/s1.m4s"},
  };
  // An empty string writes no BaseURL element at that level, rather than an empty one.
  const auto base = [](const char* text) { return *text ? std::string("<BaseURL>") + text + "</BaseURL>" : std::string(); };
  for (const auto& c : cases) {
    const std::string text = Mpd(base(c.mpd) + "<Period>" + base(c.period) + "<AdaptationSet contentType=\"video\">" +
                                 base(c.set) + "<Representation id=\"r\" bandwidth=\"1\">" + base(c.rep) +
                                 "<SegmentTemplate duration=\"4\" media=\"s$Number$.m4s\"/></Representation>"
                                 "</AdaptationSet></Period>");
    const TDashReadResult read = Read(text);
    ASSERT_TRUE(read.Ok) << c.name << ": " << read.Problem;
    // Each case's template gives one 4 s segment, s1.m4s, resolved through all four levels.
    EXPECT_EQ(Uris(read.Manifest.Representations.at(0)), std::vector<std::string>{c.segment}) << c.name;
  }
}

// A scheme other than http or https fails the read. This holds for a BaseURL at any level, a media
// template, a SegmentURL and an initialization attribute alike.
TEST(DashManifest, OnlyHttpAddressesAreAllowed) {
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {Mpd("<BaseURL>file:///etc/</BaseURL><Period/>"),
       "The BaseURL \"file:///etc/\" of the MPD gives \"file:///etc/\", not an http or https address."},
      {OneVideo("<BaseURL>data:video/mp4;base64,AAAA</BaseURL>"), "The BaseURL \"data:video/mp4;base64,AAAA\""},
      {Mpd("<Period><BaseURL>ftp://files.example/</BaseURL></Period>"), "The BaseURL \"ftp://files.example/\" of Period 1"},
      {OneVideo("<SegmentTemplate duration=\"1\" media=\"file:///etc/passwd\"/>"),
       "The segment address \"file:///etc/passwd\" of Representation \"v1\" of Period 1 is not an http or https address."},
      {OneVideo("<SegmentList><SegmentURL media=\"file:///dev/zero\"/></SegmentList>"),
       "The segment address \"file:///dev/zero\""},
      {OneVideo("<SegmentTemplate duration=\"1\" initialization=\"javascript:x\" media=\"$Number$\"/>"),
       "The segment address \"javascript:x\""},
  };
  for (const auto& c : cases) {
    const TDashReadResult read = Read(c.text);
    EXPECT_FALSE(read.Ok) << c.text;
    // find must return 0, so the reason has to begin with the fragment, not merely contain it.
    EXPECT_EQ(read.Problem.find(c.problem), 0u) << read.Problem;
  }
}

// What each Representation keeps, and which sets are video, audio or neither.
TEST(DashManifest, ContentLanguageAndProtection) {
  // Six Representations are written. ContentProtection on the AdaptationSet or on the
  // Representation marks it protected, and lang comes from the AdaptationSet. A Representation's
  // own mimeType classifies it when its set has none. The text set, the image set and the
  // Representation with no type anywhere are left out.
  const TDashReadResult read = Read(Mpd(
      "<Period>"
      "<AdaptationSet mimeType=\"video/mp4\"><ContentProtection schemeIdUri=\"urn:uuid:x\"><cenc:pssh>AAAA</cenc:pssh>"
      "</ContentProtection><Representation id=\"drm\" bandwidth=\"1\"><BaseURL>a</BaseURL></Representation></AdaptationSet>"
      "<AdaptationSet contentType=\"audio\" lang=\"fr\"><Representation id=\"fr1\" bandwidth=\"2\"><BaseURL>b</BaseURL>"
      "</Representation><Representation id=\"fr2\" bandwidth=\"3\"><ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>"
      "<BaseURL>c</BaseURL></Representation></AdaptationSet>"
      "<AdaptationSet contentType=\"text\" lang=\"en\"><Representation id=\"sub\" bandwidth=\"1\"><BaseURL>d</BaseURL></Representation></AdaptationSet>"
      "<AdaptationSet mimeType=\"image/jpeg\"><Representation id=\"thumbs\" bandwidth=\"1\"><BaseURL>e</BaseURL></Representation></AdaptationSet>"
      "<AdaptationSet><Representation id=\"rep-mime\" mimeType=\"audio/mp4\" bandwidth=\"4\"><BaseURL>f</BaseURL></Representation>"
      "<Representation id=\"unknown\" bandwidth=\"5\"><BaseURL>g</BaseURL></Representation></AdaptationSet>"
      "</Period>"));
  ASSERT_TRUE(read.Ok) << read.Problem;
  const auto& reps = read.Manifest.Representations;
  // Only the four video and audio Representations remain, in document order.
  ASSERT_EQ(reps.size(), 4u);
  const struct {
    const char* id;
    TDashContent content;
    const char* language;
    bool isProtected;
  } expected[] = {
      {"drm", TDashContent::Video, "", true},
      {"fr1", TDashContent::Audio, "fr", false},
      {"fr2", TDashContent::Audio, "fr", true},
      {"rep-mime", TDashContent::Audio, "", false},
  };
  for (std::size_t i = 0; i < reps.size(); ++i) {
    EXPECT_EQ(reps[i].Id, expected[i].id);
    EXPECT_EQ(reps[i].Content, expected[i].content) << reps[i].Id;
    EXPECT_EQ(reps[i].Language, expected[i].language) << reps[i].Id;
    EXPECT_EQ(reps[i].Protected, expected[i].isProtected) << reps[i].Id;
  }
}

// Periods follow one another: times from start, duration, the next start
// and the presentation's end; Representations continue by id, else by
// place; an initialisation segment shared by Periods is listed once.
TEST(DashManifest, PeriodsJoinInOrder) {
  // Each Period gets a 1 s template whose init and media paths name the Representation, with
  // numbers starting at 1 in every Period.
  const std::string video = "<AdaptationSet contentType=\"video\">"
                            "<SegmentTemplate timescale=\"1\" duration=\"1\" initialization=\"$RepresentationID$/init\" "
                            "media=\"$RepresentationID$/$Number$\"/>";
  // Worked through: Period a runs from 0 to 2 s. b starts when a ends and runs to c's start at 5
  // s, so it lasts 3 s. c runs from 5 s to the 6.5 s end, 1.5 s, so its last segment lasts 0.5 s.
  // hi gathers a/hi/1-2, then b's hi by id (a/hi/1-3), then c's h by place.
  const std::string text = Mpd(
      "<Period id=\"a\" duration=\"PT2S\"><BaseURL>a/</BaseURL>" + video +
          "<Representation id=\"hi\" bandwidth=\"2\"/><Representation id=\"lo\" bandwidth=\"1\"/></AdaptationSet></Period>"
          // Starts after the first one; lasts to the next one's start.
          "<Period id=\"b\"><BaseURL>a/</BaseURL>" + video +
          "<Representation id=\"lo\" bandwidth=\"1\"/><Representation id=\"hi\" bandwidth=\"2\"/></AdaptationSet></Period>"
          // Other ids: continued by place; lasts to the presentation's end.
          "<Period id=\"c\" start=\"PT5S\"><BaseURL>c/</BaseURL>" + video +
          "<Representation id=\"h\" bandwidth=\"2\"/><Representation id=\"l\" bandwidth=\"1\"/></AdaptationSet></Period>",
      "mediaPresentationDuration=\"PT6.5S\"");
  const TDashReadResult read = Read(text);
  ASSERT_TRUE(read.Ok) << read.Problem;
  EXPECT_EQ(read.Manifest.Periods, 3);
  EXPECT_DOUBLE_EQ(read.Manifest.Duration, 6.5);
  const auto& reps = read.Manifest.Representations;
  ASSERT_EQ(reps.size(), 2u);
  const std::string at = "https://cdn.example/show/ep1/";
  // a/hi/init appears once even though Periods a and b both use it, and c/h/init follows as the
  // second entry.
  EXPECT_EQ(Uris(reps[0]), (std::vector<std::string>{"init " + at + "a/hi/init", "init " + at + "c/h/init", at + "a/hi/1",
                                                     at + "a/hi/2", at + "a/hi/1", at + "a/hi/2", at + "a/hi/3",
                                                     at + "c/h/1", at + "c/h/2"}));
  EXPECT_EQ(Durations(reps[0]), (std::vector<double>{1, 1, 1, 1, 1, 1, 0.5}));
  std::vector<int> inits;
  for (const stream::TDashSegment& segment : reps[0].Segments) inits.push_back(segment.Init);
  // The first five segments point at init 0, and the last two, from Period c, point at init 1.
  EXPECT_EQ(inits, (std::vector<int>{0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(reps[1].Id, "lo");
  EXPECT_EQ(reps[1].Segments.back().Part.Uri, at + "c/l/2");

  // A Representation that a later Period does not continue is left out.
  const TDashReadResult fewer = Read(Mpd("<Period duration=\"PT2S\">" + video +
                                         "<Representation id=\"hi\" bandwidth=\"2\"/><Representation id=\"lo\" "
                                         "bandwidth=\"1\"/></AdaptationSet></Period><Period duration=\"PT2S\">" +
                                         video + "<Representation id=\"x\" bandwidth=\"1\"/></AdaptationSet></Period>"));
  ASSERT_TRUE(fewer.Ok) << fewer.Problem;
  ASSERT_EQ(fewer.Manifest.Representations.size(), 1u);
  EXPECT_EQ(fewer.Manifest.Representations[0].Id, "hi");
  EXPECT_EQ(fewer.Manifest.Representations[0].Segments.size(), 4u);
}

// Each reason is compared whole. In the second case the Period starts at 5 s of a 4 s
// presentation. The third passes empty attributes, which removes mediaPresentationDuration, so its
// lone Period has neither a duration nor a following start to end it.
TEST(DashManifest, PeriodTimesThatDoNotAddUp) {
  const std::string rep = "<AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\">"
                          "<SegmentTemplate duration=\"1\" media=\"$Number$\"/></Representation></AdaptationSet>";
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {Mpd("<Period start=\"PT5S\">" + rep + "</Period><Period start=\"PT2S\">" + rep + "</Period>"),
       "Period 1 starts after the next Period."},
      {Mpd("<Period start=\"PT5S\">" + rep + "</Period>"), "Period 1 starts after the presentation's end."},
      {Mpd("<Period>" + rep + "</Period>", ""), "The manifest gives no duration for the Period of Representation \"v\" of Period 1."},
      {Mpd("<Period duration=\"-PT1S\">" + rep + "</Period>"),
       "The manifest's Period 1@duration \"-PT1S\" is negative."},
      {Mpd("<Period>" + rep + "</Period>", "mediaPresentationDuration=\"P8D\""),
       "The manifest's MPD@mediaPresentationDuration \"P8D\" is longer than 7 days."},
      {Mpd("<Period start=\"soon\">" + rep + "</Period>"),
       "The manifest's Period 1@start \"soon\" is not a duration such as PT1H2M3.5S."},
      {Mpd(""), "The manifest has no Period."},
  };
  for (const auto& c : cases) {
    const TDashReadResult read = Read(c.text);
    EXPECT_FALSE(read.Ok) << c.text;
    // The whole sentence must match, including the attribute name and value that the reader puts
    // before ParseIsoDuration's reason.
    EXPECT_EQ(read.Problem, c.problem);
  }
}

// Prefixed element names, entities, character references and UTF-8 in
// addresses come out as the server wrote them.
TEST(DashManifest, XmlAsWritten) {
  // The text opens with a UTF-8 byte order mark and declares an internal entity cdn in a DOCTYPE.
  // It has a comment before the root and uses the mpd: prefix on every element, and none of this
  // may stop the read.
  const TDashReadResult read = Read(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE mpd:MPD [<!ENTITY cdn \"https://cdn.example/caf\xC3\xA9/\">]>\n"
      "<!-- a comment -->\n<mpd:MPD xmlns:mpd=\"urn:mpeg:dash:schema:mpd:2011\" mediaPresentationDuration=\"PT2S\">"
      "<mpd:BaseURL>&cdn;</mpd:BaseURL><mpd:Period><mpd:AdaptationSet contentType=\"audio\" lang=\"de\">"
      "<mpd:Representation id=\"a&amp;b\" bandwidth=\"128000\"><mpd:SegmentTemplate duration=\"2\" "
      "media=\"$RepresentationID$/&#x1F600;?x=1&amp;y=2\"/></mpd:Representation></mpd:AdaptationSet></mpd:Period>"
      "</mpd:MPD>");
  ASSERT_TRUE(read.Ok) << read.Problem;
  const TDashRepresentation& rep = read.Manifest.Representations.at(0);
  // &amp; in the id becomes &, and this decoded id is what $RepresentationID$ inserts.
  EXPECT_EQ(rep.Id, "a&b");
  EXPECT_EQ(rep.Language, "de");
  // The entity's non-ASCII bytes stay as written, and &#x1F600; becomes its four UTF-8 bytes.
  // Nothing is percent-encoded, and the decoded & in the query separates x=1 from y=2.
  EXPECT_EQ(Uris(rep), std::vector<std::string>{"https://cdn.example/caf\xC3\xA9/a&b/\xF0\x9F\x98\x80?x=1&y=2"});
}

}  // namespace
