/*
 * Converts between RFC 3339 text and the counts that Time (seconds) and MicroTime (microseconds)
 * hold since 1970 in UTC. Both Parse methods go through parseRFC3339, which checks the text,
 * applies the zone offset and turns the date into days with daysFromCivil. Both String methods go
 * through formatUTC, which uses the inverse, civilFromDays. Counts before 1970 are negative, so
 * divisions here are adjusted to round down.
 */
#include "kube/api/metav1/time.h"

#include <fmt/format.h>

#include <cstdio>

namespace kube::api::metav1 {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and the
  // result is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. Day 1460, the leap day that ends the fourth
  // year, becomes 1459 and stays in year 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Parses RFC 3339 into seconds since the epoch and nanoseconds.
kelp::Error parseRFC3339(std::string_view s, std::int64_t& sec, std::int64_t& nanos) {
  const auto bad = [&] {
    return kelp::Errorf("parsing time \"{}\" as \"2006-01-02T15:04:05Z07:00\": cannot parse", s);
  };
  int y, mo, d, h, mi, se;
  // The length test must come before the fixed indexes; 20 is 19 characters up to the seconds plus
  // at least a "Z".
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return bad();
  }
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is checked before it indexes kDaysIn. Second 60 is rejected.
  if (mo < 1 || mo > 12 || d < 1 || d > kDaysIn[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 ||
      se > 59) {
    return kelp::Errorf("parsing time \"{}\": value out of range", s);
  }
  std::size_t pos = 19;
  nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped. Shorter fractions are scaled up below: ".5"
      // becomes 500000000.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return bad();
    for (; n < 9; ++n) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return bad();
    }
    // Local time minus offset is UTC: 12:00 at "+02:00" gives 7200 here and 10:00 in sec.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  sec =
      daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + se - offset;
  return {};
}

std::string formatUTC(std::int64_t sec, std::int64_t micros, bool withMicros) {
  std::int64_t days = sec / 86400;
  std::int64_t rem = sec % 86400;
  // Division rounds toward zero, so second -1 gives day 0 and rest -1; this makes it day -1 and
  // 86399, which is 23:59:59 on 1969-12-31.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const Civil c = civilFromDays(days);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.y, c.m, c.d, rem / 3600, rem / 60 % 60, rem % 60);
  if (withMicros) out += fmt::format(".{:06}", micros);
  out += 'Z';
  return out;
}

}  // namespace

Time Time::Now() {
  using namespace std::chrono;
  return Time(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

kelp::Result<Time> Time::Parse(std::string_view text) {
  std::int64_t sec = 0, nanos = 0;
  if (auto err = parseRFC3339(text, sec, nanos)) return err;
  return Time(sec);
}

std::string Time::String() const { return formatUTC(sec_, 0, false); }

MicroTime MicroTime::Now() {
  using namespace std::chrono;
  return MicroTime(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

kelp::Result<MicroTime> MicroTime::Parse(std::string_view text) {
  std::int64_t sec = 0, nanos = 0;
  if (auto err = parseRFC3339(text, sec, nanos)) return err;
  // Years have four digits, so the product fits. The fraction counts forward from sec even before
  // 1970.
  return MicroTime(sec * 1000000 + nanos / 1000);
}

std::string MicroTime::String() const {
  std::int64_t sec = us_ / 1000000, micros = us_ % 1000000;
  // Keeps the fraction positive: -500000 becomes second -1 and 500000 micros, printed as
  // 23:59:59.500000.
  if (micros < 0) {
    micros += 1000000;
    --sec;
  }
  return formatUTC(sec, micros, true);
}

}  // namespace kube::api::metav1
