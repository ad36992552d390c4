// Security contexts of the pod and of containers: user and group IDs, sysctls, seccomp,
// Windows options, privilege.
#include <fmt/format.h>
#include <re2/re2.h>

#include <set>

#include "kube/validation/internal/goformat.h"
#include "kube/validation/names.h"
#include "kube/validation/pod/rules.h"

namespace kube::validation::pod {
namespace {

// Checks the security settings of a pod and of its containers and returns the errors found.
// ValidatePodSecurityContext takes the whole spec, because some of its rules compare the context
// with host settings and container ports, while ValidateContainerSecurityContext needs only the
// context itself. Both pass their user and group IDs, seccomp profile and Windows options to the
// same helpers, so a change in one of these affects pods and containers alike. An absent context
// or option block gives an empty list.
const std::string kSysctlSegmentFmt = "[a-z0-9]([-_a-z0-9]*[a-z0-9])?";
// Segments joined by periods, as in kernel.shm_rmid_forced, where the segments are "kernel" and
// "shm_rmid_forced". It is built from the segment constant at start-up, so it has to stay below it
// in this file.
const std::string kSysctlFmt = "(" + kSysctlSegmentFmt + "\\.)*" + kSysctlSegmentFmt;
constexpr int kSysctlMaxLength = 253;

// The static local builds the pattern on the first call and reuses it afterwards.
const Pattern& sysctlName() {
  static const Pattern pattern(kSysctlFmt);
  return pattern;
}

// Each name gets at most one error, from the first test that fails: empty, then length or pattern,
// then repeated.
ErrorList validateSysctls(Node sysctls, const Path& path) {
  ErrorList errs;
  std::set<std::string> names;
  auto list = sysctls.list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string name(list[i]["name"].str());
    Path p = path.Index(i).Child("name");
    if (name.empty()) {
      errs.push_back(field::Required(p, ""));
    } else if (name.size() > static_cast<std::size_t>(kSysctlMaxLength) || !sysctlName().FullMatch(name)) {
      errs.push_back(field::Invalid(
          p, name, fmt::format("must have at most {} characters and match regex {}", kSysctlMaxLength, kSysctlFmt)));
    } else if (names.count(name)) {
      errs.push_back(field::Duplicate(p, name));
    }
    // Names are recorded even when they were refused, which is harmless: a repeated bad name stops
    // at an earlier branch and never reaches the duplicate test. The list "a", "a" gives one
    // duplicate error, at index 1.
    names.insert(name);
  }
  return errs;
}

// Shared by the pod and container contexts. Has() separates an unset ID from one set to 0, so a
// given 0 is still passed to the range check.
void checkIDs(ErrorList& errs, Node sc, const Path& path) {
  if (Node u = sc["runAsUser"]; u.Has()) {
    for (const auto& m : IsValidUserID(u.Integer()))
      errs.push_back(field::Invalid(path.Child("runAsUser"), u.Integer(), m));
  }
  if (Node g = sc["runAsGroup"]; g.Has()) {
    for (const auto& m : IsValidGroupID(g.Integer()))
      errs.push_back(field::Invalid(path.Child("runAsGroup"), g.Integer(), m));
  }
}

// Used with PartialMatch, so a single control character anywhere in the text is enough.
const RE2& ctrlRegex() {
  static const RE2 re("[[:cntrl:]]+");
  return re;
}

// Renders the profile the way Go prints the struct. The pointer is written as set without a
// condition, because the one caller gets here only when localhostProfile is present.
std::string goSeccompProfile(Node sp) {
  return fmt::format("core.SeccompProfile{{Type:{}, LocalhostProfile:(*string)(...)}}",
                     internal::GoQuote(sp["type"].str()));
}

}  // namespace

ErrorList ValidateSeccompProfileField(Node sp, const Path& path) {
  ErrorList errs;
  if (!sp.Has()) return errs;
  std::string_view type = sp["type"].str();
  if (type.empty()) {
    errs.push_back(field::Required(path.Child("type"), "type is required when seccompProfile is set"));
  } else if (type != "Localhost" && type != "RuntimeDefault" && type != "Unconfined") {
    errs.push_back(field::NotSupported(path.Child("type"), type, {"Localhost", "RuntimeDefault", "Unconfined"}));
  }
  // This is a separate test, not part of the chain above, so a profile with an empty type and a
  // localhostProfile gets two errors: the type is required, and the profile is not allowed without
  // Localhost.
  if (type == "Localhost") {
    if (!sp["localhostProfile"].Has()) {
      errs.push_back(field::Required(path.Child("localhostProfile"), "must be set when seccomp type is Localhost"));
    } else {
      Add(errs, ValidateLocalDescendingPath(sp["localhostProfile"].str(), path.Child("localhostProfile")));
    }
  } else if (sp["localhostProfile"].Has()) {
    errs.push_back(field::Invalid(path.Child("localhostProfile"), field::Value::Raw(goSeccompProfile(sp)),
                                  "can only be set when seccomp type is Localhost"));
  }
  return errs;
}

