// Small helpers of the kelp-ctrl end-to-end tests: reading objects of the local control plane
// as JSON through kubectl, waiting for a condition, and playing the kubelet for pods (no
// kubelet runs: a bound pod that is deleted keeps its deletion timestamp until it is
// force-deleted, and its status is whatever the test reports).
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kube/envtest/environment.h"
#include "kube/envtest/helpers.h"

namespace kelp::cmd::e2e {

namespace json = boost::json;

// Polls cond every 100 ms until it holds or limit passes; the last answer of cond.
// Parses kubectl's JSON answer; nothing when kubectl fails or answers something else.
inline std::optional<json::object> KubectlJSON(const std::vector<std::string>& args) {
  auto r = kube::envtest::Cluster().Kubectl(args);
  if (!r.ok() || r->exitCode != 0) return std::nullopt;
  boost::system::error_code ec;
  json::value v = json::parse(r->out, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return v.as_object();
}

// The object as JSON, or nothing when kubectl cannot get it.
inline std::optional<json::object> GetObject(const std::string& ns, const std::string& kind, const std::string& name) {
  return KubectlJSON({"get", "-n", ns, kind, name, "-o", "json"});
}

// Every object of a kind in a namespace by name; nothing when kubectl fails.
inline std::optional<std::map<std::string, json::object>> ListObjects(const std::string& ns, const std::string& kind) {
  auto list = KubectlJSON({"get", "-n", ns, kind, "-o", "json"});
  if (!list) return std::nullopt;
  std::map<std::string, json::object> out;
  const auto* items = list->if_contains("items");
  if (items == nullptr || !items->is_array()) return out;
  for (const auto& item : items->as_array()) {
    const auto& o = item.as_object();
    out.emplace(std::string(o.at("metadata").at("name").as_string()), o);
  }
  return out;
}

// The value at a path of object keys, or null.
inline json::value ValueAt(const json::object& o, std::initializer_list<std::string_view> path) {
  const json::value* v = nullptr;
  const json::object* cur = &o;
  for (auto key : path) {
    if (cur == nullptr) return nullptr;
    v = cur->if_contains(key);
    if (v == nullptr) return nullptr;
    cur = v->if_object();
  }
  return v ? *v : json::value(nullptr);
}

inline std::string Text(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

// The value of environment variable name in the pod's first container, "<unset>" without it.
inline std::string EnvOf(const json::object& pod, std::string_view name) {
  const json::value containers = ValueAt(pod, {"spec", "containers"});
  if (!containers.is_array() || containers.as_array().empty()) return "<unset>";
  const auto* env = containers.as_array().at(0).as_object().if_contains("env");
  if (env == nullptr || !env->is_array()) return "<unset>";
  for (const auto& e : env->as_array()) {
    const auto& var = e.as_object();
    if (Text(var.at("name")) != name) continue;
    const auto* value = var.if_contains("value");
    return value ? Text(*value) : std::string();
  }
  return "<unset>";
}

inline std::string ImageOf(const json::object& pod) {
  const json::value containers = ValueAt(pod, {"spec", "containers"});
  if (!containers.is_array() || containers.as_array().empty()) return "";
  return Text(containers.as_array().at(0).at("image"));
}

inline bool Deleting(const json::object& pod) { return !ValueAt(pod, {"metadata", "deletionTimestamp"}).is_null(); }

// Running, with every condition (at least one) true, and not deleting.
inline bool RunningAndReady(const json::object& pod) {
  if (Deleting(pod) || ValueAt(pod, {"status", "phase"}) != "Running") return false;
  const json::value conditions = ValueAt(pod, {"status", "conditions"});
  if (!conditions.is_array() || conditions.as_array().empty()) return false;
  for (const auto& c : conditions.as_array()) {
    if (c.at("status") != "True") return false;
  }
  return true;
}

// Applies manifests, retrying for a while: kubectl may not know a kind for a moment after its
// custom resource definition is established.
inline kelp::Error Apply(const std::string& yaml) {
  kelp::Error err;
  kube::envtest::Eventually([&] { return !(err = kube::envtest::Cluster().Apply(yaml)); }, std::chrono::seconds(15));
  return err;
}

// The kubelet's report for a started pod: phase Running and condition Ready true.
inline kelp::Error MarkRunning(const std::string& ns, const std::string& pod) {
  auto r = kube::envtest::Cluster().MustKubectl(
      {"patch", "-n", ns, "pod", pod, "--subresource=status", "--type=merge", "-p",
       R"({"status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}]}})"});
  return r.ok() ? kelp::Error() : r.error();
}

// What the kubelet does once a deleted pod's containers are gone.
inline kelp::Error ForceDelete(const std::string& ns, const std::string& pod) {
  auto r = kube::envtest::Cluster().Kubectl(
      {"delete", "-n", ns, "pod", pod, "--force", "--grace-period=0", "--ignore-not-found"});
  if (!r.ok()) return r.error();
  if (r->exitCode != 0) return kelp::Error::New("kubectl delete: " + r->err);
  return {};
}

}  // namespace kelp::cmd::e2e
