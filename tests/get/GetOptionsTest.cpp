// velmora-get's command line: what each option sets, what is refused, and
// how the overrides land on the settings record.
#include "get/GetOptions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <map>
#include <optional>
#include <sstream>

namespace {

using get::GetOptions;
using get::GetParseResult;
using get::ParseGetArguments;

TEST(GetOptionsTest, OptionsSetTheirFields) {
  struct Case {
    std::vector<std::string> arguments;
    std::function<std::string(const GetOptions&)> field;
    std::string expected;
  } cases[] = {
      {{"--ext", "FLV, .Mp4", "a"}, [](auto& o) { return *o.ActiveList; }, ".flv,.mp4"},
      {{"--ext=.avi", "a"}, [](auto& o) { return *o.ActiveList; }, ".avi"},
      {{"--slots", "250", "a"}, [](auto& o) { return std::to_string(*o.Slots); }, "250"},
      {{"--slots=1", "a"}, [](auto& o) { return std::to_string(*o.Slots); }, "1"},
      {{"--connections", "16", "a"}, [](auto& o) { return std::to_string(*o.Connections); }, "16"},
      {{"--connections=1", "a"}, [](auto& o) { return std::to_string(*o.Connections); }, "1"},
      {{"a"}, [](auto& o) { return std::to_string(o.Connections.has_value()); }, "0"},
      {{"--out", "dl", "a"}, [](auto& o) { return *o.OutputDir; }, "dl"},
      {{"--proxy", "proxy.lan:3128", "a"}, [](auto& o) { return *o.ProxyHost + "|" + *o.ProxyPort; },
       "proxy.lan|3128"},
      {{"--proxy", "proxy.lan", "a"}, [](auto& o) { return *o.ProxyHost + "|" + *o.ProxyPort; }, "proxy.lan|80"},
      {{"--proxy-user", "DOM\\me", "--proxy-password", "p w", "a"},
       [](auto& o) { return *o.ProxyUser + "|" + *o.ProxyPassword; }, "DOM\\me|p w"},
      {{"--user", "me:se:cret", "a"}, [](auto& o) { return *o.ServerUser + "|" + o.ServerPassword; },
       "me|se:cret"},
      {{"--user", "me:", "a"}, [](auto& o) { return *o.ServerUser + "|" + o.ServerPassword; }, "me|"},
      {{"--policy", "rename", "a"}, [](auto& o) { return std::to_string(*o.Policy); }, "0"},
      {{"--policy", "overwrite", "a"}, [](auto& o) { return std::to_string(*o.Policy); }, "1"},
      {{"--policy", "skip", "a"}, [](auto& o) { return std::to_string(*o.Policy); }, "2"},
      {{"--timeout", "0.25", "a"}, [](auto& o) { return std::to_string(o.StallMs); }, "250"},
      {{"a"}, [](auto& o) { return std::to_string(o.StallMs); }, "30000"},
      {{"a"}, [](auto& o) { return std::to_string(o.Insecure); }, "0"},
      {{"--insecure", "https://h/a"}, [](auto& o) { return std::to_string(o.Insecure) + o.Addresses[0]; },
       "1https://h/a"},
      {{"--direct", "-O", "f.bin", "a"}, [](auto& o) { return o.OutputFile + "|" + std::to_string(o.Direct); },
       "f.bin|1"},
      {{"-i", "x.txt", "-i", "-"}, [](auto& o) { return o.InputFiles[0] + "|" + o.InputFiles[1]; }, "x.txt|-"},
      {{"-H", "X-One: 1", "--header=Accept:", "a"}, [](auto& o) { return o.Headers[0] + "|" + o.Headers[1]; },
       "X-One: 1|Accept:"},
      // --referer and --user-agent are fields laid down before any -H.
      {{"-H", "X-One: 1", "--referer", "http://h/p", "--user-agent=Tool/2", "a"},
       [](auto& o) { return o.Headers[0] + "|" + o.Headers[1] + "|" + o.Headers[2]; },
       "User-Agent: Tool/2|Referer: http://h/p|X-One: 1"},
      {{"--cookies", "c.txt", "a"}, [](auto& o) { return *o.CookiesFile; }, "c.txt"},
      {{"--max-redirect", "0", "a"}, [](auto& o) { return std::to_string(*o.MaxRedirect); }, "0"},
      {{"--connect-timeout", "2.5", "a"}, [](auto& o) { return std::to_string(*o.ConnectTimeoutMs); }, "2500"},
      {{"-q", "-v", "--list", "a"},
       [](auto& o) { return std::to_string(o.Quiet) + std::to_string(o.Verbose) + std::to_string(o.List); }, "111"},
      {{"--direct", "-O", "-", "a"}, [](auto& o) { return std::to_string(get::WritesToStandardOutput(o)); }, "1"},
      // Addresses keep their order; after "--" everything is an address.
      {{"a", "--slots", "2", "b", "--", "--direct"},
       [](auto& o) { return o.Addresses[0] + o.Addresses[1] + o.Addresses[2] + std::to_string(o.Direct); },
       "ab--direct0"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    const GetParseResult r = ParseGetArguments(c.arguments);
    ASSERT_EQ(r.kind, GetParseResult::Kind::Run) << shown << ": " << r.error;
    EXPECT_EQ(c.field(r.options), c.expected) << shown;
  }
}

TEST(GetOptionsTest, MalformedCommandLinesAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--slots"},
      {"--slots", "0", "a"},
      {"--slots", "251", "a"},
      {"--slots", "5x", "a"},
      {"--slots", "-3", "a"},
      {"--slots", "99999999999999", "a"},
      {"--policy", "Skip", "a"},
      {"--referer", "http://h/\r\nX: y", "a"},
      {"--user-agent", "", "a"},
      {"--cookies", "", "a"},
      {"--cookies"},
      {"--connections", "0", "a"},
      {"--connections", "17", "a"},
      {"--connections", "two", "a"},
      {"--connections"},
      {"--proxy", ":8080", "a"},
      {"--proxy", "h:", "a"},
      {"--proxy", "h:70000", "a"},
      {"--user", "nocolon", "a"},
      {"--user", ":pw", "a"},
      {"--ext", "", "a"},
      {"--ext", ".flv,,.avi", "a"},
      {"--ext", ".", "a"},
      {"--timeout", "-1", "a"},
      {"--timeout", "1s", "a"},
      {"--timeout", "nan", "a"},
      {"--timeout", "inf", "a"},
      {"-O", "f", "a"},
      {"--direct", "-O", "f", "a", "b"},
      {"--direct", "-O", "f"},
      {"--direct=1", "a"},
      {"--insecure=yes", "a"},
      {"--help=me"},
      {"-x", "a"},
      {"-", "a"},
      {"", "a"},
      {"--out", "", "a"},
      {"-H", "X-Evil: a\r\nHost: b", "a"},
      {"-H", "X-Evil: a\nb", "a"},
      {"-H", "no colon", "a"},
      {"-H", ": no name", "a"},
      {"-H", "Bad Name: x", "a"},
      {"--max-redirect", "101", "a"},
      {"--connect-timeout", "0", "a"},
      {"--list", "--direct", "a"},
      {"--quiet=yes", "a"},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    for (const auto& a : arguments) shown += "[" + a + "]";
    const GetParseResult r = ParseGetArguments(arguments);
    EXPECT_EQ(r.kind, GetParseResult::Kind::Usage) << shown;
    EXPECT_FALSE(r.error.empty()) << shown;
  }
}

TEST(GetOptionsTest, LimitRateIsBytesPerSecondWithKibAndMibSuffixes) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> bytes;  // nothing: a usage error
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"2500", 2500},
      {"500k", 500 * 1024},
      {"500K", 500 * 1024},
      {"5M", 5 * 1024 * 1024},
      {"5m", 5 * 1024 * 1024},
      {"0k", 0},
      {"007", 7},
      {"999999999999M", std::uint64_t{999999999999} * 1024 * 1024},
      {"", std::nullopt},
      {"k", std::nullopt},
      {"-5", std::nullopt},
      {"-5k", std::nullopt},
      {"+5", std::nullopt},
      {"1.5M", std::nullopt},
      {"5 M", std::nullopt},
      {" 5", std::nullopt},
      {"5G", std::nullopt},
      {"5kb", std::nullopt},
      {"5MM", std::nullopt},
      {"0x10", std::nullopt},
      {"fast", std::nullopt},
      {"1000000000000", std::nullopt},
  };
  for (const Case& c : cases) {
    for (const bool joined : {false, true}) {
      const std::vector<std::string> arguments =
          joined ? std::vector<std::string>{std::string("--limit-rate=") + c.value, "a"}
                 : std::vector<std::string>{"--limit-rate", c.value, "a"};
      const GetParseResult r = ParseGetArguments(arguments);
      if (c.bytes) {
        ASSERT_EQ(r.kind, GetParseResult::Kind::Run) << c.value << ": " << r.error;
        EXPECT_EQ(r.options.LimitRate, c.bytes) << c.value;
      } else {
        ASSERT_EQ(r.kind, GetParseResult::Kind::Usage) << c.value;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << "one line: " << r.error;
        EXPECT_NE(r.error.find("--limit-rate"), std::string::npos) << r.error;
      }
    }
  }
  EXPECT_EQ(ParseGetArguments({"--limit-rate"}).kind, GetParseResult::Kind::Usage);
  EXPECT_FALSE(ParseGetArguments({"a"}).options.LimitRate) << "the settings' limit unless given";
}

