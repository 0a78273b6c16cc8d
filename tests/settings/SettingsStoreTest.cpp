/*
 * Tests for the settings store: first-run defaults, replacing an old extension list, picking the
 * output folder through a desktop lookup, clamping stored values, saving without damage when a
 * save fails, read-only loads and system-wide default files. Each fixture test works in a sandbox
 * whose "home/" folder stands for the program's folder: WriteSettings puts text into its
 * settings.ini, and Load builds a fresh store and calls LoadOptions. The tests always load before
 * reading Options, ActiveEntries or saving. Several tests change the current folder, because a
 * load makes the output folder current and relative names would otherwise resolve elsewhere.
 */
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramPaths.h"
#include "support/Sandbox.h"

namespace {

using settings::EOptionsWriteError;
using settings::SettingsStore;
using settings::TApplicationOptions;

// Joins the entries with "|" inside brackets so that empty entries stay visible: {".flv", "",
// ".mp3"} gives "[.flv||.mp3]".
std::string Show(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "|" : "") + list[i];
  return out + "]";
}

// Keeps only the permission bits, and gives 0 when stat fails, so a missing file never passes a
// check for 0600.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The home path ends with "/", and the tests compare OutputDir with it exactly, so that slash is
// part of what they expect.
class SettingsStoreTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    home = sandbox / "home/";
    // The empty file here is also what the last OutputDir case of StoredValuesLoadAsDescribed
    // points at, a path that names a file rather than a folder.
    sandbox.WriteFile("home/velmora", "");  // the program's folder, as installed
    path = home + "settings.ini";
  }
  void WriteSettings(const std::string& body) { sandbox.WriteFile("home/settings.ini", body); }
  // A new store for each call, so nothing held by one case carries into the next.
  TApplicationOptions Load() {
    SettingsStore store(home);
    store.LoadOptions();
    return store.Options();
  }

  std::string home;
  std::string path;
};

// A first run uses what it stores, which is what Options shows: today's list
// of extensions, and the program's folder when the desktop names no download
// folder.
TEST_F(SettingsStoreTest, FirstRunUsesTheListItStores) {
  SettingsStore store(home);
  EXPECT_EQ(store.SettingsPath(), path);
  store.LoadOptions();
  const TApplicationOptions& o = store.Options();
  // No settings file exists yet, so these are the built-in values a first run starts from.
  EXPECT_EQ(o.MaxThreads, 5);
  EXPECT_EQ(o.Bandwidth, 10);
  EXPECT_EQ(o.BandwidthThrottling, 1);
  EXPECT_EQ(o.WatchMediaRequests, 1);
  EXPECT_EQ(o.RightColumnWidth, 275);
  // Adding the six flags checks all of them in one assertion; a sum of 0 is expected.
  EXPECT_EQ(o.RequestCredentials + o.OverwriteExistingFile + o.ShutdownWhenFinish + o.LeechPrompt +
                o.ForceShutdown + o.UseProxyServer, 0);
  // Concatenating the five strings gives "" only when every one of them is empty.
  EXPECT_EQ(o.Proxy + o.ProxyPort + o.Username + o.Password + o.IgnoreList, "");
  EXPECT_EQ(o.OutputDir, home);
  EXPECT_EQ(o.ActiveList,
            ".flv,.asf,.mpeg,.mpg,.mp2,.mp3,.rm,.ram,.avi,.wmv,.au,.wav,"
            ".mp4,.m4v,.webm,.mkv,.mov,.m4a,.aac,.ogg,.oga,.opus,.flac");
  // The 23 comma-separated extensions above become 23 entries, the last being ".flac".
  EXPECT_EQ(store.ActiveEntries().size(), 23u);
  EXPECT_EQ(store.ActiveEntries().back(), ".flac");
  EXPECT_TRUE(store.IgnoreEntries().empty());
  // Null means the first run's write of the file did not fail.
  EXPECT_EQ(store.UpgradeFailure(), nullptr);

  ASSERT_TRUE(testsupport::Sandbox::Exists(path));
  // The file is readable and writable by its owner only; it can hold the proxy password.
  EXPECT_EQ(ModeOf(path), 0600u);
  platform::ProfileFile file(path);
  EXPECT_EQ(file.ReadString("APPLICATION OPTIONS", "ActiveList", "?"), o.ActiveList);
  // IgnoreList is written even though it is empty, so HasKey tells it apart from a missing key,
  // and the "?" default is not returned.
  EXPECT_TRUE(file.HasKey("APPLICATION OPTIONS", "IgnoreList"));
  EXPECT_EQ(file.ReadString("APPLICATION OPTIONS", "IgnoreList", "?"), "");
  // Without a download folder the program's folder is not stored: a later
  // start may still find one.
  EXPECT_FALSE(file.HasKey("APPLICATION OPTIONS", "OutputDir"));

  // The next run uses the same and leaves the file alone.
  const std::string written = testsupport::Sandbox::ReadFile(path);
  // A second store over the file just written: its options compare equal as a whole, and the
  // file's bytes do not change, so nothing is rewritten.
  SettingsStore next(home);
  next.LoadOptions();
  EXPECT_EQ(next.Options(), o);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(path), written);
}

