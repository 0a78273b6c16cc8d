/*
 * Reads the text of an HLS playlist, master or media, in one pass. TReader walks the lines, sends
 * each tag to its handler, and gathers into pending fields what the tags say about the next URI
 * line. A URI line then completes either a variant (after EXT-X-STREAM-INF) or a segment (after
 * EXTINF). Keys and maps stay in force across segments until replaced. Finish checks the whole
 * once the lines are done. The first failure stops reading, and its one line becomes the result's
 * Problem.
 */
#include "stream/HlsPlaylist.h"

#include <limits>
#include <utility>

#include "base/TextRoutines.h"
#include "stream/HlsAttributes.h"
#include "base/UriResolve.h"

namespace stream {

// A plain sum, 0 for a master playlist or a media playlist with no segments.
double THlsPlaylist::TotalDuration() const {
  double total = 0;
  for (const THlsSegment& segment : Segments) total += segment.Duration;
  return total;
}

namespace {

// An address or value quoted in a problem line, cut so that a hostile
// 64 KiB reference does not make a 64 KiB log line.
std::string Shown(std::string_view text) {
  constexpr std::size_t kShown = 120;
  // A 200-character value shows as its first 120 characters followed by "...", inside quotes.
  return "\"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...\"" : "\"");
}

// Every byte up to and including the space, control characters too, counts as blank. The unsigned
// cast keeps UTF-8 bytes (0x80 and up) from counting as blank.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

class TReader {
 public:
  // Only a view of the address is kept, so the address must outlive the reader; ReadHlsPlaylist
  // uses it within one call.
  explicit TReader(std::string_view address) : address_(address) {}

  THlsReadResult Read(std::string_view text) {
    THlsReadResult result;
    // Finish runs only when every line was read; otherwise problem_ holds the line of the Fail
    // that stopped reading.
    result.Ok = ReadLines(text) && Finish();
    if (result.Ok)
      result.Playlist = std::move(list_);
    else
      result.Problem = std::move(problem_);
    return result;
  }

 private:
  // Returns false so that a handler can write `return Fail(...)`.
  bool Fail(std::string problem) {
    problem_ = std::move(problem);
    return false;
  }
  // line_ is the line being read, counted from 1, the header included.
  std::string At() const { return "Line " + std::to_string(line_) + ": "; }

  bool ReadLines(std::string_view text) {
    // A UTF-8 byte order mark in front of the header is dropped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Only the first 256 bytes decide whether the text is markup.
    const std::string_view start = TrimBlanks(text.substr(0, 256));
    if (!start.empty() && start.front() == '<') {
      // A page of HTML is the usual answer of a login wall or an error.
      if (start.substr(0, 5) == "<?xml" && start.find("<MPD") != std::string_view::npos)
        return Fail("The address gave a DASH manifest, not an HLS playlist.");
      return Fail("The address gave an HTML page, not an HLS playlist.");
    }
    std::size_t at = 0;
    while (at < text.size()) {
      ++line_;
      // Look no further than one line may reach, so a huge line costs only
      // the limit to refuse.
      const std::size_t end = text.substr(at, kMaxPlaylistLine + 2).find('\n');
      // The window holds kMaxPlaylistLine + 2 bytes, enough for a full line plus "\r\n". When it
      // holds no newline, the line is either the last, shorter one, or too long and refused below.
      std::string_view line = text.substr(at, end == std::string_view::npos ? kMaxPlaylistLine + 2 : end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > kMaxPlaylistLine)
        return Fail("Line " + std::to_string(line_) + " of the playlist is longer than 64 KiB.");
      // Moves past the newline, or to the end when none was found.
      at = end == std::string_view::npos ? text.size() : at + end + 1;
      if (line_ == 1) {
        // The header starts the text: nothing but the BOM may come before it.
        if (line.substr(0, 7) != "#EXTM3U" || !TrimBlanks(line.substr(7)).empty())
          return Fail("The text is not an HLS playlist: its first line is not #EXTM3U.");
        continue;
      }
      if (!Line(TrimBlanks(line))) return false;
    }
    // Zero lines is possible only when the text is empty once any BOM is dropped.
    if (line_ == 0) return Fail("The text is not an HLS playlist: it is empty.");
    return true;
  }

