/*
 * Builds TLS server contexts from PEM files and swaps in a new one when the files change. Current
 * compares file stamps on each call and goes to Load only for a pair that is neither the loaded
 * one nor the one that last failed; Load builds the context through NewServerContext and replaces
 * context_ only on success. mu_ guards the context and the stamps.
 */
#include "base/http/tls_config.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>

#include <openssl/ssl.h>
#include <sys/stat.h>

namespace kube::runtime::http {
namespace ssl = boost::asio::ssl;

namespace {

// Applies to TLS 1.2 only: OpenSSL configures TLS 1.3 suites through a separate call.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

kelp::Result<std::shared_ptr<ssl::context>> NewServerContext(const TlsOptions& tls) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                   ec);
  SSL_CTX* native = ctx->native_handle();
  if (ec || SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) {
    return kelp::Errorf("unable to configure tls");
  }
  ctx->use_certificate_chain_file(tls.certFile, ec);
  if (ec) {
    return kelp::Errorf("unable to load certificate {}: {}", tls.certFile, ec.message());
  }
  ctx->use_private_key_file(tls.keyFile, ssl::context::pem, ec);
  if (ec) return kelp::Errorf("unable to load key {}: {}", tls.keyFile, ec.message());
  if (SSL_CTX_check_private_key(native) != 1) {
    return kelp::Errorf("certificate {} does not match key {}", tls.certFile, tls.keyFile);
  }
  return ctx;
}

// A file that cannot be examined keeps the default -1 fields. The inode reveals a file replaced by
// a rename even if its size and time are the same.
CertificateReloader::Stamp CertificateReloader::stampOf(const std::string& path) {
  Stamp s;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.size = static_cast<long long>(st.st_size);
    s.inode = static_cast<long long>(st.st_ino);
  }
  return s;
}

kelp::Result<std::chrono::system_clock::time_point> CertificateNotAfter(const std::string& pemFile) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pemFile.c_str(), "r"), BIO_free);
  if (!bio) return kelp::Errorf("unable to open certificate {}", pemFile);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return kelp::Errorf("no certificate in {}", pemFile);
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm) != 1) {
    return kelp::Errorf("unreadable expiry in {}", pemFile);
  }
  // The certificate's time is in UTC, hence timegm; mktime would shift it by the local time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

kelp::Error CertificateReloader::Load() {
  // Taken before the files are read: if one is replaced during the read, the stored stamp is the
  // older one and the next Current reads again.
  Stamp cert = stampOf(tls_.certFile), key = stampOf(tls_.keyFile);
  std::lock_guard lock(mu_);
  // When several threads notice the same change, the first to get the lock loads the files and the
  // others return here.
  if (context_ && cert == certStamp_ && key == keyStamp_) return {};
  auto ctx = NewServerContext(tls_);
  if (!ctx.ok()) {
    // onRead runs with mu_ held, so it must not call Load or Current on this object.
    if (tls_.onRead) tls_.onRead(std::nullopt);
    return ctx.error();
  }
  // Connections that hold the previous context keep it alive through their own shared_ptr.
  context_ = std::move(*ctx);
  certStamp_ = cert;
  keyStamp_ = key;
  if (tls_.onRead) {
    auto notAfter = CertificateNotAfter(tls_.certFile);
    tls_.onRead(notAfter.ok() ? std::optional(*notAfter) : std::nullopt);
  }
  return {};
}

std::shared_ptr<ssl::context> CertificateReloader::Current() {
  Stamp cert = stampOf(tls_.certFile), key = stampOf(tls_.keyFile);
  {
    std::lock_guard lock(mu_);
    bool unchanged = cert == certStamp_ && key == keyStamp_;
    // A pair that failed is not read and logged again for every connection. Say the certificate is
    // replaced first: it does not match the old key, the load fails and the pair is marked bad.
    // Replacing the key changes its stamp, so the next call loads both.
    bool knownBad = cert == badCertStamp_ && key == badKeyStamp_;
    if (unchanged || knownBad) return context_;
  }
  // Load locks mu_ itself, so the lock above must be released by now.
  if (kelp::Error err = Load()) {
    log_.Error(err, "unable to reload tls certificate, serving the previous one",
               {{"cert", tls_.certFile}, {"key", tls_.keyFile}});
    std::lock_guard lock(mu_);
    // These are the stamps from before the attempt, so a file changed since then still triggers
    // another one.
    badCertStamp_ = cert;
    badKeyStamp_ = key;
  } else {
    log_.Info("tls certificate reloaded", {{"cert", tls_.certFile}});
  }
  std::lock_guard lock(mu_);
  return context_;
}

}  // namespace kube::runtime::http
