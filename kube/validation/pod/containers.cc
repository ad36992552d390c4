// Containers, init containers and ephemeral containers: names, images, ports, environment,
// mounts and devices, probes, lifecycle handlers, pull policy, resources, security context.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "kube/validation/internal/goformat.h"
#include "kube/validation/names.h"
#include "kube/validation/objectmeta.h"
#include "kube/validation/pod/rules.h"
#include "kube/validation/quantity.h"

namespace kube::validation::pod {
namespace {

// Whole paths an env fieldRef may use. Subscripted labels and annotations are not listed, because
// ValidateObjectFieldSelector checks their key instead of looking them up here.
const std::set<std::string> kEnvFieldPaths = {
    "metadata.name",           "metadata.namespace", "metadata.uid", "spec.nodeName",
    "spec.serviceAccountName", "status.hostIP",      "status.podIP", "status.podIPs"};
// Matched as complete strings by ValidateContainerResourceFieldSelector, for env and volume
// sources alike.
const std::set<std::string> kResourceFieldPaths = {"limits.cpu",   "limits.memory",   "limits.ephemeral-storage",
                                                   "requests.cpu", "requests.memory", "requests.ephemeral-storage"};

// A std::set iterates in order, so the supported values in an error message come out in the same
// order on each run.
std::vector<std::string> sorted(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

// Splits "metadata.labels['key']" into path and subscript.
bool splitSubscript(std::string_view fieldPath, std::string& path, std::string& subscript) {
  // For "metadata.labels['app']" the last two characters are cut, the first "['" is found, and the
  // result is path "metadata.labels" with subscript "app". The subscript may be empty, since the
  // key rules of the caller judge it.
  if (!fieldPath.ends_with("']")) return false;
  std::string_view s = fieldPath.substr(0, fieldPath.size() - 2);
  auto open = s.find("['");
  // Nothing before the bracket means there is no field to subscript. On false both outputs keep
  // their old values, so callers must not read them then.
  if (open == std::string_view::npos || open == 0) return false;
  path = std::string(s.substr(0, open));
  subscript = std::string(s.substr(open + 2));
  return true;
}

// The JSON type picks the rule: the string "http" is checked as a port name, while the number 8080
// is checked as a port number. The string "8080" is therefore judged as a name.
ErrorList validatePortNumOrName(Node port, const Path& path) {
  ErrorList errs;
  if (port.IsString()) {
    for (const auto& m : IsValidPortName(port.str())) errs.push_back(field::Invalid(path, port.str(), m));
  } else {
    for (const auto& m : IsValidPortNum(port.Integer())) errs.push_back(field::Invalid(path, port.Integer(), m));
  }
  return errs;
}

// Checks a probe or a lifecycle handler, which must have exactly one handler type. The probe flag
// only decides whether grpc is looked at.
ErrorList validateHandler(Node h, const Path& path, bool probe) {
  ErrorList errs;
  int num = 0;
  // Returns true for the first handler type that is set and counts it. A later one gets a
  // Forbidden error and its contents are not checked, so with httpGet and tcpSocket both set,
  // tcpSocket is the one reported. The order of the calls below therefore decides which type wins.
  auto take = [&](std::string_view kind) {
    if (!h[kind].Has()) return false;
    if (num > 0) {
      errs.push_back(field::Forbidden(path.Child(kind), "may not specify more than 1 handler type"));
      return false;
    }
    ++num;
    return true;
  };
  // take must stand first in the condition, because it does the counting; testing the command
  // first could leave exec uncounted.
  if (take("exec") && h["exec"]["command"].size() == 0)
    errs.push_back(field::Required(path.Child({"exec", "command"}), ""));
  if (take("httpGet")) {
    Node g = h["httpGet"];
    Path p = path.Child("httpGet");
    if (g["path"].str().empty()) errs.push_back(field::Required(p.Child("path"), ""));
    Add(errs, validatePortNumOrName(g["port"], p.Child("port")));
    std::string_view scheme = g["scheme"].str();
    // The comparison is exact, so an empty or lower-case scheme is reported as well.
    if (scheme != "HTTP" && scheme != "HTTPS")
      errs.push_back(field::NotSupported(p.Child("scheme"), scheme, {"HTTP", "HTTPS"}));
    for (const auto& header : g["httpHeaders"].list()) {
      for (const auto& m : IsHTTPHeaderName(header["name"].str())) {
        errs.push_back(field::Invalid(p.Child("httpHeaders"), header["name"].str(), m));
      }
    }
  }
  if (take("tcpSocket")) Add(errs, validatePortNumOrName(h["tcpSocket"]["port"], path.Child({"tcpSocket", "port"})));
  // For a lifecycle handler the short circuit keeps grpc from being counted. As grpc is in the
  // known list below, a lifecycle handler with nothing but grpc still ends in the "must specify a
  // handler type" error.
  if (probe && take("grpc")) {
    for (const auto& m : IsValidPortNum(h["grpc"]["port"].Integer())) {
      errs.push_back(field::Invalid(path.Child({"grpc", "port"}), h["grpc"]["port"].Integer(), m));
    }
  }
  // A handler whose only member is of an unknown type gets no error here, as it may be a type from
  // a newer API.
  if (num == 0 && !HasNewerMember(h, {"exec", "httpGet", "tcpSocket", "grpc"})) {
    errs.push_back(field::Required(path, "must specify a handler type"));
  }
  return errs;
}

// Rules common to the three kinds of probe. validateContainer adds the ones that differ by kind
// after each call.
ErrorList validateProbe(Node probe, const Path& path) {
  ErrorList errs;
  // Probes are optional, so an absent one ends here before validateHandler could ask for a handler
  // type.
  if (!probe.Has()) return errs;
  Add(errs, validateHandler(probe, path, true));
  for (const char* f :
       {"initialDelaySeconds", "timeoutSeconds", "periodSeconds", "successThreshold", "failureThreshold"}) {
    Add(errs, ValidateNonnegativeField(probe[f].Integer(), path.Child(f)));
  }
  // Unlike the fields above, zero is refused here, but only when the field is set; leaving it out
  // is fine.
  if (Node t = probe["terminationGracePeriodSeconds"]; t.Has() && t.Integer() <= 0) {
    errs.push_back(field::Invalid(path.Child("terminationGracePeriodSeconds"), t.Integer(), "must be greater than 0"));
  }
  return errs;
}

// Checks the ports of one container. Clashes of host ports between containers are found later by
// hostPortConflicts.
ErrorList validatePorts(Node ports, const Path& path) {
  ErrorList errs;
  std::set<std::string> names;
  auto list = ports.list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node p = list[i];
    Path idx = path.Index(i);
    std::string name(p["name"].str());
    if (!name.empty()) {
      auto msgs = IsValidPortName(name);
      // Only a well-formed name enters the set, so a bad name used twice is reported as invalid
      // both times and never as a duplicate. Unnamed ports are skipped and may repeat.
      if (!msgs.empty()) {
        for (const auto& m : msgs) errs.push_back(field::Invalid(idx.Child("name"), name, m));
      } else if (!names.insert(name).second) {
        errs.push_back(field::Duplicate(idx.Child("name"), name));
      }
    }
    long long cp = p["containerPort"].Integer();
    // Zero stands for a missing port, so it gives a Required error in place of a range error.
    if (cp == 0) {
      errs.push_back(field::Required(idx.Child("containerPort"), ""));
    } else {
      for (const auto& m : IsValidPortNum(cp)) errs.push_back(field::Invalid(idx.Child("containerPort"), cp, m));
    }
    long long hp = p["hostPort"].Integer();
    // A host port is optional and zero means none was asked for; other values must be in range.
    if (hp != 0) {
      for (const auto& m : IsValidPortNum(hp)) errs.push_back(field::Invalid(idx.Child("hostPort"), hp, m));
    }
    std::string_view proto = p["protocol"].str();
    // Missing and unknown protocols get different errors, and the match is case-sensitive, so
    // "tcp" is not supported.
    if (proto.empty()) {
      errs.push_back(field::Required(idx.Child("protocol"), ""));
    } else if (proto != "SCTP" && proto != "TCP" && proto != "UDP") {
      errs.push_back(field::NotSupported(idx.Child("protocol"), proto, {"SCTP", "TCP", "UDP"}));
    }
  }
  return errs;
}

// Serves both configMapKeyRef and secretKeyRef, whose name and key follow the same rules. The name
// and the key are checked independently, so both can be reported.
ErrorList validateKeySelector(Node s, const Path& path) {
  ErrorList errs;
  for (const auto& m : NameIsDNSSubdomain(s["name"].str(), false)) {
    errs.push_back(field::Invalid(path.Child("name"), s["name"].str(), m));
  }
  if (s["key"].str().empty()) {
    // The empty key is handled apart so that it gives one Required error and no format messages.
    errs.push_back(field::Required(path.Child("key"), ""));
  } else {
    for (const auto& m : IsConfigMapKey(s["key"].str()))
      errs.push_back(field::Invalid(path.Child("key"), s["key"].str(), m));
  }
  return errs;
}

// Checks each variable's name and, if it has a valueFrom, its source. Names are not compared with
// each other, so a repeated name draws no error.
ErrorList validateEnv(Node env, const Path& path) {
  ErrorList errs;
  auto list = env.list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node ev = list[i];
    Path idx = path.Index(i);
    if (ev["name"].str().empty()) {
      errs.push_back(field::Required(idx.Child("name"), ""));
    } else {
      for (const auto& m : IsEnvVarName(ev["name"].str()))
        errs.push_back(field::Invalid(idx.Child("name"), ev["name"].str(), m));
    }
    Node from = ev["valueFrom"];
    // An entry with a plain value, or with none, is done once its name is checked.
    if (!from.Has()) continue;
    Path fp = idx.Child("valueFrom");
    // Counts the sources that are set. Each of them is validated in full even when there turn out
    // to be too many.
    int num = 0;
    if (from["fieldRef"].Has()) {
      ++num;
      // The set limits env to the paths known at the top; the same selector check takes another
      // set from other callers.
      Add(errs, ValidateObjectFieldSelector(from["fieldRef"], kEnvFieldPaths, fp.Child("fieldRef")));
    }
    if (from["resourceFieldRef"].Has()) {
      ++num;
      Add(errs, ValidateContainerResourceFieldSelector(from["resourceFieldRef"], fp.Child("resourceFieldRef"), false));
    }
    if (from["configMapKeyRef"].Has()) {
      ++num;
      Add(errs, validateKeySelector(from["configMapKeyRef"], fp.Child("configMapKeyRef")));
    }
    if (from["secretKeyRef"].Has()) {
      ++num;
      Add(errs, validateKeySelector(from["secretKeyRef"], fp.Child("secretKeyRef")));
    }
    // The chain gives at most one of its errors per entry. With a value "x" and two sources, only
    // the clash with value is reported, not the excess of sources.
    if (num == 0) {
      // A source of a newer API alone (fileKeyRef) is the API server's to judge.
      if (HasNewerMember(from, {"fieldRef", "resourceFieldRef", "configMapKeyRef", "secretKeyRef"})) continue;
      errs.push_back(field::Invalid(
          fp, "", "must specify one of: `fieldRef`, `resourceFieldRef`, `configMapKeyRef` or `secretKeyRef`"));
    } else if (!ev["value"].str().empty()) {
      errs.push_back(field::Invalid(fp, "", "may not be specified when `value` is not empty"));
    } else if (num > 1) {
      errs.push_back(field::Invalid(fp, "", "may not have more than one field specified at a time"));
    }
  }
  return errs;
}

// Checks sources that import a whole config map or secret. Each entry needs exactly one of the two
// references, and the prefix is optional.
ErrorList validateEnvFrom(Node envFrom, const Path& path) {
  ErrorList errs;
  auto list = envFrom.list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node ev = list[i];
    Path idx = path.Index(i);
    // A prefix becomes the start of variable names, so a non-empty one must itself pass the name
    // rule.
    if (!ev["prefix"].str().empty()) {
      for (const auto& m : IsEnvVarName(ev["prefix"].str()))
        errs.push_back(field::Invalid(idx.Child("prefix"), ev["prefix"].str(), m));
    }
    // Starts again for each entry, since the limit of one reference holds per entry and not for
    // the list.
    int num = 0;
    for (const char* kind : {"configMapRef", "secretRef"}) {
      Node ref = ev[kind];
      if (!ref.Has()) continue;
      ++num;
      Path p = idx.Child(kind);
      if (ref["name"].str().empty()) {
        errs.push_back(field::Required(p.Child("name"), ""));
      } else {
        for (const auto& m : NameIsDNSSubdomain(ref["name"].str(), true)) {
          errs.push_back(field::Invalid(p.Child("name"), ref["name"].str(), m));
        }
      }
    }
    if (num == 0) {
      errs.push_back(field::Invalid(path, "", "must specify one of: `configMapRef` or `secretRef`"));
    } else if (num > 1) {
      errs.push_back(field::Invalid(path, "", "may not have more than one field specified at a time"));
    }
  }
  return errs;
}

