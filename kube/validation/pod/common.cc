// Small rules shared by several parts of the pod rules: paths, DNS names, selectors.
#include <fmt/format.h>

#include "kube/validation/names.h"
#include "kube/validation/objectmeta.h"
#include "kube/validation/pod/rules.h"

namespace kube::validation::pod {

ErrorList validatePathNoBacksteps(std::string_view target, const Path& path) {
  std::size_t start = 0;
  while (true) {
    auto slash = target.find('/', start);
    std::string_view item = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (item == "..") return {field::Invalid(path, target, "must not contain '..'")};
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

ErrorList validateLocalDescendingPath(std::string_view target, const Path& path) {
  ErrorList errs;
  if (target.starts_with("/")) errs.push_back(field::Invalid(path, target, "must be a relative path"));
  add(errs, validatePathNoBacksteps(target, path));
  return errs;
}

bool hasNewerMember(Node n, std::initializer_list<std::string_view> known) {
  for (const auto& [key, value] : n.entries()) {
    if (!value.has()) continue;
    bool isKnown = false;
    for (std::string_view k : known) isKnown = isKnown || k == key;
    if (!isKnown) return true;
  }
  return false;
}

ErrorList validateDNS1123Label(std::string_view value, const Path& path) {
  ErrorList errs;
  for (const auto& m : IsDNS1123Label(value)) errs.push_back(field::Invalid(path, value, m));
  return errs;
}

ErrorList validateDNS1123Subdomain(std::string_view value, const Path& path) {
  ErrorList errs;
  for (const auto& m : IsDNS1123Subdomain(value)) errs.push_back(field::Invalid(path, value, m));
  return errs;
}

ErrorList validateLabelSelector(Node selector, const Path& path) {
  ErrorList errs;
  if (!selector.has()) return errs;
  for (const auto& [k, v] : selector["matchLabels"].entries()) {
    add(errs, ValidateLabel(k, v.str(), path.Child("matchLabels")));
  }
  auto exprs = selector["matchExpressions"].list();
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    add(errs, ValidateLabelSelectorRequirement(exprs[i]["key"].str(), exprs[i]["operator"].str(),
                                               exprs[i]["values"].strings(), path.Child("matchExpressions").Index(i)));
  }
  return errs;
}

}  // namespace kube::validation::pod
