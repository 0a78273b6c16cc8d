// Header lines, chunked bodies and response fields, without sockets.
#include "net/HttpResponseParser.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/TextRoutines.h"

namespace net {

// --- line buffer ---------------------------------------------------------

std::size_t THttpLineBuffer::Feed(const char* data, std::size_t len, std::string& line, bool& gotLine, bool& hadCR) {
  // The outputs are reset on each call, so `line` is meaningful only when `gotLine` is set.
  gotLine = false;
  hadCR = false;
  std::size_t i = 0;
  // While an overlong line is skipped, at most probeLeft_ bytes are eaten, and an LF among them
  // ends the skip. The count survives across calls, so a split input skips the same bytes.
  while (probeLeft_ > 0 && i < len) {
    --probeLeft_;
    if (data[i++] == '\n') {
      probeLeft_ = 0;
      break;
    }
  }
  if (i == len) return i;
  const char* lf = static_cast<const char*>(std::memchr(data + i, '\n', len - i));
  const std::size_t room = kCapacity - line_.size();
  if (!lf) {
    std::size_t take = std::min(room, len - i);
    line_.append(data + i, take);
    i += take;
    // When the line fills exactly at the end of the input it is kept. The next call drops it
    // unless that call starts with the LF, so a line of exactly kCapacity bytes, a CR counted, is
    // still accepted.
    if (line_.size() >= kCapacity && i < len) {
      // Full without a line end: the line is dropped.
      line_.clear();
      ++overflows_;
      probeLeft_ = kOverflowProbe;
      // The recursion runs the probe over the remaining bytes and may return a line in this same
      // call; its count is added to the bytes already taken.
      return i + Feed(data + i, len - i, line, gotLine, hadCR);
    }
    return i;
  }
  std::size_t lineLen = static_cast<std::size_t>(lf - (data + i));
  if (lineLen > room) {
    line_.append(data + i, room);
    i += room;
    line_.clear();
    ++overflows_;
    probeLeft_ = kOverflowProbe;
    return i + Feed(data + i, len - i, line, gotLine, hadCR);
  }
  line_.append(data + i, lineLen);
  i += lineLen + 1;
  // Only one CR, the one directly before the LF, is removed.
  if (!line_.empty() && line_.back() == '\r') {
    line_.pop_back();
    hadCR = true;
  }
  // The swap hands the line out without copying; the clear then discards whatever the caller's
  // string held.
  line.swap(line_);
  line_.clear();
  gotLine = true;
  return i;
}

void THttpLineBuffer::Clear() {
  line_.clear();
  // overflows_ is not reset, so Overflows() counts across Clear calls.
  probeLeft_ = 0;
}

// --- chunk decoder -------------------------------------------------------

void THttpChunkDecoder::Reset() { *this = THttpChunkDecoder(); }

// At most one piece of data is returned per call, pointing into `in`. The caller feeds again from
// `in` plus the returned count until Finished().
std::size_t THttpChunkDecoder::Feed(const char* in, std::size_t len, const char*& data, std::size_t& dataLen) {
  data = nullptr;
  dataLen = 0;
  std::size_t i = 0;
  while (i < len) {
    switch (state_) {
      case State::Length: {
        char c = in[i];
        int v = base::HexDigitValue(c);
        if (v >= 0 && !sizeEnded_) {
          // This is checked before shifting, because a size above max >> 4 would overflow on the
          // next digit. For example, after the fifteen digits "800000000000000" size_ is 2^59,
          // which is above 2^59 - 1, so a sixteenth digit is refused.
          if (size_ > (std::numeric_limits<std::int64_t>::max() >> 4)) {
            state_ = State::Error;
            failure_ = Failure::SizeTooLarge;
            return i;
          }
          size_ = (size_ << 4) | v;
          digits_ = true;
          ++i;
          break;
        }
        if (!digits_ && (c == ' ' || c == '\t')) {  // blanks before the size
          ++i;
          break;
        }
        if (!digits_) {
          state_ = State::Error;
          failure_ = Failure::NoDigits;
          return i;
        }
        // The byte that ends the size is not consumed: LineEnd searches for the LF from it. A
        // blank, ";ext" or a CR after the digits is therefore skipped alike, so "1A 3\r\n" gives
        // size 26.
        sizeEnded_ = true;
        state_ = State::LineEnd;
        break;
      }
      case State::LineEnd: {
        const char* lf = static_cast<const char*>(std::memchr(in + i, '\n', len - i));
        // Without an LF every byte is taken and the state stays, so the search resumes in the next
        // call.
        if (!lf) return len;
        i = static_cast<std::size_t>(lf - in) + 1;
        if (size_ == 0) {
          state_ = State::Trailer;
          trailerLineHasText_ = false;
        } else {
          left_ = size_;
          state_ = State::Data;
        }
        break;
      }
      case State::Data: {
        std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(len - i)));
        data = in + i;
        dataLen = take;
        left_ -= static_cast<std::int64_t>(take);
        i += take;
        if (left_ == 0) state_ = State::DataEnd;
        return i;
      }
      case State::DataEnd: {
        // The bytes between the data and the LF are not checked.
        const char* lf = static_cast<const char*>(std::memchr(in + i, '\n', len - i));
        if (!lf) return len;
        i = static_cast<std::size_t>(lf - in) + 1;
        size_ = 0;
        digits_ = false;
        sizeEnded_ = false;
        state_ = State::Length;
        break;
      }
      case State::Trailer: {
        char c = in[i++];
        if (c == '\n') {
          // A line holding only a CR counts as empty. Returning right after its LF leaves any
          // following bytes unconsumed for the caller.
          if (!trailerLineHasText_) {
            state_ = State::Done;
            return i;
          }
          trailerLineHasText_ = false;
        } else if (c != '\r') {
          trailerLineHasText_ = true;
        }
        break;
      }
      case State::Done:
      case State::Error:
        return i;
    }
  }
  return i;
}

