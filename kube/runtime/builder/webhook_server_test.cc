/*
 * Checks the webhook server's default port and certificate directory, its refusal of duplicate
 * paths, and that Start fails without certificates.
 */
#include "kube/runtime/manager/webhook_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kube::runtime {
namespace {

TEST(WebhookServer, DefaultsAndDuplicatePaths) {
  ASSERT_EQ(setenv("TMPDIR", "/var/tmp/x", 1), 0);
  WebhookServer server({.port = 0});
  EXPECT_EQ(server.options().port, 9443);
  EXPECT_EQ(server.options().certDir, "/var/tmp/x/k8s-webhook-server/serving-certs");
  // TMPDIR belongs to the whole process; with it removed, the directory falls back to /tmp.
  ASSERT_EQ(unsetenv("TMPDIR"), 0);
  EXPECT_EQ(DefaultWebhookCertDir(), "/tmp/k8s-webhook-server/serving-certs");
  EXPECT_EQ(WebhookServer({.port = -5, .certDir = "/certs"}).options().port, 9443);

  auto handler = [](const http::Request&) { return http::Response::Text(200, "ok"); };
  // An error converts to true, so false means the path was registered.
  EXPECT_FALSE(server.Register("/validate-x", handler));
  EXPECT_EQ(server.Register("/validate-x", handler).message(), "can't register duplicate path: /validate-x");
}

TEST(WebhookServer, MissingCertificateFailsTheStart) {
  WebhookServer server({.host = "127.0.0.1", .port = 0, .certDir = "/nonexistent"});
  std::stop_source stop;
  // Stop is never requested, so Start has to return by itself.
  EXPECT_TRUE(server.Start(stop.get_token()));
}

}  // namespace
}  // namespace kube::runtime