// Used to decide whether Bidirectional mount propagation is allowed.
bool privileged(Node ctr) { return ctr["securityContext"]["privileged"].Boolean(); }

// devices maps the name of each volume device of the same container to its path. It lets a mount
// be refused when a device already uses its volume or its path.
ErrorList validateVolumeMounts(Node ctr, const std::map<std::string, std::string>& devices, const VolumeMap& volumes,
                               const Path& path) {
  ErrorList errs;
  std::set<std::string> mountPoints;
  std::set<std::string> devicePaths;
  // The map is keyed by name, so the paths are gathered in a set of their own for the lookup by
  // mountPath.
  for (const auto& [dn, dp] : devices) devicePaths.insert(dp);
  auto list = ctr["volumeMounts"].list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node m = list[i];
    Path idx = path.Index(i);
    std::string name(m["name"].str());
    std::string mountPath(m["mountPath"].str());
    if (name.empty()) errs.push_back(field::Required(idx.Child("name"), ""));
    // An empty name is looked up too, so it can be reported both as required and as not found.
    if (!volumes.count(name)) errs.push_back(field::NotFound(idx.Child("name"), name));
    if (mountPath.empty()) errs.push_back(field::Required(idx.Child("mountPath"), ""));
    // The lookup comes before the insertion, so the first use of a path passes and each later one
    // is reported. Paths are compared as plain text, so "/data" and "/data/" count as different.
    if (mountPoints.count(mountPath))
      errs.push_back(field::Invalid(idx.Child("mountPath"), mountPath, "must be unique"));
    mountPoints.insert(mountPath);
    if (devices.count(name))
      errs.push_back(field::Invalid(idx.Child("name"), name, "must not already exist in volumeDevices"));
    if (devicePaths.count(mountPath)) {
      errs.push_back(
          field::Invalid(idx.Child("mountPath"), mountPath, "must not already exist as a path in volumeDevices"));
    }
    std::string_view subPath = m["subPath"].str();
    // A subPath is taken from inside the volume, so it has to be relative and must not climb:
    // "a/b" passes, "/a" and "a/../b" do not.
    if (!subPath.empty()) Add(errs, ValidateLocalDescendingPath(subPath, path.Child("subPath")));
    std::string_view subPathExpr = m["subPathExpr"].str();
    if (!subPathExpr.empty()) {
      // Setting both is an error, yet the expression is still checked below, so its own faults
      // show up in the same run.
      if (!subPath.empty()) {
        errs.push_back(
            field::Invalid(idx.Child("subPathExpr"), subPathExpr, "subPathExpr and subPath are mutually exclusive"));
      }
      Add(errs, ValidateLocalDescendingPath(subPathExpr, path.Child("subPathExpr")));
    }
    // Propagation is optional; once set, even an empty mode is reported as unsupported.
    if (Node prop = m["mountPropagation"]; prop.Has()) {
      Path pp = path.Child("mountPropagation");
      std::string_view mode = prop.str();
      if (mode != "Bidirectional" && mode != "HostToContainer" && mode != "None") {
        errs.push_back(field::NotSupported(pp, mode, {"Bidirectional", "HostToContainer", "None"}));
      }
      // Tested apart from the list of modes, since a supported mode may still need a privileged
      // container.
      if (mode == "Bidirectional" && !privileged(ctr)) {
        errs.push_back(
            field::Forbidden(pp, "Bidirectional mount propagation is available only to privileged containers"));
      }
    }
  }
  return errs;
}

