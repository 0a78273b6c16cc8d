#include "base/SiteFolderName.h"

#include "base/TextRoutines.h"

namespace base {

std::string ExtractSiteHost(std::string_view address) {
  std::size_t scheme = 0;
  for (std::string_view prefix : {std::string_view("http://"), std::string_view("https://")}) {
    if (StartsText(address, prefix)) scheme = prefix.size();
  }
  if (scheme == 0) return {};
  // Credentials are no part of the host, nor of the folder named after it.
  const std::string withoutUser = AddressWithoutUserInfo(address);
  const std::string_view rest = std::string_view(withoutUser).substr(scheme);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

std::string SiteFolderName(std::string_view address) {
  std::string host = ExtractSiteHost(address);
  // Every ":" (a port's, or an address's) becomes "_", also in a one-letter
  // host, so that the page's folder and the file's folder are one.
  for (char& c : host) {
    if (c == ':') c = '_';
  }
  if (host.empty() || host == "." || host == "..") return {};
  if (host.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return {};
  return host;
}

std::string SiteHostOfFolder(std::string_view folderName) {
  std::string host(folderName);
  const std::size_t last = host.rfind('_');
  if (last != std::string::npos && last + 1 < host.size() &&
      host.find_first_not_of("0123456789", last + 1) == std::string::npos)
    host[last] = ':';
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    for (std::size_t i = 1; close != std::string::npos && i < close; ++i) {
      if (host[i] == '_') host[i] = ':';
    }
  }
  return host;
}

}  // namespace base
