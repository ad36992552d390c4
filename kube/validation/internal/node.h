// A read-only view of a value for rule code, over either a typed API object (kube/api) or a
// parsed JSON document. Rules ask for members by their JSON names and read the value as its
// JSON form would read: absent members, JSON null, null pointers, unset optional values and
// members the encoding leaves out (omitempty) read as the zero value of what is asked for, the
// way Kubernetes' decoding leaves unset fields. A typed object is thus judged exactly as its
// encoding would be, without writing it.
//
//   Scratch scratch;
//   Node pod = Node::Of(typedPod, scratch);       // or Node::Of(jsonDocument, scratch)
//   std::string_view image = pod["spec"]["containers"].list().at(0)["image"].str();
//
// Texts the typed model keeps in another form (quantities, times) are rendered into the scratch,
// which must outlive the nodes made from it.
#pragma once

#include <boost/container/small_vector.hpp>
#include <boost/json.hpp>

#include <array>
#include <list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kube/api/internal/encode.h"
#include "kube/api/reflect.h"

namespace kube::validation::internal {

// Owns what nodes render or parse on the way. Lists, so that an unused scratch allocates
// nothing and kept values never move.
class Scratch {
 public:
  std::string_view Keep(std::string text) { return texts_.emplace_back(std::move(text)); }
  const boost::json::value& Keep(boost::json::value v) { return values_.emplace_back(std::move(v)); }
  // The members a record keeps as unknown fields, parsed at the first request and kept: rules
  // ask a record for several members. The record must not change while the scratch lives.
  const boost::json::object& UnknownMembers(const kube::api::UnknownFields& unknown);

 private:
  std::list<std::string> texts_;
  std::list<boost::json::value> values_;
  std::vector<std::pair<const kube::api::UnknownFields*, const boost::json::object*>> unknown_;
};

class Node;
// The elements of a list: lists in pods are short, so they are kept inline.
using Nodes = boost::container::small_vector<Node, 8>;

// What a node can do with the value it points at; one table per C++ type.
struct NodeOps {
  enum class Kind {
    kJSON,
    kRecord,
    kList,
    kMap,
    kString,
    kBool,
    kInteger,
    kDouble,
    kQuantity,
    kIntOrString,
    kTime,
    kText
  };  // kText: never a node's kind (read as JSON)
  Kind kind;
  // Records and maps: the member of that JSON name (null when absent).
  Node (*member)(const void* p, std::string_view key, Scratch* s) = nullptr;
  // Lists, maps and records: the number of elements or present members.
  std::size_t (*size)(const void* p, Scratch* s) = nullptr;
  // Lists: the elements.
  void (*elements)(const void* p, Scratch* s, Nodes& out) = nullptr;
  // Maps and records: the members in ascending key order.
  void (*members)(const void* p, Scratch* s, std::vector<std::pair<std::string, Node>>& out) = nullptr;
  // Integers: the value, saturated to the range of long long.
  long long (*integer)(const void* p) = nullptr;
  // Quantities, times, and values the model keeps as text: their JSON text.
  std::string (*render)(const void* p) = nullptr;
};

template <typename T>
const NodeOps* OpsOf();

class Node {
 public:
  Node() = default;
  // A node over a parsed JSON value (JSON null reads as absent).
  explicit Node(const boost::json::value* v, Scratch* s = nullptr);

  static Node Of(const boost::json::value& v, Scratch& s) { return Node(&v, &s); }
  // A node over a typed value: a record, list, map or scalar of the API model. Null pointers,
  // unset optionals, null lists and maps and zero times read as absent.
  template <typename T>
  static Node Of(const T& v, Scratch* s);
  template <typename T>
  static Node Of(const T& v, Scratch& s) {
    return Of(v, &s);
  }
  // A node over p read through ops of one's own: views that show a value with some members
  // replaced. ops must outlive the node.
  static Node WithOps(const void* p, const NodeOps* ops, Scratch* s) { return Node(p, ops, s); }

  // True when the value is present and not null (Go: a non-nil pointer, slice or map).
  bool Has() const { return p_ != nullptr; }

  Node operator[](std::string_view key) const;

  // The string, or "" for anything else.
  std::string_view str() const;
  bool IsString() const;
  bool IsNumber() const;
  bool Boolean() const;
  // The integer, or 0 for anything else.
  long long Integer() const;

