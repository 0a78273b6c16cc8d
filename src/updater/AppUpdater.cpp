#include "updater/AppUpdater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/TextRoutines.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ProgramPaths.h"
#include "platform/Shell.h"
#include "platform/VersionInfo.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEntryText = 40;

std::string TrimLeft(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  return text.substr(i);
}

// `when` in local time, as the strftime `format` writes it.
std::string LocalTimeText(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char buffer[128];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &local));
}

// The address of the folder that holds the manifest and the files; an
// empty address still gets its "/".
std::string FolderAddress(const std::string& url) { return !url.empty() && url.back() == '/' ? url : url + "/"; }

// "1.2.3" -> "1.23": up to and including the first ".", later dots dropped.
std::string VersionNumberText(const std::string& text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) return text;
  std::string out = text.substr(0, dot + 1);
  for (std::size_t i = dot + 1; i < text.size(); ++i)
    if (text[i] != '.') out += text[i];
  return out;
}

// A decimal number ("." as separator) as thousandths. False when the text is
// no number or its thousandths are not whole (more than three digits after
// the point): such a version cannot be compared.
bool ParseThousandths(const std::string& numberText, long long& thousandths, double& value) {
  const std::string t = base::Trim(numberText);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  long long whole = 0;
  std::size_t digits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
    if (whole > 100000000000LL) return false;
    whole = whole * 10 + (t[i] - '0');
  }
  long long fraction = 0;
  int fractionDigits = 0;
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
      if (fractionDigits < 3) {
        fraction = fraction * 10 + (t[i] - '0');
        ++fractionDigits;
      } else if (t[i] != '0') {
        return false;
      }
    }
  }
  if (digits == 0 || i != t.size()) return false;
  while (fractionDigits < 3) {
    fraction *= 10;
    ++fractionDigits;
  }
  thousandths = (whole * 1000 + fraction) * (negative ? -1 : 1);
  value = static_cast<double>(thousandths) / 1000.0;
  return true;
}