TEST(GetOptionsTest, HelpWinsOverMissingAddressesAndInputFilesDeferTheCount) {
  EXPECT_EQ(ParseGetArguments({"--help"}).kind, GetParseResult::Kind::Help);
  EXPECT_EQ(ParseGetArguments({"a", "-h"}).kind, GetParseResult::Kind::Help);
  // The list's addresses are only known once it has been read.
  GetParseResult r = ParseGetArguments({"--direct", "-O", "f", "-i", "list"});
  ASSERT_EQ(r.kind, GetParseResult::Kind::Run) << r.error;
  EXPECT_NE(get::CheckAddressCount(r.options), "");
  r.options.Addresses = {"a", "b"};
  EXPECT_NE(get::CheckAddressCount(r.options), "");
  r.options.Addresses = {"a"};
  EXPECT_EQ(get::CheckAddressCount(r.options), "");
}

TEST(GetOptionsTest, VersionWinsOverMissingAddresses) {
  EXPECT_EQ(ParseGetArguments({"--version"}).kind, GetParseResult::Kind::Version);
}

TEST(GetOptionsTest, TheEnvironmentsProxyFollowsTheSchemesAndNoProxy) {
  struct Case {
    std::vector<std::string> addresses;
    std::map<std::string, std::string> environment;
    std::string expected;  // host|port|user|password, or "none"
  } cases[] = {
      {{"http://a/p"}, {{"http_proxy", "http://p.lan:3128/"}}, "p.lan|3128||"},
      {{"http://a/p"}, {{"http_proxy", "p.lan"}}, "p.lan|80||"},
      {{"http://a/p"}, {{"http_proxy", "http://me:s%40cret@p.lan:8080"}}, "p.lan|8080|me|s@cret"},
      // Upper-case HTTP_PROXY may come from a request's "Proxy:" field.
      {{"http://a/p"}, {{"HTTP_PROXY", "p.lan:1"}}, "none"},
      {{"https://a/p"}, {{"http_proxy", "p.lan:1"}}, "none"},
      {{"https://a/p"}, {{"https_proxy", "s.lan:2"}, {"http_proxy", "p.lan:1"}}, "s.lan|2||"},
      {{"https://a/p"}, {{"HTTPS_PROXY", "s.lan:2"}}, "s.lan|2||"},
      {{"https://a/p", "http://b/p"}, {{"https_proxy", "s.lan:2"}, {"http_proxy", "p.lan:1"}}, "p.lan|1||"},
      {{"http://a/p"}, {{"http_proxy", "p.lan:1"}, {"no_proxy", "*"}}, "none"},
      {{"http://media.example.com/p"}, {{"http_proxy", "p.lan:1"}, {"no_proxy", "x.org, .example.com"}}, "none"},
      {{"http://example.com/p"}, {{"http_proxy", "p.lan:1"}, {"no_proxy", "example.com"}}, "none"},
      {{"http://badexample.com/p"}, {{"http_proxy", "p.lan:1"}, {"no_proxy", "example.com"}}, "p.lan|1||"},
      {{"http://example.com/p", "http://other.org/q"}, {{"http_proxy", "p.lan:1"}, {"NO_PROXY", "example.com"}},
       "p.lan|1||"},
      {{"http://a/p"}, {}, "none"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.environment) shown += name + "=" + value + " ";
    const auto proxy = get::ProxyFromEnvironment(c.addresses, [&c](const char* name) {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? std::string() : found->second;
    });
    EXPECT_EQ(proxy ? proxy->host + "|" + proxy->port + "|" + proxy->user + "|" + proxy->password : "none", c.expected)
        << shown << c.addresses[0];
  }
}

