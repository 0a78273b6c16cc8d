// The architecture, checked: every #include in src/ goes down the layer order
// of DESIGN.md, logic layers include no Qt header, no build list globs its
// sources, and velmora-get links no Qt library.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What each layer may include, itself included. Read top to bottom, this is
// the architecture: base < platform < net, settings < scan, download,
// updater, shell < session < ui < app, get; stream (playlists) sits on base
// alone, below download.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"base", {"base"}},
    {"platform", {"platform", "base"}},
    {"platform/qt", {"platform/qt", "platform", "base"}},
    {"net", {"net", "platform", "base"}},
    {"settings", {"settings", "platform", "base"}},
    {"scan", {"scan", "settings", "platform", "base"}},
    {"download", {"download", "stream", "net", "settings", "platform", "base"}},
    {"updater", {"updater", "net", "platform", "base"}},
    {"shell", {"shell", "settings", "platform", "base"}},
    {"viewer", {"viewer", "platform", "base"}},
    {"transcoder", {"transcoder", "platform", "base"}},
    {"stream", {"stream", "base"}},
    {"session", {"session", "stream", "download", "scan", "settings", "net", "platform", "base"}},
    {"ui", {"ui", "session", "stream", "shell", "updater", "download", "scan", "settings", "net", "viewer", "transcoder",
            "platform/qt", "platform", "base"}},
    {"app", {"app", "ui", "session", "stream", "shell", "updater", "download", "scan", "settings", "net", "viewer", "transcoder",
             "platform/qt", "platform", "base"}},
    {"get", {"get", "session", "stream", "download", "scan", "settings", "net", "platform", "base"}},
};

// The layers that may use Qt.
const std::set<std::string> kQtLayers = {"platform/qt", "ui", "app"};

// "platform/qt/QtEventLoop.h" -> "platform/qt"; "net/Stream.h" -> "net".
std::string LayerOf(const std::string& relative) {
  if (relative.rfind("platform/qt/", 0) == 0) return "platform/qt";
  const std::size_t slash = relative.find('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

struct Include {
  std::string file;
  int line;
  std::string target;  // what stands between the quotes or the angle brackets
  bool quoted;
};

std::vector<Include> IncludesOf(const fs::path& path, const std::string& relative) {
  std::vector<Include> found;
  std::ifstream in(path);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 8, "#include") != 0) continue;
    at = line.find_first_of("\"<", at + 8);
    if (at == std::string::npos) continue;
    const char close = line[at] == '"' ? '"' : '>';
    const std::size_t end = line.find(close, at + 1);
    if (end == std::string::npos) continue;
    found.push_back({relative, number, line.substr(at + 1, end - at - 1), close == '"'});
  }
  return found;
}

std::vector<std::pair<fs::path, std::string>> SourceFiles(const fs::path& root) {
  std::vector<std::pair<fs::path, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".hpp") continue;
    files.emplace_back(entry.path(), fs::relative(entry.path(), root).generic_string());
  }
  return files;
}

TEST(LayerOrder, EveryIncludeGoesDownTheLayers) {
  const fs::path root = VELMORA_SOURCE_DIR "/src";
  const auto files = SourceFiles(root);
  ASSERT_GT(files.size(), 50u);
  for (const auto& [path, relative] : files) {
    const std::string layer = LayerOf(relative);
    const auto allowed = kAllowed.find(layer);
    ASSERT_NE(allowed, kAllowed.end()) << relative << ": a folder with no place in the layer order";
    for (const Include& inc : IncludesOf(path, relative)) {
      if (inc.quoted) {
        const std::string to = LayerOf(inc.target);
        EXPECT_TRUE(allowed->second.count(to))
            << inc.file << ":" << inc.line << ": the " << layer << " layer includes \"" << inc.target << "\"";
      } else if (!kQtLayers.count(layer)) {
        EXPECT_TRUE(inc.target.empty() || inc.target[0] != 'Q')
            << inc.file << ":" << inc.line << ": the " << layer << " layer includes <" << inc.target << ">";
      }
    }
  }
}

// The test itself must see a violation; otherwise the check above proves
// nothing.
TEST(LayerOrder, TheCheckSeesAViolation) {
  EXPECT_EQ(LayerOf("platform/qt/QtEventLoop.h"), "platform/qt");
  EXPECT_EQ(LayerOf("scan/PageScanner.h"), "scan");
  EXPECT_FALSE(kAllowed.at("download").count(LayerOf("scan/SiteQueue.h")));
  EXPECT_FALSE(kAllowed.at("base").count(LayerOf("platform/EventLoop.h")));
  EXPECT_FALSE(kAllowed.at("get").count(LayerOf("platform/qt/QtEventLoop.h")));
  EXPECT_FALSE(kAllowed.at("session").count(LayerOf("ui/TfrmVelmora.h")));
}

TEST(LayerOrder, BuildListsNameTheirSources) {
  for (const char* top : {"src", "tests", "bench", "fuzz"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VELMORA_SOURCE_DIR) / top)) {
      if (entry.path().filename() != "CMakeLists.txt") continue;
      std::ifstream in(entry.path());
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        EXPECT_EQ(line.find("file(GLOB"), std::string::npos) << entry.path() << ":" << number;
      }
    }
  }
}

TEST(LayerOrder, VelmoraGetLinksNoQt) {
  const std::string command = std::string("ldd '") + VELMORA_GET_PROGRAM + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << output;
  EXPECT_NE(output.find("libc.so"), std::string::npos) << output;
  EXPECT_EQ(output.find("libQt"), std::string::npos) << output;
}

}  // namespace