// The counterpart of validateVolumeMounts: mounts maps names to paths of the same container, and a
// device may share neither with a mount.
ErrorList validateVolumeDevices(Node ctr, const std::map<std::string, std::string>& mounts, const VolumeMap& volumes,
                                const Path& path) {
  ErrorList errs;
  std::set<std::string> paths, names;
  std::set<std::string> mountPaths;
  for (const auto& [mn, mp] : mounts) mountPaths.insert(mp);
  auto list = ctr["volumeDevices"].list();
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node d = list[i];
    Path idx = path.Index(i);
    std::string name(d["name"].str());
    std::string devPath(d["devicePath"].str());
    auto vol = volumes.find(name);
    // The volume is only read through the iterator when it was found; the short circuit on the
    // next line depends on this.
    bool matched = vol != volumes.end();
    // Despite its name this also covers ephemeral volumes, the other source that may be used as a
    // block device.
    bool isPVC = matched && (vol->second["persistentVolumeClaim"].Has() || vol->second["ephemeral"].Has());
    if (name.empty()) errs.push_back(field::Required(idx.Child("name"), ""));
    // Empty names are never put in the set, so two unnamed devices are each reported as required
    // but not as repeated.
    if (names.count(name)) errs.push_back(field::Invalid(idx.Child("name"), name, "must be unique"));
    if (matched && !isPVC) {
      errs.push_back(
          field::Invalid(idx.Child("name"), name,
                         "can only use volume source type of PersistentVolumeClaim or Ephemeral for block mode"));
    }
    // A name that is not found cannot also have the wrong source type, so a device gets at most
    // one of these two errors.
    if (!matched) errs.push_back(field::NotFound(idx.Child("name"), name));
    if (devPath.empty()) errs.push_back(field::Required(idx.Child("devicePath"), ""));
    if (paths.count(devPath)) errs.push_back(field::Invalid(idx.Child("devicePath"), devPath, "must be unique"));
    // ValidatePathNoBacksteps serves only as a yes or no here; its errors are dropped in favour of
    // the message below.
    if (!devPath.empty() && !ValidatePathNoBacksteps(devPath, path.Child("devicePath")).empty()) {
      errs.push_back(field::Invalid(idx.Child("devicePath"), devPath, "can not contain backsteps ('..')"));
    } else {
      // A path with ".." is not remembered, so using it twice does not add a "must be unique"
      // error. An empty path is remembered, and a second empty one is reported as both required
      // and repeated.
      paths.insert(devPath);
    }
    if (mounts.count(name))
      errs.push_back(field::Invalid(idx.Child("name"), name, "must not already exist in volumeMounts"));
    // Compares the device path with the mount paths as plain text, whichever volumes they belong
    // to.
    if (mountPaths.count(devPath)) {
      errs.push_back(
          field::Invalid(idx.Child("devicePath"), devPath, "must not already exist as a path in volumeMounts"));
    }
    if (!name.empty()) names.insert(name);
  }
  return errs;
}