// Every option --help lists is in the manual page and offered by the bash
// completion, so that neither falls behind when an option is added.
TEST(GetOptionsTest, TheManualPageAndTheCompletionKnowEveryOption) {
  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string manual = read(VELMORA_DATA_DIR "/velmora-get.1");
  const std::string completion = read(VELMORA_DATA_DIR "/bash-completion/velmora-get");
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(completion.empty());
  std::istringstream help(get::GetUsageText());
  std::set<std::string> options;
  for (std::string line; std::getline(help, line);) {
    if (line.rfind("  -", 0) != 0) continue;  // an option's first line
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word.back() == ',') word.pop_back();
      if (word.size() > 1 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word.back())) != 0)
        options.insert(word);
    }
  }
  EXPECT_GT(options.size(), 25u);
  for (const std::string& option : options) {
    std::string escaped;
    for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(escaped), std::string::npos) << option;
    // As a word of its own: "--proxy" is not found in "--proxy-user".
    bool offered = false;
    for (auto at = completion.find(option); at != std::string::npos && !offered; at = completion.find(option, at + 1)) {
      const auto apart = [](char c) { return std::string_view(" \t\n'|)").find(c) != std::string_view::npos; };
      const std::size_t end = at + option.size();
      offered = at > 0 && apart(completion[at - 1]) && end < completion.size() && apart(completion[end]);
    }
    EXPECT_TRUE(offered) << option;
  }
}

