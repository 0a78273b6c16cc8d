// Reference resolution as URI syntax defines it (RFC 3986, section 5): a
// playlist's references, relative or absolute, turned into addresses against
// the playlist's final address, and the dot segments of a relocation's path. Strict parsing: "http:g" is an absolute
// reference. No percent-decoding or case normalisation is done, so the result
// keeps the spelling the server gave.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The five components of a reference. "Has" flags tell an empty component
// from an absent one ("http://a/b?" has an empty query; "http://a/b" none).
struct TUriParts {
  std::string Scheme;
  std::string Authority;
  std::string Path;
  std::string Query;
  std::string Fragment;
  bool HasScheme = false;
  bool HasAuthority = false;
  bool HasQuery = false;
  bool HasFragment = false;
};

TUriParts SplitUri(std::string_view reference);
std::string JoinUri(const TUriParts& parts);

// The path with its "." and ".." segments removed.
std::string RemoveDotSegments(std::string_view path);

// The target of `reference` read against `base`. The base's fragment never
// reaches the result; the reference's own fragment does.
std::string ResolveUri(std::string_view base, std::string_view reference);

// The scheme of an address, lower-cased ("" when it has none).
std::string SchemeOf(std::string_view address);

// True when an address is absolute with the scheme http or https (any case)
// and names a host: the only addresses the program fetches.
bool IsHttpAddress(std::string_view address);

}  // namespace base
