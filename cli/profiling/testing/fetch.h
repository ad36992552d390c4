// One HTTP request to 127.0.0.1 for the profiling tests. The client retries calls interrupted by
// signals, since the threads endpoint signals every thread of the process, this one included.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace kelp::cli::profiling::testing {

struct Response {
  int status = 0;    // 0: no complete response
  std::string head;  // status line and headers
  std::string body;
};

// Sends method target (with body) with "Connection: close" and reads the response until the
// server closes the connection or timeout passes.
inline Response Fetch(int port, const std::string& target, const std::string& method = "GET",
                      const std::string& body = "", std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  Response r;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return r;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  while (rc != 0 && errno == EINTR);
  std::string request =
      method + " " + target +
      " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  for (std::size_t sent = 0; rc == 0 && sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      rc = -1;
    else
      sent += static_cast<std::size_t>(n);
  }
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (rc == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto end = data.find("\r\n\r\n");
      if (end != std::string::npos && data.starts_with("HTTP/1.")) {
        r.head = data.substr(0, end + 2);
        r.status = std::atoi(data.c_str() + 9);
        r.body = data.substr(end + 4);
      }
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
}

}  // namespace kelp::cli::profiling::testing