  bool Line(std::string_view line) {
    if (line.empty()) return true;
    if (line.substr(0, 4) == "#EXT") {
      const std::size_t colon = line.find(':');
      // The name drops the '#' and ends before the first colon: "#EXTINF:9.5,Title" gives name
      // "EXTINF" and value "9.5,Title".
      const std::string_view name = line.substr(1, colon == std::string_view::npos ? std::string_view::npos : colon - 1);
      const std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
      return Tag(name, value);
    }
    // A '#' line that is not "#EXT" is a comment; anything else is a URI line.
    if (line.front() == '#') return true;  // a comment
    return UriLine(line);
  }

  // Master tags and media-segment tags never share a playlist; the first tag
  // of either kind decides which this is.
  bool Kind(bool master, std::string_view name) {
    // The flag of the opposite kind is set only by an earlier tag, so the second kind to appear is
    // refused at its first tag. Master stays the same once set.
    if (master ? sawMedia_ : sawMaster_)
      return Fail(At() + std::string(name) + " appears in a " + (master ? "media" : "master") +
                  " playlist; a playlist cannot be both.");
    (master ? sawMaster_ : sawMedia_) = true;
    list_.Master = master;
    return true;
  }

  // Returns true so it can end a `Kind(...) &&` chain.
  static bool Set(bool& flag) { return flag = true; }

  bool Tag(std::string_view name, std::string_view value) {
    if (name == "EXTINF") return Kind(false, name) && Extinf(value);
    if (name == "EXT-X-TARGETDURATION") return Kind(false, name) && TargetDuration(value);
    if (name == "EXT-X-MEDIA-SEQUENCE") return Kind(false, name) && MediaSequence(value);
    if (name == "EXT-X-DISCONTINUITY") return Kind(false, name) && Set(pendingDiscontinuity_);
    if (name == "EXT-X-GAP") return Kind(false, name) && Set(pendingGap_);
    if (name == "EXT-X-BYTERANGE") return Kind(false, name) && ByteRange(value);
    if (name == "EXT-X-KEY") return Kind(false, name) && Key(value);
    if (name == "EXT-X-MAP") return Kind(false, name) && Map(value);
    if (name == "EXT-X-ENDLIST") return Kind(false, name) && Set(list_.EndList);
    if (name == "EXT-X-PLAYLIST-TYPE") return Kind(false, name) && PlaylistType(value);
    // These tags only fix the playlist's kind; their values are not read.
    if (name == "EXT-X-DISCONTINUITY-SEQUENCE" || name == "EXT-X-PROGRAM-DATE-TIME" || name == "EXT-X-DATERANGE" ||
        name == "EXT-X-I-FRAMES-ONLY")
      return Kind(false, name);
    if (name == "EXT-X-STREAM-INF") return Kind(true, name) && StreamInf(value);
    if (name == "EXT-X-MEDIA") return Kind(true, name) && Media(value);
    if (name == "EXT-X-I-FRAME-STREAM-INF" || name == "EXT-X-SESSION-DATA" || name == "EXT-X-SESSION-KEY")
      return Kind(true, name);
    // Tags not named above, known or not, are accepted and ignored.
    return true;  // EXTM3U again, EXT-X-VERSION, tags of later versions
  }

  bool Attributes(std::string_view name, std::string_view value, THlsAttributeList& list) {
    if (list.Parse(value)) return true;
    return Fail(At() + "the attribute list of " + std::string(name) + " is malformed.");
  }

