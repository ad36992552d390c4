// The pod spec as a whole.
#include <fmt/format.h>

#include <climits>
#include <set>

#include "kube/validation/internal/ip.h"
#include "kube/validation/names.h"
#include "kube/validation/objectmeta.h"
#include "kube/validation/pod/rules.h"

namespace kube::validation::pod {
namespace {

// Checks a pod spec field by field and collects the errors, with ValidatePodSpec as the entry
// point. It passes a volume map through the volume check and on to the container checks, then
// works through the remaining fields, handing larger parts to helpers that return their own
// errors. The DNS helper below is strict when dnsPolicy is None: a missing dnsConfig or an empty
// nameserver list ends it with a single error. Under other policies an absent dnsConfig is fine.
ErrorList validateDNSConfig(Node spec, const Path& path) {
  ErrorList errs;
  Node cfg = spec["dnsConfig"];
  if (spec["dnsPolicy"].str() == "None") {
    if (!cfg.Has()) return {field::Required(path, "must provide `dnsConfig` when `dnsPolicy` is None")};
    if (cfg["nameservers"].size() == 0) {
      return {field::Required(path.Child("nameservers"),
                              "must provide at least one DNS nameserver when `dnsPolicy` is None")};
    }
  }
  if (!cfg.Has()) return errs;
  auto ns = cfg["nameservers"].list();
  if (ns.size() > 3) {
    errs.push_back(field::Invalid(path.Child("nameservers"), field::Value::Strings(cfg["nameservers"].Strings()),
                                  "must not have more than 3 nameservers"));
  }
  // Addresses are parsed even when there are more than three, so a count error and address errors
  // can appear together.
  for (std::size_t i = 0; i < ns.size(); ++i) {
    if (!internal::ParseIPSloppy(ns[i].str())) {
      errs.push_back(field::Invalid(path.Child("nameservers").Index(i), ns[i].str(), "must be valid IP address"));
    }
  }
  auto searches = cfg["searches"].Strings();
  if (searches.size() > 6) {
    errs.push_back(field::Invalid(path.Child("searches"), field::Value::Strings(searches),
                                  "must not have more than 6 search paths"));
  }
  // Measures the list as one line joined by single spaces: a.io and b.io make 4 + 1 + 4 = 9.
  // Trailing dots count too, as they are removed only in the next loop.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < searches.size(); ++i) chars += searches[i].size() + (i > 0 ? 1 : 0);
  if (chars > 256) {
    errs.push_back(field::Invalid(path.Child("searches"), field::Value::Strings(searches),
                                  "must not have more than 256 characters (including spaces) in the search list"));
  }
  for (std::size_t i = 0; i < searches.size(); ++i) {
    std::string s = searches[i];
    // One trailing dot, the mark of a fully qualified name, is dropped from the copy, so
    // "example.com." is checked as "example.com".
    if (!s.empty() && s.back() == '.') s.pop_back();
    Add(errs, ValidateDNS1123Subdomain(s, path.Child("searches").Index(i)));
  }
  auto options = cfg["options"].list();
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i]["name"].str().empty()) {
      errs.push_back(field::Required(path.Child("options").Index(i), "must not be empty"));
    }
  }
  return errs;
}

// Works in two passes because a repeat is reported on the earlier constraint: the first marks
// repeats from the end, the second reports errors by rising index.
ErrorList validateTopologySpread(Node constraints, const Path& path) {
  ErrorList errs;
  auto list = constraints.list();
  // For each constraint, whether a later one repeats its {topologyKey, whenUnsatisfiable}.
  std::vector<bool> repeated(list.size());
  std::set<std::pair<std::string, std::string>> later;
  // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and an
  // empty list skips the loop.
  for (std::size_t i = list.size(); i-- > 0;) {
    auto key =
        std::make_pair(std::string(list[i]["topologyKey"].str()), std::string(list[i]["whenUnsatisfiable"].str()));
    // insert gives false in second when the key is already there. For keys A, B, A the last A and
    // B go in, then index 0 fails to, so only index 0 is marked.
    repeated[i] = !later.insert(key).second;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node c = list[i];
    Path p = path.Index(i);
    if (c["maxSkew"].Integer() <= 0)
      errs.push_back(field::Invalid(p.Child("maxSkew"), c["maxSkew"].Integer(), "must be greater than zero"));
    if (c["topologyKey"].str().empty()) errs.push_back(field::Required(p.Child("topologyKey"), "can not be empty"));
    std::string_view when = c["whenUnsatisfiable"].str();
    if (when != "DoNotSchedule" && when != "ScheduleAnyway") {
      errs.push_back(field::NotSupported(p.Child("whenUnsatisfiable"), when, {"DoNotSchedule", "ScheduleAnyway"}));
    }
    if (repeated[i]) {
      // Doubled braces are literal in fmt, so the value reads like {zone, DoNotSchedule}.
      errs.push_back(field::Duplicate(p.Child("{topologyKey, whenUnsatisfiable}"),
                                      fmt::format("{{{}, {}}}", c["topologyKey"].str(), when)));
    }
  }
  return errs;
}

