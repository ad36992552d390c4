// metav1::Time and metav1::MicroTime: instants as Kubernetes writes them, RFC 3339 in UTC with
// whole seconds ("1970-01-01T00:00:00Z") or with microseconds ("2024-05-01T10:00:00.000001Z").
// The zero value is Go's zero time (0001-01-01T00:00:00Z), distinct from the Unix epoch; it is
// written as null. Both are values with their own equality (the instant) and are merged whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error/result.h"

namespace kube::api::metav1 {

// Seconds from the Unix epoch to Go's zero time.
inline constexpr std::int64_t kZeroUnixSeconds = -62135596800;

class Time {
 public:
  Time() noexcept = default;
  static Time FromUnix(std::int64_t seconds) noexcept { return Time(seconds); }
  static Time Now();
  // Parses RFC 3339 ("2006-01-02T15:04:05Z07:00", fractions allowed and dropped).
  static kelp::Result<Time> Parse(std::string_view text);

  bool IsZero() const noexcept { return sec_ == kZeroUnixSeconds; }
  std::int64_t Unix() const noexcept { return sec_; }
  // RFC 3339 in UTC; the zero time gives "0001-01-01T00:00:00Z".
  std::string String() const;

  friend bool operator==(Time a, Time b) noexcept { return a.sec_ == b.sec_; }
  friend auto operator<=>(Time a, Time b) noexcept { return a.sec_ <=> b.sec_; }

 private:
  explicit Time(std::int64_t sec) noexcept : sec_(sec) {}
  std::int64_t sec_ = kZeroUnixSeconds;
};

class MicroTime {
 public:
  MicroTime() noexcept = default;
  static MicroTime FromUnixMicro(std::int64_t micros) noexcept { return MicroTime(micros); }
  static MicroTime Now();
  static kelp::Result<MicroTime> Parse(std::string_view text);

  bool IsZero() const noexcept { return us_ == kZeroUnixSeconds * 1000000; }
  std::int64_t UnixMicro() const noexcept { return us_; }
  // RFC 3339 in UTC with six fraction digits.
  std::string String() const;

  friend bool operator==(MicroTime a, MicroTime b) noexcept { return a.us_ == b.us_; }
  friend auto operator<=>(MicroTime a, MicroTime b) noexcept { return a.us_ <=> b.us_; }

 private:
  explicit MicroTime(std::int64_t us) noexcept : us_(us) {}
  std::int64_t us_ = kZeroUnixSeconds * 1000000;
};

}  // namespace kube::api::metav1