// One container, as the regular and init container lists check it.
ErrorList validateContainer(Node ctr, const VolumeMap& volumes, const Path& idx) {
  ErrorList errs;
  // Both maps are filled before any check runs, because the mounts are checked against the devices
  // and the devices against the mounts.
  std::map<std::string, std::string> mounts, devices;
  for (const auto& m : ctr["volumeMounts"].list())
    mounts[std::string(m["name"].str())] = std::string(m["mountPath"].str());
  for (const auto& d : ctr["volumeDevices"].list())
    devices[std::string(d["name"].str())] = std::string(d["devicePath"].str());
  // Only presence is checked here; spaces around the image are left to
  // ValidateContainerListOnlyForPod.
  if (ctr["image"].str().empty()) errs.push_back(field::Required(idx.Child("image"), ""));
  if (Node lc = ctr["lifecycle"]; lc.Has()) {
    // Lifecycle handlers are passed with probe set to false, which rules out grpc.
    if (lc["postStart"].Has())
      Add(errs, validateHandler(lc["postStart"], idx.Child({"lifecycle", "postStart"}), false));
    if (lc["preStop"].Has()) Add(errs, validateHandler(lc["preStop"], idx.Child({"lifecycle", "preStop"}), false));
  }
  Add(errs, validateProbe(ctr["livenessProbe"], idx.Child("livenessProbe")));
  // Comes on top of validateProbe, which accepts any value from zero up: 3 passes there and fails
  // here, while -1 fails in both.
  if (Node p = ctr["livenessProbe"]; p.Has() && p["successThreshold"].Integer() != 1) {
    errs.push_back(
        field::Invalid(idx.Child({"livenessProbe", "successThreshold"}), p["successThreshold"].Integer(), "must be 1"));
  }
  Add(errs, validateProbe(ctr["readinessProbe"], idx.Child("readinessProbe")));
  // The field may not appear on a readiness probe whatever its value, so a value of 0 is reported
  // by validateProbe and again here.
  if (Node p = ctr["readinessProbe"]; p.Has() && p["terminationGracePeriodSeconds"].Has()) {
    errs.push_back(field::Invalid(idx.Child({"readinessProbe", "terminationGracePeriodSeconds"}),
                                  p["terminationGracePeriodSeconds"].Integer(), "must not be set for readinessProbes"));
  }
  Add(errs, validateProbe(ctr["startupProbe"], idx.Child("startupProbe")));
  // A startup probe has the same limit on successThreshold as a liveness probe.
  if (Node p = ctr["startupProbe"]; p.Has() && p["successThreshold"].Integer() != 1) {
    errs.push_back(
        field::Invalid(idx.Child({"startupProbe", "successThreshold"}), p["successThreshold"].Integer(), "must be 1"));
  }
  std::string_view tmp = ctr["terminationMessagePolicy"].str();
  // An empty policy is an error because these rules fill in nothing; defaultContainer supplies
  // "File" before validation.
  if (tmp.empty()) {
    errs.push_back(field::Required(idx.Child("terminationMessagePolicy"), "must be 'File' or 'FallbackToLogsOnError'"));
  } else if (tmp != "File" && tmp != "FallbackToLogsOnError") {
    errs.push_back(
        field::Invalid(idx.Child("terminationMessagePolicy"), tmp, "must be 'File' or 'FallbackToLogsOnError'"));
  }
  Add(errs, validatePorts(ctr["ports"], idx.Child("ports")));
  Add(errs, validateEnv(ctr["env"], idx.Child("env")));
  Add(errs, validateEnvFrom(ctr["envFrom"], idx.Child("envFrom")));
  Add(errs, validateVolumeMounts(ctr, devices, volumes, idx.Child("volumeMounts")));
  Add(errs, validateVolumeDevices(ctr, mounts, volumes, idx.Child("volumeDevices")));
  std::string_view pull = ctr["imagePullPolicy"].str();
  // As with the message policy, a missing value counts as an error, since the default is expected
  // to be in place by now.
  if (pull.empty()) {
    errs.push_back(field::Required(idx.Child("imagePullPolicy"), ""));
  } else if (pull != "Always" && pull != "IfNotPresent" && pull != "Never") {
    errs.push_back(field::NotSupported(idx.Child("imagePullPolicy"), pull, {"Always", "IfNotPresent", "Never"}));
  }
  Add(errs, ValidateResourceRequirements(ctr["resources"], idx.Child("resources")));
  Add(errs, ValidateContainerSecurityContext(ctr["securityContext"], idx.Child("securityContext")));
  return errs;
}