std::string NumberText(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

std::string LinesText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A path as one word of the shell, whatever it holds.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string PercentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A manifest entry stays inside the program's folder: no separator or NUL
// in the name, no absolute or climbing destination.
bool SafeEntry(const TUpdateFileEntry& e) {
  if (e.Name.find_first_of(std::string("/\\\0", 3)) != std::string::npos || e.Name == "." || e.Name == "..")
    return false;
  const std::string& d = e.Destination;
  if (d.find('\0') != std::string::npos || (!d.empty() && d[0] == '/')) return false;
  std::size_t start = 0;
  while (start < d.size()) {
    std::size_t slash = d.find('/', start);
    if (slash == std::string::npos) slash = d.size();
    if (d.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
    start = slash + 1;
  }
  return true;
}

bool CopyOver(const std::string& from, const std::string& to) {
  std::error_code ec;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

}  // namespace

TAppUpdater::TAppUpdater(platform::EventLoop& loop, platform::Dialogs& dialogs, TAppUpdaterSetup setup)
    : loop_(loop), dialogs_(dialogs), setup_(std::move(setup)) {
  setup_.ProgramFolder = platform::WithTrailingSlash(setup_.ProgramFolder);
  if (setup_.VersionFile.empty()) setup_.VersionFile = setup_.ExecutablePath;
  if (setup_.ProcessId == 0) setup_.ProcessId = static_cast<int>(::getpid());
  const std::size_t slash = setup_.ExecutablePath.rfind('/');
  installFolder_ = slash == std::string::npos ? setup_.ProgramFolder : setup_.ExecutablePath.substr(0, slash + 1);
}

TAppUpdater::~TAppUpdater() {
  if (busy_) RequestStop();
}

void TAppUpdater::RequestStop() {
  stop_ = true;
  Status("Stopped (User Request).");
}

// ---- texts ----

std::string TAppUpdater::ErrorText(TUpdateError code) const {
  switch (code) {
    case TUpdateError::ueCreateSubBackup: return ErrorMessage + " trying to create the sub backup folder!";
    case TUpdateError::ueFileCopyError: return ErrorMessage + " trying to copy the file";
    case TUpdateError::ueXmlError: return ErrorMessage + " trying to parse the XML file!";
    case TUpdateError::ueFileNotExist: return ErrorMessage + " trying to locate the source folder!";
    case TUpdateError::ueCreateFolder: return ErrorMessage + " trying to create the folder!";
    case TUpdateError::ueExit: return AbortMessage;
    case TUpdateError::ueUpdateVersion: return ErrorMessage + " trying to locate the update version number!";
    case TUpdateError::ueCurrentVersion: return ErrorMessage + " trying to locate the current version number!";
    case TUpdateError::ueDownloadInfo: return ErrorMessage + " Ensure there is an active Internet connection!";
    case TUpdateError::ueDownloadFiles: return ErrorMessage + " downloading the updates!";
    case TUpdateError::ueBusy: return "Update procedure is running. Please wait";
    case TUpdateError::ueDelete: return ErrorMessage + " trying to delete the file !";
    case TUpdateError::ueError: return "Updates checking was canceled (An error has been found).";
    case TUpdateError::ueMatch:
      return "Security Alert!! \n\r" + ErrorMessage + "trying to match the application " +
             "details with the remote web site details!";
  }
  return {};
}

std::string TAppUpdater::UpdateSuccessText(TUpdateSuccess code) const {
  switch (code) {
    case TUpdateSuccess::usDone: return SuccessMessageText;
    case TUpdateSuccess::usUpdateNotNeeded: return "Your application is up to date.";
    case TUpdateSuccess::usUpdateNeeded:
      return "A new update is available for: " + base::UrlFileName(setup_.ExecutablePath);
    case TUpdateSuccess::usChecking: return "Checking for the latest release";
  }
  return {};
}

std::string TAppUpdater::FullLogFileName() const {
  if (LogFileName.find_first_of("\\:/") != std::string::npos) return LogFileName;
  return setup_.ProgramFolder + LogFileName;
}

bool IsRemovableUpdatesFolder(const std::string& folder, const std::string& programFolder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string program = programFolder;
  while (program.size() > 1 && program.back() == '/') program.pop_back();
  if (path.empty() || path == "/" || path == program || path.front() != '/') return false;
  // No "." or ".." segment may lead the removal anywhere else.
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    const std::string segment = path.substr(from, slash - from);
    if (segment == "." || segment == "..") return false;
    from = slash + 1;
  }
  // Nor may it hold the program's folder.
  return program.rfind(path + "/", 0) != 0;
}

std::string TAppUpdater::InProgramFolder(const std::string& name) const {
  if (!name.empty() && name[0] == '/') return name;
  return setup_.ProgramFolder + name;
}

// ---- log, status, errors ----

void TAppUpdater::Log(const std::string& text) {
  if (logBroken_) return;
  const std::string entry = LogEntryHead() + text + "\r\n\r\n";
  const std::string path = FullLogFileName();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  bool written = fd >= 0;
  int err = fd >= 0 ? 0 : errno;
  if (fd >= 0) {
    written = ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
    if (!written) err = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      err = errno;
    }
  }
  if (!written) LogBroken(err);
}

std::string TAppUpdater::LogEntryHead() const {
  std::string head;
  if (LogAddTime) head += LocalTimeText(setup_.Now(), "%x %X") + "\r\n";
  if (!LogHeaderText.empty()) head += LogHeaderText + "\r\n";
  return head;
}

void TAppUpdater::LogBroken(int err) {
  // Reported once; the run goes on without its log.
  logBroken_ = true;
  ReportError(TUpdateError::ueError,
              "Unable to create error log file: \n\r" + LogFileName + "\n\r" + std::strerror(err ? err : EIO));
}

void TAppUpdater::Status(const std::string& text) {
  Log(text);
  if (OnChangeText) OnChangeText(*this, text);
}

void TAppUpdater::ReportError(TUpdateError code, const std::string& parameter) {
  const std::string message = ErrorText(code);
  const std::string full = parameter.empty() ? message : message + "\n\r" + parameter;
  Status(full);
  if (OnError) OnError(*this, code, parameter, message);
  if (ShowUserMessages)
    dialogs_.ShowMessage(full, "", platform::TMessageKind::Error, platform::TMessageButtons::OkAbort);
  if (MailErrorReport) MailReport();
}

