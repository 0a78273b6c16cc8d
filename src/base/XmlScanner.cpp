/*
 * A pull scanner over an XML text. UseText or ReadFile loads the document into the first frame,
 * and each NextPart call reads one part at the current position and leaves its kind, name, text
 * and attributes in the scanner's fields. A stack of frames lets an entity's text be scanned where
 * its reference stood, so markup inside that text becomes parts of its own. The DOCTYPE's internal
 * subset fills the entity and attribute-list tables, which reference expansion and attribute
 * defaults then use. Text comes out as Windows-1252 unless KeepUtf8 is set or the prolog names an
 * encoding other than UTF-8.
 */
#include "base/XmlScanner.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "base/TextRoutines.h"

namespace base {

// Display names of the part kinds, the first of them empty.
const std::array<const char*, 10> kXmlPartNames = {
    "", "XML Prolog", "Comment", "PI", "DTD Declaration", "Start Tag", "Empty Tag", "End Tag", "Text", "CDATA"};

namespace {

// Entity texts nest at most this deep, and at most this many bytes of them are
// expanded between two rewinds: enough for any honest document, and a bound
// for self-referring or exponentially nested declarations.
constexpr std::size_t kMaxEntityDepth = 16;
// 1 << 20 is 1048576 bytes, and each expansion adds its text's size plus one.
constexpr std::size_t kMaxExpandedBytes = 1 << 20;

// Windows-1252 codes 128..159; the five unassigned codes stand for the code
// points of the same number.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
// The byte written in place of any character or broken sequence that Windows-1252 cannot hold.
constexpr char kMissing = static_cast<char>(191);

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Cp1252FromCodePoint(std::uint32_t cp) {
  // ASCII and 0xA0..0xFF carry the same number in both sets; only 0x80..0x9F and higher code
  // points need the table, which is searched linearly.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == cp) return static_cast<char>(0x80 + i);
  return kMissing;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Example: U+00E9 gives 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// An attribute name starts with a letter, "_", ":" or a Latin-1 letter.
bool StartsName(unsigned char c) {
  // A name cannot begin with a digit, "-", "." or a quote, so the attribute loop stops at "/",
  // ">", "?" or any such byte.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         (c >= 192 && c != 215 && c != 247);
}

// Blanks collapsed to one and trimmed at both ends.
std::string Collapse(std::string_view text) {
  std::string out;
  bool pendingBlank = false;
  for (char c : text) {
    if (IsBlank(c)) {
      // A blank becomes pending only once something has been written, and it is written only
      // before a following non-blank, so leading and trailing blanks vanish. Example: " a \n b "
      // gives "a b".
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += c;
  }
  return out;
}

// Tokens of a declaration inside the document type: names, quoted strings
// (without their quotes) and parenthesised groups.
struct Token {
  std::string text;
  bool quoted = false;
};

std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c == '"' || c == '\'') {
      // An unclosed quote runs to the end of the text; i then goes past the size, which ends the
      // loop.
      const std::size_t close = s.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? s.size() : close;
      tokens.push_back({std::string(s.substr(i + 1, end - i - 1)), true});
      i = end + 1;
    } else if (c == '(') {
      int depth = 0;
      std::size_t j = i;
      for (; j < s.size(); ++j) {
        // The depth counts nested parentheses, so "(a|(b))" is one token with its parentheses
        // kept; an unbalanced group runs to the end.
        if (s[j] == '(') ++depth;
        if (s[j] == ')' && --depth == 0) break;
      }
      const std::size_t end = std::min(j + 1, s.size());
      tokens.push_back({std::string(s.substr(i, end - i)), false});
      i = end;
    } else {
      std::size_t j = i;
      while (j < s.size() && !IsBlank(s[j]) && s[j] != '"' && s[j] != '\'' && s[j] != '(') ++j;
      tokens.push_back({std::string(s.substr(i, j - i)), false});
      i = j;
    }
  }
  return tokens;
}

// The first of `stops` outside quotes, from `i`; npos when there is none.
// With ">" it is the end of a markup declaration.
std::size_t OutsideQuotes(std::string_view s, std::size_t i, std::string_view stops) {
  char quote = 0;
  for (; i < s.size(); ++i) {
    if (quote) {
      // Inside a quote only the same quote character closes it, so the ">" in "'a>b'" is not a
      // stop.
      if (s[i] == quote) quote = 0;
    } else if (s[i] == '"' || s[i] == '\'') {
      quote = s[i];
    } else if (stops.find(s[i]) != std::string_view::npos) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The value of a decimal or hexadecimal number, false when it does not parse.
bool ParseCode(std::string_view digits, int base, std::uint32_t& code) {
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    value = value * base + d;
    // The check after every digit keeps the value far from overflow and fails anything beyond the
    // last Unicode code point.
    if (value > 0x10FFFF) return false;
  }
  code = static_cast<std::uint32_t>(value);
  return true;
}

char PredefinedEntity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  // A result of 0 means the name is not predefined, and callers use the returned char as the
  // condition.
  return 0;
}

}  // namespace

