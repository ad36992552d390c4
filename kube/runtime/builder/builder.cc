/*
 * Builds a predicate over versions of one kind that remembers definite answers, served or not, in
 * a memo shared by its copies.
 */
#include "kube/runtime/builder/builder.h"

namespace kube::runtime::internal {

ServedVersion ServedVersions(kube::client::RestMapper& mapper, const api::Scheme& scheme, std::string group,
                             std::string kind) {
  struct Memo {
    std::mutex mu;
    std::map<std::string, bool> served;  // guarded by mu
  };
  auto memo = std::make_shared<Memo>();
  // mapper and scheme are held by reference, so both must outlive the returned function.
  return [&mapper, &scheme, group = std::move(group), kind = std::move(kind), memo](std::string_view version) {
    std::string v(version);
    {
      std::lock_guard lock(memo->mu);
      if (auto it = memo->served.find(v); it != memo->served.end()) return it->second;
    }
    // Asked without the lock, so a slow lookup does not hold up answers already known; two threads
    // may look up the same version at once.
    auto mapping = mapper.Mapping(group, v, kind);
    bool served = mapping.ok();
    if (!mapping.ok() && !kube::client::IsNoMatch(mapping.error())) {
      // Discovery did not answer: trust the scheme, and ask again next time.
      return scheme.Recognizes({group, v, kind});
    }
    std::lock_guard lock(memo->mu);
    memo->served[v] = served;
    return served;
  };
}

}  // namespace kube::runtime::internal
