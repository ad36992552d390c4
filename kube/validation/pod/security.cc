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

const std::string kSysctlSegmentFmt = "[a-z0-9]([-_a-z0-9]*[a-z0-9])?";
const std::string kSysctlFmt = "(" + kSysctlSegmentFmt + "\\.)*" + kSysctlSegmentFmt;
constexpr int kSysctlMaxLength = 253;

const Pattern& sysctlName() {
  static const Pattern pattern(kSysctlFmt);
  return pattern;
}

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
      errs.push_back(field::Invalid(p, name, fmt::format("must have at most {} characters and match regex {}", kSysctlMaxLength, kSysctlFmt)));
    } else if (names.count(name)) {
      errs.push_back(field::Duplicate(p, name));
    }
    names.insert(name);
  }
  return errs;
}

void checkIDs(ErrorList& errs, Node sc, const Path& path) {
  if (Node u = sc["runAsUser"]; u.has()) {
    for (const auto& m : IsValidUserID(u.integer())) errs.push_back(field::Invalid(path.Child("runAsUser"), u.integer(), m));
  }
  if (Node g = sc["runAsGroup"]; g.has()) {
    for (const auto& m : IsValidGroupID(g.integer())) errs.push_back(field::Invalid(path.Child("runAsGroup"), g.integer(), m));
  }
}

const RE2& ctrlRegex() {
  static const RE2 re("[[:cntrl:]]+");
  return re;
}

std::string goSeccompProfile(Node sp) {
  return fmt::format("core.SeccompProfile{{Type:{}, LocalhostProfile:(*string)(...)}}", internal::GoQuote(sp["type"].str()));
}

}  // namespace

ErrorList validateSeccompProfileField(Node sp, const Path& path) {
  ErrorList errs;
  if (!sp.has()) return errs;
  std::string_view type = sp["type"].str();
  if (type.empty()) {
    errs.push_back(field::Required(path.Child("type"), "type is required when seccompProfile is set"));
  } else if (type != "Localhost" && type != "RuntimeDefault" && type != "Unconfined") {
    errs.push_back(field::NotSupported(path.Child("type"), type, {"Localhost", "RuntimeDefault", "Unconfined"}));
  }
  if (type == "Localhost") {
    if (!sp["localhostProfile"].has()) {
      errs.push_back(field::Required(path.Child("localhostProfile"), "must be set when seccomp type is Localhost"));
    } else {
      add(errs, validateLocalDescendingPath(sp["localhostProfile"].str(), path.Child("localhostProfile")));
    }
  } else if (sp["localhostProfile"].has()) {
    errs.push_back(field::Invalid(path.Child("localhostProfile"), field::Value::Raw(goSeccompProfile(sp)),
                                  "can only be set when seccomp type is Localhost"));
  }
  return errs;
}

ErrorList validateWindowsOptions(Node w, const Path& path) {
  ErrorList errs;
  if (!w.has()) return errs;
  if (Node n = w["gmsaCredentialSpecName"]; n.has()) {
    for (const auto& m : IsDNS1123Subdomain(n.str())) errs.push_back(field::Invalid(path.Child("gmsaCredentialSpecName"), n.str(), m));
  }
  if (Node s = w["gmsaCredentialSpec"]; s.has()) {
    if (s.str().empty()) {
      errs.push_back(field::Invalid(path.Child("gmsaCredentialSpec"), s.str(), "gmsaCredentialSpec cannot be an empty string"));
    } else if (s.str().size() > 64 * 1024) {
      errs.push_back(field::Invalid(path.Child("gmsaCredentialSpec"), s.str(), "gmsaCredentialSpec size must be under 64 KiB"));
    }
  }
  if (Node u = w["runAsUserName"]; u.has()) {
    std::string_view name = u.str();
    Path p = path.Child("runAsUserName");
    if (name.empty()) {
      errs.push_back(field::Invalid(p, name, "runAsUserName cannot be an empty string"));
    } else if (RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), ctrlRegex())) {
      errs.push_back(field::Invalid(p, name, "runAsUserName cannot contain control characters"));
    } else {
      std::vector<std::string_view> parts;
      std::size_t start = 0;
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
        static const RE2 netBios(R"(^[^\\/:\*\?"<>|\.][^\\/:\*\?"<>|]{0,14}$)");
        static const RE2 dns(
            R"(^[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$)");
        static const RE2 dotsSpaces(R"(^[\. ]+$)");
        static const RE2 badChars(R"(["/\\:;|=,\+\*\?<>@\[\]])");
        re2::StringPiece d(domain.data(), domain.size());
        re2::StringPiece us(user.data(), user.size());
        if (hasDomain && !RE2::PartialMatch(d, netBios) && !RE2::PartialMatch(d, dns)) {
          errs.push_back(field::Invalid(p, name, "runAsUserName's Domain doesn't match the NetBios nor the DNS format"));
        }
        if (user.empty()) {
          errs.push_back(field::Invalid(p, name, "runAsUserName's User cannot be empty"));
        } else if (user.size() > 104) {
          errs.push_back(field::Invalid(p, name, "runAsUserName's User length must not be longer than 104 characters"));
        }
        if (RE2::PartialMatch(us, dotsSpaces)) {
          errs.push_back(field::Invalid(p, name, "runAsUserName's User cannot contain only periods or spaces"));
        }
        if (RE2::PartialMatch(us, badChars)) {
          errs.push_back(field::Invalid(p, name, "runAsUserName's User cannot contain the following characters: \"/\\:;|=,+*?<>@[]"));
        }
      }
    }
  }
  return errs;
}

