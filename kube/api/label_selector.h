// Label selectors: requirements on an object's labels, their string form ("a=b,c in (d,e),!f",
// requirements sorted by key), parsing of that form, and matching against a label map.
//
//   auto req = labels::Requirement::New("app", labels::Operator::kEquals, {"web"});
//   if (!req.ok()) return req.error();   // Kubernetes' validation message for key and values
//   labels::Selector sel = labels::Selector().Add(*std::move(req));
//   sel.String();                        // "app=web", the form list requests send
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/error/result.h"

namespace kube::client::labels {

enum class Operator {
  kEquals,        // "="
  kDoubleEquals,  // "=="
  kNotEquals,     // "!="
  kIn,            // "in"
  kNotIn,         // "notin"
  kExists,        // "exists"
  kDoesNotExist,  // "!"
  kGreaterThan,   // "gt"
  kLessThan,      // "lt"
};

// The operator's name as Kubernetes spells it ("=", "==", "!=", "in", "notin", "exists", "!",
// "gt", "lt").
std::string_view OperatorName(Operator op);
// The operator of that name; an error names the supported values otherwise.
kelp::Result<Operator> ParseOperator(std::string_view name);

class Requirement {
 public:
  // A validated requirement. Fails with Kubernetes' aggregated field errors when the key is no
  // valid label key, a value no valid label value, or the number of values does not suit the
  // operator (exactly one for =, ==, != and gt/lt; at least one for in/notin; none for exists
  // and !). The values keep their given order; the string form sorts them.
  static kelp::Result<Requirement> New(std::string key, Operator op, std::vector<std::string> values);

  const std::string& key() const { return key_; }
  Operator Op() const { return op_; }
  const std::vector<std::string>& Values() const { return values_; }

  // Whether a label with this key and value (nullopt: the label is missing) satisfies it.
  bool MatchesValue(std::optional<std::string_view> value) const;
  // Whether the labels (any map with find() from std::string to std::string) satisfy it.
  template <typename Map>
  bool Matches(const Map& labels) const {
    auto it = labels.find(key_);
    if (it == labels.end()) return MatchesValue(std::nullopt);
    return MatchesValue(std::string_view(it->second));
  }

  // "key=value", "key!=value", "key in (a,b)", "key notin (a,b)", "key", "!key", "key>1".
  std::string String() const;

  bool operator==(const Requirement&) const = default;

 private:
  Requirement(std::string key, Operator op, std::vector<std::string> values)
      : key_(std::move(key)), op_(op), values_(std::move(values)) {}

  std::string key_;
  Operator op_ = Operator::kExists;
  std::vector<std::string> values_;
};

// A conjunction of requirements, kept sorted by key. The empty selector matches everything.
class Selector {
 public:
  Selector() = default;

  // A selector that requires each label of the set to have exactly its value. Keys and values
  // are validated like Requirement::New.
  template <typename Map>
  static kelp::Result<Selector> FromSet(const Map& set) {
    Selector s;
    for (const auto& [k, v] : set) {
      auto r = Requirement::New(std::string(k), Operator::kEquals, {std::string(v)});
      if (!r.ok()) return r.error();
      s = s.Add(*std::move(r));
    }
    return s;
  }

  // A copy with the requirement added, sorted by key (stable for equal keys).
  Selector Add(Requirement r) const;

  bool Empty() const { return requirements_.empty(); }
  const std::vector<Requirement>& Requirements() const { return requirements_; }

  template <typename Map>
  bool Matches(const Map& labels) const {
    for (const Requirement& r : requirements_) {
      if (!r.Matches(labels)) return false;
    }
    return true;
  }

  // The requirements' string forms joined by ","; "" for the empty selector.
  std::string String() const;

  bool operator==(const Selector&) const = default;

 private:
  std::vector<Requirement> requirements_;
};

// Parses the string form: requirements separated by ",", each "[!]key", "key(=|==|!=)value",
// "key (in|notin) (v1,v2,...)" or "key(>|<)integer". White space separates tokens. An empty
// string is the empty selector. Errors say what was found and what was expected.
kelp::Result<Selector> Parse(std::string_view selector);

}  // namespace kube::client::labels
