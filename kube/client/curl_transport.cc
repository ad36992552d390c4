/*
 * Sends HTTP requests through libcurl easy handles, either collecting the whole answer (Do) or
 * passing it on piece by piece (Stream). Both borrow a handle, let prepare() set its options, and
 * run the transfer on the calling thread, where curl calls back into onHeader, onBody and
 * onProgress with a shared Exchange. The callbacks can only abort the transfer, so they leave
 * flags in the Exchange that tell the caller why it ended. A handle goes back to the idle pool
 * after a transfer that completed; otherwise it is destroyed together with its connections.
 */
#include "kube/client/curl_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#ifndef KUBE_CLIENT_PROGRAM
#define KUBE_CLIENT_PROGRAM "kelp-ctrl"
#endif
#ifndef KUBE_CLIENT_VERSION
#define KUBE_CLIENT_VERSION "unknown"
#endif

namespace kube::client {
namespace {

constexpr size_t kMaxBody = size_t{512} << 20;  // a larger answer is treated as an attack

// curl's global set-up has to come before the first handle, and transports may be constructed on
// several threads, hence call_once.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A variable that is set but empty counts as unset, so the next name is tried.
std::string envFirst(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (const char* v = std::getenv(n); v != nullptr && *v != '\0') return v;
  }
  return {};
}

struct UrlParts {
  std::string scheme, host, port, rest;
};

// Splits scheme://host[:port]/rest; host keeps IPv6 brackets.
UrlParts splitUrl(const std::string& url) {
  UrlParts p;
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return p;
  p.scheme = url.substr(0, schemeEnd);
  size_t hostStart = schemeEnd + 3;
  size_t pathStart = url.find('/', hostStart);
  size_t hostLen = pathStart == std::string::npos ? std::string::npos : pathStart - hostStart;
  std::string hostport = url.substr(hostStart, hostLen);
  p.rest = pathStart == std::string::npos ? "" : url.substr(pathStart);
  size_t colon = hostport.rfind(':');
  size_t bracket = hostport.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    p.host = hostport.substr(0, colon);
    p.port = hostport.substr(colon + 1);
  } else {
    p.host = hostport;
    p.port = p.scheme == "https" ? "443" : "80";
  }
  return p;
}

bool isLoopback(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]";
}

// State shared between one Do or Stream call and the curl callbacks. It lives on the caller's
// stack and is touched only while curl_easy_perform runs on that thread, so it needs no lock. Do
// sets body and Stream sets onChunk; onBody picks its path by onChunk.
struct Exchange {
  std::string* body = nullptr;
  Headers* headers = nullptr;
  const ChunkHandler* onChunk = nullptr;
  CURL* curl = nullptr;
  std::stop_token stop;
  bool stoppedByHandler = false;
  bool tooLarge = false;
  // Streams: when the last byte arrived, and how long silence may last (0: for ever).
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
  std::chrono::milliseconds silenceTimeout{0};
  bool silent = false;  // ended for silence
};

// Curl calls this with one header line at a time. Names are stored in lower case for
// HttpResponse::Header, and the blank line that ends the headers has no colon and is skipped.
// Returning less than the full size would abort the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->lastByte = std::chrono::steady_clock::now();
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    ex->headers->clear();  // a new response (after 100 Continue or a redirect)
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string name = lower(std::string(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    ex->headers->emplace_back(std::move(name), std::string(value));
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->lastByte = std::chrono::steady_clock::now();
  size_t len = size * n;
  if (ex->onChunk != nullptr) {
    // The status line has already arrived when body data comes, so the handler can tell an error
    // body from stream data.
    long status = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!(*ex->onChunk)(static_cast<int>(status), std::string_view(data, len))) {
      ex->stoppedByHandler = true;
      return 0;  // aborts the transfer
    }
    return len;
  }
  // Checked before appending, so the collected body stays within 512 MiB. The short return makes
  // curl report a write error, and tooLarge lets Do give the real reason.
  if (ex->body->size() + len > kMaxBody) {
    ex->tooLarge = true;
    return 0;
  }
  ex->body->append(data, len);
  return len;
}

// Called about once a second while a transfer waits, and whenever data moves.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  // A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK. Do sets neither a stop
  // token nor a silence limit, so its transfers pass both checks.
  if (ex->stop.stop_requested()) return 1;
  if (ex->silenceTimeout.count() > 0 && std::chrono::steady_clock::now() - ex->lastByte >= ex->silenceTimeout) {
    ex->silent = true;
    return 1;
  }
  return 0;
}

// Dead peers are found by the kernel within about 25 s of silence on an idle connection
// (keep-alive probes every 5 s after 10 s, given up after 3), and a connection whose sent data
// goes unacknowledged for 30 s is closed.
int onSocket(void*, curl_socket_t fd, curlsocktype purpose) {
  // The 10 s idle time and 5 s interval are set as curl options in prepare(); the probe count and
  // the limit on unacknowledged data are set here, on the socket itself.
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  const int probes = 3;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  const unsigned int userTimeoutMs = 30000;
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
  return CURL_SOCKOPT_OK;
}

}  // namespace

