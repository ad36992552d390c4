// Server-side TLS: a certificate and key read from PEM files and read again whenever the files
// change, so a rotated certificate is served without a restart.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "base/error/result.h"
#include "base/log/logger.h"

namespace kube::runtime::http {

struct TlsOptions {
  std::string certFile;  // PEM certificate chain, leaf first
  std::string keyFile;   // PEM private key
  // Told of every read of the files: the leaf certificate's notAfter on success, nullopt on a
  // failure. Optional.
  std::function<void(std::optional<std::chrono::system_clock::time_point>)> onRead;
};

// The notAfter of the first certificate in a PEM file.
kelp::Result<std::chrono::system_clock::time_point> CertificateNotAfter(const std::string& pemFile);

// Builds a TLS server context: TLS 1.2 or later, forward-secret AEAD ciphers only.
kelp::Result<std::shared_ptr<boost::asio::ssl::context>> NewServerContext(const TlsOptions& tls);

class CertificateReloader {
 public:
  CertificateReloader(TlsOptions tls, log::Logger logger) : tls_(std::move(tls)), log_(std::move(logger)) {}

  // Loads the files for the first time. Fails when they cannot be read or do not match.
  kelp::Error Load();
  // The context for a new connection. When the files changed since the last load they are read
  // again; if that fails (say, a rotation half done) the failure is logged, the previous
  // context stays in use, and the files are tried again once they change again.
  std::shared_ptr<boost::asio::ssl::context> Current();

 private:
  struct Stamp {
    long long mtimeNs = -1, size = -1, inode = -1;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stampOf(const std::string& path);

  const TlsOptions tls_;
  const log::Logger log_;
  std::mutex mu_;
  std::shared_ptr<boost::asio::ssl::context> context_;  // guarded by mu_
  Stamp certStamp_, keyStamp_;                          // guarded by mu_: of the loaded files
  Stamp badCertStamp_, badKeyStamp_;                    // guarded by mu_: of a failed reload
};

}  // namespace kube::runtime::http