std::string Utf8ToWindows1252(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (b < 0xC0) {  // a stray continuation byte
      out += kMissing;
      ++i;
    } else if (b < 0xF0) {  // two or three bytes, decoded as they stand
      const std::size_t len = b < 0xE0 ? 2 : 3;
      if (i + len > s.size()) {  // cut off by the end
        out += kMissing;
        // Nothing after a cut-off sequence is read, since the text ends inside it.
        break;
      }
      // The continuation bits are not checked; the low six bits of each following byte are taken.
      // Example: 0xC3 0xA9 gives 0xE9, which is written as that byte.
      std::uint32_t cp = b & (len == 2 ? 0x1F : 0x0F);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      out += Cp1252FromCodePoint(cp);
      i += len;
    } else {  // a longer sequence: its lead and continuation bytes are skipped
      // Leads 0xF8..0xFD claim five or six bytes, and 0xFE and 0xFF claim one. Only real
      // continuation bytes are skipped, so an ASCII byte that follows is not swallowed.
      const std::size_t len = b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : 1;
      std::size_t k = 1;
      while (k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
      out += kMissing;
      i += k;
    }
  }
  return out;
}

std::string Windows1252ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes 0x80..0x9F take their table code point, and every other byte is its own code point.
    // Example: 0xE9 gives 0xC3 0xA9.
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
  }
  return out;
}

// ---- the attribute list ----

void TXmlAttrList::Add(std::string name, std::string value) {
  // After the last smaller name is before the first name not smaller.
  const auto at = std::lower_bound(items_.begin(), items_.end(), name,
                                   [](const TXmlAttr& a, const std::string& n) { return a.Name < n; });
  // The insert keeps items_ sorted by name, the order Find's binary search needs, and each insert
  // shifts all later entries.
  items_.insert(at, TXmlAttr{std::move(name), std::move(value)});
}

void TXmlAttrList::Assign(std::vector<TXmlAttr> attrs) {
  // Adding one by one puts a later namesake in front of an earlier one: a
  // stable sort of the reversed order gives the same list.
  std::reverse(attrs.begin(), attrs.end());
  std::stable_sort(attrs.begin(), attrs.end(), [](const TXmlAttr& a, const TXmlAttr& b) { return a.Name < b.Name; });
  items_ = std::move(attrs);
}

