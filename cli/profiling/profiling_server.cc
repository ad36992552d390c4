/*
 * Runs one HTTP server at a time on a thread of its own and swaps it in and out on request. Start
 * bundles the address, endpoints, server, stop source and thread into one Running and makes it
 * current only after the thread is launched. Closing takes that Running out under the mutex but
 * stops it and waits for it outside, so IsOn and Port need not wait for a slow stop.
 */
#include "cli/profiling/profiling_server.h"

#include <future>
#include <stop_token>
#include <thread>

#include "base/http/server.h"
#include "cli/profiling/endpoints.h"

namespace kelp::cli::profiling {
namespace {

namespace http = kube::runtime::http;

// Profiles run for as long as asked, so connections never time out in practice.
constexpr std::chrono::milliseconds kNoTimeout = std::chrono::hours(24 * 365);
// Long profiles and traces each hold a thread while they run.
constexpr int kServerThreads = 4;

}  // namespace

// close joins or detaches the thread before it lets a Running go, since destroying a joinable
// std::thread ends the process.
struct ProfilingServer::Running {
  std::string address;
  std::shared_ptr<Endpoints> endpoints;
  std::shared_ptr<http::HttpServer> server;
  std::stop_source stop;
  std::future<void> finished;
  std::thread thread;
};

std::string ListenAddress(const std::string& setting) { return setting.empty() ? std::string(":80") : setting; }

ProfilingServer::ProfilingServer(AddressFunc address, const log::Logger& logger)
    : address_(std::move(address)), logger_(logger) {}

ProfilingServer::~ProfilingServer() { close(false); }

void ProfilingServer::Start() {
  // The old server is stopped first because the new one may listen on the same address.
  close(true);
  auto run = std::make_unique<Running>();
  run->address = address_ ? address_() : std::string();
  run->endpoints = Endpoints::Create();
  auto registry = std::make_shared<http::HandlerRegistry>();
  run->endpoints->Register(*registry);
  run->server = std::make_shared<http::HttpServer>(http::ServerOptions{.address = ListenAddress(run->address),
                                                                       .readTimeout = kNoTimeout,
                                                                       .writeTimeout = kNoTimeout,
                                                                       .threads = kServerThreads},
                                                   std::move(registry));

  logger_.WithField("address", run->address).Warn("starting profiling server");

  std::promise<void> done;
  // std::thread has no timed join; this future is what lets close give up after kCloseWait.
  run->finished = done.get_future();
  // The thread gets everything it uses: it never reads the current server.
  run->thread = std::thread([server = run->server, stop = run->stop.get_token(), address = run->address,
                             &logger = logger_, done = std::move(done)]() mutable {
    kelp::Error err = server->Start(stop);
    // An error that arrives once a stop was requested belongs to closing and is not reported as a
    // failed start.
    if (err && !stop.stop_requested()) {
      logger.WithField("address", address).WithError(err).Error("unable to start profiling server");
    }
    done.set_value();
  });

  std::lock_guard lock(mu_);
  current_ = std::move(run);
}

void ProfilingServer::Close() { close(true); }

void ProfilingServer::close(bool log) {
  std::unique_ptr<Running> run;
  {
    std::lock_guard lock(mu_);
    // Leaves current_ null, so IsOn turns false before the server has stopped and a second close
    // finds nothing to do.
    run = std::move(current_);
  }
  if (!run) return;
  run->stop.request_stop();
  run->endpoints->Cancel();
  if (run->finished.wait_for(kCloseWait) != std::future_status::ready) {
    run->thread.detach();  // it holds what it needs; it ends when its requests do
    if (log) {
      logger_.WithField("address", run->address)
          .WithError(kelp::Errorf("server did not stop within {}s", kCloseWait.count()))
          .Error("unable to stop profiling server");
    }
    return;
  }
  // The future is ready, so the thread is at its end and join returns almost at once.
  run->thread.join();
  if (log) logger_.WithField("address", run->address).Warn("profiling server stopped");
}

void ProfilingServer::Toggle() {
  if (IsOn()) {
    Close();
  } else {
    Start();
  }
}

void ProfilingServer::Autostart(bool enabled) {
  if (enabled) Start();
}

bool ProfilingServer::IsOn() const {
  std::lock_guard lock(mu_);
  return current_ != nullptr;
}

int ProfilingServer::Port() const {
  std::lock_guard lock(mu_);
  return current_ ? current_->server->Port() : 0;
}

}  // namespace kelp::cli::profiling
