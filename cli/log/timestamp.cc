/*
 * Writes time points as local time, digit by digit, without a format string. AppendTimestamp
 * splits the time into whole seconds and milliseconds and takes the calendar fields from a
 * per-thread cache of the last converted second. ResetTimeZone raises a shared generation number,
 * which makes each thread's cached entry stale at its next lookup.
 */
#include "cli/log/timestamp.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace kelp::log {

namespace {

std::atomic<std::uint64_t> zoneGeneration{0};

// Local time of one second, cached per thread: entries come in bursts within the same second,
// and converting through the zone database takes a process-wide lock.
struct LocalSecond {
  // The starting generation differs from the counter's initial 0, so a new thread's first lookup
  // converts instead of returning the empty tm.
  std::int64_t second = INT64_MIN;
  std::uint64_t generation = UINT64_MAX;
  std::tm tm{};
};

// The reference points into the thread's cache; the next call on the same thread may overwrite it.
const std::tm& localTime(std::int64_t second) {
  thread_local LocalSecond cache;
  std::uint64_t gen = zoneGeneration.load(std::memory_order_acquire);
  if (cache.second != second || cache.generation != gen) {
    auto t = static_cast<std::time_t>(second);
    localtime_r(&t, &cache.tm);
    cache.second = second;
    cache.generation = gen;
  }
  return cache.tm;
}

void put2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void put3(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 100 % 10));
  put2(out, v % 100);
}

// Splits the year into two pairs: 2026 becomes 20 and 26.
void put4(std::string& out, int v) {
  put2(out, v / 100);
  put2(out, v % 100);
}

}  // namespace

void AppendTimestamp(std::string& out, TimePoint t, TimestampForm form) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::int64_t second = ms / 1000;
  int milli = static_cast<int>(ms % 1000);
  // Division rounds towards zero, so times before 1970 leave a negative remainder. For -1 ms,
  // second 0 and milli -1 become second -1 and milli 999.
  if (milli < 0) {
    milli += 1000;
    --second;
  }
  const std::tm& tm = localTime(second);
  if (form == TimestampForm::kShort) {
    put2(out, tm.tm_mon + 1);
    out.push_back('-');
    put2(out, tm.tm_mday);
    out.push_back('|');
  } else {
    put4(out, tm.tm_year + 1900);
    out.push_back('-');
    put2(out, tm.tm_mon + 1);
    out.push_back('-');
    put2(out, tm.tm_mday);
    out.push_back('T');
  }
  put2(out, tm.tm_hour);
  out.push_back(':');
  put2(out, tm.tm_min);
  out.push_back(':');
  put2(out, tm.tm_sec);
  out.push_back('.');
  put3(out, milli);
  if (form == TimestampForm::kShort) return;
  // tm_gmtoff is in seconds east of UTC. An offset of -12600 gives -210 minutes; the sign is
  // written first, then 210 splits into 03 and 30, giving -03:30.
  long offset = tm.tm_gmtoff / 60;
  if (offset == 0) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset < 0 ? '-' : '+');
  if (offset < 0) offset = -offset;
  put2(out, static_cast<int>(offset / 60));
  out.push_back(':');
  put2(out, static_cast<int>(offset % 60));
}

void ResetTimeZone() {
  // The zone must be reloaded before the generation rises. In the other order a thread could see
  // the new number, convert with the old zone and keep that result as current. The release here
  // pairs with the acquire load in localTime.
  tzset();
  zoneGeneration.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace kelp::log