// The old default list is replaced in the file and in force at once; any
// other stored list, and every other key, stays as it is.
TEST_F(SettingsStoreTest, UpgradeIsUsedAtOnceAndKeepsOtherKeys) {
  // The first body holds the old default list along with an IgnoreList, a comment line and another
  // section; the second has no ActiveList at all. The header is written "[Application Options]"
  // while every lookup uses "APPLICATION OPTIONS", so section names are matched regardless of
  // case.
  const std::string bodies[] = {
      "; kept\n[Application Options]\nMaxThreads=9\nActiveList=.flv,.mpeg,.avi,.ram,.wav,.mpg\n"
      "IgnoreList=.avi\n[Other]\nKey=Value\n",
      "; kept\n[Application Options]\nMaxThreads=9\nIgnoreList=.avi\n[Other]\nKey=Value\n",  // no list at all
  };
  for (const std::string& body : bodies) {
    WriteSettings(body);
    // The second argument is the desktop lookup; it names a folder that does not exist, and since
    // a file is already present the output folder stays home.
    SettingsStore store(home, [] { return std::string("/nowhere/Downloads"); });
    store.LoadOptions();
    EXPECT_EQ(store.Options().ActiveList, settings::kUpgradedActiveList) << body;
    // The upgraded list holds 12 entries.
    EXPECT_EQ(store.ActiveEntries().size(), 12u) << body;
    EXPECT_EQ(store.Options().IgnoreList, "") << body;  // emptied with the upgrade
    EXPECT_EQ(store.Options().MaxThreads, 9) << body;
    // An existing file without a folder keeps the program's folder it used.
    EXPECT_EQ(store.Options().OutputDir, home) << body;
    platform::ProfileFile file(path);
    EXPECT_EQ(file.ReadString("APPLICATION OPTIONS", "ActiveList", ""), settings::kUpgradedActiveList) << body;
    EXPECT_FALSE(file.HasKey("APPLICATION OPTIONS", "OutputDir")) << body;
    EXPECT_EQ(file.ReadInteger("APPLICATION OPTIONS", "MaxThreads", 0), 9) << body;
    EXPECT_EQ(file.ReadString("Other", "Key", ""), "Value") << body;
    // The comment line and the [Other] section survive the upgrade's write along with MaxThreads.
    EXPECT_NE(testsupport::Sandbox::ReadFile(path).find("; kept"), std::string::npos) << body;
  }
}

// A first run downloads into a "Velmora" folder in the desktop's download
// folder, made and stored; without one, or where it cannot be made, into the
// program's folder, not stored.
TEST_F(SettingsStoreTest, FirstRunOutputFolderIsInTheDesktopsDownloadFolder) {
  // A plain file where a desktop answer points, so the subfolder cannot be made below it.
  sandbox.WriteFile("blocked", "a file, not a folder");
  // The first case has no trailing slash and the second has one; both give the same folder, so no
  // separator is doubled. The "Downloads" parent is made along with the subfolder.
  struct Case {
    std::string desktop;   // what the lookup answers
    std::string expected;  // OutputDir; "<home>" for the program's folder
    bool stored;
  } cases[] = {
      {sandbox / "Downloads", sandbox / "Downloads/Velmora/", true},  // made with its parent
      {sandbox / "Downloads/", sandbox / "Downloads/Velmora/", true},
      {"", "<home>", false},
      {sandbox / "blocked", "<home>", false},
  };
  for (const Case& c : cases) {
    ::unlink(path.c_str());
    std::filesystem::remove_all(sandbox / "Downloads");
    int asked = 0;
    SettingsStore store(home, [&] {
      ++asked;
      return c.desktop;
    });
    store.LoadOptions();
    const std::string expected = c.expected == "<home>" ? home : c.expected;
    // The lookup is consulted exactly once per first run.
    EXPECT_EQ(asked, 1) << c.desktop;
    EXPECT_EQ(store.Options().OutputDir, expected) << c.desktop;
    EXPECT_TRUE(platform::FolderExists(expected)) << c.desktop;
    // Loading makes the output folder the current folder.
    EXPECT_EQ(platform::CurrentFolder(), expected) << c.desktop;
    platform::ProfileFile file(path);
    EXPECT_EQ(file.ReadString("APPLICATION OPTIONS", "OutputDir", "<none>"), c.stored ? expected : "<none>")
        << c.desktop;

    // velmora-get's load of the same file, and of none, names the same folder.
    SettingsStore readOnly(home, [&] { return c.desktop; });
    // For the last two cases the file has no OutputDir, so the read-only load arrives at the same
    // home folder by itself.
    readOnly.LoadOptionsReadOnly();
    EXPECT_EQ(readOnly.Options().OutputDir, expected) << c.desktop;
  }

  // The next start uses the stored folder without asking.
  int asked = 0;
  // The file left by the loop's last case exists, so this lookup is not asked and asked stays 0.
  SettingsStore next(home, [&] {
    ++asked;
    return std::string("/elsewhere");
  });
  next.LoadOptions();
  EXPECT_EQ(asked, 0);

  // A read-only first run names the folder and makes nothing.
  ::unlink(path.c_str());
  std::filesystem::remove_all(sandbox / "Downloads");
  // With neither file nor folder present, the read-only load names the subfolder below the desktop
  // answer but creates neither it nor the settings file.
  SettingsStore readOnly(home, [&] { return sandbox / "Downloads"; });
  readOnly.LoadOptionsReadOnly();
  EXPECT_EQ(readOnly.Options().OutputDir, sandbox / "Downloads/Velmora/");
  EXPECT_FALSE(testsupport::Sandbox::Exists(sandbox / "Downloads"));
  EXPECT_FALSE(testsupport::Sandbox::Exists(path));
}

