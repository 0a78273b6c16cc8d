// TAppUpdater: the web updater. CheckForUpdates fetches the update manifest
// into the program's folder, reads it with TXmlScanner, checks that it
// describes this program and compares its version with the program's own;
// StartUpdate then downloads the listed files into the updates folder, puts
// the files that need no restart in place at once and, for those that need
// one, writes a restart script beside the program, starts it detached and
// asks the loop to quit. The script waits for this process to end, replaces
// the files (falling back to the backup copy), starts the program with "/r",
// waits for it, and removes the updates folder and itself.
//
// The updater tells its owner everything through its events and its log file
// (LogFileName, "Updater.txt", CR LF); it never returns a result. The first
// error of a run is reported through OnError (and a message box when
// ShowUserMessages is set); later errors of the same run go to the log only,
// and a run with errors keeps its log. The only exception it raises is
// std::runtime_error when the restart script cannot be started.
//
// A manifest is used only when it is whole: it parses to the close of its
// root element. A manifest that names a file outside the program's folder
// (by its name, or by a destination whose real path lies elsewhere) is not
// offered at all: the entries are logged, the run finishes and
// OnUpdateRefused is raised. The updater and its restart script never follow
// a symbolic link they did not make: the log, the manifest and the downloads
// are created refusing links, the updates and backup folders must not be
// links, every destination's real path must lie inside the program's folder,
// and removal deletes only the files it downloaded and then the empty
// folder.
//
// Everything runs on the loop's thread; downloads wait while the loop runs,
// so the owner's other events are handled in between.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "updater/FileDownloader.h"
#include "updater/UpdateManifest.h"
#include "base/XmlScanner.h"

namespace platform {
class Dialogs;
class EventLoop;
class Shell;
}  // namespace platform

namespace updater {

enum class TUpdateError {
  ueCreateSubBackup = 0,
  ueFileCopyError = 1,
  ueXmlError = 2,
  ueFileNotExist = 3,
  ueCreateFolder = 4,
  ueExit = 5,
  ueUpdateVersion = 6,
  ueCurrentVersion = 7,
  ueDownloadInfo = 8,
  ueDownloadFiles = 9,  // defined, never reported
  ueBusy = 10,
  ueDelete = 11,  // defined, never reported
  ueError = 12,
  ueMatch = 13,
};

// Only usDone is reported; the others name texts (UpdateSuccessText).
enum class TUpdateSuccess { usDone, usUpdateNotNeeded, usUpdateNeeded, usChecking };

enum class TUpdateFormat { ufStandard, ufNumbers };

struct TPersonalDetails {
  std::string Author;
  std::string Company;
  std::string EMail;
};

// Where the updater works; the program passes its own, tests sandboxes.
struct TAppUpdaterSetup {
  // The manifest, the log, the updates and backup folders ("/" at the end).
  std::string ProgramFolder;
  // The program the restart script starts again; its folder receives the
  // files, and the script is written beside it.
  std::string ExecutablePath;
  // The file whose version is the program's own; empty: ExecutablePath.
  std::string VersionFile;
  // The process the restart script waits for; 0: this one.
  int ProcessId = 0;
  // The shell for the folder opened on completion and the mailed report;
  // may be null when neither is asked for.
  platform::Shell* Shell = nullptr;
  TFileDownloaderTimeouts Timeouts = {};
  // The wall clock, for the dated backup folder and the log's times.
  std::function<std::time_t()> Now = [] { return std::time(nullptr); };
};

class TAppUpdater {
 public:
  TAppUpdater(platform::EventLoop& loop, platform::Dialogs& dialogs, TAppUpdaterSetup setup);
  // While busy this is a stop request: the status "Stopped (User Request).".
  ~TAppUpdater();
  TAppUpdater(const TAppUpdater&) = delete;
  TAppUpdater& operator=(const TAppUpdater&) = delete;

