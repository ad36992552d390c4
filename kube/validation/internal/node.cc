/*
 * Gives rule code one read-only view over JSON values and typed API values. A node pairs a pointer
 * with a table of operations; JSON is inspected here directly, while typed values go through their
 * kind or the table's callbacks. Absent members, JSON nulls and values of the wrong kind read as
 * empty results, so lookups can be chained without checks. Text and objects made on demand are
 * kept in a Scratch, which must outlive the nodes and views that point into it.
 */
#include "kube/validation/internal/node.h"

#include <algorithm>
#include <cstring>

namespace kube::validation::internal {
namespace {

namespace json = boost::json;
using Kind = NodeOps::Kind;

// The table of JSON nodes: JSON values are inspected directly.
const NodeOps kJSONOps{Kind::kJSON};

// The member named key, or null. Rule code looks up many names that are absent from small
// objects; comparing lengths and first bytes settles most of them without a memcmp call.
const json::value* findMember(const json::object& o, std::string_view key) {
  // Large objects have a hash index; a scan is cheaper below that size.
  if (o.size() > 16) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
  }
  for (const auto& kv : o) {
    const auto k = kv.key();
    // The empty-key test guards k[0] and key[0], which do not exist when both names are empty.
    if (k.size() == key.size() &&
        (key.empty() || (k[0] == key[0] && std::memcmp(k.data(), key.data(), key.size()) == 0))) {
      return &kv.value();
    }
  }
  return nullptr;
}

// Converts a JSON number to long long, dropping any fraction (2.7 gives 2); other kinds give 0.
// Unsigned values above the range become the largest long long.
long long saturate(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    auto u = v.get_uint64();
    return u > 9'223'372'036'854'775'807ULL ? 9'223'372'036'854'775'807LL : static_cast<long long>(u);
  }
  if (v.is_double()) {
    // Out-of-range and NaN values cannot be converted; saturate instead.
    double d = v.get_double();
    if (!(d == d)) return 0;
    // The limit lies a little below 2^63, about 9.223e18, so a double that passes both tests can
    // be cast. 1e19 becomes 9200000000000000000.
    if (d >= 9.2e18) return 9'200'000'000'000'000'000LL;
    if (d <= -9.2e18) return -9'200'000'000'000'000'000LL;
    return static_cast<long long>(d);
  }
  return 0;
}

// The cast is unchecked, so callers must first have seen kind kIntOrString.
const kube::api::intstr::IntOrString& intOrString(const void* p) {
  return *static_cast<const kube::api::intstr::IntOrString*>(p);
}

}  // namespace

// A JSON null is stored as a null pointer and so cannot be told from an absent value. The table is
// chosen from p_, which therefore has to be initialized first.
Node::Node(const json::value* v, Scratch* s)
    : p_(v != nullptr && !v->is_null() ? v : nullptr), ops_(p_ != nullptr ? &kJSONOps : nullptr), s_(s) {}

Node Node::operator[](std::string_view key) const {
  if (p_ == nullptr) return {};
  if (kind() == Kind::kJSON) {
    if (!json().is_object()) return {};
    return Node(findMember(json().get_object(), key), s_);
  }
  return ops_->member != nullptr ? ops_->member(p_, key, s_) : Node();
}

// The view points into the underlying value or, for quantities and times, into text rendered on
// this call and kept in the Scratch. Without a Scratch those two kinds read as empty.
std::string_view Node::str() const {
  if (p_ == nullptr) return {};
  switch (kind()) {
    case Kind::kJSON:
      return json().is_string() ? std::string_view(json().get_string()) : std::string_view();
    case Kind::kString:
      return *static_cast<const std::string*>(p_);
    case Kind::kIntOrString:
      return intOrString(p_).type == kube::api::intstr::IntOrString::kString ? std::string_view(intOrString(p_).strVal)
                                                                             : std::string_view();
    case Kind::kQuantity:
    case Kind::kTime:
      return s_ != nullptr ? s_->Keep(ops_->render(p_)) : std::string_view();
    default:
      return {};
  }
}

bool Node::IsString() const {
  if (p_ == nullptr) return false;
  switch (kind()) {
    case Kind::kJSON:
      return json().is_string();
    case Kind::kString:
    case Kind::kQuantity:
    case Kind::kTime:
      return true;
    case Kind::kIntOrString:
      return intOrString(p_).type == kube::api::intstr::IntOrString::kString;
    default:
      return false;
  }
}

bool Node::IsNumber() const {
  if (p_ == nullptr) return false;
  switch (kind()) {
    case Kind::kJSON:
      return json().is_int64() || json().is_uint64() || json().is_double();
    case Kind::kInteger:
    case Kind::kDouble:
      return true;
    case Kind::kIntOrString:
      // Any type other than kString counts as a number here, the opposite of the test in IsString.
      return intOrString(p_).type != kube::api::intstr::IntOrString::kString;
    default:
      return false;
  }
}

