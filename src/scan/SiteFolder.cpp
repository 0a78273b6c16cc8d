#include "scan/SiteFolder.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/ErrorLog.h"
#include "base/TextRoutines.h"
#include "scan/LinkScheme.h"
#include "scan/ScanCollaborators.h"
#include "platform/FileSystem.h"

namespace scan {

std::string ExtractSiteHost(std::string_view address) {
  const std::size_t scheme = HttpSchemeLength(address);
  if (scheme == 0) return {};
  // Credentials are no part of the host, nor of the folder named after it.
  const std::string withoutUser = base::AddressWithoutUserInfo(address);
  std::string_view rest = std::string_view(withoutUser).substr(scheme);
  return std::string(rest.substr(0, rest.find('/')));
}

std::string SiteFolderName(std::string_view address) {
  std::string host = ExtractSiteHost(address);
  for (std::size_t i = 2; i < host.size(); ++i) {
    if (host[i] == ':') host[i] = '_';
  }
  if (host.empty() || host == "." || host == "..") return {};
  if (host.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return {};
  return host;
}

void PrepareSiteFolder(std::string_view address, const std::string& outputDir, DownloadFolderLister& folders,
                       base::ErrorLogSink& log) {
  folders.ListDownloadFolders();
  const std::string name = SiteFolderName(address);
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
