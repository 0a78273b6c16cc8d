// Names as the network writes them: percent-encoded address segments and
// Content-Disposition values.
#include "download/NameDecoding.h"

#include <gtest/gtest.h>

#include <string>

namespace download {
namespace {

using namespace std::string_literals;

TEST(NameDecodingTest, Utf8IsCheckedByTheLetter) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC and \xF0\x9F\x8E\xAC", true},  // three and four bytes
      {"\xF4\x8F\xBF\xBF", true},                    // U+10FFFF
      {"caf\xE9", false},                            // ISO-8859-1
      {"\xC3", false},                               // cut short
      {"\xE2\x82", false},
      {"\xC0\xAF", false},          // an overlong "/"
      {"\xE0\x80\xAF", false},      // the same in three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(NameDecodingTest, AddressNamesAreDecodedOnlyWhereThatIsSafe) {
  const struct {
    std::string encoded, decoded;
  } cases[] = {
      {"my%20clip%20%281%29.mp4", "my clip (1).mp4"},
      {"caf%C3%A9.webm", "caf\xC3\xA9.webm"},
      {"caf%c3%a9.webm", "caf\xC3\xA9.webm"},  // either letter case
      {"100%25.mp4", "100%.mp4"},
      {"a+b.mp4", "a+b.mp4"},  // a "+" is a blank only in a form
      {"%2E%2E", ".."},        // made safe afterwards, as ".." written plainly is
      // A "%" that starts no escape stays as it is.
      {"50%.mp4", "50%.mp4"},
      {"a%2.mp4", "a%2.mp4"},
      {"a%zz.mp4", "a%zz.mp4"},
      {"end%", "end%"},
      {"end%4", "end%4"},
      // Not UTF-8 once decoded: the whole name stays encoded.
      {"caf%E9.mp4", "caf%E9.mp4"},
      {"%C0%AF.mp4", "%C0%AF.mp4"},
      {"ok%20then%FF.mp4", "ok%20then%FF.mp4"},
      // A separator, a NUL or a line break stays encoded, and the rest with it.
      {"..%2F..%2Fetc%2Fpasswd", "..%2F..%2Fetc%2Fpasswd"},
      {"%2e%2e%5C%2e%2e%5Cwin.flv", "%2e%2e%5C%2e%2e%5Cwin.flv"},
      {"a%20b%2fc.mp4", "a%20b%2fc.mp4"},
      {"clip%00.mp4.exe", "clip%00.mp4.exe"},
      {"two%0D%0Alines.mp4", "two%0D%0Alines.mp4"},
      {"tab%09.mp4", "tab%09.mp4"},
      {"del%7F.mp4", "del%7F.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAddressName(c.encoded), c.decoded) << c.encoded;
}

TEST(NameDecodingTest, ContentDispositionOffersItsFileName) {
  const struct {
    std::string value, name;
  } cases[] = {
      {"attachment; filename=clip.mp4", "clip.mp4"},
      {"attachment; filename=\"my clip.mp4\"", "my clip.mp4"},
      {"inline; filename=\"clip.mp4\"", "clip.mp4"},
      {"ATTACHMENT; FileName = \"clip.mp4\" ", "clip.mp4"},
      {"attachment;filename=clip.mp4;size=10", "clip.mp4"},
      {"attachment; size=10; filename=\"a;b.mp4\"; x=1", "a;b.mp4"},
      {"attachment; filename=\"say \\\"hi\\\".mp4\"", "say \"hi\".mp4"},
      {"attachment; filename=\"back\\\\slash.mp4\"", "slash.mp4"},  // the unescaped "\" ends a folder
      // The extended form wins, in whichever order they come.
      {"attachment; filename=\"fallback.mp4\"; filename*=UTF-8''caf%C3%A9%20clip.mp4", "caf\xC3\xA9 clip.mp4"},
      {"attachment; filename*=utf-8'en'%E2%82%AC.webm; filename=\"euro.webm\"", "\xE2\x82\xAC.webm"},
      {"attachment; filename*=ISO-8859-1''caf%E9.mp4", "caf\xC3\xA9.mp4"},
      // An extended value that cannot be read leaves the plain one.
      {"attachment; filename*=UTF-8''caf%E9.mp4; filename=cafe.mp4", "cafe.mp4"},
      {"attachment; filename*=KOI8-R''%C1.mp4; filename=k.mp4", "k.mp4"},
      {"attachment; filename*=no-quotes.mp4; filename=q.mp4", "q.mp4"},
      {"attachment; filename*=UTF-8''", ""},
      // The first of a parameter given twice.
      {"attachment; filename=one.mp4; filename=two.mp4", "one.mp4"},
      // Plain bytes that are not UTF-8 are ISO-8859-1.
      {"attachment; filename=\"caf\xE9.mp4\"", "caf\xC3\xA9.mp4"},
      {"attachment; filename=\"caf\xC3\xA9.mp4\"", "caf\xC3\xA9.mp4"},
      // Folders are never taken from the server, nor control characters.
      {"attachment; filename=\"../../etc/passwd\"", "passwd"},
      {"attachment; filename=\"C:\\\\Users\\\\x\\\\clip.mp4\"", "clip.mp4"},
      {"attachment; filename=C:\\dir\\clip.mp4", "clip.mp4"},
      {"attachment; filename*=UTF-8''..%2F..%2Fup.mp4", "up.mp4"},
      {"attachment; filename*=UTF-8''a%0D%0Ab.mp4", "a__b.mp4"},
      {"attachment; filename*=UTF-8''a%00b.mp4", "a_b.mp4"},
      {"attachment; filename=\"dir/\"", ""},
      // Nothing offered.
      {"attachment", ""},
      {"", ""},
      {"attachment; name=clip.mp4", ""},
      {"attachment; filename", ""},
      {"attachment; filename=", ""},
      {"attachment; filename=\"unclosed.mp4", "unclosed.mp4"},
      {"attachment; myfilename=x.mp4", ""},
      {";;;=;", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentDispositionFileName(c.value), c.name) << c.value;
}

}  // namespace
}  // namespace download