// Reports each port whose protocol, host IP and host port were all seen before in the given
// containers. The caller chooses which containers compete by what it puts in the list.
ErrorList hostPortConflicts(const internal::Nodes& ctrs, const Path& path) {
  ErrorList errs;
  std::set<std::string> seen;
  for (std::size_t ci = 0; ci < ctrs.size(); ++ci) {
    auto ports = ctrs[ci]["ports"].list();
    for (std::size_t pi = 0; pi < ports.size(); ++pi) {
      long long hp = ports[pi]["hostPort"].Integer();
      // Ports without a host port take nothing on the node, so any number of them may coexist.
      if (hp == 0) continue;
      // With no host IP, port 8080 gives "TCP//8080" or "UDP//8080". These differ, so one number
      // can serve two protocols, while a second "TCP//8080" is a duplicate.
      std::string key = fmt::format("{}/{}/{}", ports[pi]["protocol"].str(), ports[pi]["hostIP"].str(), hp);
      if (!seen.insert(key).second) {
        errs.push_back(field::Duplicate(path.Index(ci).Child("ports").Index(pi).Child("hostPort"), key));
      }
    }
  }
  return errs;
}

}  // namespace

// Works in two stages. The path is first converted as a v1 field label, where a failure returns at
// once; the result is then checked either as a subscript key or against the expressions the caller
// allows.
ErrorList ValidateObjectFieldSelector(Node fs, const std::set<std::string>& expressions, const Path& path) {
  ErrorList errs;
  std::string_view apiVersion = fs["apiVersion"].str();
  std::string_view fieldPath = fs["fieldPath"].str();
  if (apiVersion.empty()) return {field::Required(path.Child("apiVersion"), "")};
  if (fieldPath.empty()) return {field::Required(path.Child("fieldPath"), "")};
  // The conversion of the field label for apiVersion v1.
  std::string internalPath;
  std::string p, sub;
  // The conversion knows no other version, so any other value ends here whatever the path is.
  if (apiVersion != "v1") {
    return {field::Invalid(path.Child("fieldPath"), fieldPath,
                           fmt::format("error converting fieldPath: unsupported pod version: {}", apiVersion))};
  }
  if (splitSubscript(fieldPath, p, sub)) {
    // Labels and annotations are maps, so they alone can take a key in brackets.
    if (p != "metadata.annotations" && p != "metadata.labels") {
      return {field::Invalid(
          path.Child("fieldPath"), fieldPath,
          fmt::format("error converting fieldPath: field label does not support subscript: {}", fieldPath))};
    }
    internalPath = std::string(fieldPath);
  } else {
    // The labels that can be converted, a wider set than a caller may allow. For example
    // "status.phase" gets through here, but for an env variable it is then refused because
    // kEnvFieldPaths lacks it.
    static const std::set<std::string> known = {
        "metadata.annotations", "metadata.labels", "metadata.name",      "metadata.namespace",
        "metadata.uid",         "spec.nodeName",   "spec.restartPolicy", "spec.serviceAccountName",
        "spec.schedulerName",   "status.phase",    "status.hostIP",      "status.podIP",
        "status.podIPs"};
    // An alias: "spec.host" is turned into "spec.nodeName", so it passes wherever that path is
    // allowed.
    if (fieldPath == "spec.host") {
      internalPath = "spec.nodeName";
    } else if (known.count(std::string(fieldPath))) {
      internalPath = std::string(fieldPath);
    } else {
      return {field::Invalid(path.Child("fieldPath"), fieldPath,
                             fmt::format("error converting fieldPath: field label not supported: {}", fieldPath))};
    }
  }
  // A path with a subscript is judged by its key alone and never looked up in expressions, so the
  // caller's set does not restrict it.
  if (splitSubscript(internalPath, p, sub)) {
    if (p == "metadata.annotations") {
      // Annotation keys may contain capitals, so a lower-case copy is checked: "Example.com/Key"
      // is tested as "example.com/key". The error still shows the key as written.
      std::string lower = sub;
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      for (const auto& m : IsQualifiedName(lower)) errs.push_back(field::Invalid(path, sub, m));
    } else if (p == "metadata.labels") {
      // Label keys get no such folding and are checked exactly as written.
      for (const auto& m : IsQualifiedName(sub)) errs.push_back(field::Invalid(path, sub, m));
    } else {
      errs.push_back(field::Invalid(path, p, "does not support subscript"));
    }
  } else if (!expressions.count(internalPath)) {
    // The error shows the converted path, so a rejected "spec.host" would appear as
    // "spec.nodeName".
    errs.push_back(field::NotSupported(path.Child("fieldPath"), internalPath, sorted(expressions)));
  }
  return errs;
}

