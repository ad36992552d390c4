// Any kind of API object behind one reference: the object's address and the per-kind
// operations the clients need (resource, codec, metadata, cache reads). A reference is made
// implicitly from a typed object or list, so one Client interface serves every kind:
//
//   corev1::Pod pod;           client.Get({"default", "web"}, pod);
//   corev1::PodList pods;      client.List(pods, {.namespace_ = "default"});
#pragma once

#include <boost/json/value.hpp>
#include <string_view>
#include <typeindex>

#include "base/error/error.h"
#include "kube/api/label_selector.h"
#include "kube/api/metav1.h"
#include "kube/api/type_info.h"
#include "kube/client/client.h"
#include "kube/client/typed.h"
#include "kube/runtime/cache/cache.h"

namespace kube::runtime {

// The operations of one kind, on objects and lists of it given by address.
struct KindOps {
  std::type_index type;
  kube::client::ResourceInfo (*resource)();
  boost::json::value (*encode)(const void* obj);
  kelp::Error (*decode)(const boost::json::value& json, void* obj);
  kelp::Error (*decodeList)(const boost::json::value& json, void* list);
  void (*fillTypeMeta)(void* obj);  // apiVersion and kind from the kind information, when empty
  api::metav1::ObjectMeta& (*meta)(void* obj);
  kelp::Error (*cacheGet)(Cache& cache, const ObjectKey& key, void* obj);
  kelp::Error (*cacheList)(Cache& cache, std::string_view ns, const kube::client::labels::Selector& selector,
                           void* list);
};

namespace internal {
template <typename T>
struct KindOpsFor {
  using Codec = kube::client::ObjectCodec<T>;
  using L = typename Codec::List;
  static const KindOps& Get() {
    static const KindOps ops{
        std::type_index(typeid(T)),
        &Codec::Resource,
        [](const void* o) { return Codec::Encode(*static_cast<const T*>(o)); },
        [](const boost::json::value& j, void* o) -> kelp::Error {
          auto decoded = Codec::Decode(j);
          if (!decoded.ok()) return decoded.error();
          *static_cast<T*>(o) = *std::move(decoded);
          return {};
        },
        [](const boost::json::value& j, void* l) -> kelp::Error {
          auto decoded = kube::client::ObjectCodec<L>::Decode(j);
          if (!decoded.ok()) return decoded.error();
          *static_cast<L*>(l) = *std::move(decoded);
          return {};
        },
        [](void* o) {
          T& obj = *static_cast<T*>(o);
          auto r = Codec::Resource();
          if (obj.apiVersion.empty()) obj.apiVersion = r.ApiVersion();
          if (obj.kind.empty()) obj.kind = r.kind;
        },
        [](void* o) -> api::metav1::ObjectMeta& { return static_cast<T*>(o)->metadata; },
        [](Cache& c, const ObjectKey& k, void* o) { return c.Get(k, *static_cast<T*>(o)); },
        [](Cache& c, std::string_view ns, const kube::client::labels::Selector& s, void* l) {
          return c.List<T>(*static_cast<L*>(l), ns, s);
        },
    };
    return ops;
  }
};
}  // namespace internal

// The operations of kind T.
template <typename T>
const KindOps& KindOf() {
  return internal::KindOpsFor<T>::Get();
}

// One object of any kind, by reference (the object must outlive the reference).
class ObjectRef {
 public:
  template <typename T>
    requires requires { typename api::TypeInfo<T>::List; }
  ObjectRef(T& obj) : ptr_(&obj), ops_(&KindOf<T>()) {}  // NOLINT(google-explicit-constructor): implicit on purpose

  const KindOps& kind() const { return *ops_; }
  void* ptr() const { return ptr_; }
  api::metav1::ObjectMeta& Metadata() const { return ops_->meta(ptr_); }

 private:
  void* ptr_;
  const KindOps* ops_;
};

// A list object of any kind (corev1::PodList, ...), by reference.
class ListRef {
 public:
  template <typename L>
    requires requires { typename api::TypeInfo<L>::Item; }
  ListRef(L& list)  // NOLINT(google-explicit-constructor)
      : ptr_(&list), ops_(&KindOf<typename api::TypeInfo<L>::Item>()) {}

  // The operations of the item kind.
  const KindOps& kind() const { return *ops_; }
  void* ptr() const { return ptr_; }

 private:
  void* ptr_;
  const KindOps* ops_;
};

}  // namespace kube::runtime