const TXmlAttr* TXmlAttrList::Find(std::string_view name) const {
  std::size_t lo = 0, hi = items_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    // The byte-wise comparison matches the std::string ordering used for sorting; when names
    // repeat, the search may land on any one of them.
    const int c = std::string_view(items_[mid].Name).compare(name);
    if (c == 0) return &items_[mid];
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

std::string TXmlAttrList::Value(std::string_view name) const {
  const TXmlAttr* attr = Find(name);
  // An absent attribute and an empty one both give ""; only Find tells them apart.
  return attr ? attr->Value : std::string();
}

// ---- the scanner ----

const TXmlScanner::AttrDecl* TXmlScanner::ElementDecl::Find(std::string_view name) const {
  const auto found = ByName.find(name);
  // ByName holds indexes into Attrs, which stays in declaration order.
  return found == ByName.end() ? nullptr : &Attrs[found->second];
}

TXmlScanner::TXmlScanner() { Reset(); }

void TXmlScanner::Reset() {
  frames_.clear();
  // Frame 0 always exists and holds the document; an empty shared text makes NextPart report the
  // end at once.
  frames_.push_back({std::make_shared<const std::string>(), 0});
  folder_.clear();
  fromFile_ = false;
  kind_ = TXmlPartKind::None;
  name_.clear();
  text_.clear();
  attrs_.Clear();
  version_.clear();
  encoding_.clear();
  curEncoding_ = "UTF-8";
  standalone_ = false;
  sourceName_.clear();
  elements_.clear();
  entities_.clear();
  externalTexts_.clear();
  expanded_ = 0;
  bounded_ = false;
  // Both options go back to their defaults here, and UseText and ReadFile call Reset, so set them
  // after a document is loaded.
  CollapseWhitespace = true;
  KeepUtf8 = false;
}

void TXmlScanner::UseText(std::string_view text) {
  Reset();
  // The document ends at its terminating zero.
  const std::size_t nul = text.find('\0');
  // The copy runs up to the first NUL, or covers the whole text when there is none, since npos
  // takes everything.
  frames_.front().Text = std::make_shared<const std::string>(text.substr(0, nul));
  sourceName_ = "<MEMORY>";
}

bool TXmlScanner::ReadFile(const std::string& path) {
  Reset();
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened returns false after Reset, which leaves an empty document.
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;
  std::string text = content.str();
  // The text is also cut at its first NUL, as UseText does.
  text = text.substr(0, text.find('\0'));
  frames_.front().Text = std::make_shared<const std::string>(std::move(text));
  sourceName_ = path;
  const std::size_t slash = path.rfind('/');
  // folder_ keeps its trailing "/", so a relative system identifier is simply appended:
  // "d/doc.xml" and "ent.xml" give "d/ent.xml".
  folder_ = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  fromFile_ = true;
  return true;
}

void TXmlScanner::Rewind() {
  // All entity frames are dropped and the document starts over. Declarations, cached external
  // texts and the prolog's encoding stay, while the expansion budget starts afresh.
  frames_.resize(1);
  frames_.front().Pos = 0;
  kind_ = TXmlPartKind::None;
  name_.clear();
  text_.clear();
  attrs_.Clear();
  expanded_ = 0;
  bounded_ = false;
}

bool TXmlScanner::At(std::string_view opening) const {
  const Frame& f = frames_.back();
  // At most opening.size() bytes are compared, so a text that ends too early simply does not
  // match.
  return f.Text->compare(f.Pos, opening.size(), opening) == 0;
}

bool TXmlScanner::NextPart() {
  for (;;) {
    // The end of an entity's text continues with the text that referred to it.
    while (Pos() >= Cur().size()) {
      // Only the end of frame 0 ends the scan; finished entity texts are popped first, so Cur and
      // Pos then point inside some text.
      if (frames_.size() == 1) return false;
      frames_.pop_back();
    }
    const std::string& s = Cur();
    const std::size_t p = Pos();
    // "<?xml" counts as the prolog only when a blank follows, so "<?xml-stylesheet" goes to
    // ReadPI. For the same reason the longer openings are tested before "<".
    if (At("<?xml") && p + 5 < s.size() && IsBlank(s[p + 5])) {
      ReadProlog();
    } else if (At("<?")) {
      ReadPI();
    } else if (At("<!--")) {
      ReadComment();
    } else if (At("<!DOCTYPE")) {
      ReadDoctype();
    } else if (At("<![CDATA[")) {
      ReadCData();
    } else if (At("<")) {
      ReadTag();
    } else if (!ReadText()) {
      continue;  // only blanks, collapsed away
    }
    return true;
  }
}

void TXmlScanner::ReadProlog() {
  kind_ = TXmlPartKind::XmlProlog;
  name_ = "xml";
  text_.clear();
  attrs_.Clear();
  // The body between "<?xml" and "?>" is read as pseudo-attributes, with no reference expansion.
  const std::string_view body = TakeBody(5, "?>");
  std::size_t j = 0;
  ReadAttributesFrom(body, j, nullptr, false);
  version_ = attrs_.Value("version");
  encoding_ = attrs_.Value("encoding");
  // The name is upper-cased so that "utf-8" still selects the conversion in Translate; any other
  // name leaves the bytes as they are.
  curEncoding_ = encoding_.empty() ? "UTF-8" : base::UpperCase(encoding_);
  standalone_ = attrs_.Value("standalone") == "yes";
}

std::string_view TXmlScanner::TakeBody(std::size_t openLength, std::string_view closing) {
  const std::string& s = Cur();
  const std::size_t i = Pos() + openLength;
  const std::size_t close = s.find(closing, i);
  const std::size_t end = close == std::string::npos ? s.size() : close;
  // Without the closing text, the part runs to the end of the current text, and the position moves
  // there too.
  Pos() = close == std::string::npos ? s.size() : close + closing.size();
  return std::string_view(s).substr(i, end - i);
}

void TXmlScanner::ReadPI() {
  kind_ = TXmlPartKind::PI;
  attrs_.Clear();
  const std::string_view body = TakeBody(2, "?>");
  std::size_t j = 0;
  while (j < body.size() && !IsBlank(body[j])) ++j;
  // Example: "<?style href='a'?>" gives the name "style", the text "href='a'" and an attribute
  // href with the value a.
  name_ = body.substr(0, j);
  while (j < body.size() && IsBlank(body[j])) ++j;
  text_ = body.substr(j);
  std::size_t k = 0;
  // The PI's text is also read into attrs_ as pseudo-attributes, without expanding references.
  ReadAttributesFrom(text_, k, nullptr, false);
}

void TXmlScanner::ReadComment() {
  kind_ = TXmlPartKind::Comment;
  name_.clear();
  attrs_.Clear();
  // The comment's text is kept as raw bytes, with no translation.
  text_ = TakeBody(4, "-->");
}

void TXmlScanner::ReadDoctype() {
  const std::string& s = Cur();
  kind_ = TXmlPartKind::DtdDecl;
  attrs_.Clear();
  // 9 is the length of "<!DOCTYPE".
  const std::size_t begin = Pos() + 9;
  std::size_t subsetBegin = std::string::npos, subsetEnd = std::string::npos;
  // Up to "[" or ">" outside quotes.
  std::size_t i = std::min(OutsideQuotes(s, begin, "[>"), s.size());
  if (i < s.size() && s[i] == '[') {
    subsetBegin = i + 1;
    // The subset ends at the "]" outside quotes, comments and PIs.
    std::size_t j = subsetBegin;
    char quote = 0;
    while (j < s.size()) {
      if (quote) {
        if (s[j] == quote) quote = 0;
        ++j;
      } else if (s.compare(j, 4, "<!--") == 0) {
        const std::size_t c = s.find("-->", j + 4);
        j = c == std::string::npos ? s.size() : c + 3;
      } else if (s.compare(j, 2, "<?") == 0) {
        const std::size_t c = s.find("?>", j + 2);
        j = c == std::string::npos ? s.size() : c + 2;
      } else if (s[j] == '"' || s[j] == '\'') {
        quote = s[j++];
      } else if (s[j] == ']') {
        break;
      } else {
        ++j;
      }
    }
    subsetEnd = j;
    // The declarations are read here, when the DOCTYPE part is read, so entities and attribute
    // lists are known to every later part; without a "]" the subset runs to the end.
    ParseInternalSubset(std::string_view(s).substr(subsetBegin, std::min(subsetEnd, s.size()) - subsetBegin));
    // After the "]", the declaration ends at the next ">".
    i = subsetEnd < s.size() ? s.find('>', subsetEnd) : std::string::npos;
  } else if (i >= s.size()) {
    i = std::string::npos;
  }
  const std::size_t end = i == std::string::npos ? s.size() : i;
  // text_ holds everything after "<!DOCTYPE" up to the closing ">", internal subset included.
  text_ = s.substr(begin, end - begin);
  const std::vector<Token> tokens = Tokenize(std::string_view(s).substr(begin, (subsetBegin == std::string::npos
                                                                                     ? end
                                                                                     : subsetBegin - 1) -
                                                                                        begin));
  // The name comes only from the tokens before "["; in "<!DOCTYPE doc SYSTEM 'd.dtd' [ ]>" it is
  // "doc".
  name_ = tokens.empty() ? std::string() : tokens.front().text;
  Pos() = i == std::string::npos ? s.size() : i + 1;
}

void TXmlScanner::ReadCData() {
  kind_ = TXmlPartKind::CData;
  name_.clear();
  attrs_.Clear();
  // CDATA is translated, but references in it stay as written.
  text_ = Translate(TakeBody(9, "]]>"));
}

void TXmlScanner::ReadTag() {
  const std::string& s = Cur();
  attrs_.Clear();
  text_.clear();
  // An end tag's name starts after "</", and any attributes it has are not read.
  const bool endTag = At("</");
  std::size_t i = Pos() + (endTag ? 2 : 1);
  std::size_t j = i;
  while (j < s.size() && !IsBlank(s[j]) && s[j] != '/' && s[j] != '>') ++j;
  name_ = s.substr(i, j - i);
  if (endTag) {
    kind_ = TXmlPartKind::EndTag;
  } else {
    // Declarations for this element name, if the internal subset gave any, supply defaults and
    // value normalisation.
    const auto decl = elements_.find(name_);
    const ElementDecl* decls = decl == elements_.end() ? nullptr : &decl->second;
    // The attribute reader works on the rest of the current text from the end of the name, and k
    // reports how far it got.
    std::string_view rest(s.data() + j, s.size() - j);
    std::size_t k = 0;
    ReadAttributesFrom(rest, k, decls, true);
    j += k;
    // The reader stops at the first byte that cannot begin a name; a "/" there makes the tag
    // empty, as in "<a x='1'/>".
    kind_ = j < s.size() && s[j] == '/' ? TXmlPartKind::EmptyTag : TXmlPartKind::StartTag;
  }
  // Any ">" inside a quoted value has already been passed, so searching from j finds the tag's own
  // end.
  const std::size_t close = s.find('>', j);
  Pos() = close == std::string::npos ? s.size() : close + 1;
}

void TXmlScanner::ReadAttributesFrom(std::string_view s, std::size_t& i, const ElementDecl* decls,
                                     bool processValues) {
  // Collected in document order and sorted once at the tag's end: a tag may
  // hold a hundred thousand of them.
  std::vector<TXmlAttr> found;
  for (;;) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    // Reading stops at "/", ">", "?" or any other byte that cannot begin a name, and i tells the
    // caller where.
    if (i >= s.size() || !StartsName(static_cast<unsigned char>(s[i]))) break;
    std::size_t j = i;
    // The name runs up to a blank, "=", a quote or a byte that closes a tag.
    while (j < s.size() && !IsBlank(s[j]) && s[j] != '=' && s[j] != '>' && s[j] != '/' && s[j] != '?' &&
           s[j] != '"' && s[j] != '\'')
      ++j;
    std::string name(s.substr(i, j - i));
    i = j;
    while (i < s.size() && IsBlank(s[i])) ++i;
    std::string raw;
    // A name without "=" gets an empty value.
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && IsBlank(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        const char quote = s[i];
        const std::size_t close = s.find(quote, i + 1);
        const std::size_t end = close == std::string_view::npos ? s.size() : close;
        raw = std::string(s.substr(i + 1, end - i - 1));
        // An unclosed quote takes the rest of the text as the value.
        i = close == std::string_view::npos ? s.size() : close + 1;
      } else {
        // Unquoted: up to a blank or the tag's end.
        std::size_t k = i;
        while (k < s.size() && !IsBlank(s[k]) && s[k] != '>') ++k;
        raw = std::string(s.substr(i, k - i));
        i = k;
      }
    }
    // Undeclared attributes still get their references expanded and their blanks turned into
    // spaces, but are not collapsed.
    if (processValues) raw = ProcessAttrValue(raw, decls ? decls->Find(name) : nullptr);
    found.push_back(TXmlAttr{std::move(name), std::move(raw)});
  }
  if (decls && processValues) {
    // Declared defaults the tag does not give, after its own attributes.
    std::vector<std::string_view> given;
    given.reserve(found.size());
    for (const TXmlAttr& a : found) given.push_back(a.Name);
    // The names are sorted once, so each declared default is checked by binary search rather than
    // by a scan over all given names.
    std::sort(given.begin(), given.end());
    std::vector<TXmlAttr> defaults;
    for (const AttrDecl& d : decls->Attrs)
      if (d.HasDefault && !std::binary_search(given.begin(), given.end(), std::string_view(d.Name)))
        defaults.push_back(TXmlAttr{d.Name, ProcessAttrValue(d.Default, &d)});
    for (TXmlAttr& a : defaults) found.push_back(std::move(a));
  }
  attrs_.Assign(std::move(found));
}

