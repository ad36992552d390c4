// The logging calls shared by Logger and Entry: one per level, plain and fmt-formatted.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cli/log/level.h"

namespace kelp::log::internal {

// A format string checked at compile time together with the position of the call.
template <typename... Args>
struct FormatAt {
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatAt(const S& s,  // NOLINT(google-explicit-constructor): implicit so calls read Infof("x {}", x)
                     std::source_location loc = std::source_location::current())
      : format(s), location(loc) {}
  fmt::format_string<Args...> format;
  std::source_location location;
};

// D provides: bool enabled(Level) const; void logAt(Level, std::string_view,
// const std::source_location&) const (writes the entry; panics after a panic entry);
// void exitProcess(int) const.
template <typename D>
class LevelMethods {
 public:
  using Location = std::source_location;
  template <typename... Args>
  using Format = FormatAt<std::type_identity_t<Args>...>;

  // Emits the entry when level is enabled. A panic entry then calls the panic function.
  void Log(Level level, std::string_view msg, Location loc = Location::current()) const {
    self().logAt(level, msg, loc);
  }
  void Trace(std::string_view msg, Location loc = Location::current()) const { self().logAt(Level::kTrace, msg, loc); }
  void Debug(std::string_view msg, Location loc = Location::current()) const { self().logAt(Level::kDebug, msg, loc); }
  void Info(std::string_view msg, Location loc = Location::current()) const { self().logAt(Level::kInfo, msg, loc); }
  void Warn(std::string_view msg, Location loc = Location::current()) const { self().logAt(Level::kWarn, msg, loc); }
  void Warning(std::string_view msg, Location loc = Location::current()) const { self().logAt(Level::kWarn, msg, loc); }
  void Error(std::string_view msg, Location loc = Location::current()) const { self().logAt(Level::kError, msg, loc); }
  // Emits the entry (unless only panic entries are enabled), then ends the process with
  // status 1 through the logger's exit function.
  void Fatal(std::string_view msg, Location loc = Location::current()) const {
    self().logAt(Level::kFatal, msg, loc);
    self().exitProcess(1);
  }
  // Emits the entry, then calls the logger's panic function (by default: abort).
  void Panic(std::string_view msg, Location loc = Location::current()) const { self().logAt(Level::kPanic, msg, loc); }

  // The same with a message formatted by fmt; nothing is formatted when the level is off.
  template <typename... Args>
  void Logf(Level level, Format<Args...> f, Args&&... args) const {
    formatted(level, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Tracef(Format<Args...> f, Args&&... args) const {
    formatted(Level::kTrace, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Debugf(Format<Args...> f, Args&&... args) const {
    formatted(Level::kDebug, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Infof(Format<Args...> f, Args&&... args) const {
    formatted(Level::kInfo, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Warnf(Format<Args...> f, Args&&... args) const {
    formatted(Level::kWarn, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Warningf(Format<Args...> f, Args&&... args) const {
    formatted(Level::kWarn, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Errorf(Format<Args...> f, Args&&... args) const {
    formatted(Level::kError, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Fatalf(Format<Args...> f, Args&&... args) const {
    formatted(Level::kFatal, f, std::forward<Args>(args)...);
    self().exitProcess(1);
  }
  template <typename... Args>
  void Panicf(Format<Args...> f, Args&&... args) const {
    formatted(Level::kPanic, f, std::forward<Args>(args)...);
  }

 private:
  const D& self() const { return static_cast<const D&>(*this); }

  template <typename F, typename... Args>
  void formatted(Level level, const F& f, Args&&... args) const {
    if (!self().enabled(level)) return;
    fmt::memory_buffer buf;  // inline storage: short messages need no heap
    fmt::format_to(std::back_inserter(buf), f.format, std::forward<Args>(args)...);
    self().logAt(level, std::string_view(buf.data(), buf.size()), f.location);
  }
};

}  // namespace kelp::log::internal
