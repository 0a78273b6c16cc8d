// The sequencer: the check (set-up, manifest, versions, the offer) and the
// way every run ends, with the log, the status texts and the error reports
// that all steps share. The manifest walk, the version check and the install
// live in UpdateManifest.cpp, UpdateVersion.cpp and UpdateInstall.cpp.
#include "updater/AppUpdater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/TextRoutines.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"
#include "platform/ProgramPaths.h"
#include "platform/Shell.h"
#include "updater/UpdateFiles.h"
#include "updater/UpdaterText.h"

namespace updater {

namespace {

// Encodes every byte except the unreserved characters of RFC 3986 (letters, digits, "-", ".", "_",
// "~") as "%" and two upper-case hex digits; a space, 0x20, gives 2 and 0 from the two nibbles, so
// "Updater Error Report" becomes "Updater%20Error%20Report".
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

}  // namespace

// Normalises the setup once, so that later code can join names onto ProgramFolder directly; for
// example, an ExecutablePath of "/opt/app/bin/prog" gives installFolder_ "/opt/app/bin/", and a
// path without any "/" falls back to the program folder.
TAppUpdater::TAppUpdater(platform::EventLoop& loop, platform::Dialogs& dialogs, TAppUpdaterSetup setup)
    : loop_(loop), dialogs_(dialogs), setup_(std::move(setup)) {
  setup_.ProgramFolder = platform::WithTrailingSlash(setup_.ProgramFolder);
  if (setup_.VersionFile.empty()) setup_.VersionFile = setup_.ExecutablePath;
  if (setup_.ProcessId == 0) setup_.ProcessId = static_cast<int>(::getpid());
  const std::size_t slash = setup_.ExecutablePath.rfind('/');
  installFolder_ = slash == std::string::npos ? setup_.ProgramFolder : setup_.ExecutablePath.substr(0, slash + 1);
}

// A busy run only gets its stop flag and a status line here, which also reaches OnChangeText, so
// the owner's handler runs during destruction.
TAppUpdater::~TAppUpdater() {
  if (busy_) RequestStop();
}

// Only sets the flag: nothing is cancelled at once, and the next step that checks stop_
// (DownloadFile does) aborts the run.
void TAppUpdater::RequestStop() {
  stop_ = true;
  Status("Stopped (User Request).");
}

// Finish runs CleanUp, so the fetched manifest is deleted when DeleteWebInfoFileOnComplete is set.
void TAppUpdater::Dismiss() {
  if (busy_) Finish(false);
}

// ---- texts ----

std::string TAppUpdater::ErrorText(TUpdateError code) const {
  // Most texts are ErrorMessage plus a suffix; ueExit is AbortMessage alone, and ueBusy and
  // ueError are fixed texts.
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
  // Reached only for a value outside the enumerators, which gives an empty text.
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
  // Any backslash, colon or slash means the name is used exactly as given, so "logs/u.txt" is not
  // put under the program folder; a bare "Updater.txt" becomes ProgramFolder + "Updater.txt".
  if (LogFileName.find_first_of("\\:/") != std::string::npos) return LogFileName;
  return setup_.ProgramFolder + LogFileName;
}

std::string TAppUpdater::InProgramFolder(const std::string& name) const {
  // A leading "/" keeps an absolute path; an empty name yields the program folder itself.
  if (!name.empty() && name[0] == '/') return name;
  return setup_.ProgramFolder + name;
}

// ---- log, status, errors ----

void TAppUpdater::Log(const std::string& text) {
  // Once the log is marked broken, entries are dropped silently for the rest of the run.
  if (logBroken_) return;
  // Each entry ends with CR LF CR LF, leaving a blank line between entries.
  const std::string entry = LogEntryHead() + text + "\r\n\r\n";
  const std::string path = FullLogFileName();
  const int fd = OpenNoFollow(path, O_WRONLY | O_CREAT | O_APPEND);
  bool written = fd >= 0;
  // errno is read straight after the failing call, before later calls can overwrite it.
  int err = fd >= 0 ? 0 : errno;
  if (fd >= 0) {
    written = ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
    if (!written) err = errno;
    // A failing close counts only when the write had succeeded, so the first failure's errno is
    // the one reported.
    if (::close(fd) != 0 && written) {
      written = false;
      err = errno;
    }
  }
  if (!written) LogBroken(err);
}

std::string TAppUpdater::LogEntryHead() const {
  std::string head;
  // The clock comes from setup_.Now, so tests can fix the log's times.
  if (LogAddTime) head += LocalTimeText(setup_.Now(), "%x %X") + "\r\n";
  if (!LogHeaderText.empty()) head += LogHeaderText + "\r\n";
  return head;
}

void TAppUpdater::LogBroken(int err) {
  // Reported once; the run goes on without its log.
  logBroken_ = true;
  const std::string why =
      err == ELOOP ? "It is a symbolic link, which the updater does not follow." : std::strerror(err ? err : EIO);
  ReportError(TUpdateError::ueError, "Unable to create error log file: \n\r" + LogFileName + "\n\r" + why);
}

void TAppUpdater::Status(const std::string& text) {
  Log(text);
  if (OnChangeText) OnChangeText(*this, text);
}

// Every error becomes a status (log and OnChangeText); only the first error of a run reaches
// OnError, the dialog and the mail.
void TAppUpdater::ReportError(TUpdateError code, const std::string& parameter) {
  const std::string message = ErrorText(code);
  // The parameter follows the message after "\n\r", for example a download address after the
  // ueDownloadInfo text.
  const std::string full = parameter.empty() ? message : message + "\n\r" + parameter;
  Status(full);
  // One failure tends to bring more in the steps after it; the owner hears
  // of the first, the log keeps them all.
  if (errorsThisRun_++ > 0) return;
  if (OnError) OnError(*this, code, parameter, message);
  if (ShowUserMessages)
    dialogs_.ShowMessage(full, "", platform::TMessageKind::Error, platform::TMessageButtons::OkAbort);
  if (MailErrorReport) MailReport();
}

void TAppUpdater::MailReport() {
  const std::string path = FullLogFileName();
  // Nothing is mailed without a shell or an existing log; the log's whole content becomes the mail
  // body.
  if (!setup_.Shell || !platform::FileExists(path)) return;
  Log("Mailing Error Report.... Hold On.");
  std::string text;
  ReadFileNoFollow(path, text);
  setup_.Shell->Open("mailto:" + EMail + "?subject=" + PercentEncode("Updater Error Report") +
                     "&body=" + PercentEncode(text));
}

void TAppUpdater::Progress(std::int64_t max, std::int64_t position) {
  if (OnProgress) OnProgress(max, position);
}

bool TAppUpdater::DownloadFile(const std::string& address, const std::string& localName) {
  // The stop flag is checked before any file is touched: Abort reports ueExit and finishes the
  // run.
  if (stop_) {
    Abort();
    return false;
  }
  const std::string target = InProgramFolder(localName);
  // A target through a link is reported as a failed download of that address.
  if (!SafeTarget(target)) {
    ReportError(TUpdateError::ueDownloadInfo, address);
    return false;
  }
  // The callback holds `target` by reference, which is safe because the downloader is destroyed
  // before this method returns.
  TFileDownloader downloader(loop_, dialogs_, address, target, setup_.Timeouts, [this, &target](int err) {
    Log("Unable to create local file: " + target + " (" + std::strerror(err) + ")");
  });
  Log("Trying to download: " + address + "  To: " + target);
  bool ok = false;
  // An exception thrown by the download is logged and treated like any other failure, which then
  // reports ueDownloadInfo.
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

bool TAppUpdater::SafeTarget(const std::string& path) {
  // For "/opt/app/Updates/a.dll" the folder is "/opt/app/Updates/"; with no "/", npos + 1 wraps to
  // 0 and the folder is empty.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  if (!IsLink(path) && NoLinkOnTheWay(setup_.ProgramFolder, folder)) return true;
  Log("Refused to write through a symbolic link: " + path);
  return false;
}

// ---- the check ----

void TAppUpdater::Initialise() {
  // The log is truncated and its header written, so each check starts a fresh log.
  const std::string header = LogEntryHead() + LinesText(LogData);
  {
    const int fd = OpenNoFollow(FullLogFileName(), O_WRONLY | O_CREAT | O_TRUNC);
    bool written = fd >= 0 && ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
    const int err = written ? 0 : errno;
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written && !logBroken_) LogBroken(err);
  }
  Log("Initializing the updater.");
  // Resets every per-run result, so a second check never sees the lists or flags of the first.
  restartPending_ = false;
  endRequested_ = false;
  refused_ = false;
  backupUsable_ = true;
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
  // The public property itself gains the trailing slash, which CleanUp's later removal relies on.
  UpdatesFolder = platform::WithTrailingSlash(UpdatesFolder);
  updatesFolder_ = InProgramFolder(UpdatesFolder);
  // A blank backup folder means backups go into the program folder.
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
  // "/opt/app/prog.bin" gives "/opt/app/prog.sh"; in "/opt/app.d/prog" the dot lies before the
  // last slash, so the result is "/opt/app.d/prog.sh".
  scriptFile_ = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? exe.substr(0, dot) : exe) +
                ".sh";
  Log("Finished processing files names.");
}