std::string TXmlScanner::ProcessAttrValue(const std::string& raw, const AttrDecl* decl) {
  // Expansion runs first, so blanks that come from entity texts or character references are turned
  // into spaces as well.
  std::string value = ExpandReferences(raw, 0);
  for (char& c : value)
    if (IsBlank(c)) c = ' ';
  // Every declared type other than CDATA is collapsed, an enumeration such as "(a|b)" included.
  // Example: " a\tb " becomes " a b " and then "a b".
  if (decl && decl->Type != "CDATA") value = Collapse(value);
  return value;
}

std::string TXmlScanner::ExpandReferences(const std::string& raw, int depth) {
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    // The text between references is translated piece by piece, and each reference adds its own,
    // already translated, text.
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string::npos) {
      out += Translate(std::string_view(raw).substr(i));
      break;
    }
    out += Translate(std::string_view(raw).substr(i, amp - i));
    const std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string::npos) {  // no reference after all; the rest stays
      // Without a ";" anywhere further on, the "&" and everything after it stay as text.
      out += Translate(std::string_view(raw).substr(amp));
      break;
    }
    const std::string body = raw.substr(amp + 1, semi - amp - 1);
    i = semi + 1;
    if (!body.empty() && body[0] == '#') {
      // A hex reference that does not parse becomes code 0, and a decimal one becomes a blank.
      out += CharReference(body, body.size() > 1 && (body[1] == 'x' || body[1] == 'X') ? 0 : 32);
    } else if (const char c = PredefinedEntity(body)) {
      out += c;
    } else if (depth >= static_cast<int>(kMaxEntityDepth) && entities_.count(body)) {
      bounded_ = true;
      out += Translate(body);
    } else if (std::shared_ptr<const std::string> text = EntityText(body)) {
      // Each level's text is expanded again, so references nested in entity values resolve, one
      // recursion level per nesting.
      out += ExpandReferences(*text, depth + 1);
    } else {
      // An unknown name is written as its bare name.
      out += Translate(body);
    }
  }
  return out;
}

