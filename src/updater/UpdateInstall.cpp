// The install: the listed files are downloaded into the updates folder, saved
// to the dated backup folder, and put in place; those that need the program
// to end first are left to the restart script, written beside the program and
// started detached. The updates folder is removed at the end, by the updater
// or by the script.
#include "updater/AppUpdater.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/TextRoutines.h"
#include "platform/Dialogs.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ProgramPaths.h"
#include "platform/Shell.h"
#include "updater/UpdaterText.h"

namespace updater {

namespace fs = std::filesystem;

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

bool CopyOver(const std::string& from, const std::string& to) {
  std::error_code ec;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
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

}  // namespace updater
