#include "base/SiteFolderName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::ExtractSiteHost;
using base::SiteFolderName;
using base::SiteHostOfFolder;

TEST(SiteFolderNameTest, AFolderNameLeadsBackToItsHostAndPort) {
  struct Case {
    std::string folder, host;
  } cases[] = {
      {"127.0.0.1_8082", "127.0.0.1:8082"},
      {"www.example.com", "www.example.com"},
      {"Example.COM_8080", "Example.COM:8080"},
      {"my_host", "my_host"},           // a "_" of the host itself
      {"my_host_80", "my_host:80"},     // only the last one can be the port's
      {"host_8080x", "host_8080x"},     // not digits only
      {"host_", "host_"},               // nothing after it
      {"host_8_80", "host_8:80"},
      {"_443", ":443"},
      {"[__1]_8080", "[::1]:8080"},     // an IPv6 address's colons
      {"[fe80__1_2]", "[fe80::1:2]"},
      {"[fe80__a", "[fe80__a"},         // no closing bracket: left alone
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SiteHostOfFolder(c.folder), c.host) << c.folder;
}

TEST(SiteFolderNameTest, TheFolderOfAnAddressWithAPortLeadsBackToTheSameHost) {
  for (const char* address : {"http://127.0.0.1:8082/clips/a.flv", "https://media.example.net/x",
                              "http://Example.COM:8080/", "http://[::1]:8080/a.mp4", "http://user:pw@host:81/x"}) {
    const std::string folder = SiteFolderName(address);
    ASSERT_FALSE(folder.empty()) << address;
    EXPECT_EQ(SiteHostOfFolder(folder), ExtractSiteHost(address)) << address;
  }
}

}  // namespace
