// The XML scanner: its parts, attributes, references, document type and
// translation, by tables; every document is also scanned cut at each length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Sandbox.h"
#include "base/XmlScanner.h"

using base::TXmlPartKind;
using base::TXmlScanner;

namespace {

// One part as "Kind|name|text|attr=value,attr=value".
std::string Describe(const TXmlScanner& s) {
  std::string out = std::string(base::kXmlPartNames[static_cast<int>(s.PartKind())]) + "|" + s.PartName() + "|" +
                    s.PartText() + "|";
  bool first = true;
  for (const auto& a : s.PartAttributes()) {
    out += (first ? "" : ",") + a.Name + "=" + a.Value;
    first = false;
  }
  return out;
}

std::vector<std::string> Scan(TXmlScanner& s, const std::string& doc, bool collapse) {
  s.UseText(doc);
  s.CollapseWhitespace = collapse;
  s.Rewind();
  std::vector<std::string> parts;
  while (s.NextPart() && parts.size() < 1000) parts.push_back(Describe(s));
  return parts;
}

struct Case {
  const char* name;
  std::string doc;
  bool collapse;
  std::vector<std::string> parts;
};

const std::string kE9 = "\xC3\xA9";  // e with acute accent in UTF-8

const std::vector<Case> kCases = {
    {"no prolog: the first tag comes first", "<a>x</a>", true, {"Start Tag|a||", "Text||x|", "End Tag|a||"}},
    {"blanks between tags are parts of their own without collapsing",
     "<a>\n  <b/>\n</a>",
     false,
     {"Start Tag|a||", "Text||\n  |", "Empty Tag|b||", "Text||\n|", "End Tag|a||"}},
    {"and vanish with it", "<a>\n  <b/>\n  x \t y \n</a>", true,
     {"Start Tag|a||", "Empty Tag|b||", "Text||x y|", "End Tag|a||"}},
    {"attributes by name, not document order",
     "<File Terminate=\"yes\" Name=\"a.txt\" Destination='ApplicationFolder'/>",
     true,
     {"Empty Tag|File||Destination=ApplicationFolder,Name=a.txt,Terminate=yes"}},
    {"a duplicate name goes in front of its namesake", "<a x=\"1\" x=\"2\" w=\"0\">", true,
     {"Start Tag|a||w=0,x=2,x=1"}},
    {"entity in an attribute", "<Info Text=\"Tom &amp; Jerry\"/>", true, {"Empty Tag|Info||Text=Tom & Jerry"}},
    {"UTF-8 text arrives as Windows-1252", "<a>caf" + kE9 + "</a>", true,
     {"Start Tag|a||", "Text||caf\xE9|", "End Tag|a||"}},
    {"and so do attribute values", "<a v=\"" + kE9 + "\"/>", true, {"Empty Tag|a||v=\xE9"}},
    {"another encoding leaves the bytes alone",
     "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>" + kE9 + "</a>",
     true,
     {"XML Prolog|xml||encoding=iso-8859-1,version=1.0", "Start Tag|a||", "Text||" + kE9 + "|", "End Tag|a||"}},
    {"comment, PI and CDATA",
     "<?xml version=\"1.0\"?><!-- note --><?style href=\"x\" rest?><![CDATA[<raw> &amp; " + kE9 + "]]>",
     true,
     {"XML Prolog|xml||version=1.0", "Comment|| note |", "PI|style|href=\"x\" rest|href=x,rest=",
      "CDATA||<raw> &amp; \xE9|"}},
    {"character references in text: a failure is a blank", "<a>&#65;&#x42;&#X43;&#zz;&#xzz;.</a>", false,
     {"Start Tag|a||", "Text||ABC  .|", "End Tag|a||"}},
    {"in attributes the hexadecimal failure is code 0", "<a v=\"&#65;&#x42;&#zz;&#xqq;\"/>", true,
     {"Empty Tag|a||v=AB " + std::string(1, '\0')}},
    {"named references, unknown names bare, a lone & dropped",
     "<a>&lt;&gt;&amp;&apos;&quot;&nbsp;|a & b</a>;",
     false,
     {"Start Tag|a||", "Text||<>&'\"nbsp|a  b</a>|"}},
    {"a lone & in an attribute stays", "<a v=\"x &amp; y & z\"/>", true, {"Empty Tag|a||v=x & y & z"}},
    {"blanks in attribute values become blanks", "<a v=\"1\t2\r\n3\"/>", true, {"Empty Tag|a||v=1 2  3"}},
    {"an attribute name must start with a letter", "<a 1x=\"y\" b=\"c\"><b _x=\"1\">", true,
     {"Start Tag|a||", "Start Tag|b||_x=1"}},
    {"empty tag with blanks before the slash", "<a b=\"1\" />", true, {"Empty Tag|a||b=1"}},
    {"document type: attribute defaults and entities",
     "<!DOCTYPE m [\n<!ATTLIST File Terminate CDATA \"no\" Kind (a|b) \" a \" Opt CDATA #IMPLIED>\n"
     "<!ENTITY who \"Orlendt &amp; Co\"><!ENTITY nested \"<b>in</b>\"><!-- ] > -->\n]><m who=\"&who;\">"
     "<File Kind=\" b  c \"/><File/>&who;&nested;</m>",
     true,
     {"DTD Declaration|m| m [\n<!ATTLIST File Terminate CDATA \"no\" Kind (a|b) \" a \" Opt CDATA #IMPLIED>\n"
      "<!ENTITY who \"Orlendt &amp; Co\"><!ENTITY nested \"<b>in</b>\"><!-- ] > -->\n]|",
      "Start Tag|m||who=Orlendt & Co", "Empty Tag|File||Kind=b c,Terminate=no", "Empty Tag|File||Kind=a,Terminate=no",
      "Text||Orlendt & Co|", "Start Tag|b||", "Text||in|", "End Tag|b||", "End Tag|m||"}},
    {"a parameter entity neither binds nor shadows the general name",
     "<!DOCTYPE m [<!ENTITY % p \"x\"><!ENTITY p \"general\">]><m>&p;</m>",
     true,
     {"DTD Declaration|m| m [<!ENTITY % p \"x\"><!ENTITY p \"general\">]|", "Start Tag|m||", "Text||general|",
      "End Tag|m||"}},
    {"self-referring and exponential entities end",
     "<!DOCTYPE m [<!ENTITY a \"x&a;\"><!ENTITY b \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
     "<!ENTITY c \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY d \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
     "<!ENTITY e \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY f \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">"
     "<!ENTITY g \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\"><!ENTITY h \"0123456789012345678901234567890123456789\">]>"
     "<m v=\"&b;\">&a;</m>",
     true,
     {}},  // only that it ends; checked below
    {"missing terminators run to the end", "<a>text<!-- never closed", true,
     {"Start Tag|a||", "Text||text|", "Comment|| never closed|"}},
    {"an unclosed value runs to the end", "<a b=\"unclosed", true, {"Start Tag|a||b=unclosed"}},
    {"an unclosed CDATA", "<![CDATA[abc", true, {"CDATA||abc|"}},
    {"the text ends at its first NUL", std::string("<a/>\0<b/>", 9), true, {"Empty Tag|a||"}},
};

TEST(XmlScannerTest, PartsFromTheTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TXmlScanner s;
    const std::vector<std::string> parts = Scan(s, c.doc, c.collapse);
    if (std::string(c.name).rfind("self-referring", 0) == 0) {
      ASSERT_EQ(parts.size(), 4u);
      EXPECT_LE(parts[1].size(), 2u << 20);
      continue;
    }
    EXPECT_EQ(parts, c.parts);
  }
}

