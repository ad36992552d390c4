// The options of a create, update or patch: dry run and the field manager.
#pragma once

#include <string>

namespace kube::api {

struct WriteOptions {
  bool dryRun = false;
  std::string fieldManager;
};

}  // namespace kube::api
