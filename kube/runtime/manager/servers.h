// The manager's metrics and health endpoints. Both bind their port when created, so a port in
// use is reported before anything starts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/result.h"
#include "base/http/server.h"
#include "kube/runtime/healthz/healthz.h"
#include "kube/runtime/metrics/registry.h"

namespace kube::runtime {

// Counts a server's backed-off accepts in http_server_accept_backoffs_total{server}.
std::function<void()> AcceptBackoffCounter(const std::string& server);
// Records a server's certificate reads in certwatcher_read_certificate_total and
// certwatcher_read_certificate_errors_total, and its expiry in
// certwatcher_certificate_expiration_timestamp_seconds, each labelled {server}.
std::function<void(std::optional<std::chrono::system_clock::time_point>)> CertificateReadRecorder(
    const std::string& server);

// Prometheus text metrics of registry at "/metrics" on address. "0" turns the server off
// (nullptr); an empty address means ":8080".
kelp::Result<std::unique_ptr<http::HttpServer>> NewMetricsServer(
    std::string_view address, const metrics::Registry& registry = metrics::DefaultRegistry());

// Readiness at "/readyz" and "/readyz/<check>", liveness at "/healthz" and "/livez" (and their
// "/<check>") on address. "0" or an empty address turns the server off (nullptr).
kelp::Result<std::unique_ptr<http::HttpServer>> NewHealthServer(
    std::string_view address, const std::shared_ptr<const healthz::Checks>& readiness,
    const std::shared_ptr<const healthz::Checks>& liveness = std::make_shared<healthz::Checks>());

}  // namespace kube::runtime