void TAppUpdater::CheckForUpdates() {
  // When disabled, nothing happens: no event is raised and no log is written.
  if (!Enabled) return;
  logBroken_ = false;  // a log that cannot be written is reported once per run
  errorsThisRun_ = 0;
  if (busy_) ReportError(TUpdateError::ueBusy);
  else Log("Updater is running... ");
  busy_ = true;
  stop_ = false;
  Initialise();
  const bool found = FetchManifest();
  // FetchManifest can end the run itself through Finish, which clears busy_.
  if (!busy_) return;  // the run ended while the manifest was read
  // Finish runs before the event while refused_ is still set, so CleanUp keeps the log for
  // inspection.
  if (refused_) {
    Status("The update list names files outside the program's folder; the update is not offered.");
    Finish(false);
    if (OnUpdateRefused) OnUpdateRefused(*this);
    return;
  }
  // Versions are compared only for a found manifest in the numbers format; otherwise the offer is
  // built.
  if (found && UpdateFormat == TUpdateFormat::ufNumbers && !CompareVersions()) {
    Status("There are no new available updates. ");
    Finish(false);
    return;
  }
  // The run stays busy after the offer, until StartUpdate or Dismiss ends it.
  BuildUpdateInfo();
  Log("XML Information: \n\r" + UpdateInfoText);
}