  // ---- properties, with the component's defaults ----
  std::string AbortMessage = "Aborted! (User request).";
  double AppCurrentVer = 0.001;
  std::string ApplicationName;
  std::string Author;
  std::string BackupFolder = "Backup/";
  std::string Caption = "Checking for updates... Please wait.";
  std::string Company;
  bool DeleteOldBackupOnInit = false;  // kept, as described; removes nothing
  bool DeleteBatchFileOnComplete = true;
  bool DeleteLogOnComplete = true;
  bool DeleteUpdatesOnComplete = true;
  bool DeleteWebInfoFileOnComplete = true;
  std::string EMail;
  bool Enabled = true;
  std::string ErrorMessage = "An error ocurred while ";
  bool LogAddTime = true;
  std::vector<std::string> LogData;
  std::string LogFileName = "Updater.txt";
  std::string LogHeaderText;
  bool MatchDetails = true;
  bool MailErrorReport = true;
  bool OpenAppFolderOnComplete = false;
  bool QuitOnError = true;
  bool SaveBackup = true;
  bool ShowUserMessages = true;
  bool ShowChangeLog = true;
  bool ShowPersonalDetails = true;
  bool ShowUpdateFilesList = false;
  std::string SuccessMessageText = "Update is done.";
  TUpdateFormat UpdateFormat = TUpdateFormat::ufNumbers;
  std::string UpdateInfoText;
  std::string UpdatesFolder = "Updates/";
  std::string WebInfoFileName = "Updates.xml";
  std::string WebURL = "http://";

  // ---- events ----
  std::function<void(TAppUpdater&, TUpdateError, const std::string& parameter, const std::string& message)> OnError;
  std::function<void(TAppUpdater&, TUpdateSuccess, const std::string& parameter, const std::string& message)>
      OnSuccess;
  std::function<void(TAppUpdater&, const std::string& text)> OnChangeText;
  std::function<void(std::int64_t max, std::int64_t position)> OnProgress;
  std::function<void(std::int64_t max, std::int64_t position)> OnProgressOverall;
  std::function<void(TAppUpdater&, bool updateAvailable)> OnUpdateStatus;
  std::function<void(TAppUpdater&, const std::vector<std::string>& changeLog)> OnChangeLog;
  std::function<void(TAppUpdater&, const TPersonalDetails&)> OnPersonalDetails;
  std::function<void(TAppUpdater&, const std::vector<std::string>& files)> OnUpdateFiles;
  std::function<void(TAppUpdater&)> OnDownloadComplete;
  std::function<void(TAppUpdater&, bool& restart)> OnUpdateComplete;
  // The manifest named files outside the program's folder: the run has
  // finished and nothing is offered (instead of OnUpdateStatus).
  std::function<void(TAppUpdater&)> OnUpdateRefused;

  // ---- operations ----
  void CheckForUpdates();
  // Downloads and installs after a positive check. Raises std::runtime_error
  // when the restart script cannot be started.
  void StartUpdate();
  // Sets the stop flag: every later step that checks it reports ueExit and
  // finishes.
  void RequestStop();
  // Ends a run that waits for StartUpdate without installing anything: it
  // finishes as a run without an update does, the local manifest deleted.
  // Nothing happens when no run waits.
  void Dismiss();

  // ---- state, for the owner and tests ----
  bool Busy() const { return busy_; }
  bool RestartPending() const { return restartPending_; }
  // True once a finished install asked the program to end (the loop's quit
  // has been requested).
  bool EndProgramRequested() const { return endRequested_; }
  // The last check refused its manifest for naming files outside the
  // program's folder.
  bool UpdateRefused() const { return refused_; }
  double UpdateVersion() const { return updateVersion_; }
  const std::vector<std::string>& ChangeLog() const { return changeLog_; }
  const std::vector<TUpdateFileEntry>& NoRestartFiles() const { return noRestart_; }
  const std::vector<TUpdateFileEntry>& RestartFiles() const { return restart_; }
  std::string FullLogFileName() const;
  // The address of the manifest, the restart script's path, the backup
  // folder in use (dated once the download phase has begun).
  const std::string& ManifestAddress() const { return manifestAddress_; }
  const std::string& ScriptFileName() const { return scriptFile_; }
  const std::string& BackupFolderInUse() const { return backupFolder_; }

