// The proxy that downloads, page fetches and the prompt's probes go through:
// one value from the settings to the transport, so that nobody passes its
// parts around loose. A plain value; a copy is independent.
#pragma once

#include <string>

namespace base {

enum class TProxyKind {
  None,  // straight to the server
  Http,  // an HTTP proxy (CONNECT tunnels for https)
};

struct TProxyServer {
  TProxyKind Kind = TProxyKind::None;
  std::string Address;  // host name or address, possibly with its own ":port"
  std::string Port;     // empty: the transport's default
  std::string User;     // answers the proxy's Basic or NTLM challenge
  std::string Password;

  bool Used() const { return Kind != TProxyKind::None && !Address.empty(); }
  bool operator==(const TProxyServer&) const = default;
};

}  // namespace base
