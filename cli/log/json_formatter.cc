/*
 * Turns a record into one line of JSON with sorted keys. Two sorted sequences are merged: the
 * fields that VisitFields delivers, and the fixed keys, tracked by an index that only moves
 * forward. Before each field the fixed keys that sort earlier are written, and whatever fixed keys
 * remain follow the last field.
 */
#include "cli/log/json_formatter.h"

#include <algorithm>
#include <array>

#include "cli/log/internal/encode.h"
#include "cli/log/internal/field_order.h"

namespace kelp::log {

namespace {

// The values index kFixedKeys, so both lists must stay in the same alphabetical order; the merge
// in Format relies on it.
enum class Fixed { kFile, kFunc, kLevel, kMsg, kTime };
constexpr std::array<std::string_view, 5> kFixedKeys = {"file", "func", "level", "msg", "time"};

// True when k sorts before prefix + name.
bool sortsBefore(std::string_view k, std::string_view prefix, std::string_view name) {
  std::size_t n = std::min(k.size(), prefix.size());
  // For "file" against "fields." + "file" this compares "file" with "fiel"; l is above e, so the
  // renamed field comes first.
  if (int c = k.substr(0, n).compare(prefix.substr(0, n)); c != 0) return c < 0;
  // Here k matches the start of the prefix, so it sorts first only when shorter than the whole
  // name.
  if (k.size() <= prefix.size()) return k.size() < prefix.size() + name.size();
  return k.substr(prefix.size()) < name;
}

// Field names almost never need escaping; checking first keeps the common path a plain copy.
bool plainKey(std::string_view name) {
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

kelp::Error JsonFormatter::Format(const Record& r, std::string& out) const {
  const bool caller = r.caller.has_value();
  // Starting at 2 skips file and func, so r.caller is not read when it is empty.
  std::size_t next = caller ? 0 : 2;  // the next fixed key to write, in key order
  bool first = true;

  auto key = [&](std::string_view prefix, std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    if (plainKey(name)) {
      out.push_back('"');
      out += prefix;
      out += name;
      out.push_back('"');
    } else {
      // Prefix and name are joined first because AppendJsonString adds its own quotes; two calls
      // would make two strings.
      std::string full(prefix);
      full += name;
      internal::AppendJsonString(out, full);
    }
    out.push_back(':');
  };
  auto writeFixed = [&](std::size_t i) {
    key({}, kFixedKeys[i]);
    switch (static_cast<Fixed>(i)) {
      case Fixed::kFile: {
        internal::AppendJsonString(out, r.caller->file);
        out.pop_back();
        out.push_back(':');
        internal::AppendUint(out, r.caller->line);
        out.push_back('"');
        break;
      }
      case Fixed::kFunc:
        internal::AppendJsonString(out, r.caller->function);
        break;
      case Fixed::kLevel:
        internal::AppendJsonString(out, LevelName(r.level));
        break;
      case Fixed::kMsg:
        internal::AppendJsonString(out, r.message);
        break;
      case Fixed::kTime:
        out.push_back('"');
        AppendTimestamp(out, r.time, timestamp_);
        out.push_back('"');
        break;
    }
  };
  // Writes the fixed keys that sort before the field about to be written.
  auto fixedBefore = [&](std::string_view prefix, std::string_view name) {
    while (next < kFixedKeys.size() && sortsBefore(kFixedKeys[next], prefix, name)) {
      writeFixed(next++);
    }
  };

  out.push_back('{');
  internal::VisitFields(r.fields, caller, [&](std::string_view prefix, std::string_view name, const Value& v) {
    fixedBefore(prefix, name);
    key(prefix, name);
    v.AppendJson(out);
  });
  while (next < kFixedKeys.size()) writeFixed(next++);
  out += "}\n";
  return {};
}

}  // namespace kelp::log