// The volume flag makes containerName mandatory. An env variable passes false, since it sits
// inside a container already.
ErrorList ValidateContainerResourceFieldSelector(Node fs, const Path& path, bool volume) {
  ErrorList errs;
  std::string_view resource = fs["resource"].str();
  // The chain reports at most one error: a missing container name hides any problem with the
  // resource. The divisor is checked in either case.
  if (volume && fs["containerName"].str().empty()) {
    errs.push_back(field::Required(path.Child("containerName"), ""));
  } else if (resource.empty()) {
    errs.push_back(field::Required(path.Child("resource"), ""));
  } else if (!kResourceFieldPaths.count(std::string(resource))) {
    errs.push_back(field::NotSupported(path.Child("resource"), resource, sorted(kResourceFieldPaths)));
  }
  Node divisor = fs["divisor"];
  if (divisor.Has()) {
    // A divisor may be written as a JSON string or number; the number is turned into text so that
    // 1 and "1" go through the same parser.
    auto q = Quantity::Parse(divisor.IsString() ? divisor.str() : std::to_string(divisor.Integer()));
    // A divisor of zero is treated like one that was not given.
    if (q && !q->IsZero()) {
      // The sets are compared with the parsed quantity's own text, not with the text in the pod.
      std::string d = q->String();
      static const std::set<std::string> cpu = {"1m", "1"};
      static const std::set<std::string> mem = {"1",   "1k",  "1M",  "1G",  "1T",  "1P", "1E",
                                                "1Ki", "1Mi", "1Gi", "1Ti", "1Pi", "1Ei"};
      // CPU has a set of its own because it can be counted in thousandths: "1m" is allowed for it
      // but not for memory or storage.
      if ((resource == "limits.cpu" || resource == "requests.cpu") && !cpu.count(d)) {
        errs.push_back(field::Invalid(path.Child("divisor"), resource,
                                      "only divisor's values 1m and 1 are supported with the cpu resource"));
      } else if ((resource == "limits.memory" || resource == "requests.memory") && !mem.count(d)) {
        errs.push_back(
            field::Invalid(path.Child("divisor"), resource,
                           "only divisor's values 1, 1k, 1M, 1G, 1T, 1P, 1E, 1Ki, 1Mi, 1Gi, 1Ti, 1Pi, 1Ei are "
                           "supported with the memory resource"));
      } else if ((resource == "limits.ephemeral-storage" || resource == "requests.ephemeral-storage") &&
                 !mem.count(d)) {
        errs.push_back(
            field::Invalid(path.Child("divisor"), resource,
                           "only divisor's values 1, 1k, 1M, 1G, 1T, 1P, 1E, 1Ki, 1Mi, 1Gi, 1Ti, 1Pi, 1Ei are "
                           "supported with the local ephemeral storage resource"));
      }
      // Huge page resources carry the page size in their name, as in "limits.hugepages-2Mi", so
      // they are matched by prefix. No such name equals one tested above, so a divisor is never
      // reported twice.
      if ((resource.starts_with("requests.hugepages-") || resource.starts_with("limits.hugepages-")) && !mem.count(d)) {
        errs.push_back(
            field::Invalid(path.Child("divisor"), resource,
                           "only divisor's values 1, 1k, 1M, 1G, 1T, 1P, 1E, 1Ki, 1Mi, 1Gi, 1Ti, 1Pi, 1Ei are "
                           "supported with the hugepages resource"));
      }
    }
  }
  return errs;
}