// The name must be given in lower case, because onHeader stores names that way and the comparison
// is exact. The first of several equal headers wins, and a missing one gives an empty view.
std::string_view HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return {};
}

// On 64-bit x86 Linux with the default macros this gives "kelp-ctrl/unknown (linux/amd64)
// kubernetes-client". The machine names are mapped to the Go-style architecture names; others pass
// unchanged.
std::string DefaultUserAgent() {
  utsname u{};
  std::string os = "linux";
  std::string arch = "unknown";
  if (uname(&u) == 0) {
    os = lower(u.sysname);
    arch = u.machine;
    if (arch == "x86_64") arch = "amd64";
    if (arch == "aarch64") arch = "arm64";
  }
  return fmt::format("{}/{} ({}/{}) kubernetes-client", KUBE_CLIENT_PROGRAM, KUBE_CLIENT_VERSION, os, arch);
}

// Client certificates and tokens are left out on purpose: they arrive with each HttpRequest,
// because they can change during the transport's life.
CurlTransportOptions CurlTransportOptions::FromConfig(const Config& c) {
  CurlTransportOptions o;
  o.insecure = c.tls.insecure;
  o.serverName = c.tls.serverName;
  o.caPem = c.tls.caPem;
  o.proxyUrl = c.proxyUrl;
  o.connectTimeout = c.connectTimeout;
  o.userAgent = c.userAgent.empty() ? DefaultUserAgent() : c.userAgent;
  return o;
}

// A curl handle with its error buffer. The two live together because curl keeps a pointer to the
// buffer and writes to it during a transfer.
struct CurlTransport::Handle {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

CurlTransport::CurlTransport(CurlTransportOptions options) : options_(std::move(options)) {
  globalInit();
  if (options_.userAgent.empty()) options_.userAgent = DefaultUserAgent();
}

// Defined here, where Handle is complete, since destroying the unique_ptrs in idle_ needs its
// destructor.
CurlTransport::~CurlTransport() = default;

std::unique_ptr<CurlTransport::Handle> CurlTransport::borrow() {
  {
    // The most recently returned handle is taken first, as its connections have been idle for the
    // shortest time. The reset also drops the pointers to the previous call's Exchange and header
    // list, which no longer exist.
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      curl_easy_reset(h->curl);  // keeps the handle's live connections for reuse
      return h;
    }
  }
  auto h = std::make_unique<Handle>();
  h->curl = curl_easy_init();
  return h;
}

void CurlTransport::giveBack(std::unique_ptr<Handle> h) {
  std::lock_guard lock(mu_);
  // A handle beyond the eighth idle one is destroyed, which closes its connections.
  constexpr size_t kMaxIdle = 8;
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(h));
}

namespace {

// Owns the lists handed to curl. Curl keeps the pointers without copying, so this object has to
// outlive curl_easy_perform, which is why the caller declares it and not prepare().
struct Prepared {
  curl_slist* headers = nullptr;
  curl_slist* connectTo = nullptr;
  ~Prepared() {
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
  }
};

void setBlob(CURL* c, CURLoption opt, const std::string& pem) {
  // CURL_BLOB_COPY makes curl take its own copy, so pem need not outlive this call. The cast is
  // there because the struct has no const pointer.
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(c, opt, &blob);
}

void prepare(CURL* c, char* errbuf, const CurlTransportOptions& o, const HttpRequest& req, Exchange& ex, Prepared& p) {
  UrlParts url = splitUrl(req.url);
  std::string target = req.url;
  if (!o.serverName.empty() && !url.host.empty()) {
    // Verify (and ask for) the configured name while connecting to the real host.
    target = fmt::format("{}://{}:{}{}", url.scheme, o.serverName, url.port, url.rest);
    p.connectTo =
        curl_slist_append(nullptr, fmt::format("{}:{}:{}:{}", o.serverName, url.port, url.host, url.port).c_str());
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, p.connectTo);
  }
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for time-outs, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_USERAGENT, o.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connectTimeout.count()));
  // For curl a timeout of 0 means no limit on the whole transfer.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 10L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 5L);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, onSocket);
  // A redirect comes back to the caller as an ordinary response with its 3xx status.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, o.insecure ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, o.insecure ? 0L : 2L);
  if (!o.caPem.empty()) setBlob(c, CURLOPT_CAINFO_BLOB, o.caPem);
  if (!req.clientCertPem.empty()) {
    setBlob(c, CURLOPT_SSLCERT_BLOB, req.clientCertPem);
    curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
    setBlob(c, CURLOPT_SSLKEY_BLOB, req.clientKeyPem);
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
  }

  // A configured proxy wins. Otherwise the environment is consulted by scheme, except for loopback
  // hosts, which are reached directly.
  std::string proxy = o.proxyUrl;
  if (proxy.empty() && !isLoopback(url.host)) {
    proxy = url.scheme == "https" ? envFirst({"HTTPS_PROXY", "https_proxy"}) : envFirst({"HTTP_PROXY", "http_proxy"});
    std::string noProxy = envFirst({"NO_PROXY", "no_proxy"});
    if (!noProxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  }
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());  // "" switches curl's own lookup off

  for (const auto& [k, v] : req.headers) {
    p.headers = curl_slist_append(p.headers, fmt::format("{}: {}", k, v).c_str());
  }
  // A header without a value removes the one curl would add to larger uploads, which could make it
  // wait for "100 Continue" before sending the body.
  p.headers = curl_slist_append(p.headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, p.headers);

  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // The three writing methods get a body even when it is empty, so a length of 0 is sent. Curl
  // does not copy POSTFIELDS: req.body must stay unchanged until the transfer ends. The explicit
  // size lets it contain zero bytes.
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  // The progress callback is off by default; without this line a stop request or a silent peer
  // would go unnoticed while no data arrives.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
}