// The error paths carry no list index, so bad addresses in two aliases both appear under
// hostAliases.ip.
ErrorList validateHostAliases(Node aliases, const Path& path) {
  ErrorList errs;
  for (const auto& a : aliases.list()) {
    if (!internal::ParseIPSloppy(a["ip"].str())) {
      errs.push_back(field::Invalid(path.Child("ip"), a["ip"].str(), "must be valid IP address"));
    }
    for (const auto& h : a["hostnames"].list()) Add(errs, ValidateDNS1123Subdomain(h.str(), path.Child("hostnames")));
  }
  return errs;
}

// Windows host-process containers need a feature this validation does not allow, so the
// field may not be set at all; containers that ask for it are also held to the rules for
// host-process pods.
ErrorList validateWindowsHostProcess(Node spec, const Path& path) {
  ErrorList errs;
  constexpr std::string_view kMsg = "not allowed when feature gate 'WindowsHostProcessContainers' is not enabled";
  // Even an explicit false is refused, because presence is tested. A pod-level setting ends the
  // check before the containers are visited.
  Node podHostProcess = spec["securityContext"]["windowsOptions"]["hostProcess"];
  if (podHostProcess.Has()) {
    errs.push_back(field::Forbidden(path.Child({"securityContext", "windowsOptions", "hostProcess"}), kMsg));
    return errs;
  }
  std::size_t containers = 0, hostProcess = 0;
  VisitContainers(spec, path, [&](Node c, const Path& cp) {
    ++containers;
    Node h = c["securityContext"]["windowsOptions"]["hostProcess"];
    // A container that sets false gets this error too, but it does not count as a host-process
    // container for the rules below.
    if (h.Has()) errs.push_back(field::Forbidden(cp.Child({"securityContext", "windowsOptions", "hostProcess"}), kMsg));
    if (h.Boolean()) ++hostProcess;
  });
  // If one of two containers sets true and hostNetwork is unset, three errors follow here (mixed
  // containers, hostNetwork, policy) on top of the one from the visit.
  if (hostProcess > 0) {
    if (hostProcess != containers) {
      errs.push_back(field::Invalid(
          path, "", "If pod contains any hostProcess containers then all containers must be HostProcess containers"));
    }
    if (!spec["hostNetwork"].Boolean()) {
      errs.push_back(field::Invalid(path.Child("hostNetwork"), false,
                                    "hostNetwork must be true if pod contains any hostProcess containers"));
    }
    errs.push_back(field::Forbidden(path, "hostProcess containers are disallowed by cluster policy"));
  }
  return errs;
}

// Turns the plain messages of a name check into field errors, one per message; no messages means
// the name passed.
ErrorList nameRule(const Messages& msgs, const Path& path, std::string_view value) {
  ErrorList errs;
  for (const auto& m : msgs) errs.push_back(field::Invalid(path, value, m));
  return errs;
}

}  // namespace

