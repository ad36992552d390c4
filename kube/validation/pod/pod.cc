// The creation rules for a whole Pod: metadata, Pod-specific annotations, the pod spec and the
// checks that apply to Pods but not to pod templates.
#include <fmt/format.h>
#include <boost/json.hpp>

#include <map>
#include <optional>
#include <set>

#include "kube/validation/internal/goformat.h"
#include "kube/validation/objectmeta.h"
#include "kube/validation/pod.h"
#include "kube/validation/pod/rules.h"

namespace kube::validation {
namespace {

using field::ErrorList;
using field::Path;
using internal::Node;
using pod::Add;

// Checks a Pod about to be created and returns all errors found instead of stopping at the first.
// ValidatePodCreate wraps the JSON value in a Node for ValidatePod, which checks the metadata,
// then the annotations against the spec, then the spec through ValidatePodSpec, and last the rules
// for Pods alone. The helpers share no state; their results are appended to one ErrorList in the
// order the checks run. Of the keys below, those ending in a slash are prefixes completed by a
// container name.
constexpr std::string_view kMirrorPodAnnotation = "kubernetes.io/config.mirror";
constexpr std::string_view kTolerationsAnnotation = "scheduler.alpha.kubernetes.io/tolerations";
constexpr std::string_view kDeletionCostAnnotation = "controller.kubernetes.io/pod-deletion-cost";
constexpr std::string_view kSeccompPodAnnotation = "seccomp.security.alpha.kubernetes.io/pod";
constexpr std::string_view kSeccompContainerPrefix = "container.seccomp.security.alpha.kubernetes.io/";
constexpr std::string_view kAppArmorPrefix = "container.apparmor.security.beta.kubernetes.io/";

// Accepts three fixed spellings, or localhost/ followed by a path for ValidateLocalDescendingPath.
// The prefix has 10 characters, so localhost/profiles/a.json hands on profiles/a.json.
ErrorList validateSeccompAnnotationValue(std::string_view p, const Path& path) {
  if (p == "runtime/default" || p == "docker/default" || p == "unconfined") return {};
  if (p.starts_with("localhost/")) return pod::ValidateLocalDescendingPath(p.substr(10), path);
  return {field::Invalid(path, p, "must be a valid seccomp profile")};
}

// Tells whether the text is a decimal integer that fits in 32 signed bits. A plus sign and a
// leading zero are refused, as in +5 and 007, but 0 itself passes.
bool validDeletionCost(std::string_view v) {
  if (v.empty()) return false;
  if (!(v[0] == '-' || v == "0" || (v[0] >= '1' && v[0] <= '9'))) return false;
  std::string_view digits = v[0] == '-' ? v.substr(1) : v;
  // Ten digits are enough for 2147483647, and the cap keeps std::stoll below from throwing
  // out_of_range. A lone minus sign leaves no digits and fails here.
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // The digit count lets 2147483648 through, so the value is compared in a wider type, where that
  // one fails and -2147483648 passes.
  long long n = std::stoll(std::string(v));
  return n >= -2147483648LL && n <= 2147483647LL;
}

std::set<std::string> containerNames(Node spec) {
  std::set<std::string> names;
  pod::VisitContainers(spec, Path::New("spec"),
                       [&](Node c, const Path&) { names.insert(std::string(c["name"].str())); });
  return names;
}

ErrorList validatePodAnnotations(Node annotations, Node spec, const Path& path) {
  ErrorList errs;
  auto entries = annotations.entries();
  auto value = [&](std::string_view key) { return annotations[key]; };
  // Presence is what counts, so a mirror annotation with an empty value still demands
  // spec.nodeName.
  if (Node m = value(kMirrorPodAnnotation); m.Has() && spec["nodeName"].str().empty()) {
    errs.push_back(field::Invalid(path.Key(kMirrorPodAnnotation), m.str(),
                                  "must set spec.nodeName if mirror pod annotation is set"));
  }
  // The annotation holds tolerations as JSON text. Empty text is skipped, text that is malformed
  // or not an array gives one error, and [] needs no further check.
  if (std::string_view tol = value(kTolerationsAnnotation).str(); !tol.empty()) {
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(tol, ec);
    if (ec || !parsed.is_array()) {
      errs.push_back(field::Invalid(path, kTolerationsAnnotation,
                                    ec ? "invalid character looking for beginning of value"
                                       : "json: cannot unmarshal value into Go value of type []core.Toleration"));
    } else if (!parsed.get_array().empty()) {
      // The Node points into parsed, so this validation has to finish inside the block.
      Add(errs, pod::ValidateTolerations(Node(&parsed), path.Child(kTolerationsAnnotation)));
    }
  }
  if (Node cost = value(kDeletionCostAnnotation); cost.Has() && !validDeletionCost(cost.str())) {
    errs.push_back(field::Invalid(path.Key(kDeletionCostAnnotation), cost.str(), "must be a 32bit integer"));
  }
  if (Node s = value(kSeccompPodAnnotation); s.Has()) {
    Add(errs, validateSeccompAnnotationValue(s.str(), path.Child(kSeccompPodAnnotation)));
  }
  for (const auto& [k, v] : entries) {
    if (k.starts_with(kSeccompContainerPrefix)) Add(errs, validateSeccompAnnotationValue(v.str(), path.Child(k)));
  }
  std::set<std::string> containers = containerNames(spec);
  // What follows the prefix in an AppArmor key is the container name, which must be among those in
  // the spec. The profile is judged whether or not the container was found, so one entry can yield
  // two errors.
  for (const auto& [k, v] : entries) {
    if (!k.starts_with(kAppArmorPrefix)) continue;
    std::string_view container = std::string_view(k).substr(kAppArmorPrefix.size());
    if (!containers.count(std::string(container)))
      errs.push_back(field::Invalid(path.Key(k), container, "container not found"));
    std::string_view profile = v.str();
    if (!profile.empty() && profile != "runtime/default" && profile != "unconfined" &&
        !profile.starts_with("localhost/")) {
      errs.push_back(field::Invalid(path.Key(k), profile,
                                    fmt::format("invalid AppArmor profile name: {}", internal::GoQuote(profile))));
    }
  }
  return errs;
}

// A seccomp profile given both as annotation and as field must say the same.
std::optional<field::Error> seccompMatch(std::string_view annotation, Node sp, const Path& path) {
  // Types other than the three below yield no error here, as this function only compares the two
  // sources.
  std::string_view type = sp["type"].str();
  if (type == "Unconfined") {
    if (annotation != "unconfined")
      return field::Forbidden(path.Child("type"), "seccomp type in annotation and field must match");
  } else if (type == "RuntimeDefault") {
    if (annotation != "runtime/default" && annotation != "docker/default") {
      return field::Forbidden(path.Child("type"), "seccomp type in annotation and field must match");
    }
  } else if (type == "Localhost") {
    if (!annotation.starts_with("localhost/")) {
      return field::Forbidden(path.Child("type"), "seccomp type in annotation and field must match");
    }
    // Both sides must name the same profile: localhost/a.json matches a localhostProfile of
    // a.json, and a missing localhostProfile is a mismatch. The prefix check above keeps substr in
    // bounds.
    if (!sp["localhostProfile"].Has() || annotation.substr(10) != sp["localhostProfile"].str()) {
      return field::Forbidden(path.Child("localhostProfile"), "seccomp profile in annotation and field must match");
    }
  }
  return std::nullopt;
}

// Compares annotation and field for the pod, then for each visited container, and only where both
// are present. The pod annotation is never compared with a container's field, since containers are
// looked up by their own key.
ErrorList validateSeccompAnnotationsAndFields(Node annotations, Node spec, const Path& specPath) {
  ErrorList errs;
  if (Node sp = spec["securityContext"]["seccompProfile"]; sp.Has()) {
    if (Node a = annotations[kSeccompPodAnnotation]; a.Has()) {
      if (auto e = seccompMatch(a.str(), sp, specPath.Child({"securityContext", "seccompProfile"}))) errs.push_back(*e);
    }
  }
  pod::VisitContainers(spec, specPath, [&](Node c, const Path& cp) {
    Node sp = c["securityContext"]["seccompProfile"];
    if (!sp.Has()) return;
    Node a = annotations[std::string(kSeccompContainerPrefix) + std::string(c["name"].str())];
    if (!a.Has()) return;
    if (auto e = seccompMatch(a.str(), sp, cp.Child({"securityContext", "seccompProfile"}))) errs.push_back(*e);
  });
  return errs;
}

}  // namespace

// Entry point for raw JSON. The Scratch is handed to Node::Of and lives until ValidatePod has
// returned.
ErrorList ValidatePodCreate(const boost::json::value& podValue) {
  internal::Scratch scratch;
  return pod::ValidatePod(Node::Of(podValue, scratch));
}

// Runs each group of checks even when an earlier one failed, so the caller sees the errors of a
// Pod in one pass.
ErrorList pod::ValidatePod(Node pod) {
  ErrorList errs;
  Node meta = pod["metadata"];
  Node spec = pod["spec"];
  Path metaPath = Path::New("metadata");
  Path specPath = Path::New("spec");

  // Object metadata under the Pod name rules, with a namespace.
  ObjectMetaFields names{std::string(meta["name"].str()), std::string(meta["generateName"].str()),
                         std::string(meta["namespace"].str()), meta["generation"].Integer()};
  Add(errs, ValidateObjectMetaNames(names, true, ValidatePodName, metaPath));
  for (const auto& [k, v] : meta["labels"].entries()) Add(errs, ValidateLabel(k, v.str(), metaPath.Child("labels")));
  {
    // ValidateAnnotations takes a plain map rather than a Node, so keys and values are copied out
    // first.
    std::map<std::string, std::string> annotations;
    for (const auto& [k, v] : meta["annotations"].entries()) annotations.emplace(k, std::string(v.str()));
    Add(errs, ValidateAnnotations(annotations, metaPath.Child("annotations")));
  }
  {
    std::vector<OwnerReferenceFields> refs;
    for (const auto& r : meta["ownerReferences"].list()) {
      OwnerReferenceFields f{std::string(r["apiVersion"].str()), std::string(r["kind"].str()),
                             std::string(r["name"].str()), std::string(r["uid"].str()), std::nullopt};
      // An absent field leaves controller as nullopt, which keeps unset apart from an explicit
      // false.
      if (r["controller"].Has()) f.controller = r["controller"].Boolean();
      refs.push_back(std::move(f));
    }
    Add(errs, ValidateOwnerReferences(refs, metaPath.Child("ownerReferences")));
  }
  Add(errs, ValidateFinalizers(meta["finalizers"].Strings(), metaPath.Child("finalizers")));
  if (meta["managedFields"].Has()) {
    std::vector<ManagedFieldsEntryFields> entries;
    for (Node e : meta["managedFields"].list()) {
      entries.push_back({std::string(e["manager"].str()), std::string(e["operation"].str()),
                         std::string(e["fieldsType"].str()), std::string(e["subresource"].str())});
    }
    Add(errs, ValidateManagedFields(entries, metaPath.Child("managedFields")));
  }
  // Finalizers without a domain must be one of Kubernetes' own.
  auto finalizers = meta["finalizers"].Strings();
  // Here a slash is enough to count as qualified: example.com/cleanup passes this loop and cleanup
  // does not.
  for (std::size_t i = 0; i < finalizers.size(); ++i) {
    Path p = metaPath.Child("finalizers").Index(i);
    if (finalizers[i].find('/') == std::string::npos && finalizers[i] != "kubernetes" && finalizers[i] != "orphan" &&
        finalizers[i] != "foregroundDeletion") {
      errs.push_back(
          field::Invalid(p, finalizers[i], "name is neither a standard finalizer name nor is it fully qualified"));
    }
  }

  Add(errs, validatePodAnnotations(meta["annotations"], spec, metaPath.Child("annotations")));
  Add(errs, pod::ValidatePodSpec(spec, meta["name"].str(), specPath));

  // Service account tokens can only be projected for a named service account.
  if (spec["serviceAccountName"].str().empty()) {
    auto vols = spec["volumes"].list();
    for (std::size_t vi = 0; vi < vols.size(); ++vi) {
      auto sources = vols[vi]["projected"]["sources"].list();
      for (std::size_t si = 0; si < sources.size(); ++si) {
        // Each offending source gets its own error with both indexes in the path, such as
        // spec.volumes[0].projected.sources[1].serviceAccountToken.
        if (sources[si]["serviceAccountToken"].Has()) {
          errs.push_back(field::Forbidden(specPath.Child("volumes")
                                              .Index(vi)
                                              .Child({"projected", "sources"})
                                              .Index(si)
                                              .Child("serviceAccountToken"),
                                          "must not be specified when serviceAccountName is not set"));
        }
      }
    }
  }
  Add(errs, pod::ValidateContainersOnlyForPod(spec["containers"], specPath.Child("containers")));
  Add(errs, pod::ValidateContainersOnlyForPod(spec["initContainers"], specPath.Child("initContainers")));
  // Needs the annotations as well as the spec, so it runs here and not in ValidatePodSpec, which
  // gets no metadata beyond the name.
  Add(errs, validateSeccompAnnotationsAndFields(meta["annotations"], spec, specPath));

  // An empty list is tolerated. ValidatePodSpec has already checked the entries themselves, so
  // their errors can appear beside this one.
  if (spec["ephemeralContainers"].size() > 0) {
    errs.push_back(field::Forbidden(specPath.Child("ephemeralContainers"), "cannot be set on create"));
  }
  return errs;
}

}  // namespace kube::validation
