// A body in the chunked transfer coding, in chunks of `chunk` bytes (the last
// one shorter), with the closing zero chunk.
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

inline std::string Chunked(const std::string& body, std::size_t chunk) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::string piece = body.substr(at, chunk);
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace testsupport
