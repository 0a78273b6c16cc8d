#include "scan/SiteFolder.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/ErrorLog.h"
#include "base/TextRoutines.h"
#include "scan/ScanCollaborators.h"
#include "platform/FileSystem.h"

namespace scan {

void PrepareSiteFolder(std::string_view address, const std::string& outputDir, DownloadFolderLister& folders,
                       base::ErrorLogSink& log) {
  folders.ListDownloadFolders();
  const std::string name = base::SiteFolderName(address);
  if (name.empty()) return;
  const std::string folder = outputDir + name;
  if (platform::FolderExists(folder)) return;
  if (::mkdir(folder.c_str(), 0777) == 0) {
    folders.ListDownloadFolders();
  } else if (errno == EEXIST && platform::FolderExists(folder)) {
    // Made by someone else in the meantime: it exists, which is all we need.
  } else {
    log.AddLogLine(kSiteFolderErrorLine);
  }
}

}  // namespace scan