TEST(XmlScannerTest, EveryCutOfEveryDocumentScansToItsEnd) {
  // A document cut anywhere (a download that ended early) still scans: the
  // parts come out and the scan ends, whatever construct the cut split.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (std::size_t len = 0; len <= c.doc.size(); ++len) {
      TXmlScanner s;
      s.UseText(c.doc.substr(0, len));
      s.CollapseWhitespace = c.collapse;
      s.Rewind();
      std::size_t steps = 0;
      while (s.NextPart()) ASSERT_LT(++steps, len + 2);
      EXPECT_FALSE(s.NextPart());
    }
  }
}

TEST(XmlScannerTest, PrologSetsTheDocumentProperties) {
  struct Prolog {
    std::string doc;
    std::string encoding, inForce;
    bool standalone;
  };
  const std::vector<Prolog> cases = {
      {"<a/>", "", "UTF-8", false},
      {"<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><a/>", "utf-8", "UTF-8", true},
      {"<?xml\tversion='1.0' encoding='Windows-1252' standalone='no'?>", "Windows-1252", "WINDOWS-1252", false},
  };
  for (const Prolog& p : cases) {
    SCOPED_TRACE(p.doc);
    TXmlScanner s;
    s.UseText(p.doc);
    s.Rewind();
    while (s.NextPart()) {
    }
    EXPECT_EQ(s.Encoding(), p.encoding);
    EXPECT_EQ(s.CurEncoding(), p.inForce);
    EXPECT_EQ(s.Standalone(), p.standalone);
    EXPECT_EQ(s.SourceName(), "<MEMORY>");
  }
  // "<?xmlfoo" is a PI, not a prolog.
  TXmlScanner s;
  s.UseText("<?xmlfoo bar?>");
  s.Rewind();
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartKind(), TXmlPartKind::PI);
  EXPECT_EQ(s.PartName(), "xmlfoo");
}

