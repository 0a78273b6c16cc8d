// The install: the listed files are downloaded into the updates folder, saved
// to the dated backup folder, and put in place; those that need the program
// to end first are left to the restart script, written beside the program and
// started detached. The updates folder is removed at the end, by the updater
// or by the script: the files it received, then the empty folder. Neither
// follows a link it did not make (UpdateFiles.h); the script checks the
// destinations again itself, since links may appear while it waits.
#include "updater/AppUpdater.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/TextRoutines.h"
#include "platform/Dialogs.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ProgramPaths.h"
#include "platform/Shell.h"
#include "updater/UpdateFiles.h"
#include "updater/UpdaterText.h"

namespace updater {

namespace {

// A path as one word of the shell, whatever it holds.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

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

bool TAppUpdater::EnsureFolder(const std::string& folder) {
  // Our working folders are ours: a link in their place (or on the way) would
  // take downloads, backups and the final removal elsewhere.
  if (IsLink(folder) || !NoLinkOnTheWay(setup_.ProgramFolder, folder)) {
    Log("Refused the symbolic link in place of the folder " + folder);
    ReportError(TUpdateError::ueCreateFolder, folder);
    return false;
  }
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
  // Only a check that offered an update has one waiting.
  if (refused_ || !busy_) {
    Log("No update is waiting; nothing is downloaded or installed.");
    return;
  }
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
  backupUsable_ = EnsureFolder(backupFolder_);
  if (!backupUsable_ && QuitOnError) {
    FinishWithError(ErrorMessage + "creating backup folder");
    return;
  }
  backupFolder_ += LocalTimeText(setup_.Now(), "%Y_%m_%d_%H_%M_%S") + "/";
  if (SaveBackup) {
    if (backupUsable_ && platform::MakeFolders(backupFolder_, 0755)) {
      Log("Creating " + backupFolder_ + " folder. --> OK.");
    } else {
      backupUsable_ = false;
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
  if (!backupUsable_) {
    Log("No backup of " + sourceFolder + e.Name + ": the backup folder cannot be used.");
    return;
  }
  EnsureFolder(backupFolder_);
  if (!platform::FileExists(sourceFolder + e.Name)) {
    ReportError(TUpdateError::ueFileNotExist, e.Name);
    Log("File doesn' t exist: " + sourceFolder + e.Name + " !");
    return;
  }
  if (CopyFileNoFollow(sourceFolder + e.Name, backupFolder_ + e.Name)) {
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
  // Checked now, not only when the manifest was read: links may have been
  // made since.
  if (!MakeFolderInside(folder, installFolder_)) {
    Log("Refused to install outside the program's folder: " + target);
    ReportError(TUpdateError::ueFileCopyError, e.Name);
    return;
  }
  // Copied beside the target and renamed over it, so the target is never
  // half-written; it keeps the permissions of the file it replaces.
  if (InstallCopy(source, target)) {
    Log("The File " + source + "\n\r" + " --> has been copied to: " + target);
    return;
  }
  Log("Error copying file name: " + source + "  ---> to: " + target + " (" + std::strerror(errno) + ")");
  ReportError(TUpdateError::ueFileCopyError, e.Name);
  // The copy saved before stands in for the new one.
  if (!platform::FileExists(target) && !IsLink(target) && backupUsable_ &&
      platform::FileExists(backupFolder_ + e.Name))
    InstallCopy(backupFolder_ + e.Name, target);
}

std::string TAppUpdater::RestartScriptText() const {
  std::string s;
  s += "#!/bin/sh\n";
  s += "# Restarts the updated program: waits until it has ended, puts the new files\n";
  s += "# in place (the saved copy where a copy fails), starts it again with /r,\n";
  s += "# and cleans up once it has ended again. It follows no link it did not make:\n";
  s += "# a destination must lie in the program's folder with its links resolved,\n";
  s += "# new files go in through a temporary file of its own, and only the files\n";
  s += "# it downloaded are removed, then the empty folder.\n";
  s += "pid=" + std::to_string(setup_.ProcessId) + "\n";
  s += "while kill -0 \"$pid\" 2>/dev/null; do\n";
  // An ended process that its parent has not yet collected counts as ended.
  s += "  case \"$(sed -n 's/.*) \\([A-Za-z]\\) .*/\\1/p' /proc/$pid/stat 2>/dev/null)\" in Z|X) break ;; esac\n";
  s += "  sleep 0.2\n";
  s += "done\n";
  s += "home=$(cd " + ShellQuote(installFolder_) + " && pwd -P) || exit 1\n";
  s += "# Whether what exists of folder $1 lies in the program's folder.\n";
  s += "inside() {\n";
  s += "  p=$1\n";
  s += "  while [ ! -d \"$p\" ]; do p=$(dirname -- \"$p\"); done\n";
  s += "  r=$(cd -- \"$p\" && pwd -P) || return 1\n";
  s += "  case \"$r/\" in \"${home%/}\"/*) return 0 ;; esac\n";
  s += "  echo \"not in the program's folder: $1\" >&2\n";
  s += "  return 1\n";
  s += "}\n";
  s += "# Puts a copy of the regular file $1 in folder $2 (ending in /) as $3: a\n";
  s += "# temporary file of its own, renamed over whatever stands there; the\n";
  s += "# permissions of the file it replaces are kept.\n";
  s += "put() {\n";
  s += "  [ -f \"$1\" ] && [ ! -L \"$1\" ] || return 1\n";
  s += "  tmp=$(mktemp -- \"$2.$3.XXXXXX\") || return 1\n";
  s += "  if [ -f \"$2$3\" ] && [ ! -L \"$2$3\" ]; then mode=$(stat -c %a -- \"$2$3\"); else mode=$(stat -c %a -- \"$1\"); fi\n";
  s += "  if cat -- \"$1\" > \"$tmp\" && chmod \"$mode\" \"$tmp\" && mv -fT -- \"$tmp\" \"$2$3\"; then return 0; fi\n";
  s += "  rm -f -- \"$tmp\"\n";
  s += "  return 1\n";
  s += "}\n";
  for (const auto* list : {&restart_, &noRestart_}) {
    for (const TUpdateFileEntry& e : *list) {
      const std::string d = ShellQuote(installFolder_ + base::Trim(e.Destination));
      const std::string n = ShellQuote(base::Trim(e.Name));
      const bool sub = !base::Trim(e.Destination).empty();
      s += "if inside " + d + (sub ? " && mkdir -p -- " + d + " && inside " + d : std::string()) + "; then\n";
      // A copy that fails leaves the installed file as it was; the saved
      // copy stands in only where nothing is there.
      const std::string target = ShellQuote(installFolder_ + base::Trim(e.Destination) + base::Trim(e.Name));
      s += "  put " + ShellQuote(updatesFolder_ + base::Trim(e.Name)) + " " + d + " " + n + " ||\n";
      s += "    { [ -e " + target + " ] || [ -L " + target + " ] || put " +
           ShellQuote(backupFolder_ + base::Trim(e.Name)) + " " + d + " " + n + "; }\n";
      s += "fi\n";
    }
  }
  s += ShellQuote(setup_.ExecutablePath) + " /r\n";
  if (DeleteUpdatesOnComplete && IsRemovableUpdatesFolder(updatesFolder_, setup_.ProgramFolder)) {
    const std::string folder = WithoutTrailingSlash(updatesFolder_);
    s += "if [ -d " + ShellQuote(folder) + " ] && [ ! -L " + ShellQuote(folder) + " ]; then\n";
    for (const auto* list : {&noRestart_, &restart_})
      for (const TUpdateFileEntry& e : *list) s += "  rm -f -- " + ShellQuote(folder + "/" + TrimLeft(e.Name)) + "\n";
    s += "  rmdir -- " + ShellQuote(folder) + "\n";
    s += "fi\n";
  }
  if (DeleteBatchFileOnComplete) s += "rm -f -- " + ShellQuote(scriptFile_) + "\n";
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

void TAppUpdater::RemoveUpdatesFolder(const std::string& name) {
  std::string folder = platform::WithTrailingSlash(InProgramFolder(name));
  if (IsLink(folder)) {
    Log("The updates folder is a symbolic link and is left as it is: " + folder);
    return;
  }
  if (name == UpdatesFolder) {
    for (const auto* list : {&noRestart_, &restart_}) {
      for (const TUpdateFileEntry& e : *list) {
        const std::string file = TrimLeft(e.Name);
        if (DeleteRegularFile(folder, file)) Log("File deleted: " + folder + file);
      }
    }
  }
  folder.pop_back();
  if (RemoveEmptyFolder(folder)) Log("Folder deleted: " + folder);
}

}  // namespace updater