// Unpacks the node and hands over to ValidateContainerList, which ephemeral containers call
// directly with a list of one.
ErrorList ValidateContainers(Node containers, const VolumeMap& volumes, const Path& path, bool init) {
  return ValidateContainerList(containers.list(), volumes, path, init);
}

ErrorList ValidateContainerList(const internal::Nodes& list, const VolumeMap& volumes, const Path& path, bool init) {
  ErrorList errs;
  // A list must have at least one container. Callers with an optional list have to skip the call
  // when it is empty, as ValidateInitContainers does.
  if (list.empty()) return {field::Required(path, "")};
  std::set<std::string> names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node ctr = list[i];
    Path idx = path.Index(i);
    std::string name(ctr["name"].str());
    if (name.empty()) {
      errs.push_back(field::Required(idx.Child("name"), ""));
    } else {
      Add(errs, ValidateDNS1123Label(name, idx.Child("name")));
    }
    // An empty name goes into the set as well, so the second of two unnamed containers is reported
    // as required and as duplicate.
    if (!names.insert(name).second) errs.push_back(field::Duplicate(idx.Child("name"), name));
    Add(errs, validateContainer(ctr, volumes, idx));
  }
  if (init) {
    // Init containers run one after another, so each is checked on its own.
    for (const auto& c : list) Add(errs, hostPortConflicts({c}, path));
  } else {
    // Regular containers run side by side on one node, so their host ports are compared across the
    // whole list: two containers that both ask for TCP port 80 on the same host IP clash.
    Add(errs, hostPortConflicts(list, path));
  }
  return errs;
}

// Runs the general container checks first, then adds the rules that need the regular containers or
// hold for init containers alone.
ErrorList ValidateInitContainers(Node inits, Node containers, const VolumeMap& volumes, const Path& path) {
  ErrorList errs;
  auto list = inits.list();
  // Init containers are optional, and the guard keeps an empty list from being reported as
  // required.
  if (!list.empty()) Add(errs, ValidateContainers(inits, volumes, path, true));
  // Starts with the names of the regular containers and grows with each init container, because a
  // name must be unique across both lists.
  std::set<std::string> names;
  for (const auto& c : containers.list()) names.insert(std::string(c["name"].str()));
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node ctr = list[i];
    Path idx = path.Index(i);
    std::string name(ctr["name"].str());
    if (names.count(name)) errs.push_back(field::Duplicate(idx.Child("name"), name));
    // Empty names stay out, so a missing name, already reported above, is not taken for a clash.
    if (!name.empty()) names.insert(name);
    // An init container with a restart policy (a sidecar, newer than 1.23) runs beside the
    // containers: its handlers and probes are the API server's to judge.
    const bool sidecar = ctr["restartPolicy"].Has();
    // Each of the four members gets its own error, so a container with several of them is reported
    // for all at once.
    for (const char* f : {"lifecycle", "livenessProbe", "readinessProbe", "startupProbe"}) {
      if (!sidecar && ctr[f].Has()) {
        // The error shows a fixed text such as "core.Probe{...}" in place of the probe's contents.
        errs.push_back(
            field::Invalid(idx.Child(f),
                           field::Value::Raw(std::string("core.") +
                                             (std::string_view(f) == "lifecycle" ? "Lifecycle" : "Probe") + "{...}"),
                           "must not be set for init containers"));
      }
    }
  }
  return errs;
}