  // Elements of a list (none for anything else).
  Nodes list() const;
  // Elements of a list, members of an object, or bytes of a string.
  std::size_t size() const;
  // Strings of a list of strings.
  std::vector<std::string> Strings() const;
  // Members of an object, sorted by key.
  std::vector<std::pair<std::string, Node>> entries() const;

 private:
  Node(const void* p, const NodeOps* ops, Scratch* s) : p_(p), ops_(ops), s_(s) {}
  const boost::json::value& json() const { return *static_cast<const boost::json::value*>(p_); }
  NodeOps::Kind kind() const { return ops_->kind; }

  template <typename T>
  friend const NodeOps* OpsOf();

  const void* p_ = nullptr;
  const NodeOps* ops_ = nullptr;
  Scratch* s_ = nullptr;
};

namespace node_detail {

// Members of unknown names are looked up in the record's unknown fields.
Node UnknownMember(const kube::api::UnknownFields& unknown, std::string_view key, Scratch* s);
void UnknownMembers(const kube::api::UnknownFields& unknown, Scratch* s,
                    std::vector<std::pair<std::string, Node>>& out);
std::size_t UnknownCount(const kube::api::UnknownFields& unknown, Scratch* s);
void SortMembers(std::vector<std::pair<std::string, Node>>& out);
// A value the model keeps in a form of its own (base64 bytes, managed fields), read as the JSON
// it is written as.
Node FromText(const std::string& text, Scratch* s);

template <typename T>
constexpr NodeOps::Kind KindOf() {
  using K = NodeOps::Kind;
  if constexpr (std::is_same_v<T, boost::json::value>)
    return K::kJSON;
  else if constexpr (kube::api::Record<T>)
    return K::kRecord;
  else if constexpr (kube::api::kIsList<T>)
    return K::kList;
  else if constexpr (kube::api::kIsMap<T>)
    return K::kMap;
  else if constexpr (std::is_same_v<T, std::string>)
    return K::kString;
  else if constexpr (std::is_same_v<T, bool>)
    return K::kBool;
  else if constexpr (std::is_integral_v<T>)
    return K::kInteger;
  else if constexpr (std::is_floating_point_v<T>)
    return K::kDouble;
  else if constexpr (std::is_same_v<T, kube::api::resource::Quantity>)
    return K::kQuantity;
  else if constexpr (std::is_same_v<T, kube::api::intstr::IntOrString>)
    return K::kIntOrString;
  else if constexpr (std::is_same_v<T, kube::api::metav1::Time> || std::is_same_v<T, kube::api::metav1::MicroTime>)
    return K::kTime;
  else  // kube::api::Bytes and the other kinds read from their text
    return K::kText;
}

// True when a member with this value is written as null or left out.
template <typename M>
bool AbsentWhenEncoded(const M& m, std::uint8_t flags) {
  if (kube::api::internal::OmittedWhenEncoded(m, flags)) return true;
  if constexpr (kube::api::kIsList<M> || kube::api::kIsMap<M>)
    return m.IsNull();
  else if constexpr (kube::api::kIsPtr<M> || kube::api::kIsOptional<M>)
    return !m.has_value();
  else if constexpr (std::is_same_v<M, kube::api::metav1::Time> || std::is_same_v<M, kube::api::metav1::MicroTime>)
    return m.IsZero();
  else if constexpr (std::is_same_v<M, boost::json::value>)
    return m.is_null();
  else
    return false;
}

// One function per field of record T, by field index: the field's node.
template <typename T>
using Getter = Node (*)(const T&, Scratch*);

template <typename T, std::size_t I>
Node GetField(const T& v, Scratch* s) {
  const auto& field = std::get<I>(kube::api::Reflect<T>::kFields);
  const auto& m = v.*(std::remove_cvref_t<decltype(field)>::kPtr);
  if (AbsentWhenEncoded(m, field.flags)) return Node();
  return Node::Of(m, s);
}

template <typename T>
const Getter<T>* Getters() {
  static constexpr auto kTable = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Getter<T>, sizeof...(I)>{&GetField<T, I>...};
  }(std::make_index_sequence<std::tuple_size_v<decltype(kube::api::Reflect<T>::kFields)>>{});
  return kTable.data();
}

}  // namespace node_detail