// The three options are independent, and each is judged only when it is set; set but empty is an
// error for gmsaCredentialSpec and runAsUserName.
ErrorList ValidateWindowsOptions(Node w, const Path& path) {
  ErrorList errs;
  if (!w.Has()) return errs;
  if (Node n = w["gmsaCredentialSpecName"]; n.Has()) {
    for (const auto& m : IsDNS1123Subdomain(n.str()))
      errs.push_back(field::Invalid(path.Child("gmsaCredentialSpecName"), n.str(), m));
  }
  if (Node s = w["gmsaCredentialSpec"]; s.Has()) {
    // The limit counts bytes and is inclusive, so 65536 pass and 65537 fail.
    if (s.str().empty()) {
      errs.push_back(
          field::Invalid(path.Child("gmsaCredentialSpec"), s.str(), "gmsaCredentialSpec cannot be an empty string"));
    } else if (s.str().size() > 64 * 1024) {
      errs.push_back(
          field::Invalid(path.Child("gmsaCredentialSpec"), s.str(), "gmsaCredentialSpec size must be under 64 KiB"));
    }
  }
  if (Node u = w["runAsUserName"]; u.Has()) {
    std::string_view name = u.str();
    Path p = path.Child("runAsUserName");
    if (name.empty()) {
      errs.push_back(field::Invalid(p, name, "runAsUserName cannot be an empty string"));
    } else if (RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), ctrlRegex())) {
      errs.push_back(field::Invalid(p, name, "runAsUserName cannot contain control characters"));
    } else {
      std::vector<std::string_view> parts;
      std::size_t start = 0;
      // Splits at each backslash and keeps empty pieces: "CORP\bob" gives "CORP" and "bob", "bob"
      // gives one piece, and "a\b\c" gives three and is refused. "\bob" gives an empty domain,
      // which still counts as a domain and fails both format patterns below.
      while (true) {
        auto bs = name.find('\\', start);
        parts.push_back(name.substr(start, bs == std::string_view::npos ? std::string_view::npos : bs - start));
        if (bs == std::string_view::npos) break;
        start = bs + 1;
      }
      if (parts.size() > 2) {
        errs.push_back(field::Invalid(p, name, "runAsUserName cannot contain more than one backslash"));
      } else {
        bool hasDomain = parts.size() == 2;
        std::string_view domain = hasDomain ? parts[0] : std::string_view();
        std::string_view user = hasDomain ? parts[1] : parts[0];
        if (domain.size() >= 256) {
          errs.push_back(field::Invalid(p, name, "runAsUserName's Domain length must be under 256 characters"));
        }
        // A NetBIOS name here has 1 to 15 characters, and a period is barred only in first place.
        // The static patterns are compiled once.
        static const RE2 netBios(R"(^[^\\/:\*\?"<>|\.][^\\/:\*\?"<>|]{0,14}$)");
        static const RE2 dns(
            R"(^[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$)");
        static const RE2 dotsSpaces(R"(^[\. ]+$)");
        static const RE2 badChars(R"(["/\\:;|=,\+\*\?<>@\[\]])");
        re2::StringPiece d(domain.data(), domain.size());
        re2::StringPiece us(user.data(), user.size());
        // Matching either format is enough, so a domain too long for NetBIOS can still pass as a
        // DNS name. A user without a domain skips this test.
        if (hasDomain && !RE2::PartialMatch(d, netBios) && !RE2::PartialMatch(d, dns)) {
          errs.push_back(
              field::Invalid(p, name, "runAsUserName's Domain doesn't match the NetBios nor the DNS format"));
        }
        if (user.empty()) {
          errs.push_back(field::Invalid(p, name, "runAsUserName's User cannot be empty"));
        } else if (user.size() > 104) {
          errs.push_back(field::Invalid(p, name, "runAsUserName's User length must not be longer than 104 characters"));
        }
        // The pattern needs at least one character, so an empty user is reported once, by the test
        // above. The length and character tests are not exclusive: one name can collect several
        // errors.
        if (RE2::PartialMatch(us, dotsSpaces)) {
          errs.push_back(field::Invalid(p, name, "runAsUserName's User cannot contain only periods or spaces"));
        }
        if (RE2::PartialMatch(us, badChars)) {
          errs.push_back(field::Invalid(
              p, name, "runAsUserName's User cannot contain the following characters: \"/\\:;|=,+*?<>@[]"));
        }
      }
    }
  }
  return errs;
}

