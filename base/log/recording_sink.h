// A LogSink for tests that keeps every entry.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log/logger.h"

namespace kube::runtime::log {

class RecordingSink final : public LogSink {
 public:
  struct Entry {
    bool error = false;
    int verbosity = 0;
    std::string name;  // names joined by "."
    std::string msg;
    std::string err;
    KeyValues values;
  };

  explicit RecordingSink(int max_verbosity = 10) : max_verbosity_(max_verbosity) {}
  bool Enabled(int verbosity) const override { return verbosity <= max_verbosity_; }
  void Info(int verbosity, const std::vector<std::string>& names, std::string_view msg,
            const KeyValues& values) override {
    Add({false, verbosity, Join(names), std::string(msg), "", values});
  }
  void Error(const std::vector<std::string>& names, const kelp::Error& err, std::string_view msg,
             const KeyValues& values) override {
    Add({true, 0, Join(names), std::string(msg), err.message(), values});
  }
  std::vector<Entry> entries() const {
    std::lock_guard l(mu_);
    return entries_;
  }

 private:
  static std::string Join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ".") + n;
    return out;
  }
  void Add(Entry e) {
    std::lock_guard l(mu_);
    entries_.push_back(std::move(e));
  }
  const int max_verbosity_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace kube::runtime::log