  // The reference resolved against the playlist's address into `out`; only
  // an http or https result is accepted.
  bool Resolve(std::string_view reference, const char* what, std::string& out) {
    if (reference.empty()) return Fail(At() + "the " + what + " address is empty.");
    out = base::ResolveUri(address_, reference);
    // A result that does not pass IsHttpAddress fails. The message names the scheme only when it
    // is some other scheme; an empty, http or https scheme instead quotes the resolved address.
    if (base::IsHttpAddress(out)) return true;
    const std::string scheme = base::SchemeOf(out);
    if (scheme.empty() || scheme == "http" || scheme == "https")
      return Fail(At() + "the " + what + " address " + Shown(out) + " is not an http or https address.");
    return Fail(At() + "the " + what + " address uses the scheme " + scheme + ":, which is not fetched.");
  }

  bool Extinf(std::string_view value) {
    // The duration ends at the first comma; the title after it is not read. A later EXTINF before
    // the URI line replaces the pending duration.
    const std::string_view text = TrimBlanks(value.substr(0, value.find(',')));
    const std::optional<double> duration = ParseDecimalFloat(text);
    if (!duration) return Fail(At() + "the EXTINF duration " + Shown(text) + " is not a number.");
    pendingDuration_ = *duration;
    return true;
  }

  bool TargetDuration(std::string_view value) {
    const auto seconds = ParseDecimalInteger(value);
    if (!seconds) return Fail(At() + "the EXT-X-TARGETDURATION " + Shown(value) + " is not a whole number.");
    list_.TargetDuration = *seconds;
    return true;
  }

  bool MediaSequence(std::string_view value) {
    const auto sequence = ParseDecimalInteger(value);
    if (!sequence) return Fail(At() + "the EXT-X-MEDIA-SEQUENCE " + Shown(value) + " is not a whole number.");
    // Segment numbers are computed as each segment is added, so a later EXT-X-MEDIA-SEQUENCE could
    // no longer change them.
    if (!list_.Segments.empty()) return Fail(At() + "EXT-X-MEDIA-SEQUENCE comes after the first segment.");
    list_.MediaSequence = *sequence;
    return true;
  }

  bool ByteRange(std::string_view value) {
    // The offset, or its absence, is settled in Segment, where the previous segment's range is
    // known.
    pendingRange_ = ParseByteRange(value);
    if (!pendingRange_) return Fail(At() + "the EXT-X-BYTERANGE " + Shown(value) + " is not <length>[@<offset>].");
    return true;
  }

  bool PlaylistType(std::string_view value) {
    if (value == "VOD")
      list_.Type = THlsPlaylistType::Vod;
    else if (value == "EVENT")
      list_.Type = THlsPlaylistType::Event;
    // Any other value leaves Type as it was.
    return true;  // an unknown type changes nothing the reader does
  }

  bool Key(std::string_view value) {
    THlsAttributeList attributes;
    if (!Attributes("EXT-X-KEY", value, attributes)) return false;
    const std::optional<std::string> method = attributes.Enumerated("METHOD");
    if (!method) return Fail(At() + "EXT-X-KEY has no METHOD.");
    if (attributes.Has("KEYFORMAT")) {
      const std::optional<std::string> format = attributes.QuotedString("KEYFORMAT");
      if (!format) return Fail(At() + "the KEYFORMAT of EXT-X-KEY is not a quoted string.");
      // Another key system's key: it leaves the identity key in force alone
      // and marks the stream as one that needs that system.
      if (*format != "identity") {
        // A foreign key system with METHOD=NONE does not mark the stream as DRM.
        if (*method != "NONE") list_.Drm = true;
        return true;
      }
    }
    THlsKey key;
    if (*method == "NONE") {
      key.Method = THlsKeyMethod::None;
    } else if (*method == "AES-128") {
      key.Method = THlsKeyMethod::Aes128;
      const std::optional<std::string> uri = attributes.QuotedString("URI");
      if (!uri) return Fail(At() + "EXT-X-KEY with METHOD=AES-128 has no quoted URI.");
      if (!Resolve(*uri, "key", key.Uri)) return false;
      if (attributes.Has("IV")) {
        const std::optional<std::string> iv = attributes.Enumerated("IV");
        // IV must be unquoted hexadecimal; a quoted IV, or one that ParseHex128 refuses, fails.
        key.Iv = iv ? ParseHex128(*iv) : std::nullopt;
        if (!key.Iv) return Fail(At() + "the EXT-X-KEY IV is not a 128-bit hexadecimal value.");
      }
    } else if (*method == "SAMPLE-AES" || *method == "SAMPLE-AES-CTR") {
      // The key is for a decoder, not for the bytes; its address is not
      // fetched, so its scheme does not matter.
      key.Method = THlsKeyMethod::SampleAes;
      list_.Drm = true;
    } else {
      return Fail(At() + "EXT-X-KEY has the unknown METHOD " + Shown(*method) + ".");
    }
    key_ = std::move(key);
    // -1 makes the next segment store this key as a new entry in list_.Keys.
    keyIndex_ = -1;
    return true;
  }