ErrorList ValidatePodSecurityContext(Node spec, const Path& specPath) {
  ErrorList errs;
  Node sc = spec["securityContext"];
  Path path = specPath.Child("securityContext");
  // Without a securityContext nothing below runs, including the host network and process namespace
  // rules, which read their flags from the spec.
  if (!sc.Has()) return errs;
  // Under host networking every container port must equal its host port.
  if (spec["hostNetwork"].Boolean()) {
    auto ctrs = spec["containers"].list();
    for (std::size_t i = 0; i < ctrs.size(); ++i) {
      auto ports = ctrs[i]["ports"].list();
      for (std::size_t j = 0; j < ports.size(); ++j) {
        // With containerPort 80 and hostPort 8080 the error shows 80 and sits at containerPort.
        if (ports[j]["hostPort"].Integer() != ports[j]["containerPort"].Integer()) {
          errs.push_back(
              field::Invalid(specPath.Child("containers").Index(i).Child("ports").Index(j).Child("containerPort"),
                             ports[j]["containerPort"].Integer(), "must match `hostPort` when `hostNetwork` is true"));
        }
      }
    }
  }
  if (Node g = sc["fsGroup"]; g.Has()) {
    for (const auto& m : IsValidGroupID(g.Integer()))
      errs.push_back(field::Invalid(path.Child("fsGroup"), g.Integer(), m));
  }
  checkIDs(errs, sc, path);
  auto groups = sc["supplementalGroups"].list();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (const auto& m : IsValidGroupID(groups[i].Integer())) {
      errs.push_back(field::Invalid(path.Child("supplementalGroups").Index(i), groups[i].Integer(), m));
    }
  }
  // Both flags are read from the spec, yet the error is placed under securityContext, where
  // Kubernetes' internal pod type keeps them.
  if (spec["shareProcessNamespace"].Boolean() && spec["hostPID"].Boolean()) {
    errs.push_back(field::Invalid(path.Child("shareProcessNamespace"), true,
                                  "ShareProcessNamespace and HostPID cannot both be enabled"));
  }
  if (sc["sysctls"].size() != 0) Add(errs, validateSysctls(sc["sysctls"], path.Child("sysctls")));
  // Only an absent policy is skipped; one that is present but empty is reported as unsupported.
  if (Node p = sc["fsGroupChangePolicy"]; p.Has() && p.str() != "Always" && p.str() != "OnRootMismatch") {
    errs.push_back(field::NotSupported(path.Child("fsGroupChangePolicy"), p.str(), {"Always", "OnRootMismatch"}));
  }
  Add(errs, ValidateSeccompProfileField(sc["seccompProfile"], path.Child("seccompProfile")));
  Add(errs, ValidateWindowsOptions(sc["windowsOptions"], path.Child("windowsOptions")));
  return errs;
}

// Takes a container's own context. A privileged container can be reported twice: once by the
// policy below and again if it also sets allowPrivilegeEscalation to false.
ErrorList ValidateContainerSecurityContext(Node sc, const Path& path) {
  ErrorList errs;
  if (!sc.Has()) return errs;
  // Privileged containers are refused: the cluster policy allows none.
  if (sc["privileged"].Boolean())
    errs.push_back(field::Forbidden(path.Child("privileged"), "disallowed by cluster policy"));
  checkIDs(errs, sc, path);
  if (Node pm = sc["procMount"]; pm.Has() && pm.str() != "Default" && pm.str() != "Unmasked") {
    errs.push_back(field::NotSupported(path.Child("procMount"), pm.str(), {"Default", "Unmasked"}));
  }
  Add(errs, ValidateSeccompProfileField(sc["seccompProfile"], path.Child("seccompProfile")));
  // Only an explicit false conflicts with the settings below. An unset field is left alone, which
  // is why Has() comes first.
  if (Node ape = sc["allowPrivilegeEscalation"]; ape.Has() && !ape.Boolean()) {
    if (sc["privileged"].Boolean()) {
      errs.push_back(field::Invalid(path, field::Value::Raw("core.SecurityContext{...}"),
                                    "cannot set `allowPrivilegeEscalation` to false and `privileged` to true"));
    }
    // Compared with the exact text CAP_SYS_ADMIN, and each matching entry adds an error. The
    // errors sit at the context itself, since two of its members clash.
    for (const auto& cap : sc["capabilities"]["add"].list()) {
      if (cap.str() == "CAP_SYS_ADMIN") {
        errs.push_back(
            field::Invalid(path, field::Value::Raw("core.SecurityContext{...}"),
                           "cannot set `allowPrivilegeEscalation` to false and `capabilities.Add` CAP_SYS_ADMIN"));
      }
    }
  }
  Add(errs, ValidateWindowsOptions(sc["windowsOptions"], path.Child("windowsOptions")));
  return errs;
}

}  // namespace kube::validation::pod
