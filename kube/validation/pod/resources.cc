// Compute resources: names, quantities, requests against limits, extended resources and
// huge pages.
#include <fmt/format.h>

#include <set>
#include <string>

#include "kube/validation/names.h"
#include "kube/validation/pod/rules.h"
#include "kube/validation/quantity.h"

namespace kube::validation::pod {
namespace {

// Checks compute resources: that names are allowed, that quantities parse and are in range, and
// that requests agree with limits. ValidateResourceRequirements goes through the limits first and
// stores the parsed quantities, then compares the requests with them. Small predicates sort names
// into native, extended and huge page resources, which decides whether a request may differ from
// its limit. The sets are constant, and std::less<> lets them be searched by string_view without
// building a string.
const std::set<std::string, std::less<>> kStandardContainerResources = {"cpu", "memory", "ephemeral-storage"};
// These names pass validateResourceName, but pods or requests.cpu are still refused for a
// container, which is held to the narrower set above.
const std::set<std::string, std::less<>> kStandardResources = {"cpu",
                                                               "memory",
                                                               "ephemeral-storage",
                                                               "requests.cpu",
                                                               "requests.memory",
                                                               "requests.ephemeral-storage",
                                                               "limits.cpu",
                                                               "limits.memory",
                                                               "limits.ephemeral-storage",
                                                               "pods",
                                                               "resourcequotas",
                                                               "services",
                                                               "replicationcontrollers",
                                                               "secrets",
                                                               "configmaps",
                                                               "persistentvolumeclaims",
                                                               "storage",
                                                               "requests.storage",
                                                               "services.nodeports",
                                                               "services.loadbalancers"};
const std::set<std::string, std::less<>> kIntegerResources = {
    "pods",       "resourcequotas",         "services",           "replicationcontrollers", "secrets",
    "configmaps", "persistentvolumeclaims", "services.nodeports", "services.loadbalancers"};

bool isHugePage(std::string_view name) { return name.starts_with("hugepages-"); }
// Native means no slash, as in cpu, or kubernetes.io/ anywhere in the name, so
// example.kubernetes.io/x counts too.
bool isNative(std::string_view name) {
  return name.find('/') == std::string_view::npos || name.find("kubernetes.io/") != std::string_view::npos;
}
// Extended names carry another domain, such as example.com/gpu. The name must stay a qualified
// name with requests. put in front, so those nine characters count towards the length limit.
bool isExtended(std::string_view name) {
  if (isNative(name) || name.starts_with("requests.")) return false;
  std::string quotaName = "requests.";
  quotaName.append(name);
  return IsQualifiedName(quotaName).empty();
}
// True where a request may be lower than its limit, as for cpu. Huge pages and extended resources
// must have the two equal.
bool isOvercommitAllowed(std::string_view name) { return isNative(name) && !isHugePage(name); }
bool isStandardResource(std::string_view name) {
  return kStandardResources.contains(name) || isHugePage(name) || name.starts_with("requests.hugepages-");
}
bool isIntegerResource(std::string_view name) { return kIntegerResources.contains(name) || isExtended(name); }

ErrorList validateResourceName(std::string_view name, const Path& path) {
  ErrorList errs;
  for (const auto& m : IsQualifiedName(name)) errs.push_back(field::Invalid(path, name, m));
  if (!errs.empty()) return errs;
  if (name.find('/') == std::string_view::npos && !isStandardResource(name)) {
    errs.push_back(field::Invalid(path, name, "must be a standard resource type or fully qualified"));
  }
  return errs;
}

// Goes on after validateResourceName has failed, so foo yields two errors and pods only one. With
// a slash, a name must be native or extended; requests.example.com/gpu is neither.
ErrorList validateContainerResourceName(std::string_view name, const Path& path) {
  ErrorList errs = validateResourceName(name, path);
  if (name.find('/') == std::string_view::npos) {
    if (!kStandardContainerResources.contains(name) && !isHugePage(name)) {
      errs.push_back(field::Invalid(path, name, "must be a standard resource for containers"));
    }
  } else if (!isNative(name) && !isExtended(name)) {
    errs.push_back(field::Invalid(path, name, "doesn't follow extended resource name standard"));
  }
  return errs;
}

// Keeps the text beside the result so that the error can quote a quantity that did not parse.
struct Parsed {
  std::optional<Quantity> q;
  std::string text;
};

// A quantity may be a JSON string or number, so 2 and "2" both become the text 2.
Parsed parse(Node n) {
  std::string text = n.IsString() ? std::string(n.str()) : n.IsNumber() ? std::to_string(n.Integer()) : "";
  return {Quantity::Parse(text), text};
}

ErrorList validateQuantityValue(std::string_view name, const Quantity& q, const Path& path) {
  ErrorList errs;
  if (q.Sign() < 0) errs.push_back(field::Invalid(path, q.String(), "must be greater than or equal to 0"));
  if (isIntegerResource(name)) {
    // Counting in thousandths exposes fractions: 1500m leaves 500 and is refused, while 2 is 2000
    // and leaves 0.
    auto milli = q.MilliValue();
    if (!milli || *milli % 1000 != 0)
      errs.push_back(field::Invalid(path, field::Value::Raw(q.GoSyntax()), "must be an integer"));
  }
  return errs;
}

// A huge page quantity must be a whole multiple of the page size named by the resource.
bool hugePageDivisible(std::string_view name, const Quantity& q) {
  // Callers test isHugePage first, because substr throws for a name shorter than the prefix.
  auto size = Quantity::Parse(name.substr(std::string_view("hugepages-").size()));
  if (!size || size->Sign() <= 0) return false;
  auto milli = size->MilliValue();
  if (!milli || *milli % 1000 != 0) return false;
  auto page = size->Value();
  auto value = q.Value();
  if (!page || !value || *page == 0) return false;
  // For hugepages-2Mi, 4Mi leaves 0 and passes, but 5Mi gives 5242880 % 2097152 = 1048576 and
  // fails.
  return *value % *page == 0;
}

}  // namespace

ErrorList ValidateResourceRequirements(Node req, const Path& path) {
  return ValidateResourceRequirements(req["limits"], req["requests"], path);
}

// The limits loop has to run first, as it fills the map that requests are compared with.
ErrorList ValidateResourceRequirements(Node limitsNode, Node requestsNode, const Path& path) {
  ErrorList errs;
  Path limPath = path.Child("limits");
  Path reqPath = path.Child("requests");
  bool limCPUOrMem = false, reqCPUOrMem = false, limHuge = false, reqHuge = false;
  std::map<std::string, Quantity> limits;
  // Checks one limit and returns its quantity, or nullopt if it does not parse. The flags set
  // through the references feed the huge page rule at the end; an unparsed quantity leaves them
  // untouched.
  auto check = [&](const std::string& name, Node value, const Path& p, bool& cpuOrMem,
                   bool& huge) -> std::optional<Quantity> {
    Add(errs, validateContainerResourceName(name, p));
    Parsed parsed = parse(value);
    if (!parsed.q) {
      errs.push_back(field::Invalid(p, parsed.text,
                                    "quantities must match the regular expression "
                                    "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'"));
      return std::nullopt;
    }
    Add(errs, validateQuantityValue(name, *parsed.q, p));
    if (isHugePage(name)) {
      huge = true;
      if (!hugePageDivisible(name, *parsed.q)) {
        errs.push_back(field::Invalid(
            p, parsed.q->String(), fmt::format("{} is not positive integer multiple of {}", parsed.q->String(), name)));
      }
    }
    if (name == "cpu" || name == "memory") cpuOrMem = true;
    return parsed.q;
  };
  for (const auto& [name, value] : limitsNode.entries()) {
    if (auto q = check(name, value, limPath.Key(name), limCPUOrMem, limHuge)) limits.emplace(name, *q);
  }
  for (const auto& [name, value] : requestsNode.entries()) {
    Path p = reqPath.Key(name);
    Add(errs, validateContainerResourceName(name, p));
    Parsed parsed = parse(value);
    if (!parsed.q) {
      errs.push_back(field::Invalid(p, parsed.text,
                                    "quantities must match the regular expression "
                                    "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'"));
      continue;
    }
    const Quantity& q = *parsed.q;
    Add(errs, validateQuantityValue(name, q, p));
    auto lim = limits.find(name);
    // Asks the input and not the map: a limit that is present but did not parse is already
    // reported, so neither a comparison nor a missing-limit error follows.
    bool limitGiven = limitsNode[name].Has();
    if (limitGiven && lim != limits.end()) {
      // For example.com/gpu, request 1 with limit 2 fails here because the two must be equal. For
      // cpu the same pair is fine, and request 2 with limit 1 fails in the next branch.
      if (q.Cmp(lim->second) != 0 && !isOvercommitAllowed(name)) {
        errs.push_back(field::Invalid(reqPath, q.String(), fmt::format("must be equal to {} limit", name)));
      } else if (q.Cmp(lim->second) > 0) {
        errs.push_back(
            field::Invalid(reqPath, q.String(), fmt::format("must be less than or equal to {} limit", name)));
      }
    } else if (!limitGiven && !isOvercommitAllowed(name)) {
      // Reached, for instance, by a hugepages-2Mi request without a limit; the path points at
      // limits, where the entry is lacking.
      errs.push_back(field::Required(limPath, "Limit must be set for non overcommitable resources"));
    }
    if (isHugePage(name)) {
      reqHuge = true;
      if (!hugePageDivisible(name, q)) {
        errs.push_back(
            field::Invalid(p, q.String(), fmt::format("{} is not positive integer multiple of {}", q.String(), name)));
      }
    }
    if (name == "cpu" || name == "memory") reqCPUOrMem = true;
  }
  // Weighs both maps together, so memory among the requests is enough for huge pages among the
  // limits.
  if (!limCPUOrMem && !reqCPUOrMem && (reqHuge || limHuge)) {
    errs.push_back(field::Forbidden(path, "HugePages require cpu or memory"));
  }
  return errs;
}

}  // namespace kube::validation::pod