// --- fields --------------------------------------------------------------

TStatusLine ParseStatusLine(std::string_view line) {
  TStatusLine s;
  auto digit = [&](std::size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  if (line.substr(0, 5) != "HTTP/" || !digit(5) || line.size() < 8 || line[6] != '.' || !digit(7)) return s;
  s.version = std::string(line.substr(5, 3));
  std::size_t p = 8;
  // At least one blank must follow the one-digit minor version, so "HTTP/1.10 200" is invalid.
  if (p >= line.size() || line[p] != ' ') return s;
  while (p < line.size() && line[p] == ' ') ++p;
  // "HTTP/1.1 200 OK" gives version "1.1", code 200 and reason "OK". "HTTP/1.1 2000" fails at the
  // fourth digit, and "HTTP/1.1 099" fails on its leading 0; both keep the version.
  if (!digit(p) || !digit(p + 1) || !digit(p + 2) || line[p] == '0') return s;
  if (p + 3 < line.size() && line[p + 3] != ' ') return s;
  s.valid = true;
  s.statusCode = (line[p] - '0') * 100 + (line[p + 1] - '0') * 10 + (line[p + 2] - '0');
  // Only the one blank after the code is skipped, so further blanks stay in the reason. "HTTP/1.1
  // 200" without a trailing blank gives an empty reason.
  if (p + 4 <= line.size()) s.reason = std::string(line.substr(p + 4));
  return s;
}

std::int64_t ParseContentLength(std::string_view value) {
  std::size_t b = 0, e = value.size();
  while (b < e && static_cast<unsigned char>(value[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(value[e - 1]) <= ' ') --e;
  if (b == e) return -1;
  std::int64_t n = 0;
  for (std::size_t i = b; i < e; ++i) {
    char c = value[i];
    if (c < '0' || c > '9') return -1;
    // This is checked before multiplying: "9223372036854775807" is accepted, while
    // "9223372036854775808" gives -1.
    if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

void ParseContentRange(std::string_view value, std::string& begin, std::string& end) {
  begin.clear();
  end.clear();
  // The first six characters are skipped unread. "bytes 0-499/1234" gives "0" and "499", and a
  // value shorter than seven characters leaves both empty.
  if (value.size() < 7) return;
  std::string_view rest = value.substr(6);
  std::size_t dash = rest.find('-');
  begin = std::string(rest.substr(0, dash));
  if (dash == std::string_view::npos) return;
  std::string_view after = rest.substr(dash + 1);
  end = std::string(after.substr(0, after.find('/')));
}

}  // namespace net
