// Names as the network writes them, turned into the text of a file name: the
// percent-encoded last segment of an address, and the file name a
// Content-Disposition field offers (RFC 6266, with RFC 8187's extended
// values). Pure text work; the result still has to be made safe for the disk
// (DownloadTarget does that for every name).
#pragma once

#include <string>
#include <string_view>

namespace download {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The name with each "%" and two hex digits decoded ("my%20clip.mp4" gives
// "my clip.mp4"); a "%" without two hex digits and a "+" stay as written.
// The name is returned as written when the decoded bytes are not UTF-8 or
// when any decoded byte is a "/", a "\", a NUL or another control
// character: a name that would hide a folder or a line break stays encoded
// as a whole.
std::string DecodeAddressName(std::string_view name);

// The file name a Content-Disposition value offers: a "filename*" parameter
// in UTF-8 or ISO-8859-1 first, else "filename" (a token or a quoted string,
// its bytes taken as UTF-8 when they are, else as ISO-8859-1). Only the part
// after the last "/" or "\" counts, and control characters become "_".
// Empty when neither gives a name. Any disposition type counts.
std::string ContentDispositionFileName(std::string_view value);

}  // namespace download
