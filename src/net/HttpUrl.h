// Addresses as the HTTP transport reads them: the parts of a URL (also used
// for the proxy setting) and the resolution of a Location value against the
// current request.
#pragma once

#include <string>
#include <string_view>

namespace net {

struct THttpUrl {
  std::string Proto;  // lower-cased; "http" when none is given
  std::string User;
  std::string Pass;
  std::string Host;
  std::string Port;   // as written; empty when none
  std::string Path;   // with query; "/" when none
};

// Rules: a scheme is the text before "://" when it is made of scheme
// characters only; a value beginning with "/" (not "//") is a path alone;
// "http:" without "//" is scheme and path; "mailto:" gives the scheme
// "mailto". The host part ends at the first "/" or "?"; in it the last "@"
// separates user ":" password, and the last ":" after that the port. A value
// beginning with "./" or "../" is resolved against `currentPath`.
THttpUrl ParseURL(std::string_view url, std::string_view currentPath = "/");

// The absolute address of a Location value received for the request to
// scheme://host[:port]currentPath (currentPath with its query), resolved as a
// URI reference: a reference with a scheme and "//" stands as it is, its "."
// and ".." segments removed; "//host/x" takes the current scheme; "/x"
// keeps scheme, host and port; "?a=b" keeps the current path; any other
// path is merged with the directory of the current path; "." and ".."
// segments are removed (never above the root). A fragment stays with the
// result. "http:x" without "//" reads as the relative "x".
std::string ResolveLocation(std::string_view location, std::string_view scheme, std::string_view host,
                            std::string_view port, std::string_view currentPath);

// The scheme of a URI reference, lower-cased: the letters, digits, "+", "-"
// and "." before the first ":" when they begin with a letter and come before
// any "/", "?" or "#"; empty for a relative reference ("/x", "a:b/c" counts
// as scheme "a").
std::string ReferenceScheme(std::string_view reference);

// Whether the text holds a control character (below 0x20, or 0x7F): such an
// address is never put into a request line.
bool HasControlCharacter(std::string_view text);

// scheme "://" host [":" port when given and not empty] path.
std::string AbsoluteUrl(std::string_view scheme, std::string_view host, std::string_view port, std::string_view path);

// The port of a scheme when the address names none: "443" for "https",
// "80" for every other.
std::string DefaultPort(std::string_view scheme);

// The path without any "#" fragment.
std::string StripFragment(std::string_view url);

}  // namespace net
