/*
 * Exercises an HTTP server from a test over blocking connections to the loopback address. A
 * RawConnection connects in its constructor and sends bytes exactly as given; fill appends what
 * arrives to buffer_, and ReadResponse cuts one response at a time off its front, so several
 * responses that arrive together can be read in turn. AwaitClosed reads the socket directly and
 * does not look at buffer_. TlsGet shares none of this: it makes one request on a connection of
 * its own and reports a thrown std::exception as text in the result.
 */
#include "base/http/testing/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace kube::runtime::http::testing {

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    // Connected tests for this value, and it keeps the destructor from closing the descriptor a
    // second time.
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return; without it SIGPIPE could end the test process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Must come before poll, which treats a negative time-out as unlimited. The cast drops
  // fractions, so less than 1 ms left already counts as timed out.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[16384];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<size_t>(n));
  return true;
}

std::optional<RawResponse> RawConnection::ReadResponse(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  RawResponse r;
  // end is where the CRLF of the last header line starts; the two extra characters keep that CRLF
  // in head.
  r.head = buffer_.substr(0, end + 2);
  // "HTTP/1.1 " is nine characters long, so for "HTTP/1.1 204 No Content" atoi starts at the 2,
  // stops at the space and gives 204.
  r.status = std::atoi(r.head.c_str() + 9);
  size_t length = 0;
  for (const char* key : {"Content-Length: ", "content-length: "}) {
    if (auto at = r.head.find(key); at != std::string::npos) {
      // Both spellings of the key are 16 characters long. With neither present length stays 0 and
      // the body is empty.
      length = std::strtoul(r.head.c_str() + at + 16, nullptr, 10);
    }
  }
  while (buffer_.size() < end + 4 + length) {
    if (!fill(deadline)) return std::nullopt;
  }
  r.body = buffer_.substr(end + 4, length);
  // Bytes past this response stay in buffer_ for the next call.
  buffer_.erase(0, end + 4 + length);
  return r;
}

bool RawConnection::AwaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    // 0 is an orderly close and a negative value an error such as a reset; both count as closed.
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
  }
}

TlsResult TlsGet(int port, const std::string& caPem, const std::string& path) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  TlsResult result;
  try {
    asio::io_context ioc;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.add_certificate_authority(asio::buffer(caPem));
    ctx.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    // The connection is made to a numeric address, so the name to check the certificate against
    // has to be given here.
    stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
    beast::get_lowest_layer(stream).connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
    stream.handshake(asio::ssl::stream_base::client);
    // The get1 call hands over a reference, which X509_free below gives back.
    if (X509* peer = SSL_get1_peer_certificate(stream.native_handle())) {
      char cn[256] = {};
      X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
      result.peerCommonName = cn;
      X509_free(peer);
    }
    beast::http::request<beast::http::empty_body> req(beast::http::verb::get, path, 11);
    req.set(beast::http::field::host, "localhost");
    beast::http::write(stream, req);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(stream, buffer, res);
    result.status = static_cast<int>(res.result_int());
    result.body = res.body();
    // The shutdown error is dropped, so a server that closes without a TLS close_notify does not
    // turn a complete response into a failure.
    beast::error_code ec;
    stream.shutdown(ec);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace kube::runtime::http::testing
