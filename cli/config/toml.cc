// TOML configuration files, read and written with toml++.
#include <toml++/toml.h>

#include <sstream>

#include "cli/config/internal/codecs.h"

namespace kelp::cli::config::internal {
namespace {

template <typename T>
std::string streamed(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// Each as_ call returns null unless the node has that type, so the first match decides. Tables and
// arrays are converted by recursion.
Value fromToml(const toml::node& n) {
  if (auto* t = n.as_table()) {
    Value::Map m;
    for (const auto& [k, v] : *t) m[std::string(k.str())] = fromToml(v);
    return Value(std::move(m));
  }
  if (auto* a = n.as_array()) {
    Value::List l;
    for (const auto& item : *a) l.push_back(fromToml(item));
    return Value(std::move(l));
  }
  if (auto* s = n.as_string()) return Value(s->get());
  if (auto* i = n.as_integer()) return Value(i->get());
  if (auto* f = n.as_floating_point()) return Value(f->get());
  if (auto* b = n.as_boolean()) return Value(b->get());
  // Dates and times are kept as their TOML text. Written again by EncodeToml, they are strings and
  // no longer TOML dates.
  if (auto* d = n.as_date()) return Value(streamed(d->get()));
  if (auto* t = n.as_time()) return Value(streamed(t->get()));
  if (auto* dt = n.as_date_time()) return Value(streamed(dt->get()));
  return Value();
}

// Declared ahead because toArray and insert call each other for tables inside arrays and arrays
// inside tables.
void insert(toml::table& t, const std::string& key, const Value& v);

// Nulls are left out, so later items move up: [1, null, 2] is written as [1, 2]. Strings and
// durations both go out through ToText().
toml::array toArray(const Value::List& l) {
  toml::array a;
  for (const auto& item : l) {
    if (item.IsBool())
      a.push_back(item.AsBool());
    else if (item.IsInt())
      a.push_back(item.AsInt());
    else if (item.IsDouble())
      a.push_back(item.AsDouble());
    else if (item.IsList())
      a.push_back(toArray(item.AsList()));
    else if (item.IsMap()) {
      toml::table sub;
      for (const auto& [k, v] : item.AsMap()) insert(sub, k, v);
      a.push_back(std::move(sub));
    } else if (!item.IsNull())
      a.push_back(item.ToText());
  }
  return a;
}

void insert(toml::table& t, const std::string& key, const Value& v) {
  // The key is dropped altogether, so a null does not survive writing and reading; a map that
  // holds only nulls becomes an empty table.
  if (v.IsNull()) return;  // TOML has no null
  if (v.IsBool())
    t.insert_or_assign(key, v.AsBool());
  else if (v.IsInt())
    t.insert_or_assign(key, v.AsInt());
  else if (v.IsDouble())
    t.insert_or_assign(key, v.AsDouble());
  else if (v.IsList())
    t.insert_or_assign(key, toArray(v.AsList()));
  else if (v.IsMap()) {
    toml::table sub;
    for (const auto& [k, item] : v.AsMap()) insert(sub, k, item);
    t.insert_or_assign(key, std::move(sub));
  } else {
    t.insert_or_assign(key, v.ToText());
  }
}

}  // namespace

Result<Value::Map> DecodeToml(std::string_view text) {
  try {
    toml::table t = toml::parse(text);
    // The root of a parsed document is a table, so fromToml returns a map here.
    return fromToml(t).AsMap();
  } catch (const toml::parse_error& e) {
    return LineError(e.source().begin.line, e.description());
  } catch (const std::exception& e) {
    return Error::New(e.what());
  }
}

Result<std::string> EncodeToml(const Value::Map& tree) {
  try {
    toml::table t;
    // The top level is filled key by key, since insert needs a table to put each value into;
    // nested maps get their own tables there.
    for (const auto& [k, v] : tree) insert(t, k, v);
    return streamed(t) + "\n";
  } catch (const std::exception& e) {
    return Error::New(std::string("unable to write toml: ") + e.what());
  }
}

}  // namespace kelp::cli::config::internal