TEST(XmlScannerTest, RewindKeepsTheFlagAndTheEndKeepsTheLastText) {
  TXmlScanner s;
  s.UseText("<a>zero</a><b/>one");
  s.CollapseWhitespace = false;
  s.Rewind();
  while (s.NextPart()) {
  }
  EXPECT_EQ(s.PartText(), "one");  // what a reader at the end still sees
  EXPECT_EQ(s.PartKind(), TXmlPartKind::Text);
  s.Rewind();
  EXPECT_FALSE(s.CollapseWhitespace);
  EXPECT_EQ(s.PartKind(), TXmlPartKind::None);
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartName(), "a");
  s.UseText("<c/>");
  EXPECT_TRUE(s.CollapseWhitespace);
}

TEST(XmlScannerTest, AttributeLookupIsExactAndBisecting) {
  base::TXmlAttrList list;
  for (const char* name : {"Name", "Destination", "Terminate", "name", "Alpha", "Zeta"}) list.Add(name, name);
  ASSERT_EQ(list.Count(), 6u);
  EXPECT_EQ(list[0].Name, "Alpha");
  EXPECT_EQ(list[5].Name, "name");  // lower case sorts after upper case
  for (const char* name : {"Name", "Destination", "Terminate", "name", "Alpha", "Zeta"}) EXPECT_EQ(list.Value(name), name);
  EXPECT_EQ(list.Find("NAME"), nullptr);
  EXPECT_EQ(list.Find("Nam"), nullptr);
}

TEST(XmlScannerTest, AssignMakesTheListAddingOneByOneMakes) {
  // Names in document order, namesakes among them.
  const std::vector<std::string> names = {"b", "a", "b", "C", "a", "b", "", "c", "C"};
  base::TXmlAttrList added, assigned;
  std::vector<base::TXmlAttr> attrs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    added.Add(names[i], std::to_string(i));
    attrs.push_back({names[i], std::to_string(i)});
  }
  assigned.Assign(attrs);
  std::string order;
  for (const auto& a : assigned) order += "[" + a.Name + "=" + a.Value + "]";
  EXPECT_EQ(order, "[=6][C=8][C=3][a=4][a=1][b=5][b=2][b=0][c=7]");
  ASSERT_EQ(added.Count(), assigned.Count());
  for (std::size_t i = 0; i < added.Count(); ++i) {
    EXPECT_EQ(added[i].Name, assigned[i].Name) << i;
    EXPECT_EQ(added[i].Value, assigned[i].Value) << i;
  }
}

// "n" and the number, five digits: names that sort as their numbers do.
std::string AttrName(int i) {
  std::string digits = std::to_string(i);
  return "n" + std::string(5 - digits.size(), '0') + digits;
}