// Each case writes one line into the options section, loads, and compares one field as a string;
// "<home>" stands for the program's folder. MaxThreads above 250 is cut to 250 (300 gives 250),
// but 0, negative, non-numeric and overflowing values fall back to 5. Key names match regardless
// of case, and blanks around the key and value are trimmed, so "maxthreads = 12 " gives 12.
TEST_F(SettingsStoreTest, StoredValuesLoadAsDescribed) {
  // A real folder for the OutputDir cases: with or without a trailing slash, it loads as out +
  // "/".
  sandbox.WriteFile("out/Clips/.keep", "");
  const std::string out = sandbox / "out/Clips";
  // OverwriteExistingFile keeps 0 to 2 and turns 3 or -1 into 0. LeechPrompt is on only for 1; "2"
  // and "yes" give 0. BandwidthThrottling, WatchMediaRequests and CheckForUpdates fall back to 1
  // on text. A "Proxy=x" case leaves the checked key absent, so it shows that key's default. An
  // empty Bandwidth gives 10.
  struct Case {
    std::string body;  // lines of the options section
    std::function<std::string(const TApplicationOptions&)> field;
    std::string expected;
  } cases[] = {
      {"MaxThreads=300", [](auto& o) { return std::to_string(o.MaxThreads); }, "250"},
      {"MaxThreads=250", [](auto& o) { return std::to_string(o.MaxThreads); }, "250"},
      {"MaxThreads=1", [](auto& o) { return std::to_string(o.MaxThreads); }, "1"},
      {"MaxThreads=0", [](auto& o) { return std::to_string(o.MaxThreads); }, "5"},
      {"MaxThreads=-3", [](auto& o) { return std::to_string(o.MaxThreads); }, "5"},
      {"MaxThreads=ten", [](auto& o) { return std::to_string(o.MaxThreads); }, "5"},
      {"MaxThreads=99999999999", [](auto& o) { return std::to_string(o.MaxThreads); }, "5"},
      {"maxthreads = 12 ", [](auto& o) { return std::to_string(o.MaxThreads); }, "12"},
      {"OverwriteExistingFile=2", [](auto& o) { return std::to_string(o.OverwriteExistingFile); }, "2"},
      {"OverwriteExistingFile=3", [](auto& o) { return std::to_string(o.OverwriteExistingFile); }, "0"},
      {"OverwriteExistingFile=-1", [](auto& o) { return std::to_string(o.OverwriteExistingFile); }, "0"},
      {"LeechPrompt=1", [](auto& o) { return std::to_string(o.LeechPrompt); }, "1"},
      {"LeechPrompt=2", [](auto& o) { return std::to_string(o.LeechPrompt); }, "0"},
      {"LeechPrompt=yes", [](auto& o) { return std::to_string(o.LeechPrompt); }, "0"},
      {"BandwidthThrottling=0", [](auto& o) { return std::to_string(o.BandwidthThrottling); }, "0"},
      {"BandwidthThrottling=x", [](auto& o) { return std::to_string(o.BandwidthThrottling); }, "1"},
      {"Bandwidth=15", [](auto& o) { return std::to_string(o.Bandwidth); }, "15"},
      {"WatchMediaRequests=0", [](auto& o) { return std::to_string(o.WatchMediaRequests); }, "0"},
      {"WatchMediaRequests=1", [](auto& o) { return std::to_string(o.WatchMediaRequests); }, "1"},
      {"WatchMediaRequests=x", [](auto& o) { return std::to_string(o.WatchMediaRequests); }, "1"},
      {"CheckForUpdates=0", [](auto& o) { return std::to_string(o.CheckForUpdates); }, "0"},
      {"CheckForUpdates=1", [](auto& o) { return std::to_string(o.CheckForUpdates); }, "1"},
      {"CheckForUpdates=no", [](auto& o) { return std::to_string(o.CheckForUpdates); }, "1"},
      {"Proxy=x", [](auto& o) { return std::to_string(o.CheckForUpdates); }, "1"},  // absent: on
      {"Bandwidth=", [](auto& o) { return std::to_string(o.Bandwidth); }, "10"},
      {"SpeedLimit=500", [](auto& o) { return std::to_string(o.SpeedLimit); }, "500"},
      {"SpeedLimit=0", [](auto& o) { return std::to_string(o.SpeedLimit); }, "0"},
      {"SpeedLimit=-20", [](auto& o) { return std::to_string(o.SpeedLimit); }, "0"},
      {"SpeedLimit=fast", [](auto& o) { return std::to_string(o.SpeedLimit); }, "0"},
      {"SpeedLimit=99999999", [](auto& o) { return std::to_string(o.SpeedLimit); }, "1048576"},
      {"Proxy=x", [](auto& o) { return std::to_string(o.SpeedLimit); }, "0"},  // absent: no limit
      {"Proxy=x", [](auto& o) { return std::to_string(o.ConnectionsPerFile); }, "4"},  // absent: 4
      {"ConnectionsPerFile=1", [](auto& o) { return std::to_string(o.ConnectionsPerFile); }, "1"},
      {"ConnectionsPerFile=16", [](auto& o) { return std::to_string(o.ConnectionsPerFile); }, "16"},
      {"ConnectionsPerFile=17", [](auto& o) { return std::to_string(o.ConnectionsPerFile); }, "16"},
      {"ConnectionsPerFile=0", [](auto& o) { return std::to_string(o.ConnectionsPerFile); }, "4"},
      {"ConnectionsPerFile=many", [](auto& o) { return std::to_string(o.ConnectionsPerFile); }, "4"},
      {"Proxy=x", [](auto& o) { return std::to_string(o.SplitThresholdMB); }, "16"},  // absent: 16
      {"SplitThresholdMB=1", [](auto& o) { return std::to_string(o.SplitThresholdMB); }, "1"},
      {"SplitThresholdMB=0", [](auto& o) { return std::to_string(o.SplitThresholdMB); }, "1"},
      {"SplitThresholdMB=-5", [](auto& o) { return std::to_string(o.SplitThresholdMB); }, "1"},
      {"SplitThresholdMB=500", [](auto& o) { return std::to_string(o.SplitThresholdMB); }, "500"},
      {"Proxy=x", [](auto& o) { return std::to_string(o.StreamMaxHeight); }, "0"},  // absent: no cap
      {"StreamMaxHeight=720", [](auto& o) { return std::to_string(o.StreamMaxHeight); }, "720"},
      {"StreamMaxHeight=-1", [](auto& o) { return std::to_string(o.StreamMaxHeight); }, "0"},
      {"Proxy=x", [](auto& o) { return std::to_string(o.StreamConnections); }, "4"},  // absent: 4
      {"StreamConnections=1", [](auto& o) { return std::to_string(o.StreamConnections); }, "1"},
      {"StreamConnections=16", [](auto& o) { return std::to_string(o.StreamConnections); }, "16"},
      {"StreamConnections=17", [](auto& o) { return std::to_string(o.StreamConnections); }, "16"},
      {"StreamConnections=0", [](auto& o) { return std::to_string(o.StreamConnections); }, "4"},
      {"RequestCredentials=1", [](auto& o) { return std::to_string(o.RequestCredentials); }, "1"},
      {"Password=  se cret=x ", [](auto& o) { return o.Password; }, "se cret=x"},
      {"ActiveList=.mpg,.flv,.mpeg,.avi,.ram,.wav", [](auto& o) { return o.ActiveList; },
       ".mpg,.flv,.mpeg,.avi,.ram,.wav"},
      {"OutputDir=" + out + "/", [](auto& o) { return o.OutputDir; }, out + "/"},
      {"OutputDir=" + out, [](auto& o) { return o.OutputDir; }, out + "/"},
      {"OutputDir=" + sandbox.Path() + "gone/", [](auto& o) { return o.OutputDir; }, "<home>"},
      {"OutputDir=", [](auto& o) { return o.OutputDir; }, "<home>"},
      {"OutputDir=" + home + "velmora", [](auto& o) { return o.OutputDir; }, "<home>"},  // a file
  };
  // SpeedLimit below 0 or as text gives 0, and above 1048576 is cut to 1048576. ConnectionsPerFile
  // and StreamConnections keep 1 to 16, cut 17 to 16, and turn 0 or text into 4. SplitThresholdMB
  // raises 0 and -5 to 1 instead of using its default of 16. StreamMaxHeight turns -1 into 0.
  for (const Case& c : cases) {
    WriteSettings("[APPLICATION OPTIONS]\n" + c.body + "\n");
    // A Password keeps its inner blank and "=" and loses only the outer blanks. An OutputDir that
    // is missing, empty or a file becomes home.
    std::string expected = c.expected == "<home>" ? home : c.expected;
    EXPECT_EQ(c.field(Load()), expected) << c.body;
  }
}

