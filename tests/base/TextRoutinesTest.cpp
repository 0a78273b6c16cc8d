#include "base/TextRoutines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>


namespace {

using namespace base;

std::string Show(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "|" : "") + list[i];
  return out + "]";
}

std::string Split(std::string_view text, std::vector<std::string> list = {"kept"}) {
  SplitCommaList(text, list);
  return Show(list);
}

struct TextCase {
  const char* what;
  std::function<std::string()> run;
  std::string expected;
};

TEST(TextRoutinesTest, UserInformationLeavesTheAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secretpw@host:8080/a.flv", "http://host:8080/a.flv"},
      {"HTTPS://u@h/x", "HTTPS://h/x"},
      {"http://a@b:c@host/x", "http://host/x"},  // the last "@" ends it
      {"http://user:pw@host", "http://host"},
      {"http://user:pw@host?q=1", "http://host?q=1"},
      {"http://user:pw@host#top", "http://host#top"},
      {"user:pw@host/a.flv", "host/a.flv"},  // no scheme: the host part starts the address
      // An "@" outside the host part is the path's, query's or fragment's.
      {"http://host/a@b.flv", "http://host/a@b.flv"},
      {"http://host?to=a@b/c.flv", "http://host?to=a@b/c.flv"},
      {"http://host#a@b", "http://host#a@b"},
      {"/path/u:p@x.flv", "/path/u:p@x.flv"},
      {"http://host/a.flv", "http://host/a.flv"},
      {"", ""},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(AddressWithoutUserInfo(address), expected) << address;
}

