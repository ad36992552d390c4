// Scheduling constraints: node and pod affinity, tolerations, topology spread.
#include <fmt/format.h>

#include "kube/validation/internal/goformat.h"
#include "kube/validation/names.h"
#include "kube/validation/objectmeta.h"
#include "kube/validation/pod/rules.h"

namespace kube::validation::pod {
namespace {

// Checks the parts of a pod spec that steer where it runs, gathering errors in a list instead of
// stopping at the first one. ValidateAffinity walks node affinity down through terms to single
// requirements, and sends both podAffinity and podAntiAffinity through one shared helper.
// ValidateTolerations stands apart and judges each toleration by itself. The helpers get the path
// of the value they check and extend it for its members, so an error carries the full field path.
// Nothing is kept between calls, and the order of the checks is the order of the errors.
ErrorList validateNodeSelectorRequirement(Node rq, const Path& path) {
  ErrorList errs;
  std::string_view op = rq["operator"].str();
  std::size_t n = rq["values"].size();
  // The operator fixes how many values may be given: one or more for In and NotIn, none for Exists
  // and DoesNotExist, exactly one for Gt and Lt. Gt with two values is therefore an error, as is
  // Gt with none. An empty operator matches no branch and is reported as invalid.
  if (op == "In" || op == "NotIn") {
    if (n == 0)
      errs.push_back(field::Required(path.Child("values"), "must be specified when `operator` is 'In' or 'NotIn'"));
  } else if (op == "Exists" || op == "DoesNotExist") {
    if (n > 0) {
      errs.push_back(
          field::Forbidden(path.Child("values"), "may not be specified when `operator` is 'Exists' or 'DoesNotExist'"));
    }
  } else if (op == "Gt" || op == "Lt") {
    if (n != 1)
      errs.push_back(
          field::Required(path.Child("values"), "must be specified single value when `operator` is 'Lt' or 'Gt'"));
  } else {
    errs.push_back(field::Invalid(path.Child("operator"), op, "not a valid selector operator"));
  }
  // The key is checked whatever the operator branch found, so one requirement can yield errors for
  // both.
  Add(errs, ValidateLabelName(rq["key"].str(), path.Child("key")));
  return errs;
}

// Node fields are far narrower than node labels: the operator must be In or NotIn, the list must
// hold exactly one value, and the key must be metadata.name. Operator and key are judged
// separately, so both can be reported.
ErrorList validateNodeFieldSelectorRequirement(Node rq, const Path& path) {
  ErrorList errs;
  std::string_view op = rq["operator"].str();
  if (op == "In" || op == "NotIn") {
    if (rq["values"].size() != 1) {
      errs.push_back(field::Required(
          path.Child("values"), "must be only one value when `operator` is 'In' or 'NotIn' for node field selector"));
    }
  } else {
    errs.push_back(field::Invalid(path.Child("operator"), op, "not a valid selector operator"));
  }
  if (rq["key"].str() != "metadata.name") {
    errs.push_back(field::Invalid(path.Child("key"), rq["key"].str(), "not a valid field selector key"));
  } else {
    // Values are read as node names, which makes sense only once the key is known to be
    // metadata.name. The loop still visits the whole list when the count was wrong: two malformed
    // names give the count error and then errors for each name.
    auto values = rq["values"].list();
    for (std::size_t i = 0; i < values.size(); ++i) {
      for (const auto& m : NameIsDNSSubdomain(values[i].str(), false)) {
        errs.push_back(field::Invalid(path.Child("values").Index(i), values[i].str(), m));
      }
    }
  }
  return errs;
}

// A term with neither list passes without an error. Expressions go before fields to keep the order
// of the errors.
ErrorList validateNodeSelectorTerm(Node term, const Path& path) {
  ErrorList errs;
  auto exprs = term["matchExpressions"].list();
  for (std::size_t j = 0; j < exprs.size(); ++j) {
    Add(errs, validateNodeSelectorRequirement(exprs[j], path.Child("matchExpressions").Index(j)));
  }
  auto fields = term["matchFields"].list();
  for (std::size_t j = 0; j < fields.size(); ++j) {
    Add(errs, validateNodeFieldSelectorRequirement(fields[j], path.Child("matchFields").Index(j)));
  }
  return errs;
}

ErrorList validatePodAffinityTerm(Node term, const Path& path) {
  ErrorList errs;
  Add(errs, ValidateLabelSelector(term["labelSelector"], path.Child("labelSelector")));
  Add(errs, ValidateLabelSelector(term["namespaceSelector"], path.Child("namespaceSelector")));
  // Errors about entries of namespaces are put at the member path namespace without an index, so
  // several bad entries share a path and differ by their value.
  for (const auto& ns : term["namespaces"].list()) {
    for (const auto& m : ValidateNamespaceName(ns.str(), false))
      errs.push_back(field::Invalid(path.Child("namespace"), ns.str(), m));
  }
  // An empty key is reported as required and then still goes through ValidateLabelName, whose
  // messages are added after it.
  if (term["topologyKey"].str().empty()) errs.push_back(field::Required(path.Child("topologyKey"), "can not be empty"));
  Add(errs, ValidateLabelName(term["topologyKey"].str(), path.Child("topologyKey")));
  return errs;
}

ErrorList validatePodAffinityKind(Node a, const Path& path) {
  ErrorList errs;
  auto req = a["requiredDuringSchedulingIgnoredDuringExecution"].list();
  for (std::size_t i = 0; i < req.size(); ++i) {
    Add(errs, validatePodAffinityTerm(req[i], path.Child("requiredDuringSchedulingIgnoredDuringExecution").Index(i)));
  }
  auto pref = a["preferredDuringSchedulingIgnoredDuringExecution"].list();
  for (std::size_t j = 0; j < pref.size(); ++j) {
    Path p = path.Child("preferredDuringSchedulingIgnoredDuringExecution").Index(j);
    long long w = pref[j]["weight"].Integer();
    // Both ends are inclusive: 1 and 100 pass, 0 and 101 fail. A bad weight does not keep the term
    // below from being checked.
    if (w <= 0 || w > 100) errs.push_back(field::Invalid(p.Child("weight"), w, "must be in the range 1-100"));
    Add(errs, validatePodAffinityTerm(pref[j]["podAffinityTerm"], p.Child("podAffinityTerm")));
  }
  return errs;
}

}  // namespace

ErrorList ValidateAffinity(Node affinity, const Path& path) {
  ErrorList errs;
  if (!affinity.Has()) return errs;
  if (Node na = affinity["nodeAffinity"]; na.Has()) {
    Path p = path.Child("nodeAffinity");
    if (Node req = na["requiredDuringSchedulingIgnoredDuringExecution"]; req.Has()) {
      // The path goes down two members at once, so that an empty list is reported at
      // nodeSelectorTerms itself and each term adds its index to it.
      Path tp = p.Child({"requiredDuringSchedulingIgnoredDuringExecution", "nodeSelectorTerms"});
      auto terms = req["nodeSelectorTerms"].list();
      // Required node affinity that is present must hold a term, while the preferred list further
      // down may be empty.
      if (terms.empty()) {
        errs.push_back(field::Required(tp, "must have at least one node selector term"));
      } else {
        for (std::size_t i = 0; i < terms.size(); ++i) Add(errs, validateNodeSelectorTerm(terms[i], tp.Index(i)));
      }
    }
    auto pref = na["preferredDuringSchedulingIgnoredDuringExecution"].list();
    for (std::size_t i = 0; i < pref.size(); ++i) {
      Path pp = p.Child("preferredDuringSchedulingIgnoredDuringExecution").Index(i);
      long long w = pref[i]["weight"].Integer();
      if (w <= 0 || w > 100) errs.push_back(field::Invalid(pp.Child("weight"), w, "must be in the range 1-100"));
      // A preference is a single term, not a list of terms, hence no index after its path.
      Add(errs, validateNodeSelectorTerm(pref[i]["preference"], pp.Child("preference")));
    }
  }
  if (Node pa = affinity["podAffinity"]; pa.Has()) Add(errs, validatePodAffinityKind(pa, path.Child("podAffinity")));
  if (Node pa = affinity["podAntiAffinity"]; pa.Has())
    Add(errs, validatePodAffinityKind(pa, path.Child("podAntiAffinity")));
  return errs;
}

ErrorList ValidateTolerations(Node tolerations, const Path& path) {
  ErrorList errs;
  auto list = tolerations.list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node t = list[i];
    Path idx = path.Index(i);
    std::string_view key = t["key"].str(), op = t["operator"].str(), value = t["value"].str(),
                     effect = t["effect"].str();
    if (!key.empty()) Add(errs, ValidateLabelName(key, idx.Child("key")));
    // An empty key stands for all keys, which fits only Exists. The test is against the literal
    // text, so an empty operator fails here too, although it counts as Equal further down.
    if (key.empty() && op != "Exists") {
      errs.push_back(
          field::Invalid(idx.Child("operator"), op,
                         "operator must be Exists when `key` is empty, which means \"match all values and all keys\""));
    }
    if (t["tolerationSeconds"].Has() && effect != "NoExecute") {
      errs.push_back(
          field::Invalid(idx.Child("effect"), effect, "effect must be 'NoExecute' when `tolerationSeconds` is set"));
    }
    // An empty operator is treated as Equal. The messages about the value are joined with ";" so
    // that one bad value gives a single error, reported at operator.
    if (op == "Equal" || op.empty()) {
      auto msgs = IsValidLabelValue(value);
      if (!msgs.empty()) {
        std::string joined;
        for (std::size_t k = 0; k < msgs.size(); ++k) joined += (k ? ";" : "") + msgs[k];
        errs.push_back(field::Invalid(idx.Child("operator"), value, joined));
      }
    } else if (op == "Exists") {
      if (!value.empty()) {
        // The error shows the whole toleration the way Go prints the struct. Doubled braces are
        // fmt's escape for literal ones, and a set tolerationSeconds is shown as "(...)" because
        // Go would print a pointer there.
        std::string raw =
            fmt::format("core.Toleration{{Key:{}, Operator:{}, Value:{}, Effect:{}, TolerationSeconds:{}}}",
                        internal::GoQuote(key), internal::GoQuote(op), internal::GoQuote(value),
                        internal::GoQuote(effect), t["tolerationSeconds"].Has() ? "(*int64)(...)" : "(*int64)(nil)");
        errs.push_back(field::Invalid(idx.Child("operator"), field::Value::Raw(raw),
                                      "value must be empty when `operator` is 'Exists'"));
      }
    } else {
      errs.push_back(field::NotSupported(idx.Child("operator"), op, {"Equal", "Exists"}));
    }
    // An empty effect is accepted, since in the API it matches all effects.
    if (!effect.empty() && effect != "NoSchedule" && effect != "PreferNoSchedule" && effect != "NoExecute") {
      errs.push_back(field::NotSupported(idx.Child("effect"), effect, {"NoSchedule", "PreferNoSchedule", "NoExecute"}));
    }
  }
  return errs;
}

}  // namespace kube::validation::pod
