// Certificates made at test time (OpenSSL's API, EC P-256 keys) into a
// folder of the test's own: an authority that the client is told to trust
// (its file goes to SSL_CERT_FILE or to the socket's CA file), and server
// certificates for the test server.
#pragma once

#include <string>

namespace testsupport {

struct CertificatePair {
  std::string certFile;  // PEM
  std::string keyFile;   // PEM, unencrypted
};

class TestCertificates {
 public:
  // Writes every file into `folder` (ending with "/"); throws
  // std::runtime_error when OpenSSL refuses.
  explicit TestCertificates(const std::string& folder);

  // The authority, "ca.pem".
  std::string caFile;
  // For localhost and 127.0.0.1, valid for a month.
  CertificatePair local;
  // For "other.example" only.
  CertificatePair otherHost;
  // For localhost and 127.0.0.1, but ended yesterday.
  CertificatePair expired;
  // For localhost and 127.0.0.1, from an authority nobody trusts.
  CertificatePair unknownAuthority;
};

}  // namespace testsupport
