#include "net/RefererPolicy.h"

#include "base/TextRoutines.h"

namespace net {

namespace {

struct TOrigin {
  std::string Scheme;  // lower case
  std::string Host;    // lower case, credentials cut
  std::string Port;    // the scheme's own when not written
  std::size_t PathAt = std::string_view::npos;  // where the path (or query) begins
  std::size_t UserEnd = 0;  // where the authority begins, credentials cut
};

bool OriginOf(std::string_view address, TOrigin& origin) {
  const std::size_t colon = address.find("://");
  if (colon == std::string_view::npos) return false;
  origin.Scheme = base::LowerCase(address.substr(0, colon));
  if (origin.Scheme != "http" && origin.Scheme != "https") return false;
  const std::size_t authorityAt = colon + 3;
  const std::size_t authorityEnd = address.find_first_of("/?#", authorityAt);
  origin.PathAt = authorityEnd;
  std::string_view authority = address.substr(authorityAt, authorityEnd == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : authorityEnd - authorityAt);
  const std::size_t at = authority.rfind('@');
  origin.UserEnd = at == std::string_view::npos ? authorityAt : authorityAt + at + 1;
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A port after the last colon, unless that colon is inside an IPv6 literal.
  const std::size_t portColon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
    origin.Host = base::LowerCase(authority.substr(0, portColon));
    origin.Port = std::string(authority.substr(portColon + 1));
  } else {
    origin.Host = base::LowerCase(authority);
  }
  if (origin.Port.empty()) origin.Port = origin.Scheme == "https" ? "443" : "80";
  return !origin.Host.empty();
}

}  // namespace

std::string RefererFor(std::string_view page, std::string_view target) {
  TOrigin from, to;
  if (!OriginOf(page, from)) return {};
  // A target that cannot be read is treated as another origin.
  const bool known = OriginOf(target, to);
  if (from.Scheme == "https" && known && to.Scheme == "http") return {};
  const std::string origin =
      from.Scheme + "://" +
      std::string(page.substr(from.UserEnd, (from.PathAt == std::string_view::npos ? page.size() : from.PathAt) -
                                                from.UserEnd)) +
      "/";
  const bool sameOrigin = known && from.Scheme == to.Scheme && from.Host == to.Host && from.Port == to.Port;
  if (!sameOrigin) return origin;
  // The page's own address, without its fragment.
  std::string_view rest = from.PathAt == std::string_view::npos ? std::string_view() : page.substr(from.PathAt);
  rest = rest.substr(0, rest.find('#'));
  if (rest.empty() || rest.front() != '/') return origin.substr(0, origin.size() - 1) + "/" + std::string(rest);
  return origin.substr(0, origin.size() - 1) + std::string(rest);
}

}  // namespace net
