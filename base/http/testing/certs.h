// Self-signed certificates for tests, made with OpenSSL's API (no external tool).
#pragma once

#include <string>

namespace kube::runtime::http::testing {

struct TestCertificate {
  std::string certPem;
  std::string keyPem;
};

// A P-256 certificate valid for a day for "localhost" and 127.0.0.1, with the given common name.
TestCertificate MakeSelfSignedCertificate(const std::string& commonName);

// Writes contents to path atomically (a temporary file renamed over it), as secret volumes do.
void WriteFileAtomically(const std::string& path, const std::string& contents);

}  // namespace kube::runtime::http::testing
