#include "kube/validation/internal/node.h"

#include <algorithm>

namespace kube::validation::internal {

std::vector<std::pair<std::string, Node>> Node::entries() const {
  std::vector<std::pair<std::string, Node>> out;
  if (v_ == nullptr || !v_->is_object()) return out;
  for (const auto& kv : v_->get_object()) out.emplace_back(std::string(kv.key()), Node(&kv.value()));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace kube::validation::internal