TEST_F(SettingsStoreTest, AByteOrderMarkBeforeTheFirstSectionIsSkipped) {
  // Windows editors save UTF-8 with a mark; the section behind it still counts.
  sandbox.WriteFile("out/.keep", "");
  const std::string out = sandbox / "out/";
  // Both line endings are tried, so a carriage return must not end up in any value: MaxThreads
  // still reads 3 and OutputDir matches exactly.
  for (const std::string& lineEnd : {std::string("\n"), std::string("\r\n")}) {
    WriteSettings("\xEF\xBB\xBF[APPLICATION OPTIONS]" + lineEnd + "OutputDir=" + out + lineEnd +
                  "MaxThreads=3" + lineEnd + "ActiveList=.flv,.mp4" + lineEnd);
    SettingsStore store(home);
    store.LoadOptionsReadOnly();
    EXPECT_EQ(store.Options().OutputDir, out);
    EXPECT_EQ(store.Options().MaxThreads, 3);
    EXPECT_EQ(store.Options().ActiveList, ".flv,.mp4");
    // The entries come from the list that sits right behind the mark, so the first section was
    // found.
    EXPECT_EQ(Show(store.ActiveEntries()), "[.flv|.mp4]");
  }
}

TEST_F(SettingsStoreTest, RelativeOutputFolderBecomesAbsolute) {
  // Once the output folder is the current one, a relative name would point
  // somewhere else; the absolute one keeps naming the same folder.
  sandbox.WriteFile("out/Clips/.keep", "");
  // The relative OutputDir below is resolved against this folder.
  ASSERT_EQ(::chdir(sandbox.Path().c_str()), 0);
  WriteSettings("[APPLICATION OPTIONS]\nOutputDir=out/Clips\n");
  char real[PATH_MAX];
  // realpath resolves any links in the sandbox path, since the stored folder is compared after
  // resolving, with "/" appended.
  ASSERT_NE(::realpath((sandbox / "out/Clips").c_str(), real), nullptr);
  EXPECT_EQ(Load().OutputDir, std::string(real) + "/");
}