// "GET https://host/path: reason", the way the error names the request.
kelp::Error transferError(const HttpRequest& req, CURLcode code, const char* errbuf) {
  // The buffer holds the more specific text, but curl may leave it empty; the generic text for the
  // code is used then.
  std::string reason = errbuf != nullptr && *errbuf != '\0' ? errbuf : curl_easy_strerror(code);
  return kelp::Errorf("{} {}: {}", req.method, req.url, reason);
}

}  // namespace

kelp::Result<HttpResponse> CurlTransport::Do(const HttpRequest& req) {
  auto h = borrow();
  if (h->curl == nullptr) return kelp::Error::New("unable to create an HTTP handle");
  HttpResponse resp;
  Exchange ex;
  ex.body = &resp.body;
  ex.headers = &resp.headers;
  ex.curl = h->curl;
  Prepared p;
  // A reused handle still holds the message of an earlier transfer, which transferError could
  // otherwise report.
  h->error[0] = '\0';
  prepare(h->curl, h->error, options_, req, ex, p);
  CURLcode rc = curl_easy_perform(h->curl);
  // Tested before rc, because curl sees the abort merely as a write error.
  if (ex.tooLarge) {
    return kelp::Errorf("{} {}: answer larger than {} bytes", req.method, req.url, kMaxBody);
  }
  // HTTP error statuses are not transfer errors and are returned in resp. On this path h is
  // destroyed, so a connection in an unknown state is not reused.
  if (rc != CURLE_OK) return transferError(req, rc, h->error);
  long status = 0;
  curl_easy_getinfo(h->curl, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);
  long version = 0;
  curl_easy_getinfo(h->curl, CURLINFO_HTTP_VERSION, &version);
  resp.httpVersion = version == CURL_HTTP_VERSION_2_0 ? 2 : 1;
  giveBack(std::move(h));
  return resp;
}

kelp::Result<int> CurlTransport::Stream(const HttpRequest& req, const ChunkHandler& onChunk, std::stop_token stop) {
  auto h = borrow();
  if (h->curl == nullptr) return kelp::Error::New("unable to create an HTTP handle");
  Headers headers;
  Exchange ex;
  ex.headers = &headers;
  ex.onChunk = &onChunk;
  ex.curl = h->curl;
  ex.stop = stop;
  ex.silenceTimeout = req.silenceTimeout;
  Prepared p;
  h->error[0] = '\0';
  prepare(h->curl, h->error, options_, req, ex, p);
  // A stream starts on a connection of its own: a kept-alive one may be dead without anyone
  // knowing yet (the reason a stream is restarted is often that its connection went silent).
  curl_easy_setopt(h->curl, CURLOPT_FRESH_CONNECT, 1L);
  CURLcode rc = curl_easy_perform(h->curl);
  long status = 0;
  curl_easy_getinfo(h->curl, CURLINFO_RESPONSE_CODE, &status);
  // The stop token is checked along with the code because the silence limit aborts with the same
  // code. The status is 0 if the stop came before a response.
  if (ex.stoppedByHandler || (rc == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested())) {
    return static_cast<int>(status);  // our side ended it; the connection is not reused
  }
  if (ex.silent) {
    return kelp::Errorf("{} {}: nothing received for {}s, the connection is taken for dead", req.method, req.url,
                        std::chrono::duration<double>(req.silenceTimeout).count());
  }
  if (rc != CURLE_OK) return transferError(req, rc, h->error);
  // The server ended the stream normally, so the connection can serve later requests.
  giveBack(std::move(h));
  return static_cast<int>(status);
}

}  // namespace kube::client