std::string TXmlScanner::CharReference(std::string_view body, std::uint32_t failedCode) const {
  std::uint32_t code = failedCode;
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  // When the digits do not parse, the caller's code is used; the parse already refuses anything
  // above 0x10FFFF.
  if (!ParseCode(body.substr(hex ? 2 : 1), hex ? 16 : 10, code)) code = failedCode;
  if (KeepUtf8 && curEncoding_ == "UTF-8") {
    std::string out;
    // Surrogate codes cannot be encoded in UTF-8, so they and anything out of range become U+FFFD.
    AppendUtf8(out, code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) ? code : 0xFFFD);
    return out;
  }
  // Codes up to 255 are that byte; above, the Windows-1252 character, if any.
  return std::string(1, code <= 0xFF ? static_cast<char>(code) : Cp1252FromCodePoint(code));
}

bool TXmlScanner::ReadText() {
  std::string out;
  bool consumed = false;
  for (;;) {
    // Text can run across frames: when an entity's text ends, the text after its reference
    // continues the same part.
    if (Pos() >= Cur().size()) {
      if (frames_.size() == 1) break;
      frames_.pop_back();
      continue;
    }
    const std::string& s = Cur();
    const std::size_t p = Pos();
    // A "<" in any frame ends the text; an entity frame is left on the stack, so NextPart reads
    // its markup next.
    if (s[p] == '<') break;
    consumed = true;
    // Plain text runs to the next "<" or "&" and is translated in one piece.
    std::size_t q = s.find_first_of("<&", p);
    if (q == std::string::npos) q = s.size();
    if (q > p) {
      out += Translate(std::string_view(s).substr(p, q - p));
      Pos() = q;
      continue;
    }
    // A reference runs to the next ";" anywhere further on; without one the
    // "&" is dropped.
    const std::size_t semi = s.find(';', p + 1);
    if (semi == std::string::npos) {
      Pos() = p + 1;
      continue;
    }
    const std::string body = s.substr(p + 1, semi - p - 1);
    Pos() = semi + 1;
    if (!body.empty() && body[0] == '#') {
      out += CharReference(body, 32);
    } else if (const char c = PredefinedEntity(body)) {
      out += c;
    } else if (frames_.size() >= kMaxEntityDepth && entities_.count(body)) {
      bounded_ = true;
      out += Translate(body);
    } else if (std::shared_ptr<const std::string> text = EntityText(body)) {
      frames_.push_back({std::move(text), 0});  // scanned as if it stood here
    } else {
      // Undeclared names, and external entities that are not read, are written as the bare name.
      out += Translate(body);
    }
  }
  if (CollapseWhitespace) {
    out = Collapse(out);
    // After collapsing, an all-blank text is no part at all, and NextPart moves on.
    if (out.empty()) return false;
  } else if (!consumed) {
    // Without collapsing, any consumed text is a part, even one that came out empty.
    return false;
  }
  kind_ = TXmlPartKind::Text;
  name_.clear();
  attrs_.Clear();
  text_ = std::move(out);
  return true;
}