  bool Map(std::string_view value) {
    THlsAttributeList attributes;
    if (!Attributes("EXT-X-MAP", value, attributes)) return false;
    const std::optional<std::string> uri = attributes.QuotedString("URI");
    if (!uri) return Fail(At() + "EXT-X-MAP has no quoted URI.");
    THlsMap map;
    if (!Resolve(*uri, "initialisation section", map.Uri)) return false;
    if (attributes.Has("BYTERANGE")) {
      const std::optional<std::string> text = attributes.QuotedString("BYTERANGE");
      const std::optional<TByteRangeText> range = text ? ParseByteRange(*text) : std::nullopt;
      if (!range) return Fail(At() + "the BYTERANGE of EXT-X-MAP is not a quoted <length>[@<offset>].");
      // A map's range without an offset starts at the beginning.
      const std::uint64_t offset = range->Offset.value_or(0);
      // The range's end, offset plus length, must fit in 64 bits.
      if (range->Length > std::numeric_limits<std::uint64_t>::max() - offset)
        return Fail(At() + "the BYTERANGE of EXT-X-MAP runs past the largest offset.");
      map.Range = THlsByteRange{range->Length, offset};
    }
    map_ = std::move(map);
    // -1 makes the next segment store this map as a new entry in list_.Maps.
    mapIndex_ = -1;
    return true;
  }

  bool StreamInf(std::string_view value) {
    THlsAttributeList attributes;
    if (!Attributes("EXT-X-STREAM-INF", value, attributes)) return false;
    THlsVariant variant;
    // An absent or quoted BANDWIDTH becomes "" and so fails as not a number.
    const auto bandwidth = ParseDecimalInteger(attributes.Enumerated("BANDWIDTH").value_or(""));
    if (!bandwidth) return Fail(At() + "EXT-X-STREAM-INF has no valid BANDWIDTH.");
    variant.Bandwidth = *bandwidth;
    if (attributes.Has("AVERAGE-BANDWIDTH")) {
      const auto average = ParseDecimalInteger(attributes.Enumerated("AVERAGE-BANDWIDTH").value_or(""));
      if (!average) return Fail(At() + "the AVERAGE-BANDWIDTH of EXT-X-STREAM-INF is not a whole number.");
      variant.AverageBandwidth = *average;
    }
    if (attributes.Has("RESOLUTION")) {
      const auto resolution = ParseResolution(attributes.Enumerated("RESOLUTION").value_or(""));
      if (!resolution) return Fail(At() + "the RESOLUTION of EXT-X-STREAM-INF is not <width>x<height>.");
      variant.Width = resolution->first;
      variant.Height = resolution->second;
    }
    // Missing CODECS and AUDIO become empty strings rather than failures.
    variant.Codecs = attributes.QuotedString("CODECS").value_or("");
    variant.AudioGroup = attributes.QuotedString("AUDIO").value_or("");
    // Kept until the next URI line; a second EXT-X-STREAM-INF before it replaces it.
    pendingVariant_ = std::move(variant);
    return true;
  }