ErrorList ValidatePodSpec(Node spec, std::string_view podName, const Path& path) {
  ErrorList errs;
  VolumeMap volumes;
  // Must come before the container checks: ValidateVolumes receives the map empty, and the three
  // calls after it are given that same map.
  Add(errs, ValidateVolumes(spec["volumes"], podName, path.Child("volumes"), volumes));
  Add(errs, ValidateContainers(spec["containers"], volumes, path.Child("containers"), false));
  Add(errs, ValidateInitContainers(spec["initContainers"], spec["containers"], volumes, path.Child("initContainers")));
  Add(errs, ValidateEphemeralContainers(spec["ephemeralContainers"], spec["containers"], spec["initContainers"],
                                        volumes, path.Child("ephemeralContainers")));
  std::string_view restart = spec["restartPolicy"].str();
  // An empty policy is an error rather than a cue to pick a default, so defaults have to be filled
  // in before validation. The same goes for dnsPolicy.
  if (restart.empty()) {
    errs.push_back(field::Required(path.Child("restartPolicy"), ""));
  } else if (restart != "Always" && restart != "OnFailure" && restart != "Never") {
    errs.push_back(field::NotSupported(path.Child("restartPolicy"), restart, {"Always", "OnFailure", "Never"}));
  }
  std::string_view dns = spec["dnsPolicy"].str();
  if (dns.empty()) {
    errs.push_back(field::Required(path.Child("dnsPolicy"), ""));
  } else if (dns != "ClusterFirstWithHostNet" && dns != "ClusterFirst" && dns != "Default" && dns != "None") {
    errs.push_back(field::NotSupported(path.Child("dnsPolicy"), dns,
                                       {"ClusterFirstWithHostNet", "ClusterFirst", "Default", "None"}));
  }
  for (const auto& [k, v] : spec["nodeSelector"].entries())
    Add(errs, ValidateLabel(k, v.str(), path.Child("nodeSelector")));
  Add(errs, ValidatePodSecurityContext(spec, path));
  Add(errs, ValidateAffinity(spec["affinity"], path.Child("affinity")));
  Add(errs, validateDNSConfig(spec, path.Child("dnsConfig")));
  auto gates = spec["readinessGates"].list();
  for (std::size_t i = 0; i < gates.size(); ++i) {
    std::string_view ct = gates[i]["conditionType"].str();
    Add(errs, nameRule(IsQualifiedName(ct), path.Child("readinessGates").Index(i).Child("conditionType"), ct));
  }
  Add(errs, validateTopologySpread(spec["topologySpreadConstraints"], path.Child("topologySpreadConstraints")));
  Add(errs, validateWindowsHostProcess(spec, path));
  // Empty means not set here and for the other names guarded by empty(), so the name rule runs
  // only on a given value.
  if (std::string_view sa = spec["serviceAccountName"].str(); !sa.empty()) {
    Add(errs, nameRule(ValidateServiceAccountName(sa, false), path.Child("serviceAccountName"), sa));
  }
  if (std::string_view node = spec["nodeName"].str(); !node.empty()) {
    Add(errs, nameRule(NameIsDNSSubdomain(node, false), path.Child("nodeName"), node));
  }
  // An absent deadline is fine, but a given 0 is refused. Reading into long long lets 2147483648
  // be compared with INT_MAX and fail.
  if (Node ads = spec["activeDeadlineSeconds"]; ads.Has()) {
    long long v = ads.Integer();
    if (v < 1 || v > INT_MAX)
      errs.push_back(field::Invalid(path.Child("activeDeadlineSeconds"), v, InclusiveRangeError(1, INT_MAX)));
  }
  if (std::string_view h = spec["hostname"].str(); !h.empty())
    Add(errs, ValidateDNS1123Label(h, path.Child("hostname")));
  if (std::string_view s = spec["subdomain"].str(); !s.empty())
    Add(errs, ValidateDNS1123Label(s, path.Child("subdomain")));
  if (spec["tolerations"].size() > 0) Add(errs, ValidateTolerations(spec["tolerations"], path.Child("tolerations")));
  if (spec["hostAliases"].size() > 0) Add(errs, validateHostAliases(spec["hostAliases"], path.Child("hostAliases")));
  if (std::string_view pc = spec["priorityClassName"].str(); !pc.empty()) {
    Add(errs, nameRule(NameIsDNSSubdomain(pc, false), path.Child("priorityClassName"), pc));
  }
  // Tested by presence, so an empty runtimeClassName still reaches the name rule, unlike an empty
  // priorityClassName.
  if (Node rc = spec["runtimeClassName"]; rc.Has()) {
    Add(errs, nameRule(NameIsDNSSubdomain(rc.str(), false), path.Child("runtimeClassName"), rc.str()));
  }
  // The field may be absent, but present and empty is reported as a missing value.
  if (Node pp = spec["preemptionPolicy"]; pp.Has()) {
    if (pp.str().empty()) {
      errs.push_back(field::Required(path.Child("preemptionPolicy"), ""));
    } else if (pp.str() != "PreemptLowerPriority" && pp.str() != "Never") {
      errs.push_back(field::NotSupported(path.Child("preemptionPolicy"), pp.str(), {"PreemptLowerPriority", "Never"}));
    }
  }
  // Overhead is a single map of quantities with no requests to compare, so an empty Node takes
  // their place. Its errors fall under overhead.limits, because the callee adds that step to the
  // path.
  if (Node oh = spec["overhead"]; oh.Has()) {
    // Checked as the limits of a resource requirement.
    Add(errs, ValidateResourceRequirements(oh, Node(), path.Child("overhead")));
  }
  return errs;
}

}  // namespace kube::validation::pod
