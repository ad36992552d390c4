// Test helpers: a sink that keeps what is written, and a fixed clock.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/log/record.h"
#include "cli/log/sink.h"

namespace kelp::log::testing {

// Keeps every write; safe for concurrent use.
class CaptureSink final : public Sink {
 public:
  kelp::Error Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(bytes);
    return {};
  }
  // Everything written, in order.
  std::string Text() const {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }
  std::vector<std::string> Writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
};

// Fails every write with the given text.
class FailingSink final : public Sink {
 public:
  explicit FailingSink(std::string text) : text_(std::move(text)) {}
  kelp::Error Write(std::string_view) override { return kelp::Error::New(text_); }

 private:
  std::string text_;
};

// 2026-09-22T12:38:51.042Z.
inline TimePoint FixedTime() {
  using namespace std::chrono;
  return sys_days{year{2026} / 9 / 22} + hours{12} + minutes{38} + seconds{51} + milliseconds{42} + microseconds{999};
}

}  // namespace kelp::log::testing