std::shared_ptr<const std::string> TXmlScanner::EntityText(const std::string& name) {
  const auto found = entities_.find(name);
  if (found == entities_.end()) return nullptr;
  std::shared_ptr<const std::string> text;
  if (!found->second.External) {
    // An internal entity's text is copied into a new shared string at each use.
    text = std::make_shared<const std::string>(found->second.Value);
  } else {
    // Only a document read from a file may make the scanner read another.
    if (!fromFile_) return nullptr;
    auto cached = externalTexts_.find(name);
    if (cached == externalTexts_.end()) {
      const std::string& id = found->second.SystemId;
      // A system identifier beginning with "/" is used as the path; any other is appended to the
      // document's folder.
      const std::string path = !id.empty() && id[0] == '/' ? id : folder_ + id;
      TXmlScanner reader;
      std::string content;
      // A file that cannot be read is cached as an empty text, so it is tried only once per name
      // until Reset.
      if (reader.ReadFile(path)) content = *reader.frames_.front().Text;
      cached = externalTexts_.emplace(name, std::make_shared<const std::string>(std::move(content))).first;
    }
    text = cached->second;
  }
  // The plus one means even an empty text uses up some of the budget.
  expanded_ += text->size() + 1;
  if (expanded_ > kMaxExpandedBytes) {
    bounded_ = true;
    // Returning null makes the callers write the bare name instead.
    return nullptr;
  }
  return text;
}

