// The controller builder: a controller for a primary kind that also watches the kinds its
// objects own.
//
//   kelp::Error err = NewControllerManagedBy(mgr)
//                         .For<kelp::v1::UpdatablePod>()
//                         .Owns<corev1::Pod>()
//                         .Complete(reconciler);
//
// The controller is named after the primary kind in lower case; its logger carries
// "reconciler group" and "reconciler kind". Every event of a primary object queues that object;
// every event of an owned object queues its controlling owner when the owner reference names
// the primary kind in a version the API server serves for it. The controller starts with the
// leader-gated parts of the manager, after its informers have synchronised (at most 2 minutes).
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kube/client/rest_mapper.h"
#include "kube/client/typed.h"
#include "kube/runtime/controller/controller.h"
#include "kube/runtime/controller/handler.h"
#include "kube/runtime/manager/manager.h"

namespace kube::runtime {

namespace internal {
// Whether the API server serves version of group/kind: asks the REST mapping, and falls back to
// the scheme when discovery cannot answer. Answers are remembered.
ServedVersion ServedVersions(kube::client::RestMapper& mapper, const api::Scheme& scheme, std::string group,
                             std::string kind);
}  // namespace internal

class Builder {
 public:
  // How long Complete waits for the API server to serve a kind it does not serve yet.
  static constexpr std::chrono::seconds kServedKindWait{15};

  explicit Builder(Manager& mgr) : mgr_(mgr) {}

  // The primary kind: its events queue requests for the objects themselves.
  template <typename T>
  Builder& For() {
    auto r = kube::client::ResourceOf<T>();
    group_ = r.group;
    kind_ = r.kind;
    hasFor_ = true;
    served_.push_back(r);
    watches_.push_back([](Manager& m, Controller& c) {
      auto& informer = m.GetCache().GetInformer<T>();
      c.WaitFor([&informer](auto timeout, std::stop_token stop) { return informer.WaitForSync(timeout, stop); });
      informer.AddEventHandler(EnqueueRequestForObject<T>(c.queue()));
    });
    return *this;
  }

  // An owned kind: its events queue requests for the controlling owner of the primary kind.
  template <typename U>
  Builder& Owns() {
    served_.push_back(kube::client::ResourceOf<U>());
    watches_.push_back([this](Manager& m, Controller& c) {
      auto& informer = m.GetCache().GetInformer<U>();
      c.WaitFor([&informer](auto timeout, std::stop_token stop) { return informer.WaitForSync(timeout, stop); });
      informer.AddEventHandler(EnqueueRequestForOwner<U>(
          c.queue(), group_, kind_, internal::ServedVersions(m.GetRESTMapper(), m.GetScheme(), group_, kind_)));
    });
    return *this;
  }

  // Another kind whose events queue requests as the handler made for the controller's queue
  // decides.
  template <typename U>
  Builder& Watches(std::function<EventHandler<U>(RequestQueue&)> makeHandler) {
    served_.push_back(kube::client::ResourceOf<U>());
    watches_.push_back([makeHandler = std::move(makeHandler)](Manager& m, Controller& c) {
      auto& informer = m.GetCache().GetInformer<U>();
      c.WaitFor([&informer](auto timeout, std::stop_token stop) { return informer.WaitForSync(timeout, stop); });
      informer.AddEventHandler(makeHandler(c.queue()));
    });
    return *this;
  }

  // A name other than the primary kind's.
  Builder& Named(std::string name) {
    name_ = std::move(name);
    return *this;
  }
  Builder& WithOptions(ControllerOptions options) {
    options_ = std::move(options);
    return *this;
  }

  // Builds the controller and adds it to the manager.
  kelp::Error Complete(std::shared_ptr<Reconciler> reconciler) {
    if (!hasFor_) return kelp::Error::New("must provide an object for reconciliation");
    if (!reconciler) return kelp::Error::New("must provide a non-nil Reconciler");
    std::string name = name_;
    if (name.empty()) {
      name = kind_;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    }
    // A kind the API server does not serve (its CRD is not installed) could never sync: refuse it
    // rather than wait forever. A CRD established a moment ago may not be in discovery yet, so a
    // missing kind is asked for again for a few seconds first.
    for (const auto& r : served_) {
      auto mapping = mgr_.GetRESTMapper().Mapping(r.group, r.version, r.kind);
      const auto deadline = std::chrono::steady_clock::now() + kServedKindWait;
      while (!mapping.ok() && kube::client::IsNoMatch(mapping.error()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        mapping = mgr_.GetRESTMapper().Mapping(r.group, r.version, r.kind);
      }
      if (!mapping.ok()) return mapping.error();
    }
    ControllerOptions options = options_;
    options.log = mgr_.GetLogger().WithValues({{"reconciler group", group_}, {"reconciler kind", kind_}});
    if (!options.fence) options.fence = mgr_.LeadershipFence();
    auto controller = std::make_shared<Controller>(name, std::move(reconciler), std::move(options));
    // Register first: a refused controller must leave no handlers behind on the informers.
    if (kelp::Error err = mgr_.AddController(controller)) return err;
    for (auto& watch : watches_) watch(mgr_, *controller);
    return {};
  }

 private:
  Manager& mgr_;
  bool hasFor_ = false;
  std::string group_, kind_, name_;
  ControllerOptions options_;
  std::vector<std::function<void(Manager&, Controller&)>> watches_;
  std::vector<kube::client::ResourceInfo> served_;  // kinds the API server must serve
};

inline Builder NewControllerManagedBy(Manager& mgr) { return Builder(mgr); }

}  // namespace kube::runtime