TEST_F(SettingsStoreTest, RelativeProgramFolderStillNamesTheSameFileAfterLoading) {
  // Loading makes the output folder current; a program folder given relative
  // to where the program started must still lead Save to the file it read.
  const char* saved = std::getenv("VELMORA_HOME");
  const std::string savedValue = saved ? saved : "";
  for (bool fromEnvironment : {true, false}) {
    const std::string name = fromEnvironment ? "rel-env" : "rel-arg";
    sandbox.WriteFile(name + "/settings.ini", "[APPLICATION OPTIONS]\nMaxThreads=7\nActiveList=.flv\n");
    // A relative program folder resolves against the sandbox, and the load then makes some other
    // folder current.
    ASSERT_EQ(::chdir(sandbox.Path().c_str()), 0);
    ::setenv("VELMORA_HOME", name.c_str(), 1);
    // The default-constructed store finds its folder through VELMORA_HOME; the other one is given
    // the same relative name directly.
    auto store = fromEnvironment ? std::make_unique<SettingsStore>() : std::make_unique<SettingsStore>(name);
    store->LoadOptions();
    EXPECT_EQ(store->Options().MaxThreads, 7) << name;
    TApplicationOptions values = store->Options();
    values.MaxThreads = 9;
    // The save comes after the current folder has changed, yet it must land in the file that was
    // read, which is checked through the absolute sandbox path.
    EXPECT_NO_THROW(store->SaveOptions(values, {".flv"}, {})) << name;
    EXPECT_EQ(platform::ProfileFile(sandbox / (name + "/settings.ini")).ReadInteger("APPLICATION OPTIONS", "MaxThreads", 0), 9)
        << name;
  }
  // Restores the saved value, or removes the variable if there was none.
  if (saved)
    ::setenv("VELMORA_HOME", savedValue.c_str(), 1);
  else
    ::unsetenv("VELMORA_HOME");
}

TEST_F(SettingsStoreTest, AnActiveListThatDiffersInAnyCharacterIsLeftAlone) {
  // Each list differs from the old default in exactly one way, and only an exact match is
  // replaced.
  const std::string lists[] = {
      ".FLV,.mpeg,.avi,.ram,.wav,.mpg",   // case
      ".flv,.mpeg,.avi,.ram,.wav,.mpg,",  // a trailing comma
      ".flv, .mpeg,.avi,.ram,.wav,.mpg",  // a blank
      ".mpeg,.flv,.avi,.ram,.wav,.mpg",   // order
  };
  for (const std::string& list : lists) {
    const std::string body = "[APPLICATION OPTIONS]\nActiveList=" + list + "\n";
    WriteSettings(body);
    EXPECT_EQ(Load().ActiveList, list);
    // The file is left byte for byte, so a list that is not replaced also leads to no write.
    EXPECT_EQ(testsupport::Sandbox::ReadFile(path), body) << list;
  }
}

TEST_F(SettingsStoreTest, ExtensionListsBecomeLowerCaseEntries) {
  // The empty entry between the two commas is kept, and an IgnoreList of blanks only yields no
  // entries.
  WriteSettings("[APPLICATION OPTIONS]\nActiveList=.FLV,,.Mp3\nIgnoreList=  \n");
  SettingsStore store(home);
  store.LoadOptions();
  // Entries are lower-cased when loaded, while ActiveList itself keeps the text as written.
  EXPECT_EQ(Show(store.ActiveEntries()), "[.flv||.mp3]");
  EXPECT_TRUE(store.IgnoreEntries().empty());
}