std::string TXmlScanner::Translate(std::string_view bytes) const {
  // Only a UTF-8 document is converted, and only while KeepUtf8 is off; other encodings pass their
  // bytes through.
  return curEncoding_ == "UTF-8" && !KeepUtf8 ? Utf8ToWindows1252(bytes) : std::string(bytes);
}

void TXmlScanner::ParseInternalSubset(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 4, "<!--") == 0) {
      const std::size_t c = s.find("-->", i + 4);
      i = c == std::string_view::npos ? s.size() : c + 3;
    } else if (s.compare(i, 2, "<?") == 0) {
      const std::size_t c = s.find("?>", i + 2);
      i = c == std::string_view::npos ? s.size() : c + 2;
    } else if (s.compare(i, 2, "<!") == 0) {
      const std::size_t end = OutsideQuotes(s, i + 2, ">");
      const std::size_t stop = end == std::string_view::npos ? s.size() : end;
      const std::string_view decl = s.substr(i + 2, stop - i - 2);
      // Only ENTITY and ATTLIST declarations are read; ELEMENT, NOTATION and any others are passed
      // over.
      if (decl.substr(0, 6) == "ENTITY") ParseEntityDecl(decl.substr(6));
      else if (decl.substr(0, 7) == "ATTLIST") ParseAttlistDecl(decl.substr(7));
      i = end == std::string_view::npos ? s.size() : end + 1;
    } else {
      // Anything between declarations, such as blanks or a parameter-entity reference, is skipped
      // one byte at a time.
      ++i;
    }
  }
}