void TAppUpdater::MailReport() {
  const std::string path = FullLogFileName();
  if (!setup_.Shell || !platform::FileExists(path)) return;
  Log("Mailing Error Report.... Hold On.");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  setup_.Shell->Open("mailto:" + EMail + "?subject=" + PercentEncode("Updater Error Report") +
                     "&body=" + PercentEncode(text.str()));
}

void TAppUpdater::Progress(std::int64_t max, std::int64_t position) {
  if (OnProgress) OnProgress(max, position);
}

bool TAppUpdater::DownloadFile(const std::string& address, const std::string& localName) {
  if (stop_) {
    Abort();
    return false;
  }
  const std::string target = InProgramFolder(localName);
  TFileDownloader downloader(loop_, dialogs_, address, target, setup_.Timeouts);
  Log("Trying to download: " + address + "  To: " + target);
  bool ok = false;
  try {
    ok = downloader.Download([this](std::int64_t expected, std::int64_t received) { Progress(expected, received); });
  } catch (const std::exception& e) {
    Log(std::string("Download failed: ") + e.what());
  }
  if (ok) {
    Log("Downloading " + address + " To: " + target + " was successful.");
  } else {
    ReportError(TUpdateError::ueDownloadInfo, address);
  }
  return ok;
}

// ---- the check ----

void TAppUpdater::Initialise() {
  const std::string header = LogEntryHead() + LinesText(LogData);
  {
    std::ofstream log(FullLogFileName(), std::ios::binary | std::ios::trunc);
    log << header;
    log.flush();
    if (!log && !logBroken_) LogBroken(errno);
  }
  Log("Initializing the updater.");
  restartPending_ = false;
  endRequested_ = false;
  manifestFetched_ = false;
  changeLog_.clear();
  noRestart_.clear();
  restart_.clear();
  updateVersion_ = 0.001;
  updateVersionText_.clear();
  Log("Updating Application Controls");
  Status("Checking for updates...");
  Log("Start processing file names. ");
  manifestAddress_ = FolderAddress(WebURL) + WebInfoFileName;
  UpdatesFolder = platform::WithTrailingSlash(UpdatesFolder);
  updatesFolder_ = InProgramFolder(UpdatesFolder);
  if (base::Trim(BackupFolder).empty()) {
    backupFolder_ = setup_.ProgramFolder;
  } else {
    BackupFolder = platform::WithTrailingSlash(BackupFolder);
    backupFolder_ = InProgramFolder(BackupFolder);
  }
  // The executable's path with its extension (if any) replaced.
  const std::string& exe = setup_.ExecutablePath;
  const std::size_t slash = exe.rfind('/');
  const std::size_t dot = exe.rfind('.');
  scriptFile_ = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? exe.substr(0, dot) : exe) +
                ".sh";
  Log("Finished processing files names.");
}

void TAppUpdater::CheckForUpdates() {
  if (!Enabled) return;
  logBroken_ = false;  // a log that cannot be written is reported once per run
  if (busy_) ReportError(TUpdateError::ueBusy);
  else Log("Updater is running... ");
  busy_ = true;
  stop_ = false;
  Initialise();
  const bool found = FetchManifest();
  if (found && UpdateFormat == TUpdateFormat::ufNumbers && !CompareVersions()) {
    Status("There are no new available updates. ");
    Finish(false);
    return;
  }
  BuildUpdateInfo();
  Log("XML Information: \n\r" + UpdateInfoText);
}

