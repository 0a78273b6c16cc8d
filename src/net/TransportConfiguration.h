// One transport configured as another: what a second connection for the same
// file needs to reach the same server the same way. Every configuration
// property a request depends on is copied here and only here, so that a
// property added to the transport is added to this one function too.
// Events, streams, the URL and the state of a request are not copied.
#pragma once

#include "net/HttpTransport.h"

namespace net {

void CopyTransportConfiguration(const THttpTransport& from, THttpTransport& to);

}  // namespace net
