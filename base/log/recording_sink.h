// A LogSink for tests that keeps every entry.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log/logger.h"

namespace kube::runtime::log {

// Turns each Info or Error call into an Entry and appends it to a list under a mutex, so several
// threads may log at once. Info does not check the verbosity itself: it relies on Logger asking
// Enabled first.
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

  explicit RecordingSink(int maxVerbosity = 10) : maxVerbosity_(maxVerbosity) {}
  // The limit is inclusive: with 1, verbosity 1 is kept and 2 is not.
  bool Enabled(int verbosity) const override { return verbosity <= maxVerbosity_; }
  void Info(int verbosity, const std::vector<std::string>& names, std::string_view msg,
            const KeyValues& values) override {
    add({false, verbosity, join(names), std::string(msg), "", values});
  }
  void Error(const std::vector<std::string>& names, const kelp::Error& err, std::string_view msg,
             const KeyValues& values) override {
    // The sink is not told the verbosity of an error, so 0 is stored.
    add({true, 0, join(names), std::string(msg), err.message(), values});
  }
  // Returns a copy, which stays valid while other threads go on logging.
  std::vector<Entry> entries() const {
    std::lock_guard l(mu_);
    return entries_;
  }

 private:
  static std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ".") + n;
    return out;
  }
  void add(Entry e) {
    std::lock_guard l(mu_);
    entries_.push_back(std::move(e));
  }
  const int maxVerbosity_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace kube::runtime::log
