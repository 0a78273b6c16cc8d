// Test-time certificates through OpenSSL's API.
#include "support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// Seconds in a day, which turns the day offsets into the seconds X509_gmtime_adj shifts from now.
constexpr long kDay = 24 * 60 * 60;

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Any OpenSSL step that fails throws with the step's name; files written before the failure stay
// on disk.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(key != nullptr, "key");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer and the subject are both given, so "hash" and "keyid" can be computed; for a
  // self-signed certificate both are the certificate itself.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`, valid from `fromDays` to
// `toDays` (relative to now), signed by `issuer`/`issuerKey`, or by itself
// when they are null.
CertPtr MakeCertificate(EVP_PKEY* key, const std::string& commonName, long fromDays, long toDays, bool authority,
                        const char* altNames, X509* issuer, EVP_PKEY* issuerKey) {
  // Shared by every certificate made in the process, so each gets the next serial number, starting
  // from 1.
  static long serial = 1;
  CertPtr cert(X509_new(), X509_free);
  Check(cert != nullptr, "certificate");
  X509* x = cert.get();
  // The value is zero-based: 2 means X.509 version 3, which the extensions below need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), fromDays * kDay);
  X509_gmtime_adj(X509_getm_notAfter(x), toDays * kDay);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velmora tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                             0);
  // Without an issuer the certificate names itself as issuer, and the signing step uses its own
  // key.
  X509* signer = issuer ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  AddExtension(x, signer, NID_subject_key_identifier, "hash");
  if (authority) {
    AddExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // "keyid" copies the issuer's subject key identifier, so the issuer must have been made first
    // with that extension, as the constructor does.
    AddExtension(x, signer, NID_authority_key_identifier, "keyid");
    AddExtension(x, signer, NID_basic_constraints, "CA:FALSE");
    AddExtension(x, signer, NID_ext_key_usage, "serverAuth");
    AddExtension(x, signer, NID_subject_alt_name, altNames);
  }
  Check(X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return cert;
}

void WriteCert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "writing a certificate");
  // The file is closed before the result is checked, so a failed write does not leave it open.
  const bool ok = PEM_write_X509(f, cert) == 1;
  std::fclose(f);
  Check(ok, "writing a certificate");
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "writing a key");
  const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  Check(ok, "writing a key");
}

}  // namespace

TestCertificates::TestCertificates(const std::string& folder) {
  // The names that the local and expired leaves carry, matching a server reached at localhost or
  // 127.0.0.1.
  const char* localNames = "DNS:localhost,IP:127.0.0.1";
  KeyPtr caKey = NewKey();
  CertPtr ca = MakeCertificate(caKey.get(), "Velmora test authority", -1, 30, true, nullptr, nullptr, nullptr);
  caFile = folder + "ca.pem";
  WriteCert(caFile, ca.get());

  KeyPtr strangerKey = NewKey();
  // Only this authority's leaf is written; its own certificate is not, so a client that trusts
  // ca.pem alone cannot verify unknownAuthority.
  CertPtr stranger = MakeCertificate(strangerKey.get(), "Stranger authority", -1, 30, true, nullptr, nullptr, nullptr);

  // Each row writes through its reference into a member pair. Day ranges are relative to now: -1
  // to 30 is already valid, and expired ran from 10 days ago to 1 day ago.
  struct Server {
    CertificatePair& pair;
    const char* stem;
    const char* names;
    long from, to;
    X509* issuer;
    EVP_PKEY* issuerKey;
  } servers[] = {
      {local, "local", localNames, -1, 30, ca.get(), caKey.get()},
      {otherHost, "other", "DNS:other.example", -1, 30, ca.get(), caKey.get()},
      {expired, "expired", localNames, -10, -1, ca.get(), caKey.get()},
      {unknownAuthority, "unknown", localNames, -1, 30, stranger.get(), strangerKey.get()},
  };
  // Each leaf gets a fresh key. The files are "<stem>.pem" and "<stem>-key.pem", joined straight
  // onto folder, which therefore has to end with a separator.
  for (auto& s : servers) {
    KeyPtr key = NewKey();
    CertPtr cert = MakeCertificate(key.get(), s.stem, s.from, s.to, false, s.names, s.issuer, s.issuerKey);
    s.pair.certFile = folder + s.stem + ".pem";
    s.pair.keyFile = folder + s.stem + "-key.pem";
    WriteCert(s.pair.certFile, cert.get());
    WriteKey(s.pair.keyFile, key.get());
  }
}

}  // namespace testsupport
