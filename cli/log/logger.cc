/*
 * Carries a log call from its level check to the output. Logger and Entry both pass enabled calls
 * to emit, which builds a record, fires the hooks, formats into a per-thread buffer and writes
 * under a lock. The configuration lives in an immutable State: setters copy it, change the copy
 * and swap it in, while emit works from one snapshot throughout. Level and caller reporting are
 * separate atomics outside that snapshot. An Entry holds a plain pointer to its logger, which must
 * therefore outlive it.
 */
#include "cli/log/logger.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "cli/log/internal/function_name.h"
#include "cli/log/text_formatter.h"

namespace kelp::log {

// An empty exit, panic or clock selects the default where it is used. The formatter and both sinks
// must not be null, since emit uses them unchecked.
struct Logger::State {
  std::shared_ptr<const Formatter> formatter;
  std::shared_ptr<Sink> output;
  std::shared_ptr<Sink> errorOutput;
  std::array<std::vector<std::shared_ptr<Hook>>, kAllLevels.size()> hooks;
  ExitFunc exit;
  PanicFunc panic;
  Clock clock;
};

namespace {

const Fields& noFields() {
  static const Fields empty;
  return empty;
}

void defaultExit(int code) {
  // _Exit need not flush the C streams, so pending output is flushed first.
  std::fflush(nullptr);
  std::_Exit(code);
}

// A per-thread formatting buffer, reused across entries. A nested use on the same thread (a
// hook that logs) gets a fresh buffer instead.
class Buffer {
 public:
  Buffer() {
    if (!slot_.busy) {
      slot_.busy = true;
      text_ = &slot_.text;
      text_->clear();
    } else {
      text_ = &own_;
    }
  }
  ~Buffer() {
    // Only the object that took the slot may release it; a nested one points at own_ and leaves
    // busy set for the outer one.
    if (text_ == &slot_.text) {
      slot_.busy = false;
      // Do not keep an unusually large buffer around for the life of the thread.
      if (slot_.text.capacity() > 64 * 1024) std::string().swap(slot_.text);
    }
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  std::string& Text() { return *text_; }

 private:
  struct Slot {
    std::string text;
    bool busy = false;
  };
  static thread_local Slot slot_;
  std::string own_;
  std::string* text_;
};

thread_local Buffer::Slot Buffer::slot_;

void report(const std::shared_ptr<Sink>& sink, std::string_view what, const kelp::Error& err) {
  std::string line(what);
  line += err.message();
  line.push_back('\n');
  (void)sink->Write(line);
}

}  // namespace

// ---- Entry ----

const Fields& Entry::fields() const noexcept { return fields_ ? *fields_ : noFields(); }

Entry Entry::WithField(std::string key, Value value) const {
  // Works on a copy because other entries may share the old set through fields_; each call
  // therefore copies every field.
  auto fields = std::make_shared<Fields>(this->fields());
  fields->Set(std::move(key), std::move(value));
  Entry e(*logger_);
  e.fields_ = std::move(fields);
  return e;
}

Entry Entry::WithFields(const Fields& more) const {
  auto fields = std::make_shared<Fields>(this->fields());
  fields->Merge(more);
  Entry e(*logger_);
  e.fields_ = std::move(fields);
  return e;
}

Entry Entry::WithError(kelp::Error err) const { return WithField(std::string(kErrorKey), Value(std::move(err))); }

bool Entry::enabled(Level level) const noexcept { return logger_->IsLevelEnabled(level); }

void Entry::logAt(Level level, std::string_view msg, const std::source_location& loc) const {
  // Plain calls such as Info arrive here unchecked, while formatted ones have already tested the
  // level to save the formatting.
  if (logger_->IsLevelEnabled(level)) logger_->emit(level, fields(), msg, loc);
}

void Entry::exitProcess(int code) const { logger_->Exit(code); }

// ---- Logger ----

Logger::Logger() {
  auto s = std::make_shared<State>();
  // Colour is decided once, here; a later SetOutput does not change it.
  s->formatter = std::make_shared<TextFormatter>(
      TextFormatterOptions{.timestamp = TimestampForm::kLong, .colored = IsTerminal(2), .padLevelText = false});
  s->output = Stderr();
  s->errorOutput = Stderr();
  state_ = std::move(s);
}

Logger::~Logger() = default;

std::shared_ptr<const Logger::State> Logger::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

template <typename Change>
void Logger::update(Change change) {
  // Holding the lock from copy to swap keeps concurrent setters from losing each other's changes.
  // If change throws, state_ stays as it was.
  std::lock_guard lock(mu_);
  auto next = std::make_shared<State>(*state_);
  change(*next);
  state_ = std::move(next);
}

void Logger::SetFormatter(std::shared_ptr<const Formatter> formatter) {
  // Null keeps the current formatter, unlike the sink setters, where null means discard.
  if (!formatter) return;
  update([&](State& s) { s.formatter = std::move(formatter); });
}

std::shared_ptr<const Formatter> Logger::GetFormatter() const { return state()->formatter; }

void Logger::SetOutput(std::shared_ptr<Sink> output) {
  if (!output) output = Discard();
  update([&](State& s) { s.output = std::move(output); });
}

std::shared_ptr<Sink> Logger::GetOutput() const { return state()->output; }

void Logger::AddHook(std::shared_ptr<Hook> hook) {
  if (!hook) return;
  // Asked before update takes mu_, so that Levels may itself call the logger without locking mu_
  // twice. A level listed twice makes the hook fire twice per entry.
  std::vector<Level> levels = hook->Levels();
  update([&](State& s) {
    for (Level l : levels) {
      auto i = static_cast<std::size_t>(l);
      if (i < s.hooks.size()) s.hooks[i].push_back(hook);
    }
  });
}

void Logger::ClearHooks() {
  update([](State& s) {
    for (auto& hooks : s.hooks) hooks.clear();
  });
}

void Logger::SetErrorOutput(std::shared_ptr<Sink> output) {
  if (!output) output = Discard();
  update([&](State& s) { s.errorOutput = std::move(output); });
}

void Logger::SetExitFunc(ExitFunc exit) {
  update([&](State& s) { s.exit = std::move(exit); });
}

void Logger::Exit(int code) const {
  // The snapshot keeps the function alive while it runs, even if it installs another. If it
  // returns, so does Exit.
  auto s = state();
  if (s->exit) {
    s->exit(code);
  } else {
    defaultExit(code);
  }
}

void Logger::SetPanicFunc(PanicFunc panic) {
  update([&](State& s) { s.panic = std::move(panic); });
}

void Logger::SetClock(Clock clock) {
  update([&](State& s) { s.clock = std::move(clock); });
}

Entry Logger::WithField(std::string key, Value value) const {
  return Entry(*this).WithField(std::move(key), std::move(value));
}

Entry Logger::WithFields(const Fields& fields) const { return Entry(*this).WithFields(fields); }

Entry Logger::WithError(kelp::Error err) const { return Entry(*this).WithError(std::move(err)); }

void Logger::logAt(Level level, std::string_view msg, const std::source_location& loc) const {
  if (IsLevelEnabled(level)) emit(level, noFields(), msg, loc);
}

void Logger::emit(Level level, const Fields& fields, std::string_view msg, const std::source_location& loc) const {
  std::shared_ptr<const State> s = state();
  std::optional<Caller> caller;
  if (ReportCaller()) {
    caller = Caller{loc.file_name(), loc.line(), internal::FunctionName(loc.function_name())};
  }
  Record record{level, s->clock ? s->clock() : std::chrono::system_clock::now(), msg, fields, caller};

  // The first failing hook stops the others, and the failure is reported; the entry still
  // goes to the output.
  for (const auto& hook : s->hooks[static_cast<std::size_t>(level)]) {
    if (kelp::Error err = hook->Fire(record)) {
      report(s->errorOutput, "Failed to fire hook: ", err);
      break;
    }
  }

  static Sink* const discard = Discard().get();
  // A discarded output skips formatting as well as writing, but the hooks have already run.
  if (s->output.get() != discard) {
    Buffer buffer;
    std::string& text = buffer.Text();
    if (kelp::Error err = s->formatter->Format(record, text)) {
      report(s->errorOutput, "Failed to obtain reader, ", err);
    } else {
      kelp::Error written;
      {
        // Formatting is done by now, so the lock covers just the write, and it is released before
        // a failure is reported.
        std::lock_guard lock(writeMu_);
        written = s->output->Write(text);
      }
      if (written) report(s->errorOutput, "Failed to write to log, ", written);
    }
  }

  if (level == Level::kPanic) {
    // A panic function that returns lets the logging call return normally.
    if (s->panic) {
      s->panic();
    } else {
      std::abort();
    }
  }
}

Logger& Standard() {
  static Logger* const logger = new Logger();
  return *logger;
}

}  // namespace kelp::log
