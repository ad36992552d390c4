// YAML configuration files, read and written with yaml-cpp. Plain scalars get the types of
// YAML's core schema (null, booleans, integers, floating-point numbers); quoted ones are texts.
#include <yaml-cpp/yaml.h>

#include <cmath>

#include "cli/config/internal/codecs.h"
#include "cli/internal/text.h"

namespace kelp::cli::config::internal {
namespace {

// Picks the type of a scalar from its text. The tests run from narrow to wide: integers come
// before floating-point numbers, so "5" is an integer, and whatever matches nothing is a text.
Value scalar(const YAML::Node& n) {
  const std::string& s = n.Scalar();
  // yaml-cpp gives quoted scalars the tag "!", so "true" in quotes stays a text, as does a scalar
  // marked !!str.
  if (n.Tag() == "!" || n.Tag() == "tag:yaml.org,2002:str") return Value(s);
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  // A number with underscores is refused here and by the character test below, so 1_000 stays a
  // text.
  if (auto i = cli::internal::ParseInt(s); i && s.find('_') == std::string::npos) {
    return Value(static_cast<std::int64_t>(*i));
  }
  if (s == ".inf" || s == ".Inf" || s == "+.inf") return Value(HUGE_VAL);
  if (s == "-.inf" || s == "-.Inf") return Value(-HUGE_VAL);
  // std::stod also takes words such as "inf" and "nan" and hexadecimal numbers. This filter keeps
  // them out, and it requires a digit so that "-" or "e" never gets that far.
  if (s.find_first_of("0123456789") != std::string::npos &&
      s.find_first_not_of("0123456789+-.eE") == std::string::npos) {
    try {
      size_t used = 0;
      double d = std::stod(s, &used);
      // std::stod stops at the first character it cannot use. For 1.2.3 it reads three of five
      // characters, so the scalar stays a text; one out of range, such as 1e999, throws and ends
      // up as a text too.
      if (used == s.size()) return Value(d);
    } catch (const std::exception&) {
    }
  }
  return Value(s);
}

Value fromYaml(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map: {
      Value::Map m;
      // Keys skip scalar(), so 5 and "5" as keys both become the text "5".
      for (const auto& kv : n) m[kv.first.Scalar()] = fromYaml(kv.second);
      return Value(std::move(m));
    }
    case YAML::NodeType::Sequence: {
      Value::List l;
      for (const auto& item : n) l.push_back(fromYaml(item));
      return Value(std::move(l));
    }
    case YAML::NodeType::Scalar:
      return scalar(n);
    default:
      return Value();
  }
}

void emit(YAML::Emitter& out, const Value& v) {
  if (v.IsNull()) {
    out << YAML::Null;
  } else if (v.IsBool()) {
    out << v.AsBool();
  } else if (v.IsInt()) {
    out << v.AsInt();
  } else if (v.IsDouble()) {
    out << FormatFloat(v.AsDouble());
  } else if (v.IsString() && !v.AsString().empty() && scalar(YAML::Node(v.AsString())).IsString()) {
    out << v.AsString();
  } else if (v.IsString()) {
    // A text that would read back as another kind ("true", "5", "") keeps its quotes.
    out << YAML::DoubleQuoted << v.AsString();
  } else if (v.IsDuration()) {
    out << v.ToText();
  } else if (v.IsList()) {
    if (v.AsList().empty()) {
      // Block style has no notation for an empty list, so it is written in flow style as []; empty
      // maps likewise become {}.
      out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
      return;
    }
    out << YAML::BeginSeq;
    for (const auto& item : v.AsList()) emit(out, item);
    out << YAML::EndSeq;
  } else {
    if (v.AsMap().empty()) {
      out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
      return;
    }
    out << YAML::BeginMap;
    for (const auto& [k, item] : v.AsMap()) {
      out << YAML::Key << k << YAML::Value;
      emit(out, item);
    }
    out << YAML::EndMap;
  }
}

}  // namespace

Result<Value::Map> DecodeYaml(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    // An empty document loads as null and counts as a configuration without keys, not as an error.
    if (root.IsNull()) return Value::Map{};
    if (!root.IsMap()) return LineError(static_cast<size_t>(root.Mark().line) + 1, "the top level is not a map");
    return fromYaml(root).AsMap();
  } catch (const YAML::Exception& e) {
    // yaml-cpp counts lines from zero. msg is used because what() already contains a position,
    // which LineError would then repeat.
    return LineError(static_cast<size_t>(e.mark.line) + 1, e.msg);
  } catch (const std::exception& e) {
    return Error::New(e.what());
  }
}

Result<std::string> EncodeYaml(const Value::Map& tree) {
  try {
    YAML::Emitter out;
    out.SetIndent(4);
    emit(out, Value(tree));
    // The emitter records misuse in its state instead of throwing, so it has to be asked before
    // its text is used.
    if (!out.good()) return Error::New("unable to write yaml: " + out.GetLastError());
    return std::string(out.c_str()) + "\n";
  } catch (const std::exception& e) {
    return Error::New(std::string("unable to write yaml: ") + e.what());
  }
}

}  // namespace kelp::cli::config::internal
