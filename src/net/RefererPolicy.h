// The Referer a request carries for the page it came from, as browsers send
// it by default: the page's whole address to its own origin, only the origin
// to another, nothing from https to http; never the page's credentials or
// fragment. Pure text work.
#pragma once

#include <string>
#include <string_view>

namespace net {

// For a request to `target` from the page at `page` ("" when there is none
// or `page` is not http or https).
std::string RefererFor(std::string_view page, std::string_view target);

}  // namespace net