ErrorList ValidateEphemeralContainers(Node ephemerals, Node containers, Node inits, const VolumeMap& volumes,
                                      const Path& path) {
  ErrorList errs;
  auto list = ephemerals.list();
  // Having no ephemeral containers is normal, and returning here also avoids collecting names for
  // nothing.
  if (list.empty()) return errs;
  // Gathers regular and init names for two uses: finding the target of an ephemeral container and
  // keeping its name unique.
  std::set<std::string> names;
  for (const auto& c : containers.list()) names.insert(std::string(c["name"].str()));
  for (const auto& c : inits.list()) names.insert(std::string(c["name"].str()));
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node ec = list[i];
    Path idx = path.Index(i);
    std::string_view target = ec["targetContainerName"].str();
    // The target is optional. It is looked up before this container's own name is added, so a
    // container with a fresh name cannot name itself as target.
    if (!target.empty() && !names.count(std::string(target)))
      errs.push_back(field::NotFound(idx.Child("targetContainerName"), target));
    std::string name(ec["name"].str());
    // Without a name the remaining checks are skipped, so this is the only error besides one for
    // the target.
    if (name.empty()) {
      errs.push_back(field::Required(idx, "ephemeralContainer requires a name"));
      continue;
    }
    // Checked as a list of one container under the ephemeral container's own path.
    Add(errs, ValidateContainerList({ec}, volumes, idx, false));
    Add(errs, ValidateContainerListOnlyForPod({ec}, idx));
    // ValidateContainerList saw a list of one and could not notice a repeated name, so uniqueness
    // across all the containers of the pod is settled here.
    if (!names.insert(name).second) errs.push_back(field::Duplicate(idx.Child("name"), name));
    for (const char* f : {"ports", "resources", "livenessProbe", "readinessProbe", "startupProbe", "lifecycle"}) {
      Node v = ec[f];
      // A resources object counts as set only when it has limits or requests, so an empty one is
      // accepted. For the other members presence is enough.
      bool set = v.Has() && (std::string_view(f) == "resources" ? (v["limits"].Has() || v["requests"].Has()) : true);
      if (std::string_view(f) == "ports") set = v.Has();
      if (set) errs.push_back(field::Forbidden(idx.Child(f), "cannot be set for an Ephemeral Container"));
    }
    // Mounts themselves are allowed for ephemeral containers; only the two sub-path forms are
    // refused, each reported at the index of its mount.
    auto mounts = ec["volumeMounts"].list();
    for (std::size_t j = 0; j < mounts.size(); ++j) {
      if (!mounts[j]["subPath"].str().empty()) {
        errs.push_back(field::Forbidden(idx.Child("volumeMounts").Index(j).Child("subPath"),
                                        "cannot be set for an Ephemeral Container"));
      }
      if (!mounts[j]["subPathExpr"].str().empty()) {
        errs.push_back(field::Forbidden(idx.Child("volumeMounts").Index(j).Child("subPathExpr"),
                                        "cannot be set for an Ephemeral Container"));
      }
    }
  }
  return errs;
}

// The form for callers that hold a node; ephemeral containers use the list form directly.
ErrorList ValidateContainersOnlyForPod(Node containers, const Path& path) {
  return ValidateContainerListOnlyForPod(containers.list(), path);
}

// Holds the check on white space around the image apart from ValidateContainerList, so a caller
// has to ask for both.
ErrorList ValidateContainerListOnlyForPod(const internal::Nodes& list, const Path& path) {
  ErrorList errs;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string_view image = list[i]["image"].str();
    auto first = image.find_first_not_of(" \t\n\v\f\r");
    auto last = image.find_last_not_of(" \t\n\v\f\r");
    // Length without the outer white space: "app " runs from 0 to 2, giving 3 against a size of 4,
    // so it is reported. A blank image gives 0 and is reported too, while an empty one matches and
    // is left to the Required check in validateContainer.
    std::size_t trimmed = first == std::string_view::npos ? 0 : last - first + 1;
    if (trimmed != image.size()) {
      errs.push_back(
          field::Invalid(path.Index(i).Child("image"), image, "must not have leading or trailing whitespace"));
    }
  }
  return errs;
}

}  // namespace kube::validation::pod
