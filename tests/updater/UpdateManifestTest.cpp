// The rules a manifest's File element is read by, by tables: where an entry's
// destination points and which entries stay inside the program's folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/UpdateManifest.h"

namespace {

TEST(UpdateManifestTest, DestinationsAsFolders) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ApplicationFolder", ""},        // the program's folder itself
      {"plugins", "plugins/"},          //
      {"lib\\codecs", "lib/codecs/"},   // either separator
      {"plugins/", "plugins//"},        // the "/" is added whatever the value ends in
      {"", "/"},                        // an empty value is the root, which the safety rule refuses
      {std::string(45, 'd'), std::string(40, 'd')},  // cut to 40 characters, "/" included
      {std::string(39, 'd'), std::string(39, 'd') + "/"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(updater::ManifestDestination(value), expected) << value;
}

TEST(UpdateManifestTest, OnlyEntriesInsideTheProgramFolderAreSafe) {
  struct Case {
    std::string name;
    std::string destination;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"readme.txt", "", true},
      {"readme.txt", "plugins/", true},
      {"..readme", "..x/", true},  // dots inside a name or segment are fine
      {"a/b.txt", "", false},
      {"a\\b.txt", "", false},
      {std::string("a\0b", 3), "", false},
      {".", "", false},
      {"..", "", false},
      {"passwd", "/etc/", false},
      {"x.txt", "../", false},
      {"y.txt", "plugins/../../up/", false},
      {"z.txt", "plugins/..", false},
      {"z.txt", std::string("p\0/", 3), false},
  };
  for (const Case& c : cases) {
    updater::TUpdateFileEntry entry;
    entry.Name = c.name;
    entry.Destination = c.destination;
    EXPECT_EQ(updater::IsSafeEntry(entry), c.safe) << c.destination << c.name;
  }
}

TEST(UpdateManifestTest, OnlyAWholeDocumentIsComplete) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<?xml version=\"1.0\"?><Updates><A/></Updates>", true},
      {"<Updates><A>text</A></Updates>\r\n", true},  // no prolog; blanks after the root
      {"<Updates/>", true},
      {"<Updates></Updates><!-- note --><?pi data?>", true},
      {"", false},
      {"<?xml version=\"1.0\"?>", false},
      {"<Updates><A/>", false},
      {"<Updates><A/></Updates", false},
      {"<Updates><File Name=\"a", false},
      {"<Updates><Details>text", false},
      {"<Updates><A></B></Updates>", false},               // the end tag of another element
      {"<Updates></Updates><Updates></Updates>", false},   // a second root
      {"<Updates></Updates>trailing", false},
      {"<Updates></Updates><!-- cut", false},
      {"</Updates>", false},
  };
  for (const auto& [text, complete] : cases) EXPECT_EQ(updater::ManifestIsComplete(text), complete) << text;
}

TEST(UpdateManifestTest, NoCutOfAManifestIsComplete) {
  const std::string whole =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Updates>\n <Details>\n  <ApplicationName>Velmora"
      "</ApplicationName>\n  <Version>9.0</Version>\n </Details>\n <ChangeLog><Info Text=\"a &amp; b\"/></ChangeLog>\n"
      " <Instructions>\n  <File Name=\"a.txt\" Destination=\"ApplicationFolder\" Terminate=\"no\"/>\n"
      "  <File Name=\"b.txt\" Destination=\"docs\" Terminate=\"yes\"/>\n </Instructions>\n<![CDATA[x]]></Updates>\n";
  ASSERT_TRUE(updater::ManifestIsComplete(whole));
  const std::size_t end = whole.rfind('>') + 1;
  for (std::size_t length = 0; length < end; ++length)
    EXPECT_FALSE(updater::ManifestIsComplete(whole.substr(0, length))) << whole.substr(0, length);
}

}  // namespace