// ---- finishing ----

void TAppUpdater::Finish(bool endProgram) {
  // Sends an empty bar (position 0 of 100) to the owner's progress display.
  Progress(100, 0);
  UpdateInfoText.clear();
  // CleanUp runs while busy_ is still true, before the run counts as ended.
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
  // While a restart is pending, the restart script still needs the downloaded files and removes
  // the folder itself.
  if (DeleteUpdatesOnComplete && !restartPending_) RemoveUpdatesFolder(base::Trim(UpdatesFolder));
  // A run that went wrong leaves its log for whoever looks into it.
  if (DeleteLogOnComplete && errorsThisRun_ == 0 && !refused_) DeleteFileByName(LogFileName);
}

void TAppUpdater::DeleteFileByName(const std::string& name) {
  const std::string path = name == LogFileName ? FullLogFileName() : InProgramFolder(TrimLeft(name));
  // A link under one of our names is not ours: it stays, and so does what
  // it points to.
  if (IsLink(path)) {
    // The log's own deletion is not logged, since Log opens with O_CREAT and would recreate the
    // file.
    if (name != LogFileName) Log("A symbolic link is left in place: " + path);
    return;
  }
  // A failed unlink, such as for a file that does not exist, is ignored silently.
  if (::unlink(path.c_str()) == 0 && name != LogFileName) Log("File deleted: " + path);
}

// Only the properties listed here change; the others, such as DeleteLogOnComplete, keep their
// defaults, and LogAddTime false means entries carry no time line.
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
  // Initialise later builds the manifest address from this folder address and WebInfoFileName.
  u.WebURL = updateFolderAddress;
}

}  // namespace updater
