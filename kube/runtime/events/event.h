// One event about an object, as a reconciler reports it (Kubernetes' core/v1 Event, before it
// is aggregated and written).
#pragma once

#include <string>

namespace kube::runtime::events {

inline constexpr const char* kNormal = "Normal";
inline constexpr const char* kWarning = "Warning";

// The object an event is about.
struct ObjectReference {
  std::string apiVersion;
  std::string kind;
  std::string namespace_;
  std::string name;
  std::string uid;
  std::string resourceVersion;
};

struct Event {
  ObjectReference object;
  std::string type;    // kNormal or kWarning
  std::string reason;  // UpperCamelCase, e.g. "Rebuilt"
  std::string message;
  std::string component;  // the reporting component, e.g. "kelp-ctrl"
};

// The key that identifies the object: kind, namespace, name and UID.
std::string ObjectKey(const ObjectReference& o);

}  // namespace kube::runtime::events
