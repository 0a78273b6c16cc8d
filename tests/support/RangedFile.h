// A file as web servers serve it to a resuming client, for handlers of the
// test server: whole ("200"), or the bytes a "Range: bytes=N-" or
// "bytes=N-M" asks for ("206" with its Content-Range, "416" past the end),
// when it takes ranges and the If-Range sent (if any) still names this file.
// It counts the body bytes it answers with, to show that a resumed transfer
// fetched only what was missing.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "support/TestHttpServer.h"

namespace testsupport {

struct RangedFile {
  std::string body;
  std::string etag;          // "" : none sent
  std::string lastModified;  // "" : none sent
  bool ranges = true;
  // The body in writes of this many bytes with the pause between (0: whole).
  std::size_t pieceSize = 0;
  int pieceDelayMs = 5;
  // Every answer says "Accept-Ranges: bytes" (when it takes ranges).
  bool announceRanges = false;
  // A server that answers ranges whatever If-Range says (its validators
  // changed without it noticing).
  bool ignoreIfRange = false;

  Reply Answer(const RecordedRequest& r, std::atomic<std::size_t>* bodyBytes = nullptr) const {
    std::vector<std::string> head;
    if (!etag.empty()) head.push_back("ETag: " + etag);
    if (!lastModified.empty()) head.push_back("Last-Modified: " + lastModified);
    const std::string range = r.Header("Range");
    const std::string ifRange = r.Header("If-Range");
    const bool current = ignoreIfRange || ifRange.empty() || ifRange == etag || ifRange == lastModified;
    if (ranges && announceRanges) head.push_back("Accept-Ranges: bytes");
    if (ranges && current && range.rfind("bytes=", 0) == 0) {
      const std::size_t from = std::stoul(range.substr(6));
      const std::size_t dash = range.find('-');
      std::size_t last = body.size() - 1;
      if (dash != std::string::npos && dash + 1 < range.size()) last = std::min(last, std::stoul(range.substr(dash + 1)));
      if (from >= body.size()) {
        head.push_back("Content-Range: bytes */" + std::to_string(body.size()));
        return Reply::Response("HTTP/1.0 416 Range Not Satisfiable", head, "");
      }
      const std::size_t size = last + 1 - from;
      if (bodyBytes) *bodyBytes += size;
      head.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" +
                     std::to_string(body.size()));
      head.push_back("Content-Length: " + std::to_string(size));
      return Body(Reply::Response("HTTP/1.0 206 Partial Content", head, ""), body.substr(from, size));
    }
    if (bodyBytes) *bodyBytes += body.size();
    head.push_back("Content-Length: " + std::to_string(body.size()));
    return Body(Reply::Response("HTTP/1.0 200 OK", head, ""), body);
  }

 private:
  Reply Body(Reply reply, const std::string& bytes) const {
    if (pieceSize == 0) return reply.Send(bytes);
    return reply.SendInPieces(bytes, pieceSize, pieceDelayMs);
  }
};

}  // namespace testsupport