ErrorList validatePodSecurityContext(Node spec, const Path& specPath) {
  ErrorList errs;
  Node sc = spec["securityContext"];
  Path path = specPath.Child("securityContext");
  if (!sc.has()) return errs;
  // Under host networking every container port must equal its host port.
  if (spec["hostNetwork"].boolean()) {
    auto ctrs = spec["containers"].list();
    for (std::size_t i = 0; i < ctrs.size(); ++i) {
      auto ports = ctrs[i]["ports"].list();
      for (std::size_t j = 0; j < ports.size(); ++j) {
        if (ports[j]["hostPort"].integer() != ports[j]["containerPort"].integer()) {
          errs.push_back(field::Invalid(specPath.Child("containers").Index(i).Child("ports").Index(j).Child("containerPort"),
                                        ports[j]["containerPort"].integer(), "must match `hostPort` when `hostNetwork` is true"));
        }
      }
    }
  }
  if (Node g = sc["fsGroup"]; g.has()) {
    for (const auto& m : IsValidGroupID(g.integer())) errs.push_back(field::Invalid(path.Child("fsGroup"), g.integer(), m));
  }
  checkIDs(errs, sc, path);
  auto groups = sc["supplementalGroups"].list();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (const auto& m : IsValidGroupID(groups[i].integer())) {
      errs.push_back(field::Invalid(path.Child("supplementalGroups").Index(i), groups[i].integer(), m));
    }
  }
  if (spec["shareProcessNamespace"].boolean() && spec["hostPID"].boolean()) {
    errs.push_back(field::Invalid(path.Child("shareProcessNamespace"), true, "ShareProcessNamespace and HostPID cannot both be enabled"));
  }
  if (sc["sysctls"].size() != 0) add(errs, validateSysctls(sc["sysctls"], path.Child("sysctls")));
  if (Node p = sc["fsGroupChangePolicy"]; p.has() && p.str() != "Always" && p.str() != "OnRootMismatch") {
    errs.push_back(field::NotSupported(path.Child("fsGroupChangePolicy"), p.str(), {"Always", "OnRootMismatch"}));
  }
  add(errs, validateSeccompProfileField(sc["seccompProfile"], path.Child("seccompProfile")));
  add(errs, validateWindowsOptions(sc["windowsOptions"], path.Child("windowsOptions")));
  return errs;
}

ErrorList validateContainerSecurityContext(Node sc, const Path& path) {
  ErrorList errs;
  if (!sc.has()) return errs;
  // Privileged containers are refused: the cluster policy allows none.
  if (sc["privileged"].boolean()) errs.push_back(field::Forbidden(path.Child("privileged"), "disallowed by cluster policy"));
  checkIDs(errs, sc, path);
  if (Node pm = sc["procMount"]; pm.has() && pm.str() != "Default" && pm.str() != "Unmasked") {
    errs.push_back(field::NotSupported(path.Child("procMount"), pm.str(), {"Default", "Unmasked"}));
  }
  add(errs, validateSeccompProfileField(sc["seccompProfile"], path.Child("seccompProfile")));
  if (Node ape = sc["allowPrivilegeEscalation"]; ape.has() && !ape.boolean()) {
    if (sc["privileged"].boolean()) {
      errs.push_back(field::Invalid(path, field::Value::Raw("core.SecurityContext{...}"),
                                    "cannot set `allowPrivilegeEscalation` to false and `privileged` to true"));
    }
    for (const auto& cap : sc["capabilities"]["add"].list()) {
      if (cap.str() == "CAP_SYS_ADMIN") {
        errs.push_back(field::Invalid(path, field::Value::Raw("core.SecurityContext{...}"),
                                      "cannot set `allowPrivilegeEscalation` to false and `capabilities.Add` CAP_SYS_ADMIN"));
      }
    }
  }
  add(errs, validateWindowsOptions(sc["windowsOptions"], path.Child("windowsOptions")));
  return errs;
}

}  // namespace kube::validation::pod
