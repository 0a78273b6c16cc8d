#include "settings/SettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "base/TextRoutines.h"
#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramPaths.h"

namespace settings {

namespace {

// Owner-only: the file holds the proxy password in plain text.
constexpr unsigned kSettingsFileMode = 0600;

std::string ReadText(const platform::ProfileFile& ini, const char* key, const std::string& def) {
  return ini.ReadString(kOptionsSection, key, def);
}

// A 32-bit value; anything absent, malformed or out of range gives `def`.
std::int32_t ReadInt32(const platform::ProfileFile& ini, const char* key, std::int32_t def) {
  long long v = ini.ReadInteger(kOptionsSection, key, def);
  if (v < INT32_MIN || v > INT32_MAX) return def;
  return static_cast<std::int32_t>(v);
}

// Stored as 0 or 1; only 1 means on.
std::uint8_t ReadFlag(const platform::ProfileFile& ini, const char* key, std::uint8_t def) {
  return ini.ReadInteger(kOptionsSection, key, def) == 1 ? 1 : 0;
}

std::string Number(long long v) { return std::to_string(v); }

std::uint8_t Flag(std::uint8_t v) { return v ? 1 : 0; }

// The load's folder check (the folder can be made current), with a relative
// folder made absolute. `stayThere` leaves the folder current, as the desktop
// program's views expect; otherwise the current folder is what it was.
bool CheckOutputFolder(std::string& folder, bool stayThere) {
  if (folder.empty()) return false;
  const int here = stayThere ? -1 : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!stayThere && here < 0) {
    // The current folder cannot be returned to: check without entering.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(folder.c_str(), X_OK) != 0)
      return false;
    if (folder.front() != '/') {
      char* real = ::realpath(folder.c_str(), nullptr);
      if (real) {
        folder = real;
        std::free(real);
      }
    }
    return true;
  }
  const bool ok = platform::SetCurrentFolder(folder);
  if (ok && folder.front() != '/') {
    std::string absolute = platform::CurrentFolder();
    if (!absolute.empty()) folder = absolute;
  }
  if (here >= 0) {
    // Should the way back fail, the load goes on from the checked folder.
    if (ok) {
      [[maybe_unused]] const int back = ::fchdir(here);
    }
    ::close(here);
  }
  return ok;
}

// The system-wide files chained, the most important one first; null when
// there are none.
std::shared_ptr<const platform::ProfileFile> SystemDefaults(const std::vector<std::string>& folders) {
  std::shared_ptr<platform::ProfileFile> first;
  platform::ProfileFile* last = nullptr;
  for (const std::string& folder : folders) {
    auto file = std::make_shared<platform::ProfileFile>(folder + kSettingsFileName);
    platform::ProfileFile* next = file.get();
    if (last) last->SetDefaults(std::move(file));
    else first = std::move(file);
    last = next;
  }
  return first;
}

}  // namespace

std::vector<std::string> SystemSettingsFolders(const char* xdgConfigDirs) {
  const std::string dirs = xdgConfigDirs && *xdgConfigDirs ? xdgConfigDirs : "/etc/xdg";
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = dirs.substr(start, colon - start);
    // Relative entries are not meant to count.
    if (!dir.empty() && dir.front() == '/') folders.push_back(platform::WithTrailingSlash(dir) + "velmora/");
    start = colon + 1;
  }
  return folders;
}

SettingsStore::SettingsStore()
    : SettingsStore(platform::ProgramFolder(), SystemSettingsFolders(std::getenv("XDG_CONFIG_DIRS")),
                    [] { return platform::DesktopDownloadFolder(); }) {}

SettingsStore::SettingsStore(std::string programFolder, DownloadFolderLookup downloadFolder)
    : SettingsStore(std::move(programFolder), SystemSettingsFolders(std::getenv("XDG_CONFIG_DIRS")),
                    std::move(downloadFolder)) {}

SettingsStore::SettingsStore(std::string programFolder, std::vector<std::string> systemFolders,
                             DownloadFolderLookup downloadFolder)
    : programFolder_(platform::WithTrailingSlash(platform::AbsolutePath(std::move(programFolder)))),
      systemFolders_(std::move(systemFolders)),
      downloadFolder_(std::move(downloadFolder)) {}

void SettingsStore::LoadOptions() { Load(false); }

void SettingsStore::LoadOptionsReadOnly() { Load(true); }

