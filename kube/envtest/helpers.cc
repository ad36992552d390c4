/*
 * Connects tests to the running control plane: one function turns its kubeconfig into a client
 * configuration, the other gets a port number from the kernel.
 */
#include "kube/envtest/helpers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "kube/client/config_loader.h"
#include "kube/envtest/environment.h"

namespace kube::envtest {

kube::client::Config ClusterConfig() {
  std::string path = Cluster().kubeconfig();
  kube::client::LoadOptions load;
  // The loader sees just these two variables through this hook; any other name reads as unset, so
  // settings of the machine running the tests stay out.
  load.env = [path](const std::string& name) -> std::optional<std::string> {
    if (name == "KUBECONFIG") return path;
    if (name == "HOME") return std::string("/nonexistent");
    return std::nullopt;
  };
  auto config = kube::client::LoadConfig(load);
  EXPECT_TRUE(config.ok()) << config.error().message();
  return config.ok() ? *config : kube::client::Config{};
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back. If
  // either call fails, the result stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace kube::envtest