  bool Media(std::string_view value) {
    THlsAttributeList attributes;
    if (!Attributes("EXT-X-MEDIA", value, attributes)) return false;
    THlsRendition rendition;
    const std::string type = attributes.Enumerated("TYPE").value_or("");
    if (type == "AUDIO")
      rendition.Type = THlsRenditionType::Audio;
    else if (type == "VIDEO")
      rendition.Type = THlsRenditionType::Video;
    else if (type == "SUBTITLES")
      rendition.Type = THlsRenditionType::Subtitles;
    else if (type == "CLOSED-CAPTIONS")
      rendition.Type = THlsRenditionType::ClosedCaptions;
    else
      return Fail(At() + "EXT-X-MEDIA has no valid TYPE.");
    const std::optional<std::string> group = attributes.QuotedString("GROUP-ID");
    const std::optional<std::string> name = attributes.QuotedString("NAME");
    if (!group || !name) return Fail(At() + "EXT-X-MEDIA lacks a quoted GROUP-ID or NAME.");
    rendition.GroupId = *group;
    rendition.Name = *name;
    rendition.Language = attributes.QuotedString("LANGUAGE").value_or("");
    // Only the exact unquoted value YES counts; anything else, absence included, gives false.
    rendition.Default = attributes.Enumerated("DEFAULT").value_or("") == "YES";
    rendition.Autoselect = attributes.Enumerated("AUTOSELECT").value_or("") == "YES";
    // Closed captions travel inside the video; they have no address.
    if (rendition.Type != THlsRenditionType::ClosedCaptions && attributes.Has("URI")) {
      const std::optional<std::string> uri = attributes.QuotedString("URI");
      if (!uri) return Fail(At() + "the URI of EXT-X-MEDIA is not a quoted string.");
      if (!Resolve(*uri, "rendition", rendition.Uri)) return false;
    }
    // The limit is checked after parsing, so a malformed entry is reported before an overfull
    // list.
    if (!MasterRoom()) return false;
    list_.Renditions.push_back(std::move(rendition));
    return true;
  }

  bool MasterRoom() {
    // Variants and renditions share one limit.
    if (list_.Variants.size() + list_.Renditions.size() < kMaxMasterEntries) return true;
    return Fail("The master playlist lists more than " + std::to_string(kMaxMasterEntries) +
                " variants and renditions.");
  }

  bool UriLine(std::string_view reference) {
    if (pendingVariant_) {
      // The variant is added only when the limit and its address both pass; after that no variant
      // is pending.
      if (!MasterRoom() || !Resolve(reference, "variant", pendingVariant_->Uri)) return false;
      list_.Variants.push_back(std::move(*pendingVariant_));
      pendingVariant_.reset();
      return true;
    }
    // In a master playlist, a URI line needs a variant pending before it.
    if (sawMaster_) return Fail(At() + "the address " + Shown(reference) + " has no EXT-X-STREAM-INF before it.");
    return Segment(reference);
  }

