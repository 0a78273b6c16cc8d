/*
 * Tests for the transcoder's conversion helpers: how an output path replaces the source's
 * extension, the process options ConverterStart builds (program, argument vector, working folder,
 * priority) for the older formats and for the formats that name their codecs, how FolderOf and
 * FileNameOf split a path, and how FindConverter picks a converter. The FindConverter tests write
 * small shell scripts into a sandbox, with or without the execute bit, next to folders named like
 * the converter. They then check which path is chosen for each folder and PATH value.
 */
#include "transcoder/Converter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/ProgramPaths.h"
#include "support/Sandbox.h"

namespace {

using namespace transcoder;

// Only the last path component's dot counts: a dot in a folder name, a leading dot as in
// ".hidden", or no dot at all means the extension is appended. A trailing dot or any extension,
// whatever its case ("a.FLV"), is replaced.
TEST(ConverterTest, OutputPathReplacesTheFileNamesExtension) {
  struct Case {
    const char* source;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {"/clips/a.flv", ".avi", "/clips/a.avi"},
      {"/clips/a.avi", ".avi", "/clips/a.avi"},  // names itself as the output
      {"/clips/a.b.flv", ".mov", "/clips/a.b.mov"},
      {"/clips/noext", ".mpg", "/clips/noext.mpg"},
      {"/clips.old/noext", ".wmv", "/clips.old/noext.wmv"},  // a dot in a folder is no extension
      {"/clips/.hidden", ".flv", "/clips/.hidden.flv"},
      {"/clips/trailing.", ".mpeg", "/clips/trailing.mpeg"},
      {"a.FLV", ".avi", "a.avi"},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputPath(c.source, c.extension), c.expected) << c.source;
}

// The arguments form a vector, so the spaces and quotes in the source stay one argument with no
// quoting added. The working folder is the converter's folder, kept with its trailing slash.
TEST(ConverterTest, CommandLineIsSourceAndOutputOnlyInTheConvertersFolder) {
  // The same shape for every format: only the output's extension differs.
  for (const char* format : {"flv", "mpeg", "mpg", "mov", "avi", "wmv"}) {
    const platform::ProcessOptions start =
        ConverterStart("/opt/velmora/ffmpeg", "/clips/a b \"c\".flv", std::string(".") + format);
    EXPECT_EQ(start.program, "/opt/velmora/ffmpeg");
    EXPECT_EQ(start.arguments,
              (std::vector<std::string>{"-i", "/clips/a b \"c\".flv", std::string("/clips/a b \"c\".") + format}));
    EXPECT_EQ(start.workingFolder, "/opt/velmora/");
    EXPECT_FALSE(start.idlePriority);
  }
  // A relative source counts from our folder, not from the converter's.
  const platform::ProcessOptions relative = ConverterStart("/opt/velmora/ffmpeg", "sub/a.flv", ".avi");
  const std::string here = platform::CurrentFolder();
  EXPECT_EQ(relative.arguments, (std::vector<std::string>{"-i", here + "sub/a.flv", here + "sub/a.avi"}));
}

// The formats people keep today name their codecs between the source and
// the output; "-v error" leaves the reason for a failure as the last line.
TEST(ConverterTest, TodaysFormatsNameTheirCodecs) {
  struct Case {
    const char* format;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"mp4", {"-v", "error", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"}},
      {"webm",
       {"-v", "error", "-c:v", "libvpx-vp9", "-row-mt", "1", "-deadline", "good", "-cpu-used", "4", "-c:a", "libopus"}},
      {"mkv", {"-v", "error", "-map", "0", "-c", "copy"}},
      {"mp3", {"-v", "error", "-vn", "-c:a", "libmp3lame", "-q:a", "2"}},
      {"m4a", {"-v", "error", "-vn", "-c:a", "aac"}},
  };
  // Each expected vector is "-i", then the source, then the case's options, then the output, which
  // gets the same extension swap as OutputPath.
  for (const Case& c : cases) {
    const platform::ProcessOptions start = ConverterStart("/opt/velmora/ffmpeg", "/clips/a.flv", std::string(".") + c.format);
    std::vector<std::string> expected = {"-i", "/clips/a.flv"};
    expected.insert(expected.end(), c.options.begin(), c.options.end());
    expected.push_back(std::string("/clips/a.") + c.format);
    EXPECT_EQ(start.arguments, expected) << c.format;
  }
}

TEST(ConverterTest, FileAndFolderParts) {
  // The folder keeps its trailing slash, and a bare file name has an empty folder.
  EXPECT_EQ(FolderOf("/clips/a.flv"), "/clips/");
  EXPECT_EQ(FileNameOf("/clips/a.flv"), "a.flv");
  EXPECT_EQ(FolderOf("a.flv"), "");
  EXPECT_EQ(FileNameOf("a.flv"), "a.flv");
}

class FindConverterTest : public testsupport::SandboxedTest {
 protected:
  // An ASSERT failure inside this helper only returns from the helper. The test body goes on and
  // fails later on the wrong path found.
  void Program(const std::string& relative, bool executable = true) {
    sandbox.WriteFile(relative, "#!/bin/sh\n");
    ASSERT_EQ(::chmod((sandbox / relative).c_str(), executable ? 0755 : 0644), 0);
  }
};

// Case by case: a converter beside the program wins over PATH. Next, bin1 (not executable) and
// bin4 (a folder) are skipped, and "bin2/" gives "bin2/ffmpeg" without a doubled slash. In
// "bin3::bin2" the first hit is taken. When nothing is found, or PATH is empty or unset (nullptr),
// the path beside the program is returned.
TEST_F(FindConverterTest, BesideTheProgramFirstThenTheFirstOnPath) {
  Program("prog/ffmpeg");
  Program("bin1/ffmpeg", false);  // not executable: passed over
  Program("bin2/ffmpeg");
  Program("bin3/ffmpeg");
  sandbox.WriteFile("bin4/ffmpeg/placeholder", "");  // a folder: passed over
  const std::string s = sandbox.Path();
  struct Case {
    std::string folder;
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {s + "prog/", s + "bin2:" + s + "bin3", s + "prog/ffmpeg"},
      {s + "none/", s + "bin1:" + s + "bin4:" + s + "bin2/:" + s + "bin3", s + "bin2/ffmpeg"},
      {s + "none/", s + "bin3::" + s + "bin2", s + "bin3/ffmpeg"},
      // Nowhere: the path beside the program, which then fails to start.
      {s + "none/", s + "bin1:" + s + "bin4", s + "none/ffmpeg"},
      {s + "none/", "", s + "none/ffmpeg"},
  };
  for (const Case& c : cases) EXPECT_EQ(FindConverter(c.folder, c.path.c_str()), c.expected) << c.path;
  EXPECT_EQ(FindConverter(s + "none/", nullptr), s + "none/ffmpeg");
}

// The leading empty entry of ":/nonexistent" is the current folder, written as "." after that
// folder, hence "cwd/./ffmpeg". The folder is restored before comparing, so a failed expectation
// leaves later tests in the original folder.
TEST_F(FindConverterTest, AnEmptyPathEntryMeansTheCurrentFolderMadeAbsolute) {
  Program("cwd/ffmpeg");
  const std::string before = platform::CurrentFolder();
  ASSERT_TRUE(platform::SetCurrentFolder(sandbox / "cwd"));
  const std::string found = FindConverter(sandbox / "none/", ":/nonexistent");
  ASSERT_TRUE(platform::SetCurrentFolder(before));
  EXPECT_EQ(found, sandbox / "cwd/./ffmpeg");
}

}  // namespace