  // The message of an error code with this updater's texts.
  std::string ErrorText(TUpdateError code) const;
  // The texts of the success codes other than usDone.
  std::string UpdateSuccessText(TUpdateSuccess code) const;
  // The restart script for the current lists (also what WriteScript saves).
  std::string RestartScriptText() const;

 private:
  void Initialise();
  void Log(const std::string& text);
  // What opens every log entry: the time line and the header text, each as
  // they are switched on.
  std::string LogEntryHead() const;
  // The log cannot be written (`err` an errno, 0 when unknown): reported
  // once, and the run goes on without it.
  void LogBroken(int err);
  void Status(const std::string& text);
  void ReportError(TUpdateError code, const std::string& parameter = {});
  void MailReport();
  void Progress(std::int64_t max, std::int64_t position);
  bool DownloadFile(const std::string& address, const std::string& localName);
  // A file the updater creates in the program's folder: not a link, and no
  // link on the way to it. Otherwise logged and false.
  bool SafeTarget(const std::string& path);

  // The manifest walk (UpdateManifest.cpp).
  bool FetchManifest();
  bool WalkManifest();
  bool ExpectProlog();
  bool FindTag(const std::string& name);
  bool ReadData(std::string& data);
  bool MatchDetail(const std::string& value, const std::string& data);
  void AddFileEntry(const base::TXmlAttrList& attrs);

  // The version check and the offer (UpdateVersion.cpp).
  bool CompareVersions();
  void BuildUpdateInfo();

  // The download and the install (UpdateInstall.cpp).
  bool EnsureFolder(const std::string& folder);
  bool DownloadAll();
  void Install(bool downloaded);
  void Backup(const TUpdateFileEntry& entry);
  void PutInPlace(const TUpdateFileEntry& entry);
  void WriteAndRunScript();
  void ReportSuccessAndFinish(bool endProgram);
  void RemoveUpdatesFolder(const std::string& name);

  void Finish(bool endProgram);
  void FinishWithError(const std::string& text);
  void FinishOnMismatch();
  void Abort();
  void CleanUp();
  void DeleteFileByName(const std::string& name);

  // A path for a name relative to the program's folder (absolute stays).
  std::string InProgramFolder(const std::string& name) const;

  platform::EventLoop& loop_;
  platform::Dialogs& dialogs_;
  TAppUpdaterSetup setup_;
  std::string installFolder_;  // the executable's folder

  base::TXmlScanner scanner_;
  bool busy_ = false;
  bool stop_ = false;
  bool restartPending_ = false;
  bool endRequested_ = false;
  bool manifestFetched_ = false;
  bool logBroken_ = false;
  int errorsThisRun_ = 0;
  bool refused_ = false;
  bool backupUsable_ = true;
  std::vector<std::string> changeLog_;
  std::vector<TUpdateFileEntry> noRestart_;
  std::vector<TUpdateFileEntry> restart_;
  double updateVersion_ = 0.001;
  std::string updateVersionText_;

  std::string manifestAddress_;
  std::string updatesFolder_;  // full path, "/" at the end
  std::string backupFolder_;   // full path, "/" at the end
  std::string scriptFile_;
};

// Gives `updater` the settings of the program's updater window: its names,
// texts and folders, no message boxes of its own, no backups, and
// `QuitOnError` clear, so one check may report several errors.
void ConfigureForVelmora(TAppUpdater& updater, const std::string& updateFolderAddress);

// Whether the restart script may remove `folder` as the updates folder: an
// absolute path, not the root, not the program's folder nor one holding it,
// and without "." or ".." segments. Anything else stays on disk.
bool IsRemovableUpdatesFolder(const std::string& folder, const std::string& programFolder);

}  // namespace updater
