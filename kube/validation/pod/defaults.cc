// Pod defaults, conversion to the validated form, and the image reference grammar that
// decides the default image pull policy.
#include <re2/re2.h>

#include <string>
#include <string_view>

#include "kube/validation/names.h"
#include "kube/validation/pod.h"

namespace kube::validation {
namespace {

namespace json = boost::json;

// The grammar of image references (registry/name:tag@digest).
const std::string kAlphaNumeric = "[a-z0-9]+";
// One dot or underscore, two underscores, or a run of hyphens of any length: "a__b" and "a--b"
// fit, "a..b" does not.
const std::string kSeparator = "(?:[._]|__|[-]*)";
// A separator must have letters or digits on both sides, so a component cannot start or end with
// one.
const std::string kNameComponent = kAlphaNumeric + "(?:" + kSeparator + kAlphaNumeric + ")*";
// Capitals are allowed in a domain but not in a name component; a hyphen may stand only inside.
const std::string kDomainComponent = "(?:[a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9])";
const std::string kDomain = kDomainComponent + "(?:\\." + kDomainComponent + ")*(?::[0-9]+)?";
// One to 128 characters, of which the first may not be a dot or a hyphen.
const std::string kTag = "[\\w][\\w.-]{0,127}";
// Sets only a minimum of 32 hex digits; validDigest checks the exact length later.
const std::string kDigest = "[A-Za-z][A-Za-z0-9]*(?:[-_+.][A-Za-z][A-Za-z0-9]*)*[:][[:xdigit:]]{32,}";
const std::string kName = "(?:" + kDomain + "/)?" + kNameComponent + "(?:/" + kNameComponent + ")*";
const std::string kReference = "(" + kName + ")(?::(" + kTag + "))?(?:@(" + kDigest + "))?";

// Stricter than the pattern: the algorithm must be a known one, the length must fit it exactly,
// and the hex digits must be lower case.
bool validDigest(const std::string& d) {
  auto colon = d.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == d.size()) return false;
  std::string alg = d.substr(0, colon);
  std::string hex = d.substr(colon + 1);
  // An unknown algorithm gives 0, which the next line turns into a refusal.
  std::size_t want = alg == "sha256" ? 64 : alg == "sha384" ? 96 : alg == "sha512" ? 128 : 0;
  if (want == 0 || hex.size() != want) return false;
  return hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Either part is empty when the image does not give it; ImageIsLatest relies on that.
struct Reference {
  std::string tag;
  std::string digest;
};

// Parses a reference the way the container tooling Kubernetes uses does (names normalised
// to docker.io/library/...); false when it is not a valid reference.
bool parseReference(std::string_view image, Reference& out) {
  std::string s(image);
  static const RE2 hex64("[a-f0-9]{64}");
  // A bare string of 64 hex digits reads as an image ID, so it is not accepted as a name.
  if (RE2::FullMatch(s, hex64)) return false;
  // Split off the registry the way docker's normalisation does.
  std::string domain, remainder;
  // The part before the first slash is a registry only if it has a dot or colon or is "localhost".
  // So "team/app" belongs to docker.io, while "localhost/app" names its own registry.
  auto slash = s.find('/');
  if (slash == std::string::npos ||
      (s.substr(0, slash).find_first_of(".:") == std::string::npos && s.substr(0, slash) != "localhost")) {
    domain = "docker.io";
    remainder = s;
  } else {
    domain = s.substr(0, slash);
    remainder = s.substr(slash + 1);
  }
  if (domain == "index.docker.io") domain = "docker.io";
  // A single-part name on the default registry gets "library/" in front: "app:v1" becomes
  // "library/app:v1".
  if (domain == "docker.io" && remainder.find('/') == std::string::npos) remainder = "library/" + remainder;
  // Cut at the first colon, because a tag may contain capitals and the path before it may not.
  std::string remote = remainder.substr(0, remainder.find(':'));
  for (char c : remote) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  // A match without submatches is much faster; the parts of a valid reference are then found
  // by its separators: the digest follows the '@', the tag the last ':' after the last '/'.
  static const RE2 ref(kReference);
  const std::string full = domain + "/" + remainder;
  if (!RE2::FullMatch(full, ref)) return false;
  std::string_view name(full), tag, digest;
  // The digest has to come off first, since it contains a colon that the search for the tag would
  // otherwise find.
  if (auto at = name.find('@'); at != std::string_view::npos) {
    digest = name.substr(at + 1);
    name = name.substr(0, at);
  }
  // A colon before the last slash belongs to a port, so "localhost:5000/app" has no tag.
  if (auto colon = name.rfind(':'); colon != std::string_view::npos && colon > name.rfind('/')) {
    tag = name.substr(colon + 1);
    name = name.substr(0, colon);
  }
  // The limit covers registry and path together, without tag and digest.
  if (name.size() > 255) return false;
  if (!digest.empty() && !validDigest(std::string(digest))) return false;
  // The output is written only after every check has passed, so a failed parse leaves it as it
  // was.
  out.tag = tag;
  out.digest = digest;
  return true;
}

json::object* asObject(json::value* v) { return v != nullptr && v->is_object() ? &v->get_object() : nullptr; }

// The pointer leads into o itself. Inserting into o may move its members, so the pointer must be
// fetched again afterwards.
json::object* member(json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : asObject(&it->value());
}

json::array* memberArray(json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_array() ? &it->value().get_array() : nullptr;
}

// Missing, null and "" all count as unset. A value of another type does not, so a default never
// overwrites it.
bool emptyString(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() || it->value().is_null() || (it->value().is_string() && it->value().get_string().empty());
}

// Unlike emptyString, this treats an empty string, a zero or an empty object as present.
bool absent(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() || it->value().is_null();
}

void defaultContainer(json::object& c) {
  if (emptyString(c, "imagePullPolicy")) {
    auto it = c.find("image");
    std::string_view image = it != c.end() && it->value().is_string() ? std::string_view(it->value().get_string()) : "";
    // The right side is evaluated before the insertion, which matters because image points into c.
    // "app" and "app:latest" give Always; "app:v1" and a missing image give IfNotPresent.
    c["imagePullPolicy"] = ImageIsLatest(image) ? "Always" : "IfNotPresent";
  }
  if (emptyString(c, "terminationMessagePath")) c["terminationMessagePath"] = "/dev/termination-log";
  if (emptyString(c, "terminationMessagePolicy")) c["terminationMessagePolicy"] = "File";
}

// A copy of v without what lies deeper than depth levels. Nothing a Pod holds is nested
// nearly that deep, so only unknown members are lost, and the copy's recursion stays bounded
// whatever the input.
constexpr int kMaxCopyDepth = 64;

// An object or array at depth 64 is kept but emptied, so the value keeps its type; with the root
// at depth 0, levels 0 to 63 keep their contents.
json::value boundedCopy(const json::value& v, int depth) {
  if (v.is_object()) {
    json::object out;
    if (depth >= kMaxCopyDepth) return out;
    out.reserve(v.get_object().size());
    for (const auto& kv : v.get_object()) out.emplace(kv.key(), boundedCopy(kv.value(), depth + 1));
    return out;
  }
  if (v.is_array()) {
    json::array out;
    if (depth >= kMaxCopyDepth) return out;
    out.reserve(v.get_array().size());
    for (const auto& e : v.get_array()) out.push_back(boundedCopy(e, depth + 1));
    return out;
  }
  return v;
}

}  // namespace

// An image with neither tag nor digest implies the latest tag. A digest alone gives false, and so
// does a reference that cannot be parsed.
bool ImageIsLatest(std::string_view image) {
  Reference ref;
  if (!parseReference(image, ref)) return false;
  if (ref.tag.empty() && ref.digest.empty()) return true;
  return ref.tag == "latest";
}

// Changes the pod in place and fills in what is unset. A pod that is not an object is left
// untouched, for ConvertPodToInternal to report.
void ApplyPodDefaults(json::value& pod) {
  json::object* p = asObject(&pod);
  if (p == nullptr) return;
  json::object* spec = member(*p, "spec");
  if (spec == nullptr) {
    // A spec of the wrong type is kept as it is; only a missing or null one is replaced by an
    // empty object.
    if (!absent(*p, "spec")) return;
    (*p)["spec"] = json::object();
    spec = member(*p, "spec");
  }
  if (emptyString(*spec, "dnsPolicy")) (*spec)["dnsPolicy"] = "ClusterFirst";
  if (emptyString(*spec, "restartPolicy")) (*spec)["restartPolicy"] = "Always";
  // Looked up after the insertions above, since they could have made the iterator invalid.
  auto hn = spec->find("hostNetwork");
  // On the host network a container's port is the node's port, so containerPort 8080 without a
  // hostPort gets hostPort 8080.
  if (hn != spec->end() && hn->value().is_bool() && hn->value().get_bool()) {
    for (const char* list : {"containers", "initContainers"}) {
      json::array* ctrs = memberArray(*spec, list);
      if (ctrs == nullptr) continue;
      for (auto& c : *ctrs) {
        json::object* co = asObject(&c);
        json::array* ports = co == nullptr ? nullptr : memberArray(*co, "ports");
        if (ports == nullptr) continue;
        for (auto& port : *ports) {
          json::object* po = asObject(&port);
          if (po == nullptr) continue;
          auto hp = po->find("hostPort");
          // The parser may store a number as signed or unsigned, so zero is tested in both forms.
          bool zero = hp == po->end() || hp->value().is_null() ||
                      (hp->value().is_int64() && hp->value().get_int64() == 0) ||
                      (hp->value().is_uint64() && hp->value().get_uint64() == 0);
          if (!zero) continue;
          // Copy before inserting: the insertion may move the object's members.
          auto cp = po->find("containerPort");
          json::value hostPort =
              cp != po->end() && (cp->value().is_int64() || cp->value().is_uint64()) ? cp->value() : json::value(0);
          (*po)["hostPort"] = std::move(hostPort);
        }
      }
    }
  }
  if (absent(*spec, "securityContext")) (*spec)["securityContext"] = json::object();
  // Uses absent, so an explicit 0 is kept and not replaced by 30.
  if (absent(*spec, "terminationGracePeriodSeconds")) (*spec)["terminationGracePeriodSeconds"] = 30;
  if (emptyString(*spec, "schedulerName")) (*spec)["schedulerName"] = "default-scheduler";
  for (const char* list : {"containers", "initContainers"}) {
    json::array* ctrs = memberArray(*spec, list);
    if (ctrs == nullptr) continue;
    for (auto& c : *ctrs) {
      if (json::object* co = asObject(&c)) defaultContainer(*co);
    }
  }
}

// Drops the old init container annotations and carries serviceAccount over to serviceAccountName.
// The only failure is a pod that is not an object.
kelp::Error ConvertPodToInternal(json::value& pod) {
  json::object* p = asObject(&pod);
  if (p == nullptr) return kelp::Error::New("unable to convert pod: not a JSON object");
  if (json::object* meta = member(*p, "metadata")) {
    if (json::object* ann = member(*meta, "annotations")) {
      for (const char* key :
           {"pod.beta.kubernetes.io/init-containers", "pod.alpha.kubernetes.io/init-containers",
            "pod.beta.kubernetes.io/init-container-statuses", "pod.alpha.kubernetes.io/init-container-statuses"}) {
        ann->erase(key);
      }
    }
  }
  if (json::object* spec = member(*p, "spec")) {
    // serviceAccountName wins when both are given; the older field only fills a gap.
    if (emptyString(*spec, "serviceAccountName")) {
      auto sa = spec->find("serviceAccount");
      if (sa != spec->end() && sa->value().is_string()) {
        json::value name = sa->value();  // copied first: the insertion may move members
        (*spec)["serviceAccountName"] = std::move(name);
      }
    }
  }
  return {};
}

field::ErrorList ValidateNewPodInPlace(json::value& pod) {
  // Defaults must come first, because validation reports fields such as an empty imagePullPolicy
  // as errors. The caller's pod keeps the changes.
  ApplyPodDefaults(pod);
  if (kelp::Error err = ConvertPodToInternal(pod)) {
    return {field::InternalError(field::Path(), err.message())};
  }
  return ValidatePodCreate(pod);
}

field::ErrorList ValidateNewPod(const json::value& pod) {
  // Works on a copy, so the caller's pod stays unchanged, unlike with ValidateNewPodInPlace.
  json::value p = boundedCopy(pod, 0);
  return ValidateNewPodInPlace(p);
}

}  // namespace kube::validation
