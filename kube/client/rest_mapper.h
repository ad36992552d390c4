// Discovery: which resource serves a group/version/kind, and whether it is namespaced. The
// answers of the API server's discovery documents are cached per group/version; a kind that is
// not cached makes the mapper ask the server again (a custom resource may have been added since).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/error/result.h"
#include "kube/client/rest_client.h"

namespace kube::client {

// The detail of the error for a kind the server does not serve.
class NoKindMatchError : public kelp::ErrorDetail {
 public:
  std::string group, version, kind;
};

// True when err (or an error it wraps) says no resource serves the kind.
bool IsNoMatch(const kelp::Error& err);

class RestMapper {
 public:
  explicit RestMapper(RestClient& client) : client_(client) {}

  // The resource for group/version/kind ("" group: the core group). Fails with a NoKindMatchError
  // ("no matches for kind \"Foo\" in version \"example.com/v1\"") when the server serves none.
  kelp::Result<ResourceInfo> Mapping(const std::string& group, const std::string& version, const std::string& kind);

  // The group/versions the server serves ("v1", "apps/v1", ...), read afresh.
  kelp::Result<std::vector<std::string>> ServerGroupVersions();

 private:
  kelp::Error refresh(const std::string& group, const std::string& version);

  RestClient& client_;
  std::mutex mu_;
  // group/version -> kind -> resource; guarded by mu_.
  std::map<std::string, std::map<std::string, ResourceInfo>> cache_;
};

}  // namespace kube::client