TEST(XmlScannerTest, ElementOfAHundredThousandAttributes) {
  // Written in descending order, each name the smallest so far, a tenth of
  // them twice: every one is found with its value, the list reads in name
  // order and a later namesake comes first.
  constexpr int kCount = 100000;
  std::string doc = "<?xml version=\"1.0\"?><Updates><File";
  for (int i = kCount - 1; i >= 0; --i) {
    doc += " " + AttrName(i) + "=\"" + std::to_string(i) + "\"";
    if (i % 10 == 0) doc += " " + AttrName(i) + "='again " + std::to_string(i) + "'";
  }
  doc += "/></Updates>";
  TXmlScanner s;
  s.UseText(doc);
  s.Rewind();
  ASSERT_TRUE(s.NextPart());  // the prolog
  ASSERT_TRUE(s.NextPart());
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartKind(), TXmlPartKind::EmptyTag);
  EXPECT_EQ(s.PartName(), "File");
  const base::TXmlAttrList& attrs = s.PartAttributes();
  ASSERT_EQ(attrs.Count(), static_cast<std::size_t>(kCount + kCount / 10));
  std::size_t at = 0;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = AttrName(i), value = std::to_string(i);
    if (i % 10 == 0) {
      ASSERT_EQ(attrs[at].Name, name);
      ASSERT_EQ(attrs[at++].Value, "again " + value);
    }
    ASSERT_EQ(attrs[at].Name, name);
    ASSERT_EQ(attrs[at++].Value, value);
    const base::TXmlAttr* found = attrs.Find(name);
    ASSERT_NE(found, nullptr) << name;
    ASSERT_EQ(found->Name, name);
    if (i % 10 != 0) {
      ASSERT_EQ(found->Value, value) << name;
    }
  }
  EXPECT_EQ(attrs.Find("n100000"), nullptr);
  EXPECT_EQ(attrs.Find("N00001"), nullptr);
  EXPECT_EQ(attrs.Value("n99999"), "99999");
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartKind(), TXmlPartKind::EndTag);
  EXPECT_EQ(s.PartAttributes().Count(), 0u);
  EXPECT_FALSE(s.NextPart());
}