void SettingsStore::Load(bool readOnly) {
  upgradeFailure_.reset();
  const std::string path = SettingsPath();
  const bool firstRun = !platform::FileExists(path);
  platform::ProfileFile ini(path);
  ini.SetDefaults(SystemDefaults(systemFolders_));
  TApplicationOptions o;
  bool store = false;  // the file changes once, after all keys are read

  o.Proxy = ReadText(ini, "Proxy", "");
  o.ProxyPort = ReadText(ini, "ProxyPort", "");
  o.Username = ReadText(ini, "Username", "");
  o.Password = ReadText(ini, "Password", "");
  o.RequestCredentials = ReadFlag(ini, "RequestCredentials", 0);
  const std::int32_t overwrite = ReadInt32(ini, "OverwriteExistingFile", 0);
  o.OverwriteExistingFile = (overwrite >= 0 && overwrite <= 2) ? static_cast<std::uint8_t>(overwrite) : 0;
  o.MaxThreads = ReadInt32(ini, "MaxThreads", 5);
  o.ShutdownWhenFinish = ReadFlag(ini, "ShutdownWhenFinish", 0);
  o.ActiveList = ReadText(ini, "ActiveList", firstRun ? kFreshActiveList : kDefaultActiveList);

  // The list in force, the one stored and the one Options shows are one: a
  // new file gets today's list, the old default list is replaced by the
  // upgraded one, and either takes effect at once. A read-only load sees the
  // same values without storing them.
  if (firstRun || o.ActiveList == kDefaultActiveList) {
    if (!firstRun) o.ActiveList = kUpgradedActiveList;
    ini.WriteString(kOptionsSection, "ActiveList", o.ActiveList);
    ini.WriteString(kOptionsSection, "IgnoreList", "");
    store = true;
  }

  o.IgnoreList = ReadText(ini, "IgnoreList", "");
  o.LeechPrompt = ReadFlag(ini, "LeechPrompt", 0);
  o.ForceShutdown = ReadFlag(ini, "ForceShutdown", 0);
  o.UseProxyServer = ReadFlag(ini, "UseProxyServer", 0);
  o.BandwidthThrottling = ReadFlag(ini, "BandwidthThrottling", 1);
  o.Bandwidth = ReadInt32(ini, "Bandwidth", 10);
  o.WatchMediaRequests = ReadFlag(ini, "WatchMediaRequests", 1);
  o.RightColumnWidth = ReadInt32(ini, "RightColumnWidth", TApplicationOptions{}.RightColumnWidth);
  o.CheckForUpdates = ReadFlag(ini, "CheckForUpdates", 1);
  o.Retries = ClampRetries(ReadInt32(ini, "Retries", TApplicationOptions{}.Retries));
  o.SpeedLimit = ClampSpeedLimit(ReadInt32(ini, "SpeedLimit", TApplicationOptions{}.SpeedLimit));
  o.ConnectionsPerFile =
      ClampConnectionsPerFile(ReadInt32(ini, "ConnectionsPerFile", TApplicationOptions{}.ConnectionsPerFile));
  o.SplitThresholdMB = ClampSplitThresholdMB(ReadInt32(ini, "SplitThresholdMB", TApplicationOptions{}.SplitThresholdMB));
  o.StreamMaxHeight = ClampStreamMaxHeight(ReadInt32(ini, "StreamMaxHeight", TApplicationOptions{}.StreamMaxHeight));
  o.StreamConnections =
      ClampStreamConnections(ReadInt32(ini, "StreamConnections", TApplicationOptions{}.StreamConnections));

  o.MaxThreads = ClampMaxThreads(o.MaxThreads);

  // The check makes the folder current, as the download views expect; a
  // relative value would name another folder once it is current, so it is
  // replaced by the absolute one.
  o.OutputDir = ReadText(ini, "OutputDir", programFolder_);
  // A first run downloads into the desktop's download folder rather than
  // among the program's own files; an existing file without the key keeps
  // the program's folder it has been using.
  bool namedOnly = false;  // a read-only load's first-run folder, not made yet
  if (firstRun && downloadFolder_) {
    const std::string desktop = downloadFolder_();
    const std::string folder =
        desktop.empty() ? std::string() : platform::WithTrailingSlash(desktop) + kFreshOutputFolderName + "/";
    if (!folder.empty() && readOnly && !platform::FolderExists(folder)) {
      o.OutputDir = folder;
      namedOnly = true;
    } else if (!folder.empty() && (readOnly || platform::MakeFolders(folder, 0755))) {
      o.OutputDir = folder;
      ini.WriteString(kOptionsSection, "OutputDir", folder);
    }
  }
  if (namedOnly) {
    // velmora-get makes it when it downloads.
  } else if (CheckOutputFolder(o.OutputDir, !readOnly)) {
    o.OutputDir = platform::WithTrailingSlash(o.OutputDir);
  } else {
    o.OutputDir = programFolder_;
  }

  std::string reason;
  if (store && !readOnly && !ini.Save(&reason, kSettingsFileMode)) upgradeFailure_.emplace(path, reason);

  options_ = o;
  activeEntries_.clear();
  ignoreEntries_.clear();
  base::SplitCommaList(o.ActiveList, activeEntries_);
  base::SplitCommaList(o.IgnoreList, ignoreEntries_);
}

