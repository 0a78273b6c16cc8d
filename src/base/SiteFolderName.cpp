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

}  // namespace base
