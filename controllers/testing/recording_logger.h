// Test helper: a logger at trace level whose entries are kept with their fields.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/log/hook.h"
#include "cli/log/logger.h"
#include "cli/log/testing/capture_sink.h"

namespace kelp::controllers::testing {

// Holds its own copy of the message and fields, so a test can examine an entry after the log call
// that made it has returned.
struct LoggedEntry {
  kelp::log::Level level;
  std::string message;
  kelp::log::Fields fields;

  // The field's text form, or "<absent>".
  std::string Field(std::string_view key) const {
    const kelp::log::Value* v = fields.Find(key);
    // A field whose real text is "<absent>" reads the same as a missing one.
    if (!v) return "<absent>";
    std::string out;
    v->AppendText(out);
    return out;
  }
  // A list field's elements as texts.
  std::vector<std::string> ListField(std::string_view key) const {
    std::vector<std::string> out;
    const kelp::log::Value* v = fields.Find(key);
    // A missing field, a field of another kind and an empty list all give an empty result; Field
    // tells a missing one apart.
    if (!v || v->kind() != kelp::log::Value::Kind::kList) return out;
    for (const auto& e : v->list()) {
      std::string s;
      e.AppendText(s);
      out.push_back(std::move(s));
    }
    return out;
  }
};

class RecordingLogger {
 public:
  RecordingLogger() : hook_(std::make_shared<Hook>()) {
    // The reconciler reports the start and end of a run at trace level, so a higher threshold
    // would lose those entries.
    logger_.SetLevel(kelp::log::Level::kTrace);
    logger_.SetOutput(std::make_shared<kelp::log::testing::CaptureSink>());
    logger_.AddHook(hook_);
  }

  kelp::log::Logger& logger() { return logger_; }
  kelp::log::Entry Entry() const { return kelp::log::Entry(logger_); }
  std::vector<LoggedEntry> Entries() const {
    // The copy is made under the lock, so a test can walk the result while a manager thread goes
    // on logging.
    std::lock_guard lock(hook_->mu);
    return hook_->entries;
  }
  // "level message" per entry, for compact expectations.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    // Entries() has released the lock before the loop body runs, and its temporary vector lives
    // until the loop ends.
    for (const auto& e : Entries()) out.push_back(std::string(kelp::log::LevelName(e.level)) + " " + e.message);
    return out;
  }
  void Clear() {
    std::lock_guard lock(hook_->mu);
    hook_->entries.clear();
  }

 private:
  struct Hook final : kelp::log::Hook {
    std::vector<kelp::log::Level> Levels() const override {
      return {kelp::log::kAllLevels.begin(), kelp::log::kAllLevels.end()};
    }
    kelp::Error Fire(const kelp::log::Record& r) override {
      // Guards against a test reading or clearing entries while a reconcile logs from another
      // thread.
      std::lock_guard lock(mu);
      entries.push_back({r.level, std::string(r.message), r.fields});
      return {};
    }
    std::mutex mu;
    std::vector<LoggedEntry> entries;
  };

  kelp::log::Logger logger_;
  std::shared_ptr<Hook> hook_;
};

}  // namespace kelp::controllers::testing