TEST_F(SettingsStoreTest, SavedSettingsReadBackWithTheSameValues) {
  // RequestCredentials=1 is loaded here; the save below must keep it even though values carries 0.
  WriteSettings("[APPLICATION OPTIONS]\nRequestCredentials=1\nActiveList=.flv\n");
  sandbox.WriteFile("downloads/.keep", "");
  SettingsStore store(home);
  store.LoadOptions();

  TApplicationOptions values;
  values.Proxy = "proxy.example.com";
  values.ProxyPort = "3128";
  values.Username = "DOMAIN\\user";
  values.Password = " \"pa=ss;word\" ";
  values.OutputDir = sandbox / "downloads/";
  values.RequestCredentials = 0;  // not edited by the dialog: the loaded 1 stays
  values.OverwriteExistingFile = 2;
  values.MaxThreads = 250;
  values.ShutdownWhenFinish = 1;
  values.LeechPrompt = 1;
  values.ForceShutdown = 1;
  values.UseProxyServer = 1;
  values.BandwidthThrottling = 0;
  values.Bandwidth = 200;
  values.WatchMediaRequests = 0;
  values.RightColumnWidth = 410;
  values.CheckForUpdates = 0;
  values.SpeedLimit = 750;
  values.ConnectionsPerFile = 9;
  values.SplitThresholdMB = 64;
  values.StreamMaxHeight = 480;
  values.StreamConnections = 6;
  // The entries keep their case and include an empty one; they are joined with commas as given,
  // which gives ".flv,.Mp4," with a trailing empty entry.
  store.SaveOptions(values, {".flv", ".Mp4", ""}, {".wav"});

  TApplicationOptions expected = values;
  expected.RequestCredentials = 1;
  expected.ActiveList = ".flv,.Mp4,";
  expected.IgnoreList = ".wav";
  TApplicationOptions held;
  // GetOptions copies the held values into the given struct.
  store.GetOptions(held);
  EXPECT_EQ(held, expected);
  // Right after the save the held entries keep ".Mp4"; only a new load lower-cases them, as the
  // reread below shows.
  EXPECT_EQ(Show(store.ActiveEntries()), "[.flv|.Mp4|]");

  SettingsStore reread(home);
  reread.LoadOptions();
  EXPECT_EQ(reread.Options(), expected);
  EXPECT_EQ(Show(reread.ActiveEntries()), "[.flv|.mp4|]");
  // A save keeps the file at 0600.
  EXPECT_EQ(ModeOf(path), 0600u);

  // Every key is in the file (keys already there keep their place).
  const std::string text = testsupport::Sandbox::ReadFile(path);
  // Each line is searched right after a newline, so it must start a line. For Password and
  // OutputDir only the key is checked, not how the value is written.
  for (const char* line : {"Proxy=proxy.example.com", "ProxyPort=3128", "Username=DOMAIN\\user", "Password=",
                           "OutputDir=", "RequestCredentials=1", "OverwriteExistingFile=2", "MaxThreads=250",
                           "ShutdownWhenFinish=1", "LeechPrompt=1", "ForceShutdown=1", "UseProxyServer=1",
                           "BandwidthThrottling=0", "Bandwidth=200", "WatchMediaRequests=0", "RightColumnWidth=410", "CheckForUpdates=0", "SpeedLimit=750", "ActiveList=.flv,.Mp4,", "IgnoreList=.wav",
                           "ConnectionsPerFile=9", "SplitThresholdMB=64", "StreamMaxHeight=480", "StreamConnections=6"})
    EXPECT_NE(text.find(std::string("\n") + line), std::string::npos) << line << " in\n" << text;
}

// The window keeps its column's width without touching any other key; the
// Options dialog's next Save keeps the width.
TEST_F(SettingsStoreTest, TheRightColumnWidthIsStoredAloneAndKeptBySave) {
  // A comment line, a proxy and another section that SaveRightColumnWidth must leave as they are.
  WriteSettings("; mine\n[APPLICATION OPTIONS]\nProxy=p.example\nActiveList=.flv\nRightColumnWidth=300\n[Other]\nK=V\n");
  SettingsStore store(home);
  store.LoadOptions();
  EXPECT_EQ(store.Options().RightColumnWidth, 300);
  const std::string before = testsupport::Sandbox::ReadFile(path);
  // Updates both the held width and the file.
  store.SaveRightColumnWidth(420);
  EXPECT_EQ(store.Options().RightColumnWidth, 420);
  std::string expected = before;
  // "RightColumnWidth=300" is 20 characters, so the expected text is the old one with only the
  // number changed.
  expected.replace(expected.find("RightColumnWidth=300"), 20, "RightColumnWidth=420");
  EXPECT_EQ(testsupport::Sandbox::ReadFile(path), expected);
  EXPECT_EQ(ModeOf(path), 0600u);

  // A full save of the held options keeps the 420 written just before.
  store.SaveOptions(store.Options(), store.ActiveEntries(), store.IgnoreEntries());
  EXPECT_EQ(Load().RightColumnWidth, 420);

  // Text, an empty value and an overflowing number all give the default width of 275.
  for (const char* stored : {"wide", "", "99999999999"}) {
    WriteSettings(std::string("[APPLICATION OPTIONS]\nActiveList=.flv\nRightColumnWidth=") + stored + "\n");
    EXPECT_EQ(Load().RightColumnWidth, 275) << stored;
  }
}