TEST(XmlScannerTest, DefaultsOfAHundredThousandDeclaredAttributes) {
  // Every name declared with a default, every other one given by the tag:
  // the given ones keep their value (collapsed, for a declared type), the
  // rest take their default.
  constexpr int kCount = 100000;
  std::string doc = "<!DOCTYPE m [<!ATTLIST File";
  for (int i = 0; i < kCount; ++i) doc += " " + AttrName(i) + (i % 3 ? " CDATA" : " NMTOKEN") + " 'd" + std::to_string(i) + "'";
  doc += ">]><m><File";
  for (int i = kCount - 1; i >= 0; i -= 2) doc += " " + AttrName(i) + "=\" g" + std::to_string(i) + " \"";
  doc += "/></m>";
  TXmlScanner s;
  s.UseText(doc);
  s.Rewind();
  while (s.NextPart() && s.PartName() != "File") {
  }
  ASSERT_EQ(s.PartKind(), TXmlPartKind::EmptyTag);
  const base::TXmlAttrList& attrs = s.PartAttributes();
  ASSERT_EQ(attrs.Count(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    const std::string given = i % 3 ? " g" + std::to_string(i) + " " : "g" + std::to_string(i);
    const std::string expected = i % 2 ? given : "d" + std::to_string(i);
    ASSERT_EQ(attrs[i].Name, AttrName(i));
    ASSERT_EQ(attrs[i].Value, expected) << AttrName(i);
    ASSERT_EQ(attrs.Value(AttrName(i)), expected);
  }
}

TEST(XmlScannerTest, Utf8ToWindows1252ByTheRules) {
  const char q = static_cast<char>(191);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ASCII", "plain ASCII"},
      {"\xE2\x82\xAC", "\x80"},                     // euro sign
      {"\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D", "\x81\x8D\x8F\x90\x9D"},  // the five unassigned codes
      {"\xC2\x80", std::string(1, q)},              // a C1 code Windows-1252 lacks
      {"\xE2\x80\x9C\xC5\xA0", "\x93\x8A"},          // left double quote, S with caron
      {"\xE4\xB8\xAD", std::string(1, q)},           // a character the set lacks
      {"a\xF0\x9F\x98\x80" "b", std::string("a") + q + "b"},  // four bytes skipped as one
      {"a\x80" "b", std::string("a") + q + "b"},      // a stray continuation byte
      {"a\xC3", std::string("a") + q},                // cut off by the end
      {"a\xE2\x82", std::string("a") + q},
      {"\xC3(", "\xE8"},                            // continuation bytes are not checked
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(base::Utf8ToWindows1252(in), out);
  }
  EXPECT_EQ(base::Windows1252ToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(XmlScannerTest, ExternalEntitiesOnlyFromAFile) {
  testsupport::Sandbox sandbox;
  sandbox.WriteFile("ext.txt", "from the file");
  const std::string doc = "<!DOCTYPE m [<!ENTITY ext SYSTEM \"ext.txt\">]><m>&ext;</m>";
  sandbox.WriteFile("doc.xml", doc);
  TXmlScanner fromFile;
  ASSERT_TRUE(fromFile.ReadFile(sandbox / "doc.xml"));
  fromFile.Rewind();
  std::vector<std::string> texts;
  while (fromFile.NextPart())
    if (fromFile.PartKind() == TXmlPartKind::Text) texts.push_back(fromFile.PartText());
  EXPECT_EQ(texts, std::vector<std::string>{"from the file"});

  // A document handed over as text (a manifest from the network) never makes
  // the scanner open a file: the reference stays a bare name.
  TXmlScanner fromText;
  EXPECT_EQ(Scan(fromText, doc, true).at(2), "Text||ext|");
  EXPECT_FALSE(fromText.ReadFile(sandbox / "missing.xml"));
  EXPECT_FALSE(fromText.NextPart());
}

// Readers of addresses keep the document's UTF-8; the flag goes with a reset.
TEST(XmlScannerTest, KeepUtf8LeavesTextAndValuesAsWritten) {
  const std::string doc = "<a href=\"caf\xC3\xA9/&#x1F600;&#233;\">\xE2\x82\xAC&#8364;</a>";
  TXmlScanner s;
  s.UseText(doc);
  s.KeepUtf8 = true;
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartAttributes().Value("href"), "caf\xC3\xA9/\xF0\x9F\x98\x80\xC3\xA9");
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartText(), "\xE2\x82\xAC\xE2\x82\xAC");
  s.UseText(doc);
  EXPECT_FALSE(s.KeepUtf8);
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartAttributes().Value("href"), "caf\xE9/\xBF\xE9");
}

// Entities cut by the depth or size bound are reported, in text and in
// attribute values alike; honest entities are not.
TEST(XmlScannerTest, ExpansionBoundedTellsACutEntity) {
  std::string laughs = "<!DOCTYPE m [<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 30; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + "&l" + std::to_string(i - 1) + ";&l" +
              std::to_string(i - 1) + ";\">";
  laughs += "]>";
  std::string deep = "<!DOCTYPE m [<!ENTITY d0 \"x\">";
  for (int i = 1; i <= 40; ++i)
    deep += "<!ENTITY d" + std::to_string(i) + " \"&d" + std::to_string(i - 1) + ";\">";
  deep += "]>";
  const struct {
    std::string doc;
    bool bounded;
  } cases[] = {
      {"<!DOCTYPE m [<!ENTITY e \"fine\">]><m a=\"&e;\">&e;</m>", false},
      {laughs + "<m>&l30;</m>", true},
      {laughs + "<m a=\"&l30;\"/>", true},
      {deep + "<m>&d40;</m>", true},
      {deep + "<m a=\"&d40;\"/>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc.substr(0, 60));
    TXmlScanner s;
    s.UseText(c.doc);
    while (s.NextPart()) {
    }
    EXPECT_EQ(s.ExpansionBounded(), c.bounded);
    s.Rewind();
    EXPECT_FALSE(s.ExpansionBounded());
  }
}

}  // namespace
