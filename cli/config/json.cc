// JSON configuration files, read with Boost.JSON and written indented by two blanks.
#include <boost/json.hpp>

#include <algorithm>

#include "cli/config/internal/codecs.h"
#include "cli/internal/text.h"

namespace kelp::cli::config::internal {
namespace {

// Converts a JSON value by recursion: arrays and objects call this again for each item, so the
// depth of the calls follows the nesting of the input.
Value fromJson(const boost::json::value& j) {
  switch (j.kind()) {
    case boost::json::kind::null:
      return Value();
    case boost::json::kind::bool_:
      return Value(j.get_bool());
    case boost::json::kind::int64:
      return Value(j.get_int64());
    case boost::json::kind::uint64: {
      std::uint64_t u = j.get_uint64();
      // An integer above INT64_MAX has no exact place in a signed value and becomes a double,
      // which may round: 18446744073709551615 turns into 18446744073709551616.
      return u <= static_cast<std::uint64_t>(INT64_MAX) ? Value(static_cast<std::int64_t>(u))
                                                        : Value(static_cast<double>(u));
    }
    case boost::json::kind::double_:
      return Value(j.get_double());
    case boost::json::kind::string:
      return Value(std::string(j.get_string()));
    case boost::json::kind::array: {
      Value::List l;
      for (const auto& item : j.get_array()) l.push_back(fromJson(item));
      return Value(std::move(l));
    }
    case boost::json::kind::object: {
      Value::Map m;
      for (const auto& kv : j.get_object()) m[std::string(kv.key())] = fromJson(kv.value());
      return Value(std::move(m));
    }
  }
  return Value();
}

// Appends v to out. The caller has already written whatever stands before v on its line; indent is
// the indentation of that line and is used again for the closing bracket, while items go two
// blanks deeper.
void write(const Value& v, const std::string& indent, std::string& out) {
  if (v.IsNull()) {
    out += "null";
  } else if (v.IsBool() || v.IsInt()) {
    out += v.ToText();
  } else if (v.IsDouble()) {
    out += FormatFloat(v.AsDouble());
  } else if (v.IsString()) {
    out += kelp::cli::internal::QuoteJson(v.AsString());
  } else if (v.IsDuration()) {
    // JSON has no duration type, so a duration is written as a string and DecodeJson returns it as
    // a string.
    out += kelp::cli::internal::QuoteJson(v.ToText());
  } else if (v.IsList()) {
    if (v.AsList().empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    const auto& l = v.AsList();
    for (size_t i = 0; i < l.size(); ++i) {
      out += indent + "  ";
      write(l[i], indent + "  ", out);
      // JSON allows no comma after the last item, so the last one gets only the newline.
      out += i + 1 < l.size() ? ",\n" : "\n";
    }
    out += indent + "]";
  } else {
    const auto& m = v.AsMap();
    if (m.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    size_t i = 0;
    for (const auto& [k, item] : m) {
      out += indent + "  " + kelp::cli::internal::QuoteJson(k) + ": ";
      write(item, indent + "  ", out);
      // The counter is raised before the comparison, so it equals size() exactly at the last
      // entry.
      out += ++i < m.size() ? ",\n" : "\n";
    }
    out += indent + "}";
  }
}

}  // namespace

Result<Value::Map> DecodeJson(std::string_view text) {
  boost::json::stream_parser parser;
  boost::system::error_code ec;
  std::size_t used = parser.write(text.data(), text.size(), ec);
  // write() accepts text that merely stops early, such as {"a":1 without its brace. Only finish()
  // reports that the document is incomplete.
  if (!ec) parser.finish(ec);
  if (ec) {
    // The error line is one more than the number of newlines in the consumed text. The min() keeps
    // the end of the counted range inside text.
    size_t line = 1 + static_cast<size_t>(std::count(
                          text.begin(), text.begin() + static_cast<long>(std::min(used, text.size())), '\n'));
    return LineError(line, ec.message());
  }
  boost::json::value v = parser.release();
  // A bare array or number is valid JSON but has no keys to build a tree from. After this test
  // fromJson is sure to produce a map for AsMap().
  if (!v.is_object()) return LineError(1, "the top level is not an object");
  return fromJson(v).AsMap();
}

std::string EncodeJson(const Value::Map& tree) {
  std::string out;
  // Wrapping the tree in a Value lets write() treat the top level like any nested map; an empty
  // tree comes out as "{}".
  write(Value(tree), "", out);
  return out + "\n";
}

}  // namespace kelp::cli::config::internal