template <typename T>
Node Node::Of(const T& v, Scratch* s) {
  if constexpr (kube::api::kIsPtr<T> || kube::api::kIsOptional<T>) {
    return v.has_value() ? Of(*v, s) : Node();
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return Node(&v, s);
  } else if constexpr (node_detail::KindOf<T>() == NodeOps::Kind::kText) {
    std::string text;
    kube::api::internal::Writer w(text);
    kube::api::internal::EncodeValue(v, w);
    return node_detail::FromText(text, s);
  } else {
    if (node_detail::AbsentWhenEncoded(v, 0)) return Node();
    return Node(&v, OpsOf<T>(), s);
  }
}

namespace node_detail {

template <typename T>
constexpr NodeOps MakeOps() {
  {
    NodeOps o{node_detail::KindOf<T>()};
    if constexpr (kube::api::Record<T>) {
      o.member = [](const void* p, std::string_view key, Scratch* s) {
        const T& v = *static_cast<const T*>(p);
        const int index = kube::api::Reflect<T>::Lookup(key);
        if (index < 0) return node_detail::UnknownMember(v.unknownFields_, key, s);
        return node_detail::Getters<T>()[index](v, s);
      };
      o.size = [](const void* p, Scratch* s) {
        const T& v = *static_cast<const T*>(p);
        std::size_t n = 0;
        kube::api::ForEachField<T>([&](const auto& field) {
          const auto& m = v.*(std::remove_cvref_t<decltype(field)>::kPtr);
          if (!kube::api::internal::OmittedWhenEncoded(m, field.flags)) ++n;
        });
        return n + node_detail::UnknownCount(v.unknownFields_, s);
      };
      o.members = [](const void* p, Scratch* s, std::vector<std::pair<std::string, Node>>& out) {
        const T& v = *static_cast<const T*>(p);
        kube::api::ForEachField<T>([&](const auto& field) {
          const auto& m = v.*(std::remove_cvref_t<decltype(field)>::kPtr);
          if (kube::api::internal::OmittedWhenEncoded(m, field.flags)) return;
          out.emplace_back(std::string(field.name), node_detail::AbsentWhenEncoded(m, 0) ? Node() : Node::Of(m, s));
        });
        node_detail::UnknownMembers(v.unknownFields_, s, out);
        node_detail::SortMembers(out);
      };
    } else if constexpr (kube::api::kIsList<T>) {
      o.size = [](const void* p, Scratch*) { return static_cast<const T*>(p)->size(); };
      o.elements = [](const void* p, Scratch* s, Nodes& out) {
        const T& v = *static_cast<const T*>(p);
        out.reserve(v.size());
        for (const auto& item : v) out.push_back(node_detail::AbsentWhenEncoded(item, 0) ? Node() : Node::Of(item, s));
      };
    } else if constexpr (kube::api::kIsMap<T>) {
      o.member = [](const void* p, std::string_view key, Scratch* s) {
        const T& v = *static_cast<const T*>(p);
        auto it = v.find(key);
        if (it == v.end() || node_detail::AbsentWhenEncoded(it->second, 0)) return Node();
        return Node::Of(it->second, s);
      };
      o.size = [](const void* p, Scratch*) { return static_cast<const T*>(p)->size(); };
      o.members = [](const void* p, Scratch* s, std::vector<std::pair<std::string, Node>>& out) {
        const T& v = *static_cast<const T*>(p);
        out.reserve(v.size());
        // The map keeps its keys in ascending order already.
        for (const auto& [key, item] : v)
          out.emplace_back(key, node_detail::AbsentWhenEncoded(item, 0) ? Node() : Node::Of(item, s));
      };
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      o.integer = [](const void* p) {
        const T v = *static_cast<const T*>(p);
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(long long)) {
          return v > static_cast<T>(9'223'372'036'854'775'807LL) ? 9'223'372'036'854'775'807LL
                                                                 : static_cast<long long>(v);
        } else {
          return static_cast<long long>(v);
        }
      };
    } else if constexpr (std::is_same_v<T, kube::api::resource::Quantity> ||
                         std::is_same_v<T, kube::api::metav1::Time> ||
                         std::is_same_v<T, kube::api::metav1::MicroTime>) {
      o.render = [](const void* p) { return static_cast<const T*>(p)->String(); };
    }
    return o;
  }
}

// Constant-initialised: reading it costs no guard check.
template <typename T>
inline constexpr NodeOps kOps = MakeOps<T>();

}  // namespace node_detail

template <typename T>
const NodeOps* OpsOf() {
  return &node_detail::kOps<T>;
}

}  // namespace kube::validation::internal
