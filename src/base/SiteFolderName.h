// The folder a site's files are stored in, named after the host of an
// address. The page scanner prepares it from the page's address and the
// download client stores each file under it from the file's own address, so
// both must name it alike: this is the one rule.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The host of an address that begins with "http://" or "https://" (any letter
// case): the text after the scheme up to its first "/", "?" or "#", without
// any user information ("user:password@"). Empty otherwise.
std::string ExtractSiteHost(std::string_view address);

// The site folder's name for an address: its host with every ":" replaced by
// "_" (a port gives "host_8080"); empty when
// the host is empty, "." or "..", or holds a "/", "\" or NUL, so nothing from a
// page names a place outside the output folder.
std::string SiteFolderName(std::string_view address);

// The host (with its port) a site folder's name was made from, as far as the
// name tells: the last "_" followed by digits only was the port's ":"
// ("127.0.0.1_8082" gives "127.0.0.1:8082"), and every "_" inside a leading
// "[...]" was one of an IPv6 address's colons. Other "_" stay, since host
// names may hold them.
std::string SiteHostOfFolder(std::string_view folderName);

}  // namespace base
