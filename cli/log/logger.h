// The structured logger and its entries.
//
//   log::Logger& logger = log::Standard();
//   log::Entry entry = logger.WithField("controller", "updatablepod");
//   entry.WithError(err).Errorf("unable to fetch pod {}", name);
//   entry.WithField("sig", log::Signal(SIGTERM)).Info("received signal");
//
// An entry carries fields; WithField and friends return a new entry and leave the original
// unchanged. Logging an entry whose level is enabled takes the time from the logger's clock,
// the caller while reporting is on, fires the hooks registered for the level, formats the entry
// and writes it to the output with one write call. Hooks run outside the logger's lock; writes
// to the output are serialised. Every call is safe from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "cli/log/formatter.h"
#include "cli/log/hook.h"
#include "cli/log/internal/level_methods.h"
#include "cli/log/level.h"
#include "cli/log/record.h"
#include "cli/log/sink.h"
#include "cli/log/value.h"

namespace kelp::log {

class Logger;

// The field name WithError uses.
inline constexpr std::string_view kErrorKey = "error";

class Entry : public internal::LevelMethods<Entry> {
 public:
  explicit Entry(const Logger& logger) noexcept : logger_(&logger) {}

  // A new entry with the fields of this one plus key (replacing a field of the same name).
  Entry WithField(std::string key, Value value) const;
  Entry WithFields(const Fields& fields) const;
  // WithField("error", err).
  Entry WithError(kelp::Error err) const;

  const Fields& fields() const noexcept;
  const Logger& logger() const noexcept { return *logger_; }

 private:
  friend class internal::LevelMethods<Entry>;
  bool enabled(Level level) const noexcept;
  void logAt(Level level, std::string_view msg, const std::source_location& loc) const;
  void exitProcess(int code) const;

  const Logger* logger_;
  std::shared_ptr<const Fields> fields_;  // null for no fields
};

class Logger : public internal::LevelMethods<Logger> {
 public:
  using ExitFunc = std::function<void(int)>;
  using PanicFunc = std::function<void()>;
  using Clock = std::function<TimePoint()>;

  // Minimum level info, key=value output on standard error (coloured when standard error is a
  // terminal), caller reporting off, no hooks.
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The minimum level: entries of this level and more severe ones are emitted.
  void SetLevel(Level level) noexcept { level_.store(level, std::memory_order_relaxed); }
  Level GetLevel() const noexcept { return level_.load(std::memory_order_relaxed); }
  bool IsLevelEnabled(Level level) const noexcept { return level <= GetLevel(); }

  // Reporting of the calling function and source position in every entry.
  void SetReportCaller(bool on) noexcept { reportCaller_.store(on, std::memory_order_relaxed); }
  bool ReportCaller() const noexcept { return reportCaller_.load(std::memory_order_relaxed); }

  void SetFormatter(std::shared_ptr<const Formatter> formatter);
  std::shared_ptr<const Formatter> GetFormatter() const;
  void SetOutput(std::shared_ptr<Sink> output);
  std::shared_ptr<Sink> GetOutput() const;

  // Adds a hook for the levels it names; it receives the entries emitted at those levels.
  void AddHook(std::shared_ptr<Hook> hook);
  // Removes every hook (for tests that set up the process logger more than once).
  void ClearHooks();

  // Where the logger reports its own failures ("Failed to fire hook: ..."); standard error
  // unless replaced.
  void SetErrorOutput(std::shared_ptr<Sink> output);

  // Ends the process; Fatal calls it with 1. The default flushes the C streams and ends the
  // process at once, without running destructors of static objects. A null function restores
  // the default.
  void SetExitFunc(ExitFunc exit);
  void Exit(int code) const;

  // Called after a panic entry is written; the default aborts the process.
  void SetPanicFunc(PanicFunc panic);

  // The time source of entries; the system clock unless replaced.
  void SetClock(Clock clock);

  Entry WithField(std::string key, Value value) const;
  Entry WithFields(const Fields& fields) const;
  Entry WithError(kelp::Error err) const;

 private:
  friend class Entry;
  friend class internal::LevelMethods<Logger>;
  struct State;

  bool enabled(Level level) const noexcept { return IsLevelEnabled(level); }
  void logAt(Level level, std::string_view msg, const std::source_location& loc) const;
  void exitProcess(int code) const { Exit(code); }
  // Emits one entry whose level is enabled; calls the panic function after a panic entry.
  void emit(Level level, const Fields& fields, std::string_view msg, const std::source_location& loc) const;
  std::shared_ptr<const State> state() const;
  template <typename Change>
  void update(Change change);

  mutable std::mutex mu_;
  std::shared_ptr<const State> state_;  // guarded by mu_; replaced, never changed in place
  mutable std::mutex writeMu_;          // serialises writes to the output
  std::atomic<Level> level_{Level::kInfo};
  std::atomic<bool> reportCaller_{false};
};

// The logger of the process. Created on first use and never destroyed, so threads may log
// until the process ends.
Logger& Standard();

}  // namespace kelp::log