void TXmlScanner::ParseEntityDecl(std::string_view decl) {
  const std::vector<Token> tokens = Tokenize(decl);
  // Parameter entities ("%") serve only declarations the scanner does not read.
  if (tokens.empty() || tokens[0].quoted || tokens[0].text == "%") return;
  std::size_t t = 0;
  const std::string name = tokens[t++].text;
  EntityDecl entity;
  if (t < tokens.size() && tokens[t].quoted) {
    // The literal value is stored as written, and its references are expanded only where the
    // entity is used.
    entity.Value = tokens[t].text;
  } else if (t < tokens.size() && (tokens[t].text == "SYSTEM" || tokens[t].text == "PUBLIC")) {
    const bool isPublic = tokens[t].text == "PUBLIC";
    // PUBLIC puts a public identifier before the system one, and that identifier is skipped, so
    // PUBLIC 'p' 's' keeps 's'.
    t += isPublic ? 2 : 1;
    if (t >= tokens.size() || !tokens[t].quoted) return;
    entity.External = true;
    entity.SystemId = tokens[t++].text;
    // An unparsed entity (NDATA) has no text to put in place.
    if (t < tokens.size() && tokens[t].text == "NDATA") return;
  } else {
    // Anything else, such as a missing value, declares nothing.
    return;
  }
  // The first declaration of a name binds.
  entities_.emplace(name, std::move(entity));
}

void TXmlScanner::ParseAttlistDecl(std::string_view decl) {
  const std::vector<Token> tokens = Tokenize(decl);
  if (tokens.empty()) return;
  // operator[] creates the element's entry even when no attribute follows.
  ElementDecl& element = elements_[tokens[0].text];
  std::size_t t = 1;
  // Each round needs a name token and a type token. Example: "e a CDATA 'x' b (p|q) #REQUIRED"
  // gives a with the default x, and b of type "(p|q)" with no default.
  while (t + 1 < tokens.size()) {
    AttrDecl d;
    d.Name = tokens[t++].text;
    d.Type = tokens[t++].text;
    if (d.Type == "NOTATION" && t < tokens.size()) ++t;  // its group
    if (t < tokens.size() && tokens[t].quoted) {
      d.Default = tokens[t++].text;
      d.HasDefault = true;
    } else if (t < tokens.size() && tokens[t].text == "#FIXED") {
      ++t;
      if (t < tokens.size() && tokens[t].quoted) {
        d.Default = tokens[t++].text;
        d.HasDefault = true;
      }
    } else if (t < tokens.size()) {
      ++t;  // #REQUIRED, #IMPLIED
    }
    // The first declaration of a name binds.
    if (element.ByName.emplace(d.Name, element.Attrs.size()).second) element.Attrs.push_back(std::move(d));
  }
}

}  // namespace base