TEST(TextRoutinesTest, TextRoutineEdgeCases) {
  const std::string nulChar(1, '\0');
  const TextCase cases[] = {
      {"UrlFileName of an address ending in /", [] { return UrlFileName("http://host/dir/"); }, ""},
      {"UrlFileName without /", [] { return UrlFileName("clip.flv"); }, "clip.flv"},
      {"UrlFileName takes the last piece", [] { return UrlFileName("http://h/a/b/c.flv?x=1"); }, "c.flv?x=1"},
      {"SanitizeFileName colon and question mark",
       [] { return SanitizeFileName("Video: what now?"); }, "Video_ what now_"},
      {"SanitizeFileName every reserved character",
       [] { return SanitizeFileName("a\"b*c,d/e:f<g>h?i\\j|k"); }, "a_b_c_d_e_f_g_h_i_j_k"},
      {"SanitizeFileName keeps control and high characters",
       [] { return SanitizeFileName("a\tb\xe9."); }, "a\tb\xe9."},
      {"UrlDecode percent blank and plus", [] { return UrlDecode("a%20b+c"); }, "a b c"},
      {"UrlDecode upper and lower hex", [] { return UrlDecode("%41%6a%2F"); }, "Aj/"},
      {"UrlDecode non-hex gives code 0", [nulChar] { return UrlDecode("x%zzy"); }, "x" + nulChar + "y"},
      {"UrlDecode % with one character left", [] { return UrlDecode("a%4"); }, std::string("a\x04")},
      {"UrlDecode % at the end", [nulChar] { return UrlDecode("a%"); }, "a" + nulChar},
      {"HexToInt FF", [] { return std::to_string(HexToInt("FF")); }, "255"},
      {"HexToInt ff", [] { return std::to_string(HexToInt("ff")); }, "255"},
      {"HexToInt FFH", [] { return std::to_string(HexToInt("FFH")); }, "255"},
      {"HexToInt only one H dropped", [] { return std::to_string(HexToInt("FFHH")); }, "0"},
      {"HexToInt empty", [] { return std::to_string(HexToInt("")); }, "0"},
      {"HexToInt H alone", [] { return std::to_string(HexToInt("H")); }, "0"},
      {"HexToInt non-hex", [] { return std::to_string(HexToInt("1G")); }, "0"},
      {"HexToInt blank inside", [] { return std::to_string(HexToInt("1 2")); }, "0"},
      {"HexToInt 64 bits", [] { return std::to_string(HexToInt("FFFFFFFFFFFFFFFF")); }, "18446744073709551615"},
      {"CharPosFrom plain", [] { return std::to_string(CharPosFrom("a,b,c", ',', 1)); }, "2"},
      {"CharPosFrom at start", [] { return std::to_string(CharPosFrom("a,b,c", ',', 2)); }, "2"},
      {"CharPosFrom after first", [] { return std::to_string(CharPosFrom("a,b,c", ',', 3)); }, "4"},
      {"CharPosFrom start below 1", [] { return std::to_string(CharPosFrom("a,b", ',', -5)); }, "2"},
      {"CharPosFrom start beyond end", [] { return std::to_string(CharPosFrom("a,b", ',', 4)); }, "0"},
      {"CharPosFrom not found", [] { return std::to_string(CharPosFrom("abc", ',', 1)); }, "0"},
      {"PosFrom start 1 is a plain search", [] { return std::to_string(PosFrom("lo", "hello lo", 1)); }, "4"},
      {"PosFrom from a later start", [] { return std::to_string(PosFrom("lo", "hello lo", 5)); }, "7"},
      {"PosFrom start 0", [] { return std::to_string(PosFrom("he", "hello", 0)); }, "1"},
      {"PosFrom substring crossing the end", [] { return std::to_string(PosFrom("lox", "hello lo", 7)); }, "0"},
      {"PosFrom start beyond end", [] { return std::to_string(PosFrom("o", "hello", 6)); }, "0"},
      {"PosFrom empty substring", [] { return std::to_string(PosFrom("", "hello", 1)); }, "0"},
      {"SplitCommaList blank keeps the list", [] { return Split("  \t "); }, "[kept]"},
      {"SplitCommaList empty keeps the list", [] { return Split(""); }, "[kept]"},
      {"SplitCommaList two commas give an empty entry", [] { return Split(".flv,,.avi"); }, "[.flv||.avi]"},
      {"SplitCommaList lower-cases, keeps blanks", [] { return Split(".FLV, .Mp3"); }, "[.flv| .mp3]"},
      {"SplitCommaList trailing comma", [] { return Split(".flv,"); }, "[.flv|]"},
      {"SplitCommaList one entry", [] { return Split(".wmv"); }, "[.wmv]"},
      {"JoinCommaList", [] { return JoinCommaList({".flv", "", ".avi"}); }, ".flv,,.avi"},
      {"JoinCommaList empty", [] { return JoinCommaList({}); }, ""},
      {"StartsText ignores case", [] { return std::to_string(StartsText("HTTP://x", "http:")); }, "1"},
      {"StartsText shorter text", [] { return std::to_string(StartsText("ht", "http")); }, "0"},
      {"UpperCase ASCII only", [] { return UpperCase("aBc\xe9"); }, "ABC\xe9"},
      {"SplitLines LF and CR LF", [] { return Show(SplitLines("a\r\nb\n\nc")); }, "[a|b||c]"},
      {"SplitLines final line end adds no line", [] { return Show(SplitLines("a\n")); }, "[a]"},
      {"SplitLines keeps a lone CR", [] { return Show(SplitLines("a\rb")); }, "[a\rb]"},
      {"SplitLines empty", [] { return Show(SplitLines("")); }, "[]"},
      {"Trim blanks and controls", [] { return Trim(" \t\r\n a b \x01"); }, "a b"},
      {"LowerCase ASCII only", [] { return LowerCase("AbC\xC9"); }, "abc\xC9"},
      {"SameText", [] { return std::to_string(SameText(".FLV", ".flv")); }, "1"},
      {"ContainsText", [] { return std::to_string(ContainsText("Clip.FLV?x", ".flv")); }, "1"},
      {"ContainsText empty needle", [] { return std::to_string(ContainsText("abc", "")); }, "0"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

}  // namespace