TEST(GetOptionsTest, AddressListsSkipBlankAndCommentLines) {
  std::istringstream in("# pages\n\nhttp://a/1.html\r\n   \n  http://a/2.html  \n#http://a/3.html\n \t# x\nlast");
  std::vector<std::string> addresses = {"first"};
  get::ReadAddressList(in, addresses);
  EXPECT_EQ(addresses, (std::vector<std::string>{"first", "http://a/1.html", "http://a/2.html", "last"}));
}

TEST(GetOptionsTest, OverridesReplaceOnlyWhatWasGiven) {
  settings::TApplicationOptions stored;
  stored.Proxy = "old";
  stored.ProxyPort = "1";
  stored.Username = "ou";
  stored.Password = "op";
  stored.OutputDir = "/old/";
  stored.ActiveList = ".flv";
  stored.MaxThreads = 7;
  stored.OverwriteExistingFile = 2;
  stored.LeechPrompt = 1;

  settings::TApplicationOptions untouched = stored;
  get::ApplyGetOverrides(ParseGetArguments({"a"}).options, untouched);
  settings::TApplicationOptions expected = stored;
  expected.LeechPrompt = 0;  // never a prompt without a display
  EXPECT_EQ(untouched, expected);

  settings::TApplicationOptions all = stored;
  get::ApplyGetOverrides(ParseGetArguments({"--proxy", "p:8", "--proxy-user", "pu", "--proxy-password", "pp",
                                            "--out", "/new/", "--ext", ".avi", "--slots", "3", "--policy",
                                            "overwrite", "--connections", "8", "a"})
                             .options,
                         all);
  expected.Proxy = "p";
  expected.ProxyPort = "8";
  expected.Username = "pu";
  expected.Password = "pp";
  expected.OutputDir = "/new/";
  expected.ActiveList = ".avi";
  expected.MaxThreads = 3;
  expected.OverwriteExistingFile = 1;
  expected.ConnectionsPerFile = 8;
  EXPECT_EQ(all, expected);
}

}  // namespace