bool TAppUpdater::FetchManifest() {
  Log("Start downloading xml remote file.");
  manifestFetched_ = DownloadFile(manifestAddress_, WebInfoFileName);
  if (!manifestFetched_) return false;
  const std::string path = InProgramFolder(WebInfoFileName);
  if (!platform::FileExists(path)) {
    ReportError(TUpdateError::ueFileNotExist, WebInfoFileName);
    FinishWithError(ErrorMessage + "trying to locate the web info file.");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  scanner_.UseText(content.str());
  scanner_.CollapseWhitespace = false;
  scanner_.Rewind();
  return WalkManifest();
}

bool TAppUpdater::ExpectProlog() {
  while (scanner_.NextPart()) {
    if (scanner_.PartKind() == TXmlPartKind::XmlProlog) {
      Log("Parsing XML Head section");
      return true;
    }
    Log("Error parsing XML Head section");
    ReportError(TUpdateError::ueXmlError, "(  XML Head)");
  }
  return false;
}

bool TAppUpdater::FindTag(const std::string& name) {
  while (scanner_.NextPart()) {
    const TXmlPartKind kind = scanner_.PartKind();
    if ((kind == TXmlPartKind::StartTag || kind == TXmlPartKind::EmptyTag) && scanner_.PartName() == name) {
      Log("Parsing XML tag: " + name);
      return true;
    }
  }
  return false;
}

bool TAppUpdater::ReadData(std::string& data) {
  bool found = false;
  while (scanner_.NextPart()) {
    const TXmlPartKind kind = scanner_.PartKind();
    if (kind == TXmlPartKind::Text || kind == TXmlPartKind::CData) {
      Log("Parsing XML data");
      found = true;
      break;
    }
    ReportError(TUpdateError::ueXmlError, " (XML Data)");
    Log("Error parsing XML data");
  }
  // At the end this is whatever text the scanner held last.
  data = scanner_.PartText();
  return found;
}

bool TAppUpdater::MatchDetail(const std::string& value, const std::string& data) {
  Log("Matching details: " + value + " to: " + data);
  const bool match = base::Trim(value) == base::Trim(data);
  Log(match ? "Result: MATCH." : "Result: No match found!");
  return match;
}

bool TAppUpdater::WalkManifest() {
  // A failed move ends the walk only with QuitOnError; otherwise the step
  // goes on from wherever the scanner stands.
  const auto quit = [this](const char* section) {
    if (!QuitOnError) return false;
    FinishWithError(std::string("An error has been found in the update XML file (") + section + ")");
    return true;
  };
  if (!ExpectProlog() && quit("Head Section")) return false;
  if (!FindTag("Updates") && quit("Updates Section")) return false;
  if (!FindTag("Details") && quit("Details")) return false;

  struct Detail {
    const char* tag;
    const char* section;
    std::string* property;
  };
  const Detail details[] = {{"ApplicationName", "Application Name", &ApplicationName},
                            {"Author", "Author", &Author},
                            {"Company", "Company", &Company}};
  for (const Detail& d : details) {
    if (!FindTag(d.tag) && quit(d.section)) return false;
    std::string data;
    if (!ReadData(data) && quit(d.section)) return false;
    if (MatchDetails && !MatchDetail(*d.property, data)) {
      FinishOnMismatch();
      return false;
    }
    *d.property = data;
  }

  if (!FindTag("Version") && quit("Version")) return false;
  std::string version;
  if (!ReadData(version) && quit("Version")) return false;
  updateVersionText_ = version;
  long long thousandths = 0;
  double value = 0;
  if (ParseThousandths(VersionNumberText(version), thousandths, value)) updateVersion_ = value;
  Log("Application current version is: " + NumberText(AppCurrentVer) + "\n\r" + "  Update version is: " + version);

  if (!FindTag("ChangeLog") && quit("ChangeLog section")) return false;
  changeLog_.push_back("\n\r");
  while (FindTag("Info"))
    for (const TXmlAttr& attr : scanner_.PartAttributes())
      if (attr.Name == "Text") changeLog_.push_back(TrimLeft(attr.Value));

  scanner_.Rewind();
  if (!FindTag("Instructions") && quit("Instructions section")) return false;
  while (FindTag("File")) AddFileEntry(scanner_.PartAttributes());
  return !noRestart_.empty() || !restart_.empty();
}

void TAppUpdater::AddFileEntry(const TXmlAttrList& attrs) {
  TUpdateFileEntry entry;
  for (const TXmlAttr& attr : attrs) {
    const std::string name = base::Trim(attr.Name);
    const std::string value = base::Trim(attr.Value);
    if (name == "Name") {
      entry.Name = value.substr(0, kMaxEntryText);
    } else if (name == "Destination") {
      // Manifests are written with either separator.
      std::string destination = value + "/";
      for (char& c : destination)
        if (c == '\\') c = '/';
      destination = destination.substr(0, kMaxEntryText);
      entry.Destination = destination == "ApplicationFolder/" ? std::string() : destination;
    } else if (name == "Terminate") {
      if (value != "yes" && value != "no") continue;
      if (!SafeEntry(entry)) {
        Log("Unsafe file name in the update list: " + entry.Destination + entry.Name);
        continue;
      }
      entry.Terminate = value == "yes";
      if (entry.Terminate) {
        restart_.push_back(entry);
        Log("Adding files which require restart into the update list: " + entry.Name);
      } else {
        noRestart_.push_back(entry);
        Log("Adding files into the update list: " + entry.Name);
      }
    }
  }
}

bool TAppUpdater::CompareVersions() {
  const auto n = platform::VersionInfoReader(setup_.VersionFile).FileVersionNumbers();
  char own[64];
  std::snprintf(own, sizeof own, "%d.%d%d%d", n[0], n[1], n[2], n[3]);
  long long ownThousandths = 0, updateThousandths = 0;
  double ownValue = 0, updateValue = 0;
  const bool ownComparable = ParseThousandths(own, ownThousandths, ownValue);
  const bool updateComparable = ParseThousandths(VersionNumberText(updateVersionText_), updateThousandths, updateValue);
  if (ownComparable) AppCurrentVer = ownValue;
  bool available = false;
  if (stop_) {
    Abort();
  } else {
    if (AppCurrentVer < 0 || AppCurrentVer > 100000) {
      Log("error has been found in the current version definition");
      ReportError(TUpdateError::ueCurrentVersion, " Definition");
    }
    if (updateVersion_ < 0 || updateVersion_ > 100000) {
      Log("error has been found in the new version definition");
      ReportError(TUpdateError::ueUpdateVersion, " Definition");
    }
    if (!ownComparable) {
      ReportError(TUpdateError::ueCurrentVersion, own);
    } else if (!updateComparable) {
      ReportError(TUpdateError::ueUpdateVersion, updateVersionText_);
    } else if (ownThousandths < updateThousandths) {
      Log("A new update is available. ");
      Status("A new update is available ");
      available = true;
    } else {
      Status("Your application is up to date.");
    }
  }
  if (OnUpdateStatus) OnUpdateStatus(*this, available);
  return available;
}

void TAppUpdater::BuildUpdateInfo() {
  std::vector<std::string> lines;
  lines.push_back("A new update is available for " + ApplicationName + "!" + "\n\r");
  if (ShowPersonalDetails) {
    if (!base::Trim(Author).empty())
      lines.push_back("The update is available by: \n\r\n\rAuthor:  " + base::Trim(Author));
    if (!base::Trim(Company).empty()) lines.push_back("Company:  " + base::Trim(Company));
    if (!base::Trim(EMail).empty()) lines.push_back("Email:  " + base::Trim(EMail));
  }
  const std::string changeLogText = LinesText(changeLog_);
  if (ShowChangeLog && !changeLogText.empty()) lines.push_back("\n\rUpdate Changes: " + changeLogText);
  std::vector<std::string> files;
  for (const auto* list : {&noRestart_, &restart_})
    for (const TUpdateFileEntry& e : *list) files.push_back(e.Name);
  if (ShowUpdateFilesList) lines.push_back("\n\rThe files that will be updated are: \n\r\n\r" + LinesText(files));
  lines.push_back("\n\rPress \"OK\" to update " + ApplicationName + " or press \"Abort\".");
  UpdateInfoText = LinesText(lines);
  if (OnPersonalDetails) OnPersonalDetails(*this, {base::Trim(Author), base::Trim(Company), base::Trim(EMail)});
  if (OnUpdateFiles) OnUpdateFiles(*this, files);
  if (OnChangeLog && !changeLogText.empty()) OnChangeLog(*this, changeLog_);
}

// ---- download and install ----

bool TAppUpdater::EnsureFolder(const std::string& folder) {
  if (platform::FolderExists(folder)) {
    Log("Checking if folder " + folder + " exists. --> OK.");
    return true;
  }
  Log("Creating " + folder + " folder.");
  if (platform::MakeFolders(folder, 0755)) return true;
  Log("Error Creating " + folder + " folder!");
  ReportError(TUpdateError::ueCreateFolder, folder);
  return false;
}

void TAppUpdater::StartUpdate() {
  if (ShowUserMessages &&
      dialogs_.ShowMessage(UpdateInfoText, "", platform::TMessageKind::Information,
                           platform::TMessageButtons::OkAbort) != platform::TMessageResult::Ok) {
    Abort();
    return;
  }
  if (!EnsureFolder(updatesFolder_) && QuitOnError) {
    FinishWithError(ErrorMessage + "creating updates folder");
    return;
  }
  if (!EnsureFolder(backupFolder_) && QuitOnError) {
    FinishWithError(ErrorMessage + "creating backup folder");
    return;
  }
  backupFolder_ += LocalTimeText(setup_.Now(), "%Y_%m_%d_%H_%M_%S") + "/";
  if (SaveBackup) {
    if (platform::MakeFolders(backupFolder_, 0755)) {
      Log("Creating " + backupFolder_ + " folder. --> OK.");
    } else {
      ReportError(TUpdateError::ueCreateSubBackup, backupFolder_);
      Log("Error creating " + backupFolder_ + " folder.");
      if (QuitOnError) {
        FinishWithError(ErrorMessage + "creating sub backup folder");
        return;
      }
    }
  }
  const bool downloaded = DownloadAll();
  if (stop_) return;  // aborted and finished
  if (OnDownloadComplete) OnDownloadComplete(*this);
  busy_ = false;
  Install(downloaded);
}

bool TAppUpdater::DownloadAll() {
  const auto total = static_cast<std::int64_t>(noRestart_.size() + restart_.size());
  std::int64_t position = 0;
  if (stop_) {
    Abort();
    return false;
  }
  bool ok = manifestFetched_;
  const std::string base = FolderAddress(WebURL);
  for (const auto* list : {&noRestart_, &restart_}) {
    for (const TUpdateFileEntry& entry : *list) {
      // An empty name or a failed download ends every further download.
      if (!ok) return false;
      ok = false;
      const std::string name = base::Trim(entry.Name);
      if (!name.empty()) ok = DownloadFile(base + name, UpdatesFolder + name);
      if (ok) {
        ++position;
        if (list == &noRestart_ && OnProgressOverall) OnProgressOverall(total, position);
      }
    }
  }
  return ok;
}

void TAppUpdater::Install(bool downloaded) {
  if (!downloaded) return;  // the run ends unfinished, its files kept
  for (const TUpdateFileEntry& e : noRestart_) {
    if (base::Trim(e.Name).empty() || e.Terminate) continue;
    if (SaveBackup && platform::FileExists(installFolder_ + e.Destination + e.Name)) Backup(e);
    // Nothing holds these files: they go in place now.
    PutInPlace(e);
  }
  if (!restart_.empty()) {
    restartPending_ = true;
    Status("");
    for (const TUpdateFileEntry& e : restart_)
      if (!base::Trim(e.Name).empty() && e.Terminate && SaveBackup &&
          platform::FileExists(installFolder_ + e.Destination + e.Name))
        Backup(e);
    bool restart = false;
    if (OnUpdateComplete) OnUpdateComplete(*this, restart);
    if (!restart) {
      ReportSuccessAndFinish(false);
      return;
    }
    WriteAndRunScript();
    if (stop_) return;
    ReportSuccessAndFinish(true);
    return;
  }
  if (!noRestart_.empty() && !restartPending_) {
    ReportSuccessAndFinish(false);
    return;
  }
  busy_ = false;
}

void TAppUpdater::Backup(const TUpdateFileEntry& e) {
  const std::string sourceFolder = installFolder_ + e.Destination;
  EnsureFolder(backupFolder_);
  if (!platform::FileExists(sourceFolder + e.Name)) {
    ReportError(TUpdateError::ueFileNotExist, e.Name);
    Log("File doesn' t exist: " + sourceFolder + e.Name + " !");
    return;
  }
  if (CopyOver(sourceFolder + e.Name, backupFolder_ + e.Name)) {
    Log("The File " + sourceFolder + e.Name + "\n\r" + " --> has been copied to: " + backupFolder_ + e.Name);
  } else {
    Log("Error copying file name: " + sourceFolder + e.Name + "  ---> to: " + backupFolder_ + e.Name);
    ReportError(TUpdateError::ueFileCopyError, e.Name);
  }
}

void TAppUpdater::PutInPlace(const TUpdateFileEntry& e) {
  const std::string folder = installFolder_ + e.Destination;
  const std::string target = folder + e.Name;
  const std::string source = updatesFolder_ + e.Name;
  platform::MakeFolders(folder, 0755);
  // Copied beside the target and renamed over it, so the target is never
  // half-written; it keeps the permissions of the file it replaces.
  const std::string temp = folder + "." + e.Name + ".update";
  std::error_code ec;
  const auto oldPermissions = fs::status(target, ec).permissions();
  const bool hadTarget = !ec && fs::exists(target, ec);
  bool ok = CopyOver(source, temp);
  if (ok && hadTarget) fs::permissions(temp, oldPermissions, ec);
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (ok) {
    Log("The File " + source + "\n\r" + " --> has been copied to: " + target);
    return;
  }
  ::unlink(temp.c_str());
  Log("Error copying file name: " + source + "  ---> to: " + target);
  ReportError(TUpdateError::ueFileCopyError, e.Name);
  // The copy saved before stands in for the new one.
  if (!platform::FileExists(target) && platform::FileExists(backupFolder_ + e.Name))
    CopyOver(backupFolder_ + e.Name, target);
}

std::string TAppUpdater::RestartScriptText() const {
  std::string s;
  s += "#!/bin/sh\n";
  s += "# Restarts the updated program: waits until it has ended, puts the new files\n";
  s += "# in place (the saved copy where a copy fails), starts it again with /r,\n";
  s += "# and cleans up once it has ended again.\n";
  s += "pid=" + std::to_string(setup_.ProcessId) + "\n";
  s += "while kill -0 \"$pid\" 2>/dev/null; do\n";
  // An ended process that its parent has not yet collected counts as ended.
  s += "  case \"$(sed -n 's/.*) \\([A-Za-z]\\) .*/\\1/p' /proc/$pid/stat 2>/dev/null)\" in Z|X) break ;; esac\n";
  s += "  sleep 0.2\n";
  s += "done\n";
  for (const auto* list : {&restart_, &noRestart_}) {
    for (const TUpdateFileEntry& e : *list) {
      const std::string d = base::Trim(e.Destination);
      const std::string n = base::Trim(e.Name);
      const std::string target = ShellQuote(installFolder_ + d + n);
      if (!d.empty()) s += "mkdir -p " + ShellQuote(installFolder_ + d) + "\n";
      // Copied beside the target and renamed over it: a copy that fails
      // leaves the installed file as it was, backup or not.
      const std::string temp = ShellQuote(installFolder_ + d + "." + n + ".update");
      s += "mode=$(stat -c %a " + target + " 2>/dev/null)\n";
      s += "if cp " + ShellQuote(updatesFolder_ + n) + " " + temp + "; then\n";
      s += "  [ -z \"$mode\" ] || chmod \"$mode\" " + temp + "\n";
      s += "  mv -f " + temp + " " + target + "\n";
      s += "else\n";
      s += "  rm -f " + temp + "\n";
      s += "fi\n";
      s += "[ -e " + target + " ] || cp " + ShellQuote(backupFolder_ + n) + " " + target + "\n";
    }
  }
  s += ShellQuote(setup_.ExecutablePath) + " /r\n";
  if (DeleteUpdatesOnComplete && IsRemovableUpdatesFolder(updatesFolder_, setup_.ProgramFolder))
    s += "rm -rf " + ShellQuote(updatesFolder_) + "\n";
  if (DeleteBatchFileOnComplete) s += "rm -f " + ShellQuote(scriptFile_) + "\n";
  return s;
}

void TAppUpdater::WriteAndRunScript() {
  Log("Creating a batch file: " + scriptFile_);
  const std::string text = RestartScriptText();
  std::string error;
  if (!platform::ReplaceFileContents(scriptFile_, text, 0700, &error))
    throw std::runtime_error("Unable to write the restart script " + scriptFile_ + ": " + error);
  Log("Batch File Commands: \n\r\n\r" + text);
  if (stop_) {
    Abort();
    return;
  }
  Log("Creating a process to run the batch file.");
  platform::ProcessOptions options;
  options.program = "/bin/sh";
  options.arguments = {scriptFile_};
  options.workingFolder = installFolder_;
  platform::ProcessError startError;
  if (!platform::Process::StartDetached(options, &startError)) {
    Log("An error ocurred while trying to run the cmd file. ");
    char message[128];
    std::snprintf(message, sizeof message, "An error ocurred while trying to run the cmd file, error %d",
                  startError.code);
    throw std::runtime_error(message);
  }
  Log("Restarting.... Hold On.");
}

void TAppUpdater::ReportSuccessAndFinish(bool endProgram) {
  Status(SuccessMessageText);
  if (ShowUserMessages) dialogs_.MessageBox(SuccessMessageText, "", platform::TMessageKind::Information);
  if (OnSuccess) OnSuccess(*this, TUpdateSuccess::usDone, "", SuccessMessageText);
  if (OpenAppFolderOnComplete && setup_.Shell) {
    setup_.Shell->Open(installFolder_);
    Log("Open folder : " + installFolder_);
  }
  Finish(endProgram);
}

// ---- finishing ----

void TAppUpdater::Finish(bool endProgram) {
  Progress(100, 0);
  UpdateInfoText.clear();
  CleanUp();
  busy_ = false;
  if (endProgram) {
    endRequested_ = true;
    loop_.RequestQuit();
  }
}

void TAppUpdater::FinishWithError(const std::string& text) {
  ReportError(TUpdateError::ueError, text);
  Finish(false);
}

void TAppUpdater::FinishOnMismatch() {
  ReportError(TUpdateError::ueMatch);
  Finish(false);
}

void TAppUpdater::Abort() {
  ReportError(TUpdateError::ueExit);
  Finish(false);
}

void TAppUpdater::CleanUp() {
  Log("Cleaning unnecessary files. ");
  if (DeleteWebInfoFileOnComplete) DeleteFileByName(WebInfoFileName);
  if (DeleteUpdatesOnComplete && !restartPending_) RemoveUpdatesFolder(base::Trim(UpdatesFolder));
  if (DeleteLogOnComplete) DeleteFileByName(LogFileName);
}

void TAppUpdater::RemoveUpdatesFolder(const std::string& name) {
  std::string folder = platform::WithTrailingSlash(InProgramFolder(name));
  if (name == UpdatesFolder) {
    for (const auto* list : {&noRestart_, &restart_}) {
      for (const TUpdateFileEntry& e : *list) {
        const std::string path = folder + TrimLeft(e.Name);
        if (::unlink(path.c_str()) == 0) Log("File deleted: " + path);
      }
    }
  }
  folder.pop_back();
  if (::rmdir(folder.c_str()) == 0) Log("Folder deleted: " + folder);
}

void TAppUpdater::DeleteFileByName(const std::string& name) {
  const std::string path = name == LogFileName ? FullLogFileName() : InProgramFolder(TrimLeft(name));
  if (::unlink(path.c_str()) == 0 && name != LogFileName) Log("File deleted: " + path);
}

void ConfigureForVelmora(TAppUpdater& u, const std::string& updateFolderAddress) {
  u.ApplicationName = "Velmora";
  u.Author = "Orlendt";
  u.BackupFolder = "Backup/";
  u.Company = "Orlendt";
  u.DeleteOldBackupOnInit = true;
  u.EMail = "support@orlendt.example";
  u.ErrorMessage = "An error ocurred while checking for updates.";
  u.LogAddTime = false;
  u.LogFileName = "Updater.txt";
  u.MailErrorReport = false;
  u.QuitOnError = false;
  u.SaveBackup = false;
  u.ShowUserMessages = false;
  u.ShowChangeLog = false;
  u.ShowPersonalDetails = false;
  u.SuccessMessageText = "Updates found and installed successfully.";
  u.UpdatesFolder = "Updates/";
  u.WebInfoFileName = "Updates.xml";
  u.WebURL = updateFolderAddress;
}

}  // namespace updater