  bool Segment(std::string_view reference) {
    // Each segment needs its own EXTINF, since the pending duration is cleared after each segment.
    if (!pendingDuration_) return Fail(At() + "the segment " + Shown(reference) + " has no EXTINF before it.");
    if (list_.Segments.size() >= kMaxSegments) return Fail("The playlist lists more than 100,000 segments.");
    sawMedia_ = true;
    THlsSegment segment;
    if (!Resolve(reference, "segment", segment.Uri)) return false;
    segment.Duration = *pendingDuration_;
    // Numbers continue from EXT-X-MEDIA-SEQUENCE: with 100 there, the third segment gets 102.
    segment.Sequence = list_.MediaSequence + list_.Segments.size();
    segment.Discontinuity = pendingDiscontinuity_;
    segment.Gap = pendingGap_;
    if (pendingRange_) {
      // Without an offset a range continues the previous segment's range of
      // the same resource.
      std::uint64_t offset = 0;
      if (pendingRange_->Offset)
        offset = *pendingRange_->Offset;
      else if (lastRangeEnd_ && lastRangeUri_ == segment.Uri)
        offset = *lastRangeEnd_;
      else
        return Fail(At() + "EXT-X-BYTERANGE has no offset, and the segment before is not a range of the same address.");
      if (pendingRange_->Length > std::numeric_limits<std::uint64_t>::max() - offset)
        return Fail(At() + "the EXT-X-BYTERANGE runs past the largest offset.");
      segment.Range = THlsByteRange{pendingRange_->Length, offset};
      lastRangeEnd_ = offset + pendingRange_->Length;
      lastRangeUri_ = segment.Uri;
    } else {
      // A segment without a range ends any continuation, so a later range with no offset must give
      // one.
      lastRangeEnd_.reset();
    }
    if (map_) {
      // Maps and keys are stored when a segment first uses them, so tags
      // that no segment follows cost no memory.
      if (mapIndex_ < 0) {
        list_.Maps.push_back(*map_);
        mapIndex_ = static_cast<int>(list_.Maps.size() - 1);
      }
      segment.Map = mapIndex_;
    }
    // With no key, or METHOD=NONE, the segment is left unlinked to any key.
    if (key_ && key_->Method != THlsKeyMethod::None) {
      if (keyIndex_ < 0) {
        list_.Keys.push_back(*key_);
        keyIndex_ = static_cast<int>(list_.Keys.size() - 1);
      }
      segment.Key = keyIndex_;
      if (key_->Iv) {
        segment.Iv = *key_->Iv;
      } else {
        // With no IV given, the sequence number fills the last 8 bytes big-endian: sequence 5
        // gives 5 in byte 15.
        for (int i = 0; i < 8; ++i) segment.Iv[15 - i] = static_cast<std::uint8_t>(segment.Sequence >> (8 * i));
      }
    }
    list_.Segments.push_back(std::move(segment));
    // Only the per-segment fields are cleared; key_ and map_ stay in force for the segments that
    // follow.
    pendingDuration_.reset();
    pendingDiscontinuity_ = false;
    pendingGap_ = false;
    pendingRange_.reset();
    return true;
  }

  bool Finish() {
    if (sawMaster_) {
      // A master playlist with renditions but no variants fails.
      if (list_.Variants.empty()) return Fail("The master playlist lists no variants.");
      return true;
    }
    if (!sawMedia_) return Fail("The playlist lists neither variants nor segments.");
    // A media playlist with no segments is accepted only when list_.Live() holds.
    if (list_.Segments.empty() && !list_.Live()) return Fail("The playlist lists no segments.");
    return true;
  }

  const std::string_view address_;
  THlsPlaylist list_;
  std::string problem_;
  std::size_t line_ = 0;
  bool sawMaster_ = false;
  bool sawMedia_ = false;

  // What the tags so far say about the next segment or variant.
  std::optional<double> pendingDuration_;
  bool pendingDiscontinuity_ = false;
  bool pendingGap_ = false;
  std::optional<TByteRangeText> pendingRange_;
  std::optional<THlsVariant> pendingVariant_;

  // What stays in force until the next EXT-X-KEY or EXT-X-MAP; the index is
  // -1 until a segment has stored it.
  std::optional<THlsKey> key_;
  int keyIndex_ = -1;
  std::optional<THlsMap> map_;
  int mapIndex_ = -1;

  // Where the previous segment's range ended, for a range with no offset.
  std::optional<std::uint64_t> lastRangeEnd_;
  // The address whose range ended at lastRangeEnd_; a range with no offset continues only on the
  // same address.
  std::string lastRangeUri_;
};

}  // namespace

THlsReadResult ReadHlsPlaylist(std::string_view text, std::string_view address) {
  // A new reader for each call, so no state carries from one text to the next.
  return TReader(address).Read(text);
}

}  // namespace stream