void SettingsStore::SaveOptions(const TApplicationOptions& values, const std::vector<std::string>& activeEntries,
                                const std::vector<std::string>& ignoreEntries) {
  TApplicationOptions o = values;
  o.RequestCredentials = options_.RequestCredentials;
  // Flags are stored as 0 or 1, whatever non-zero value a control handed in.
  for (std::uint8_t* flag : {&o.ShutdownWhenFinish, &o.LeechPrompt, &o.ForceShutdown, &o.UseProxyServer,
                             &o.BandwidthThrottling, &o.WatchMediaRequests, &o.CheckForUpdates})
    *flag = Flag(*flag);
  o.ActiveList = base::JoinCommaList(activeEntries);
  o.IgnoreList = base::JoinCommaList(ignoreEntries);

  // Every key is set in memory first and the file replaced in one step, so a
  // failure can never leave some keys written and others not.
  const std::string path = SettingsPath();
  platform::ProfileFile ini(path);
  const std::pair<const char*, std::string> keys[] = {
      {"Proxy", o.Proxy},
      {"ProxyPort", o.ProxyPort},
      {"Username", o.Username},
      {"Password", o.Password},
      {"OutputDir", o.OutputDir},
      {"RequestCredentials", Number(o.RequestCredentials)},
      {"OverwriteExistingFile", Number(o.OverwriteExistingFile)},
      {"MaxThreads", Number(o.MaxThreads)},
      {"ShutdownWhenFinish", Number(o.ShutdownWhenFinish)},
      {"LeechPrompt", Number(o.LeechPrompt)},
      {"ForceShutdown", Number(o.ForceShutdown)},
      {"UseProxyServer", Number(o.UseProxyServer)},
      {"BandwidthThrottling", Number(o.BandwidthThrottling)},
      {"Bandwidth", Number(o.Bandwidth)},
      {"WatchMediaRequests", Number(o.WatchMediaRequests)},
      {"RightColumnWidth", Number(o.RightColumnWidth)},
      {"CheckForUpdates", Number(o.CheckForUpdates)},
      {"Retries", Number(o.Retries)},
      {"SpeedLimit", Number(o.SpeedLimit)},
      {"ConnectionsPerFile", Number(o.ConnectionsPerFile)},
      {"SplitThresholdMB", Number(o.SplitThresholdMB)},
      {"StreamMaxHeight", Number(o.StreamMaxHeight)},
      {"StreamConnections", Number(o.StreamConnections)},
      {"ActiveList", o.ActiveList},
      {"IgnoreList", o.IgnoreList},
  };
  for (const auto& [key, value] : keys) {
    if (!ini.WriteString(kOptionsSection, key, value))
      throw EOptionsWriteError(path, std::string("the value of ") + key + " cannot be stored in a profile file");
  }
  std::string reason;
  if (!ini.Save(&reason, kSettingsFileMode)) throw EOptionsWriteError(path, reason);

  options_ = o;
  activeEntries_ = activeEntries;
  ignoreEntries_ = ignoreEntries;
}

void SettingsStore::SaveRightColumnWidth(std::int32_t width) {
  const std::string path = SettingsPath();
  platform::ProfileFile ini(path);
  ini.WriteString(kOptionsSection, "RightColumnWidth", Number(width));
  std::string reason;
  if (!ini.Save(&reason, kSettingsFileMode)) throw EOptionsWriteError(path, reason);
  options_.RightColumnWidth = width;
}

}  // namespace settings
