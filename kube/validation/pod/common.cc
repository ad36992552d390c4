// Small rules shared by several parts of the pod rules: paths, DNS names, selectors.
#include <fmt/format.h>

#include "kube/validation/names.h"
#include "kube/validation/objectmeta.h"
#include "kube/validation/pod/rules.h"

namespace kube::validation::pod {

// Compares whole items between slashes, so "a/../b" is rejected while "a..b" and "..." pass. The
// first hit ends the walk with a single error, and an empty target is one empty item, which
// passes.
ErrorList ValidatePathNoBacksteps(std::string_view target, const Path& path) {
  std::size_t start = 0;
  while (true) {
    auto slash = target.find('/', start);
    std::string_view item =
        target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (item == "..") return {field::Invalid(path, target, "must not contain '..'")};
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

ErrorList ValidateLocalDescendingPath(std::string_view target, const Path& path) {
  ErrorList errs;
  // Both rules are checked, so "/../x" draws two errors.
  if (target.starts_with("/")) errs.push_back(field::Invalid(path, target, "must be a relative path"));
  Add(errs, ValidatePathNoBacksteps(target, path));
  return errs;
}

// True when n holds a set member whose key is not in known. Handler and env source checks use it
// to hold back a "must specify" error when the object has a member these rules do not know.
bool HasNewerMember(Node n, std::initializer_list<std::string_view> known) {
  for (const auto& [key, value] : n.entries()) {
    // A key without a value does not count as a member.
    if (!value.Has()) continue;
    bool isKnown = false;
    for (std::string_view k : known) isKnown = isKnown || k == key;
    if (!isKnown) return true;
  }
  return false;
}

ErrorList ValidateDNS1123Label(std::string_view value, const Path& path) {
  ErrorList errs;
  for (const auto& m : IsDNS1123Label(value)) errs.push_back(field::Invalid(path, value, m));
  return errs;
}

ErrorList ValidateDNS1123Subdomain(std::string_view value, const Path& path) {
  ErrorList errs;
  for (const auto& m : IsDNS1123Subdomain(value)) errs.push_back(field::Invalid(path, value, m));
  return errs;
}

ErrorList ValidateLabelSelector(Node selector, const Path& path) {
  ErrorList errs;
  // An absent selector is valid; the caller decides whether one is required.
  if (!selector.Has()) return errs;
  for (const auto& [k, v] : selector["matchLabels"].entries()) {
    Add(errs, ValidateLabel(k, v.str(), path.Child("matchLabels")));
  }
  auto exprs = selector["matchExpressions"].list();
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    // The index goes into the path, so an error names the one expression that failed.
    Add(errs, ValidateLabelSelectorRequirement(exprs[i]["key"].str(), exprs[i]["operator"].str(),
                                               exprs[i]["values"].Strings(), path.Child("matchExpressions").Index(i)));
  }
  return errs;
}

}  // namespace kube::validation::pod
