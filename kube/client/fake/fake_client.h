// FakeClient: an in-memory Client for tests of code that talks to the cluster. It keeps objects
// by resource, namespace and name and answers the way the API server does in the cases tests
// care about: uid and resourceVersion on writes, AlreadyExists, NotFound, Conflict on a stale
// resourceVersion or failed delete precondition, status only through the status subresource,
// JSON merge patches, label and simple field selectors, pages, and watches of later changes.
// Every call is recorded, and a reactor can fail chosen calls.
//
//   FakeClient fake;
//   fake.SetReactor([](const FakeClient::Action& a) -> kelp::Error {
//     if (a.verb == "update") return ConflictError(...);
//     return {};
//   });
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kube/client/client.h"

namespace kube::client::fake {

class FakeClient : public Client {
 public:
  struct Action {
    std::string verb;      // get, list, create, update, patch, delete, deletecollection, watch
    std::string resource;  // "pods", "widgets.example.com"
    std::string namespace_;
    std::string name;
    std::string subresource;  // "status" or ""
  };
  // Returns an error to fail the call before it touches the store, or the empty error.
  using Reactor = std::function<kelp::Error(const Action&)>;

  FakeClient() = default;

  // Stores objects as they are (they keep their resourceVersion if they have one).
  void Seed(const ResourceInfo& r, const boost::json::value& object);
  void SetReactor(Reactor reactor);
  // The calls made so far, in order.
  std::vector<Action> Actions() const;

  kelp::Result<boost::json::value> Get(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                       std::string_view subresource = {}) override;
  kelp::Result<boost::json::value> List(const ResourceInfo& r, std::string_view ns,
                                        const ListOptions& options = {}) override;
  kelp::Result<boost::json::value> Create(const ResourceInfo& r, std::string_view ns, const boost::json::value& object,
                                          const WriteOptions& options = {}) override;
  kelp::Result<boost::json::value> Update(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                          const boost::json::value& object, std::string_view subresource = {},
                                          const WriteOptions& options = {}) override;
  kelp::Result<boost::json::value> Patch(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                         std::string_view contentType, std::string_view patch,
                                         std::string_view subresource = {}, const WriteOptions& options = {}) override;
  kelp::Result<boost::json::value> Delete(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                          const DeleteOptions& options = {}) override;
  kelp::Error DeleteAllOf(const ResourceInfo& r, std::string_view ns, const ListOptions& listOptions,
                          const DeleteOptions& options = {}) override;
  // Sends the changes after options.resourceVersion (all stored objects as ADDED when it is
  // empty), then waits for more until stop, handler returning false, or timeoutSeconds.
  kelp::Error Watch(const ResourceInfo& r, std::string_view ns, const ListOptions& options, const WatchHandler& handler,
                    std::stop_token stop = {}) override;

 private:
  struct Event {
    int64_t rv;
    std::string resource;
    WatchEventType type;
    boost::json::value object;
  };
  using Key = std::tuple<std::string, std::string, std::string>;  // resource, namespace, name

  kelp::Error react(const Action& action);
  kelp::Result<boost::json::value> updateLocked(const ResourceInfo& r, const std::string& nsKey, std::string_view name,
                                                const boost::json::value& object, std::string_view subresource,
                                                const WriteOptions& options);  // needs mu_
  kelp::Result<boost::json::value> deleteLocked(const ResourceInfo& r, const std::string& nsKey, std::string_view name,
                                                const DeleteOptions& options);  // needs mu_
  std::string nextVersion();                                                    // needs mu_
  void record(const std::string& resource, WatchEventType type,
              const boost::json::value& object);  // needs mu_

  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  Reactor reactor_;                          // guarded by mu_
  std::vector<Action> actions_;              // guarded by mu_
  std::map<Key, boost::json::value> store_;  // guarded by mu_
  std::vector<Event> events_;                // guarded by mu_
  int64_t version_ = 0;                      // guarded by mu_
  int64_t uids_ = 0;                         // guarded by mu_
};

// The Status errors the API server gives, for reactors and tests.
kelp::Error NotFoundError(const ResourceInfo& r, std::string_view name);
kelp::Error AlreadyExistsError(const ResourceInfo& r, std::string_view name);
kelp::Error ConflictError(const ResourceInfo& r, std::string_view name);
kelp::Error InvalidError(const ResourceInfo& r, std::string_view name, std::string_view detail);

}  // namespace kube::client::fake