bool Node::Boolean() const {
  if (p_ == nullptr) return false;
  // The kind is tested before get_bool, which requires a boolean; the string "true" therefore
  // reads as false.
  if (kind() == Kind::kJSON) return json().is_bool() && json().get_bool();
  return kind() == Kind::kBool && *static_cast<const bool*>(p_);
}

long long Node::Integer() const {
  if (p_ == nullptr) return 0;
  switch (kind()) {
    case Kind::kJSON:
      return saturate(json());
    case Kind::kInteger:
      return ops_->integer(p_);
    case Kind::kDouble:
      // Wrapping the double in a JSON value sends it through the same NaN and range handling as a
      // JSON number.
      return saturate(json::value(*static_cast<const double*>(p_)));
    case Kind::kIntOrString:
      // A string form gives 0 even when its text is numeric, such as "80".
      return intOrString(p_).type == kube::api::intstr::IntOrString::kString ? 0 : intOrString(p_).intVal;
    default:
      return 0;
  }
}

Nodes Node::list() const {
  Nodes out;
  if (p_ == nullptr) return out;
  if (kind() == Kind::kJSON) {
    if (!json().is_array()) return out;
    out.reserve(json().get_array().size());
    // The nodes point at the elements in place, so the array must stay alive and unchanged. A null
    // element becomes an empty node but keeps its position: [1,null,2] gives three nodes.
    for (const auto& e : json().get_array()) out.emplace_back(&e, s_);
    return out;
  }
  if (kind() == Kind::kList) ops_->elements(p_, s_, out);
  return out;
}

std::size_t Node::size() const {
  if (p_ == nullptr) return 0;
  switch (kind()) {
    case Kind::kJSON:
      if (json().is_array()) return json().get_array().size();
      if (json().is_object()) return json().get_object().size();
      // Strings are measured in bytes, not characters. Numbers and booleans have size 0.
      if (json().is_string()) return json().get_string().size();
      return 0;
    case Kind::kList:
    case Kind::kMap:
    case Kind::kRecord:
      return ops_->size(p_, s_);
    case Kind::kString:
    case Kind::kQuantity:
    case Kind::kTime:
    case Kind::kIntOrString:
      return str().size();
    default:
      return 0;
  }
}

std::vector<std::string> Node::Strings() const {
  std::vector<std::string> out;
  // An element that is not a string becomes "", so the result's indexes still match the list's.
  for (const auto& e : list()) out.emplace_back(e.str());
  return out;
}

std::vector<std::pair<std::string, Node>> Node::entries() const {
  std::vector<std::pair<std::string, Node>> out;
  if (p_ == nullptr) return out;
  if (kind() == Kind::kJSON) {
    if (!json().is_object()) return out;
    out.reserve(json().get_object().size());
    for (const auto& kv : json().get_object()) out.emplace_back(std::string(kv.key()), Node(&kv.value(), s_));
    // JSON members are sorted by name here; for typed values the order is whatever the members
    // callback produces.
    node_detail::SortMembers(out);
    return out;
  }
  if (ops_->members != nullptr) ops_->members(p_, s_, out);
  return out;
}

// Calls Object() once for each record and remembers the result by the record's address. The record
// must therefore stay in place and unchanged while this Scratch is in use.
const json::object& Scratch::UnknownMembers(const kube::api::UnknownFields& unknown) {
  for (const auto& [record, members] : unknown_) {
    if (record == &unknown) return *members;
  }
  const json::object& members = Keep(json::value(unknown.Object())).get_object();
  // The stored pointer relies on Keep leaving earlier values where they are when more are added.
  unknown_.emplace_back(&unknown, &members);
  return members;
}

namespace node_detail {

Node UnknownMember(const kube::api::UnknownFields& unknown, std::string_view key, Scratch* s) {
  if (unknown.empty() || s == nullptr) return {};
  return Node(s->UnknownMembers(unknown).if_contains(key), s);
}

void UnknownMembers(const kube::api::UnknownFields& unknown, Scratch* s,
                    std::vector<std::pair<std::string, Node>>& out) {
  if (unknown.empty() || s == nullptr) return;
  // Appends in the object's own order after whatever out already holds; sorting is left to the
  // caller.
  for (const auto& kv : s->UnknownMembers(unknown)) out.emplace_back(std::string(kv.key()), Node(&kv.value(), s));
}

std::size_t UnknownCount(const kube::api::UnknownFields& unknown, Scratch* s) {
  if (unknown.empty()) return 0;
  // A count needs no lasting storage, so unlike the two functions above this one still answers
  // without a Scratch.
  return s != nullptr ? s->UnknownMembers(unknown).size() : unknown.Object().size();
}

void SortMembers(std::vector<std::pair<std::string, Node>>& out) {
  // Names compare by byte, so "B" sorts before "a". The stable sort keeps entries with equal names
  // in the order they were added.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

Node FromText(const std::string& text, Scratch* s) {
  if (s == nullptr) return {};
  json::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return {};
  // The parsed value moves into the Scratch because the node only points at it and v ends with
  // this call. Text that fails to parse and the text null both give an empty node.
  return Node(&s->Keep(std::move(v)), s);
}

}  // namespace node_detail
}  // namespace kube::validation::internal