// A null or empty list gives one default folder. Otherwise the list is split at ':', empty and
// relative parts are dropped, each remaining part gains the program's subfolder and "/" without
// doubling a trailing slash, and the order is kept; a list of relative parts only gives no
// folders.
TEST(SystemSettingsFolders, AreTheAbsoluteConfigFoldersInTheirOrder) {
  using V = std::vector<std::string>;
  const struct {
    const char* dirs;
    V folders;
  } cases[] = {
      {nullptr, V{"/etc/xdg/velmora/"}},
      {"", V{"/etc/xdg/velmora/"}},
      {"/opt/xdg", V{"/opt/xdg/velmora/"}},
      {"/a/:/b::relative:/c", V{"/a/velmora/", "/b/velmora/", "/c/velmora/"}},
      {"relative", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::SystemSettingsFolders(c.dirs), c.folders) << (c.dirs ? c.dirs : "null");
}

// A packager's system-wide file gives the defaults under the user's file;
// the first folder counts before the later ones, and none of it is written
// into the user's file.
TEST_F(SettingsStoreTest, SystemWideFilesGiveTheDefaultsTheUsersFileLacks) {
  // Two system files that disagree, so the tests can see which one takes priority.
  sandbox.WriteFile("sys1/velmora/settings.ini", "[APPLICATION OPTIONS]\nCheckForUpdates=0\nMaxThreads=9\n");
  sandbox.WriteFile("sys2/velmora/settings.ini",
                    "[APPLICATION OPTIONS]\nMaxThreads=3\nLeechPrompt=1\nCheckForUpdates=1\n");
  // The missing folder in the middle is skipped without error.
  const std::vector<std::string> system = {sandbox / "sys1/velmora/", sandbox / "missing/velmora/",
                                           sandbox / "sys2/velmora/"};
  const struct {
    // With no user file, CheckForUpdates 0 and MaxThreads 9 come from sys1, which wins over sys2,
    // and LeechPrompt 1 comes from sys2, which is the only file that sets it. A key in the user's
    // file wins over both.
    const char* user;  // the user's file; null: none yet
    int checkForUpdates, maxThreads, leechPrompt;
  } cases[] = {
      {nullptr, 0, 9, 1},
      {"[APPLICATION OPTIONS]\nMaxThreads=7\n", 0, 7, 1},
      {"[APPLICATION OPTIONS]\nCheckForUpdates=1\nLeechPrompt=0\n", 1, 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user ? c.user : "no file");
    ::unlink(path.c_str());
    if (c.user) WriteSettings(c.user);
    // This constructor takes the system folders in priority order, the first winning, in place of
    // a desktop lookup.
    SettingsStore store(home, system);
    store.LoadOptions();
    EXPECT_EQ(store.Options().CheckForUpdates, c.checkForUpdates);
    EXPECT_EQ(store.Options().MaxThreads, c.maxThreads);
    EXPECT_EQ(store.Options().LeechPrompt, c.leechPrompt);
    // The first run's upgrade wrote the user's file, with its own keys only.
    const std::string text = testsupport::Sandbox::ReadFile(path);
    // The user's file holds CheckForUpdates only when the user wrote it, and sys1's MaxThreads=9
    // is never copied in.
    EXPECT_EQ(text.find("CheckForUpdates") != std::string::npos, c.user && std::string(c.user).find("CheckForUpdates") != std::string::npos) << text;
    EXPECT_EQ(text.find("MaxThreads=9"), std::string::npos) << text;
  }
  // Without the system folders the built-in defaults hold.
  ::unlink(path.c_str());
  // An empty list of system folders brings back the built-in 1 and 5.
  SettingsStore plain(home, std::vector<std::string>{});
  plain.LoadOptions();
  EXPECT_EQ(plain.Options().CheckForUpdates, 1);
  EXPECT_EQ(plain.Options().MaxThreads, 5);
}

TEST_F(SettingsStoreTest, EmptyListsAreSavedAsEmptyValues) {
  SettingsStore store(home);
  store.LoadOptions();
  // With empty lists both keys are written with empty values, and the held list and entries become
  // empty too.
  store.SaveOptions(store.Options(), {}, {});
  const std::string text = testsupport::Sandbox::ReadFile(path);
  EXPECT_NE(text.find("\nActiveList=\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIgnoreList=\n"), std::string::npos) << text;
  EXPECT_TRUE(store.ActiveEntries().empty());
  EXPECT_EQ(store.Options().ActiveList, "");
}

TEST_F(SettingsStoreTest, FailedSaveLeavesTheOldFileAndRecordWhole) {
  WriteSettings("[APPLICATION OPTIONS]\nProxy=old.example.com\nMaxThreads=7\nActiveList=.flv\n");
  const std::string before = testsupport::Sandbox::ReadFile(path);
  SettingsStore store(home);
  store.LoadOptions();
  const TApplicationOptions loaded = store.Options();

  // A value that cannot be stored, found after other keys were already set.
  TApplicationOptions values = loaded;
  values.MaxThreads = 20;
  values.Bandwidth = 50;
  // The stored list is built from the entries argument, so this text has no effect on what is
  // saved.
  values.ActiveList = "ignored";
  // An entry holding a line break and a section header cannot be stored, so SaveOptions throws.
  std::vector<std::string> active = {".flv", ".mp3\n[Injected]"};
  try {
    store.SaveOptions(values, active, {});
    // Reached only when no exception was thrown.
    FAIL() << "the save should have failed";
  } catch (const EOptionsWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    EXPECT_EQ(e.Path(), path);
    EXPECT_FALSE(e.Reason().empty());
  }
  // Although MaxThreads and Bandwidth come earlier, neither the file nor the held options change.
  EXPECT_EQ(testsupport::Sandbox::ReadFile(path), before);
  EXPECT_EQ(store.Options(), loaded);

  // A write that fails on the disk itself: the file may grow no larger than
  // a few bytes, so the new text cannot be written out.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing beyond the size limit raises SIGXFSZ, whose default action ends the process; ignoring
  // it makes the write fail with an error instead.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  // 16 bytes is less than the new text, so the write cannot complete.
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  bool raised = false;
  try {
    store.SaveOptions(values, {".flv"}, {});
  } catch (const EOptionsWriteError& e) {
    raised = true;
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(raised);
  // The old file survives a failed write intact, and so do the held options.
  EXPECT_EQ(testsupport::Sandbox::ReadFile(path), before);
  EXPECT_EQ(store.Options(), loaded);
  // A fresh load confirms that the file on disk still yields the values loaded before.
  SettingsStore reread(home);
  reread.LoadOptions();
  EXPECT_EQ(reread.Options(), loaded);
}

TEST_F(SettingsStoreTest, ReadOnlyLoadGivesTheSameValuesAndWritesNothing) {
  sandbox.WriteFile("work/out/.keep", "");
  const std::string work = sandbox / "work/";
  char realWork[PATH_MAX];
  ASSERT_NE(::realpath(work.c_str(), realWork), nullptr);
  // No file at all, the old default list (which LoadOptions would replace), a relative OutputDir
  // with upper-case entries, and a folder that does not exist.
  const std::string bodies[] = {
      "",  // no file at all
      "[APPLICATION OPTIONS]\nMaxThreads=7\nActiveList=.flv,.mpeg,.avi,.ram,.wav,.mpg\nIgnoreList=.avi\n",
      "[APPLICATION OPTIONS]\nOutputDir=out\nOverwriteExistingFile=2\nActiveList=.FLV,.mp4\n",
      "[APPLICATION OPTIONS]\nOutputDir=" + sandbox.Path() + "gone/\n",
  };
  for (const std::string& body : bodies) {
    ::unlink(path.c_str());
    if (!body.empty()) WriteSettings(body);
    ASSERT_EQ(::chdir(work.c_str()), 0);

    SettingsStore readOnly(home);
    readOnly.LoadOptionsReadOnly();
    // Unlike LoadOptions, a read-only load leaves the current folder where it was.
    EXPECT_EQ(platform::CurrentFolder(), std::string(realWork) + "/") << body;
    EXPECT_EQ(testsupport::Sandbox::Exists(path), !body.empty()) << body;
    if (!body.empty()) {
      // The file is left byte for byte, even where a full load would replace the old list.
      EXPECT_EQ(testsupport::Sandbox::ReadFile(path), body);
    }
    // A read-only load attempts no write, so there is no failure to record.
    EXPECT_EQ(readOnly.UpgradeFailure(), nullptr);

    // The desktop load of the same file, from the same folder, agrees.
    ASSERT_EQ(::chdir(work.c_str()), 0);
    SettingsStore desktop(home);
    desktop.LoadOptions();
    // Equal results mean the read-only load applies the list replacement in memory, since the file
    // it read still held the old list.
    EXPECT_EQ(readOnly.Options(), desktop.Options()) << body;
    EXPECT_EQ(Show(readOnly.ActiveEntries()), Show(desktop.ActiveEntries())) << body;
  }
  // The relative OutputDir was made absolute against the folder it was read in.
  WriteSettings("[APPLICATION OPTIONS]\nOutputDir=out\n");
  ASSERT_EQ(::chdir(work.c_str()), 0);
  SettingsStore store(home);
  store.LoadOptionsReadOnly();
  EXPECT_EQ(store.Options().OutputDir, std::string(realWork) + "/out/");
}

TEST_F(SettingsStoreTest, UnwritableProgramFolderStillLoadsTheDefaults) {
  // The store is built over a folder that does not exist, so nothing can be written.
  SettingsStore store(sandbox / "missing");  // no such folder: nothing can be written
  // The folder name gains a trailing "/".
  EXPECT_EQ(store.ProgramFolder(), sandbox / "missing/");
  store.LoadOptions();
  EXPECT_EQ(store.Options().MaxThreads, 5);
  // The load still gives the defaults; the failed first-run write is recorded rather than thrown.
  EXPECT_EQ(store.Options().ActiveList, settings::kFreshActiveList);  // what the file would have held
  ASSERT_NE(store.UpgradeFailure(), nullptr);
  EXPECT_EQ(std::string(store.UpgradeFailure()->what()), "Unable to write to " + (sandbox / "missing/settings.ini"));
  // A later save reports the failure by throwing.
  EXPECT_THROW(store.SaveOptions(store.Options(), {}, {}), EOptionsWriteError);
}

}  // namespace
