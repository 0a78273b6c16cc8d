// A test fixture for the tests that fetch from the scriptable server: a
// sandbox, a poll loop for the client side and a test server. The server is
// stopped in TearDown, before the derived fixture's members go, because the
// handlers a test sets often use them.
#pragma once

#include <memory>
#include <string>

#include "platform/EventLoop.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

namespace testsupport {

class ServerTest : public SandboxedTest {
 protected:
  // A derived fixture that has a TearDown of its own calls this one.
  void TearDown() override { server.Stop(); }

  // The folder the download engine makes for this server's files:
  // "127.0.0.1_<port>/".
  std::string SiteName() const { return "127.0.0.1_" + std::to_string(server.Port()) + "/"; }
  // That folder in the sandbox, when the sandbox is the output folder.
  std::string SiteFolder() const { return sandbox.Path() + SiteName(); }
  // A whole "200 OK" response with `body` and its length.
  static Reply Ok(const std::string& body) {
    return Reply::Response("HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
  }

  std::unique_ptr<platform::EventLoop> loop = platform::CreatePollEventLoop();
  TestHttpServer server;
};

}  // namespace testsupport
