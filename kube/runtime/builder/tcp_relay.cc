/*
 * Forwards loopback TCP connections to an upstream port, using one accepting thread and one pump
 * thread per connection. acceptLoop dials the upstream for each client, stores both descriptors in
 * pairs_ and starts pump, which copies bytes until an end closes or the relay stops. The control
 * calls set atomic flags or shut sockets down, and the threads notice this because they poll with
 * 50 ms timeouts.
 */
#include "kube/runtime/builder/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>

namespace kube::runtime::testing {

// Lives behind a unique_ptr, so its address stays the same when pairs_ grows; the pump thread
// keeps a reference to it.
struct TcpRelay::Pair {
  int client = -1;
  int upstream = -1;
  std::atomic<bool> silent{false};
  std::atomic<bool>* stopping = nullptr;
  std::thread thread;
};

namespace {

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const char* data, ssize_t n) {
  while (n > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return, where SIGPIPE would otherwise end the process.
    const ssize_t sent = ::send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= sent;
  }
  return true;
}

}  // namespace

TcpRelay::TcpRelay(int upstreamPort) : upstreamPort_(upstreamPort) {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();  // no loopback port
  ::listen(listen_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The bind left the port at 0, so the kernel picked a free one, which getsockname has just
  // written into addr.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
  stopping_ = true;
  // Joined before mu_ is taken, because acceptLoop locks mu_ to add a pair; afterwards pairs_ can
  // no longer grow.
  acceptor_.join();
  std::lock_guard lock(mu_);
  for (auto& p : pairs_) {
    // The descriptors are closed only after the join, so pump never uses a number the kernel has
    // given to something else.
    p->thread.join();
    ::close(p->client);
    ::close(p->upstream);
  }
  ::close(listen_);
}

void TcpRelay::SilenceOpenConnections() {
  std::lock_guard lock(mu_);
  for (auto& p : pairs_) p->silent = true;
}

void TcpRelay::Refuse(bool refuse) {
  refusing_ = refuse;
  if (!refuse) return;
  std::lock_guard lock(mu_);
  for (auto& p : pairs_) {
    // The pump sees both ends end and returns; the descriptors are closed with the relay.
    ::shutdown(p->client, SHUT_RDWR);
    ::shutdown(p->upstream, SHUT_RDWR);
  }
}

void TcpRelay::acceptLoop() {
  while (!stopping_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(listen_, nullptr, nullptr);
    if (client < 0) continue;
    if (refusing_) {
      ::close(client);
      continue;
    }
    const int upstream = connectTo(upstreamPort_);
    if (upstream < 0) {
      ::close(client);
      continue;
    }
    ++accepted_;
    auto pair = std::make_unique<Pair>();
    pair->client = client;
    pair->upstream = upstream;
    pair->stopping = &stopping_;
    Pair& ref = *pair;
    std::lock_guard lock(mu_);
    pairs_.push_back(std::move(pair));
    // ref is still valid although pair was moved, since the move hands over only the pointer. mu_
    // is still held here.
    ref.thread = std::thread([&ref] { pump(ref); });
  }
}

// Copies bytes both ways until either side closes or the relay stops; once silent it reads
// nothing more (the bytes wait in the kernel's buffers, the peers see silence).
void TcpRelay::pump(Pair& p) {
  char buf[16384];
  while (!*p.stopping) {
    if (p.silent) {
      ::usleep(50000);
      continue;
    }
    pollfd fds[2] = {{p.client, POLLIN, 0}, {p.upstream, POLLIN, 0}};
    if (::poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      // Checked again because silence may have begun during the poll or while the other direction
      // was being copied.
      if (p.silent) break;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0 || !sendAll(i == 0 ? p.upstream : p.client, buf, n)) {
        ::shutdown(p.client, SHUT_RDWR);
        ::shutdown(p.upstream, SHUT_RDWR);
        return;
      }
    }
  }
}

}  // namespace kube::runtime::testing
