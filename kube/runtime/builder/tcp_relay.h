// A TCP relay for end-to-end tests: forwards each connection it accepts on 127.0.0.1 to an
// upstream address, byte for byte, until told to go silent. Silence stops forwarding on the
// connections open at that moment, in both directions, without closing them (as a middlebox
// that dropped its state would); connections accepted afterwards are forwarded normally.
// Refusing closes every open connection and each new one at once (a network gap whose ends
// notice it), until the relay forwards again.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kube::runtime::testing {

class TcpRelay {
 public:
  // Relays to upstreamPort on 127.0.0.1.
  explicit TcpRelay(int upstreamPort);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int Port() const { return port_; }
  // Stops forwarding on every connection open now; they stay open.
  void SilenceOpenConnections();
  // true: closes every open connection and, from now on, each one it accepts; false: forwards
  // new connections again.
  void Refuse(bool refuse);
  int Connections() const { return accepted_; }

 private:
  struct Pair;
  void acceptLoop();
  static void pump(Pair& p);

  int upstreamPort_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Pair>> pairs_;  // guarded by mu_
};

}  // namespace kube::runtime::testing
