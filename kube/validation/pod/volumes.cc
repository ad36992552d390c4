// Volumes and their sources.
#include <fmt/format.h>
#include <re2/re2.h>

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

// Decides which volumes of a pod are well formed and passes these on for the later checks of
// mounts and devices. ValidateVolumes loops over the list, calls validateSource for each volume
// and adds the rules about its name; a volume free of errors from these goes into the caller's
// map. validateSource makes sure that one source is set and applies the rules of that source, with
// small helpers for file modes, key paths, projected sources and iSCSI. Errors are appended as the
// checks run, so moving a check changes the order of the result.
constexpr std::string_view kFileModeErrorMsg = "must be a number between 0 and 0777 (octal), both inclusive";

// Tests size() rather than the text, so that one helper serves string members such as secretName
// and list members such as monitors.
void required(ErrorList& errs, Node n, std::string_view member, const Path& path) {
  if (n[member].size() == 0) errs.push_back(field::Required(path.Child(member), ""));
}

// An absent mode is accepted. 0777 is an octal literal, 511 in decimal, so 511 passes and 512
// fails. Unlike required, this takes the full path of the value, not its parent's.
void checkMode(ErrorList& errs, Node mode, const Path& path) {
  if (mode.Has() && (mode.Integer() > 0777 || mode.Integer() < 0)) {
    errs.push_back(field::Invalid(path, mode.Integer(), kFileModeErrorMsg));
  }
}

ErrorList validateLocalNonReservedPath(std::string_view target, const Path& path) {
  ErrorList errs = ValidateLocalDescendingPath(target, path);
  // Adds a ban on names such as "..data", which the kubelet uses for its own links when it writes
  // volume files. A path starting with "../" is left to ValidateLocalDescendingPath, so that the
  // same mistake is not reported here as well.
  if (target.starts_with("..") && !target.starts_with("../")) {
    errs.push_back(field::Invalid(path, target, "must not start with '..'"));
  }
  return errs;
}

ErrorList validateKeyToPath(Node kp, const Path& path) {
  ErrorList errs;
  required(errs, kp, "key", path);
  required(errs, kp, "path", path);
  // An empty path was reported just above and still runs through this check; nothing returns early
  // here.
  Add(errs, validateLocalNonReservedPath(kp["path"].str(), path.Child("path")));
  checkMode(errs, kp["mode"], path.Child("mode"));
  return errs;
}

ErrorList validateItems(Node items, const Path& path) {
  ErrorList errs;
  auto list = items.list();
  for (std::size_t i = 0; i < list.size(); ++i) Add(errs, validateKeyToPath(list[i], path.Index(i)));
  return errs;
}

// The pod fields a downward API file may name, handed to ValidateObjectFieldSelector as the
// accepted expressions.
const std::set<std::string> kVolumeFieldPaths = {"metadata.annotations", "metadata.labels", "metadata.name",
                                                 "metadata.namespace", "metadata.uid"};

ErrorList validateDownwardAPIVolumeFile(Node file, const Path& path) {
  ErrorList errs;
  required(errs, file, "path", path);
  Add(errs, validateLocalNonReservedPath(file["path"].str(), path.Child("path")));
  // Exactly one of the two references must be set. When both are, the fieldRef is still validated
  // and the clash is reported at the file's path, but the contents of resourceFieldRef are not
  // looked at.
  if (file["fieldRef"].Has()) {
    Add(errs, ValidateObjectFieldSelector(file["fieldRef"], kVolumeFieldPaths, path.Child("fieldRef")));
    if (file["resourceFieldRef"].Has()) {
      errs.push_back(
          field::Invalid(path, "resource", "fieldRef and resourceFieldRef can not be specified simultaneously"));
    }
  } else if (file["resourceFieldRef"].Has()) {
    Add(errs, ValidateContainerResourceFieldSelector(file["resourceFieldRef"], path.Child("resourceFieldRef"), true));
  } else {
    errs.push_back(field::Required(path, "one of fieldRef and resourceFieldRef is required"));
  }
  checkMode(errs, file["mode"], path.Child("mode"));
  return errs;
}

ErrorList validateProjected(Node proj, const Path& path) {
  ErrorList errs;
  checkMode(errs, proj["defaultMode"], path.Child("defaultMode"));
  // All sources are written into one directory, so this set spans them: a secret item with path
  // "a" and a later downwardAPI file with path "a" clash, and the error comes at the second one.
  std::set<std::string> allPaths;
  auto sources = proj["sources"].list();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Node src = sources[i];
    // Counts the source kinds set in this one entry. It starts again for each entry, unlike
    // allPaths.
    int num = 0;
    Path srcPath = path.Child("sources").Index(i);
    for (const char* kind : {"secret", "configMap"}) {
      Node s = src[kind];
      if (!s.Has()) continue;
      ++num;
      Path projPath = srcPath.Child(kind);
      required(errs, s, "name", projPath);
      auto items = s["items"].list();
      for (std::size_t j = 0; j < items.size(); ++j) {
        Add(errs, validateKeyToPath(items[j], projPath.Child("items").Index(j)));
        std::string p(items[j]["path"].str());
        // insert() reports through .second whether the path was new. Empty paths are kept out, so
        // two items without a path are not also called duplicates. The error here shows the
        // source's name, while the downwardAPI branch shows the path.
        if (!p.empty() && !allPaths.insert(p).second) {
          errs.push_back(field::Invalid(path, s["name"].str(), "conflicting duplicate paths"));
        }
      }
    }
    if (Node d = src["downwardAPI"]; d.Has()) {
      ++num;
      for (const auto& file : d["items"].list()) {
        // The files share the path of downwardAPI, with no index of their own.
        Add(errs, validateDownwardAPIVolumeFile(file, srcPath.Child("downwardAPI")));
        std::string p(file["path"].str());
        if (!p.empty() && !allPaths.insert(p).second) {
          errs.push_back(field::Invalid(path, p, "conflicting duplicate paths"));
        }
      }
    }
    if (Node t = src["serviceAccountToken"]; t.Has()) {
      ++num;
      Path projPath = srcPath.Child("serviceAccountToken");
      long long exp = t["expirationSeconds"].Integer();
      // The lower bound is inclusive: 600 seconds pass, 599 do not.
      if (exp < 10 * 60) {
        errs.push_back(field::Invalid(projPath.Child("expirationSeconds"), exp,
                                      "may not specify a duration less than 10 minutes"));
      }
      // 4294967296 itself still passes. The LL suffix matters, because shifting a 32-bit int by 32
      // is undefined.
      if (exp > (1LL << 32)) {
        errs.push_back(field::Invalid(projPath.Child("expirationSeconds"), exp,
                                      "may not specify a duration larger than 2^32 seconds"));
      }
      // Reported at the projected volume's own path, not at this source's projPath.
      if (t["path"].str().empty()) errs.push_back(field::Required(path.Child("path"), ""));
    }
    if (num > 1) errs.push_back(field::Forbidden(srcPath, "may not specify more than 1 volume type"));
  }
  return errs;
}

// Checks an iSCSI source. The target name in iqn is mandatory and the initiator name is checked
// only when set; both go through the same lambda.
ErrorList validateISCSI(Node v, const Path& path) {
  // Accepts names such as iqn.2001-04.com.example:disk1: a year and month, a naming authority,
  // then a colon and a part that must not be empty.
  static const RE2 iqnRe("iqn\\.\\d{4}-\\d{2}\\.([[:alnum:]-.]+)(:[^,;*&$|\\s]+)$");
  static const RE2 euiRe("^eui.[[:alnum:]]{16}$");
  static const RE2 naaRe("^naa.[[:alnum:]]{32}$");
  auto checkName = [&](ErrorList& errs, std::string_view name, const Path& p, bool elseChain) {
    bool iqn = name.starts_with("iqn"), eui = name.starts_with("eui"), naa = name.starts_with("naa");
    re2::StringPiece sp(name.data(), name.size());
    if (!iqn && !eui && !naa) {
      errs.push_back(field::Invalid(p, name, "must be valid format starting with iqn, eui, or naa"));
      if (elseChain) return;
    }
    // Each format is tried only for its own prefix. A name with none of the prefixes has all three
    // flags false, so this test cannot add a second error to the one above.
    if ((iqn && !RE2::PartialMatch(sp, iqnRe)) || (eui && !RE2::PartialMatch(sp, euiRe)) ||
        (naa && !RE2::PartialMatch(sp, naaRe))) {
      errs.push_back(field::Invalid(p, name, "must be valid format"));
    }
  };
  ErrorList errs;
  required(errs, v, "targetPortal", path);
  if (v["iqn"].str().empty()) {
    errs.push_back(field::Required(path.Child("iqn"), ""));
  } else {
    checkName(errs, v["iqn"].str(), path.Child("iqn"), true);
  }
  long long lun = v["lun"].Integer();
  if (lun < 0 || lun > 255) errs.push_back(field::Invalid(path.Child("lun"), lun, InclusiveRangeError(0, 255)));
  // Either CHAP flag needs credentials, so secretRef becomes mandatory with it.
  if ((v["chapAuthDiscovery"].Boolean() || v["chapAuthSession"].Boolean()) && !v["secretRef"].Has()) {
    errs.push_back(field::Required(path.Child("secretRef"), ""));
  }
  // The path member is spelled initiatorname in lower case, unlike the field that is read.
  if (v["initiatorName"].Has()) checkName(errs, v["initiatorName"].str(), path.Child("initiatorname"), false);
  return errs;
}

// Looks only at how the text splits into host and port. "[::1]:7861" passes, while "::1:7861"
// fails, because an IPv6 host needs brackets to tell its colons from the one before the port.
bool validHostPort(std::string_view hp) {
  // host:port with an optional [IPv6] host.
  if (hp.starts_with("[")) {
    auto end = hp.find(']');
    // end + 1 < hp.size() has to come before the index, since the text may stop at the bracket.
    // The search for a second "[" starts at 1 to step over the opening one.
    return end != std::string_view::npos && end + 1 < hp.size() && hp[end + 1] == ':' &&
           hp.find('[', 1) == std::string_view::npos && hp.find(']', end + 1) == std::string_view::npos;
  }
  // Splitting at the last colon leaves any earlier one in the host, where the test below refuses
  // it.
  auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = hp.substr(0, colon);
  return host.find(':') == std::string_view::npos && host.find_first_of("[]") == std::string_view::npos &&
         hp.substr(colon + 1).find_first_of("[]") == std::string_view::npos;
}

// Applies the rules of the one source a volume may have. num counts accepted sources, and the
// blocks run in a fixed order that decides which source is kept and which is refused when two are
// set. The names are needed because some rules combine the volume or pod name with the source.
ErrorList validateSource(Node v, const Path& path, std::string_view name, std::string_view podName) {
  ErrorList errs;
  int num = 0;
  // A volume names one or two of some thirty members: asking for each source by name would cost
  // more than looking through the ones present.
  const auto present = v.entries();
  // Collects the member names this function knows, whether or not the volume sets them, for
  // newer() at the end. "name" is there from the start, being a member that is not a source. A
  // source handled without given or take would look like a newer one. The views stay valid because
  // the callers pass string literals.
  std::vector<std::string_view> asked{"name"};
  auto given = [&](std::string_view kind) {
    asked.push_back(kind);
    for (const auto& [k, n] : present) {
      if (k == kind) return n.Has();
    }
    return false;
  };
  // Counts one source; a second one is refused at its own path.
  auto take = [&](std::string_view kind) {
    // A false result also skips the source's own rules, so a second source adds just the one
    // Forbidden error, however malformed it is.
    if (!given(kind)) return false;
    if (num > 0) {
      // Kubernetes names two of the sources differently in this one message.
      std::string_view shown = kind == "cephfs" ? "cephFS" : kind == "downwardAPI" ? "downwarAPI" : kind;
      errs.push_back(field::Forbidden(path.Child(shown), "may not specify more than 1 volume type"));
      return false;
    }
    ++num;
    return true;
  };
  // emptyDir comes first, when num is still 0, so it needs no test for an earlier source and calls
  // given directly.
  if (given("emptyDir")) {
    ++num;
    if (Node sl = v["emptyDir"]["sizeLimit"]; sl.Has()) {
      // Only a quantity that parses and is negative is refused here: "-1Gi" fails and "0" passes.
      // Text that does not parse adds no error at this place.
      auto q = Quantity::Parse(sl.str());
      if (q && q->Sign() < 0) {
        errs.push_back(field::Forbidden(path.Child("emptyDir").Child("sizeLimit"),
                                        "SizeLimit field must be a valid resource quantity"));
      }
    }
  }
  if (take("hostPath")) {
    Node h = v["hostPath"];
    Path p = path.Child("hostPath");
    if (h["path"].str().empty()) {
      errs.push_back(field::Required(p.Child("path"), ""));
    } else {
      Add(errs, ValidatePathNoBacksteps(h["path"].str(), p.Child("path")));
      // The empty string is a member, so a type set to "" passes. The set is sorted, which also
      // gives the list in the error a stable order.
      static const std::set<std::string> types = {
          "", "BlockDevice", "CharDevice", "Directory", "DirectoryOrCreate", "File", "FileOrCreate", "Socket"};
      if (h["type"].Has() && !types.count(std::string(h["type"].str()))) {
        errs.push_back(field::NotSupported(p.Child("type"), h["type"].str(),
                                           std::vector<std::string>(types.begin(), types.end())));
      }
    }
  }
  if (take("gitRepo")) {
    Path p = path.Child("gitRepo");
    required(errs, v["gitRepo"], "repository", p);
    Add(errs, ValidateLocalDescendingPath(v["gitRepo"]["directory"].str(), p.Child("directory")));
  }
  for (const char* kind : {"gcePersistentDisk", "awsElasticBlockStore"}) {
    if (!take(kind)) continue;
    // Kubernetes reports a GCE disk's fields under "persistentDisk".
    Path p = path.Child(std::string_view(kind) == "gcePersistentDisk" ? "persistentDisk" : kind);
    required(errs, v[kind], std::string_view(kind) == "gcePersistentDisk" ? "pdName" : "volumeID", p);
    long long part = v[kind]["partition"].Integer();
    // 0 passes, being what an unset partition amounts to in the API.
    if (part < 0 || part > 255) errs.push_back(field::Invalid(p.Child("partition"), part, InclusiveRangeError(1, 255)));
  }
  if (take("secret")) {
    Path p = path.Child("secret");
    required(errs, v["secret"], "secretName", p);
    checkMode(errs, v["secret"]["defaultMode"], p.Child("defaultMode"));
    Add(errs, validateItems(v["secret"]["items"], p.Child("items")));
  }
  if (take("nfs")) {
    Path p = path.Child("nfs");
    required(errs, v["nfs"], "server", p);
    // An empty path gets two errors, because it is missing and also does not start with "/".
    if (v["nfs"]["path"].str().empty()) errs.push_back(field::Required(p.Child("path"), ""));
    if (!v["nfs"]["path"].str().starts_with("/")) {
      errs.push_back(field::Invalid(p.Child("path"), v["nfs"]["path"].str(), "must be an absolute path"));
    }
  }
  if (take("iscsi")) Add(errs, validateISCSI(v["iscsi"], path.Child("iscsi")));
  // This stands outside the take block, so it also runs when iscsi was refused as a second source.
  // The 1 is for the colon between name and portal: a 10-character name with a 53-character portal
  // makes 64 and passes, and one more character fails.
  if (Node is = v["iscsi"];
      is.Has() && is["initiatorName"].Has() && name.size() + 1 + is["targetPortal"].str().size() > 64) {
    errs.push_back(field::Invalid(path.Child("name"), name,
                                  "Total length of <volume name>:<iscsi.targetPortal> must be under 64 characters if "
                                  "iscsi.initiatorName is specified."));
  }
  if (take("glusterfs")) {
    required(errs, v["glusterfs"], "endpoints", path.Child("glusterfs"));
    required(errs, v["glusterfs"], "path", path.Child("glusterfs"));
  }
  if (take("flocker")) {
    Node f = v["flocker"];
    Path p = path.Child("flocker");
    // Inside this block name is a flag that hides the volume name parameter.
    bool name = !f["datasetName"].str().empty(), uuid = !f["datasetUUID"].str().empty();
    if (!name && !uuid) errs.push_back(field::Required(p, "one of datasetName and datasetUUID is required"));
    if (name && uuid)
      errs.push_back(field::Invalid(p, "resource", "datasetName and datasetUUID can not be specified simultaneously"));
    if (f["datasetName"].str().find('/') != std::string_view::npos) {
      errs.push_back(field::Invalid(p.Child("datasetName"), f["datasetName"].str(), "must not contain '/'"));
    }
  }
  if (take("persistentVolumeClaim"))
    required(errs, v["persistentVolumeClaim"], "claimName", path.Child("persistentVolumeClaim"));
  if (take("rbd")) {
    required(errs, v["rbd"], "monitors", path.Child("rbd"));
    required(errs, v["rbd"], "image", path.Child("rbd"));
  }
  if (take("cinder")) {
    required(errs, v["cinder"], "volumeID", path.Child("cinder"));
    // The secret is optional, but a secretRef that is given must name one.
    if (v["cinder"]["secretRef"].Has() && v["cinder"]["secretRef"]["name"].str().empty()) {
      errs.push_back(field::Required(path.Child("cinder").Child({"secretRef", "name"}), ""));
    }
  }
  if (take("cephfs")) required(errs, v["cephfs"], "monitors", path.Child("cephfs"));
  if (take("quobyte")) {
    Node q = v["quobyte"];
    Path p = path.Child("quobyte");
    std::string_view reg = q["registry"].str();
    // The branches exclude each other: the tenant's length is judged only when a registry is
    // given, and the registry's pairs only when the tenant is at most 64 bytes long.
    if (reg.empty()) {
      errs.push_back(
          field::Required(p.Child("registry"), "must be a host:port pair or multiple pairs separated by commas"));
    } else if (q["tenant"].str().size() >= 65) {
      errs.push_back(field::Required(p.Child("tenant"), "must be a UUID and may not exceed a length of 64 characters"));
    } else {
      std::size_t start = 0;
      // Goes through the comma-separated pairs and adds an error for each bad one, showing the
      // whole registry text. In "a:1,,b:2" the middle piece is empty and gives one error; a
      // trailing comma does the same.
      while (true) {
        auto comma = reg.find(',', start);
        std::string_view pair =
            reg.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!validHostPort(pair)) {
          errs.push_back(field::Invalid(p.Child("registry"), reg,
                                        "must be a host:port pair or multiple pairs separated by commas"));
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
    required(errs, q, "volume", p);
  }
  if (take("downwardAPI")) {
    Path p = path.Child("downwardAPI");
    checkMode(errs, v["downwardAPI"]["defaultMode"], p.Child("defaultMode"));
    for (const auto& file : v["downwardAPI"]["items"].list()) Add(errs, validateDownwardAPIVolumeFile(file, p));
  }
  if (take("fc")) {
    Node f = v["fc"];
    Path p = path.Child("fc");
    // Exactly one of the two lists must be filled. Neither and both are separate tests, and both
    // report at targetWWNs.
    if (f["targetWWNs"].size() < 1 && f["wwids"].size() < 1) {
      errs.push_back(field::Required(p.Child("targetWWNs"), "must specify either targetWWNs or wwids, but not both"));
    }
    if (f["targetWWNs"].size() != 0 && f["wwids"].size() != 0) {
      errs.push_back(field::Invalid(p.Child("targetWWNs"), field::Value::Strings(f["targetWWNs"].Strings()),
                                    "targetWWNs and wwids can not be specified simultaneously"));
    }
    // The lun matters only together with targetWWNs; a volume that uses wwids alone may leave it
    // out. Valid values run from 0 to 255.
    if (f["targetWWNs"].size() != 0) {
      if (!f["lun"].Has()) {
        errs.push_back(field::Required(p.Child("lun"), "lun is required if targetWWNs is specified"));
      } else if (f["lun"].Integer() < 0 || f["lun"].Integer() > 255) {
        errs.push_back(field::Invalid(p.Child("lun"), f["lun"].Integer(), InclusiveRangeError(0, 255)));
      }
    }
  }
  if (take("flexVolume")) {
    Path p = path.Child("flexVolume");
    required(errs, v["flexVolume"], "driver", p);
    for (const auto& [k, val] : v["flexVolume"]["options"].entries()) {
      // The namespace is the part of the key before the first "/". Without a slash find returns
      // npos, and substr then takes the whole key.
      std::string ns = k.substr(0, k.find('/'));
      // The leading period lets one suffix test cover a domain and its subdomains: "k8s.io/x" and
      // "storage.k8s.io/x" are refused, while "notk8s.io/x" becomes ".notk8s.io" and passes.
      // Letters are lowered next, so that case makes no difference.
      std::string normalized = "." + ns;
      for (char& c : normalized) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (normalized.ends_with(".kubernetes.io") || normalized.ends_with(".k8s.io")) {
        errs.push_back(
            field::Invalid(p.Child("options").Key(k), k, "kubernetes.io and k8s.io namespaces are reserved"));
      }
    }
  }
  if (take("configMap")) {
    Path p = path.Child("configMap");
    required(errs, v["configMap"], "name", p);
    checkMode(errs, v["configMap"]["defaultMode"], p.Child("defaultMode"));
    Add(errs, validateItems(v["configMap"]["items"], p.Child("items")));
  }
  if (take("azureFile")) {
    required(errs, v["azureFile"], "secretName", path.Child("azureFile"));
    required(errs, v["azureFile"], "shareName", path.Child("azureFile"));
  }
  if (take("vsphereVolume")) required(errs, v["vsphereVolume"], "volumePath", path.Child("vsphereVolume"));
  if (take("photonPersistentDisk"))
    required(errs, v["photonPersistentDisk"], "pdID", path.Child("photonPersistentDisk"));
  if (take("portworxVolume")) required(errs, v["portworxVolume"], "volumeID", path.Child("portworxVolume"));
  if (take("azureDisk")) {
    Node a = v["azureDisk"];
    Path p = path.Child("azureDisk");
    required(errs, a, "diskName", p);
    required(errs, a, "diskURI", p);
    static const std::vector<std::string> modes = {"None", "ReadOnly", "ReadWrite"};
    static const std::vector<std::string> kinds = {"Dedicated", "Managed", "Shared"};
    auto in = [](const std::vector<std::string>& set, std::string_view s) {
      return std::find(set.begin(), set.end(), s) != set.end();
    };
    // The members are optional, so an absent one skips its test; one that is set but empty is
    // refused.
    if (a["cachingMode"].Has() && !in(modes, a["cachingMode"].str())) {
      errs.push_back(field::NotSupported(p.Child("cachingMode"), a["cachingMode"].str(), modes));
    }
    if (a["kind"].Has() && !in(kinds, a["kind"].str()))
      errs.push_back(field::NotSupported(p.Child("kind"), a["kind"].str(), kinds));
    // The kind decides the form of the URI: a managed disk is named by its resource ID, other
    // kinds by an https address. An absent kind skips both tests, and an unknown kind with a URI
    // of another form gets an error here as well as the one above.
    if (a["kind"].Has() && a["kind"].str() == "Managed" && !a["diskURI"].str().starts_with("/subscriptions/")) {
      errs.push_back(field::NotSupported(
          p.Child("diskURI"), a["diskURI"].str(),
          {"/subscriptions/{sub-id}/resourcegroups/{group-name}/providers/microsoft.compute/disks/{disk-id}"}));
    }
    if (a["kind"].Has() && a["kind"].str() != "Managed" && !a["diskURI"].str().starts_with("https://")) {
      errs.push_back(
          field::NotSupported(p.Child("diskURI"), a["diskURI"].str(),
                              {"https://{account-name}.blob.core.windows.net/{container-name}/{disk-name}.vhd"}));
    }
  }
  if (take("storageos")) {
    Node s = v["storageos"];
    Path p = path.Child("storageos");
    // The volume name is mandatory and the namespace optional; when given, both must be DNS
    // labels.
    if (s["volumeName"].str().empty()) {
      errs.push_back(field::Required(p.Child("volumeName"), ""));
    } else {
      Add(errs, ValidateDNS1123Label(s["volumeName"].str(), p.Child("volumeName")));
    }
    if (!s["volumeNamespace"].str().empty())
      Add(errs, ValidateDNS1123Label(s["volumeNamespace"].str(), p.Child("volumeNamespace")));
    if (s["secretRef"].Has() && s["secretRef"]["name"].str().empty()) {
      errs.push_back(field::Required(p.Child({"secretRef", "name"}), ""));
    }
  }
  if (take("projected")) Add(errs, validateProjected(v["projected"], path.Child("projected")));
  if (take("scaleIO")) {
    for (const char* m : {"gateway", "system", "volumeName"}) required(errs, v["scaleIO"], m, path.Child("scaleIO"));
  }
  if (take("csi")) {
    Node c = v["csi"];
    Path p = path.Child("csi");
    std::string_view driver = c["driver"].str();
    if (driver.empty()) errs.push_back(field::Required(p.Child("driver"), ""));
    if (driver.size() > 63) errs.push_back(field::TooLong(p.Child("driver"), driver, 63));
    // Driver names may contain capitals, which the DNS rule does not take, so a lowered copy is
    // tested while the errors show the name as written. Neither an empty nor an overlong driver
    // stops this test from running.
    std::string lower(driver);
    for (char& ch : lower) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    for (const auto& m : IsDNS1123Subdomain(lower)) errs.push_back(field::Invalid(p.Child("driver"), driver, m));
    if (Node ref = c["nodePublishSecretRef"]; ref.Has()) {
      if (ref["name"].str().empty()) {
        errs.push_back(field::Required(p.Child({"nodePublishSecretRef", "name"}), ""));
      } else {
        for (const auto& m : NameIsDNSSubdomain(ref["name"].str(), false)) {
          // Placed at name directly under csi, whereas a missing name is reported under
          // nodePublishSecretRef.
          errs.push_back(field::Invalid(p.Child("name"), ref["name"].str(), m));
        }
      }
    }
  }
  // Checks the claim template from which Kubernetes creates a PVC for the pod. The test of the
  // resulting claim name further down needs no template and runs even when it is missing.
  if (take("ephemeral")) {
    Path p = path.Child("ephemeral");
    Node tmpl = v["ephemeral"]["volumeClaimTemplate"];
    if (!tmpl.Has()) {
      errs.push_back(field::Required(p.Child("volumeClaimTemplate"), ""));
    } else {
      Path tp = p.Child("volumeClaimTemplate");
      Node meta = tmpl["metadata"];
      for (const auto& [k, val] : meta["labels"].entries())
        Add(errs, ValidateLabel(k, val.str(), tp.Child({"metadata", "labels"})));
      {
        // ValidateAnnotations wants a map that owns its strings, so the entries are copied out of
        // the view first.
        std::map<std::string, std::string> ann;
        for (const auto& [k, val] : meta["annotations"].entries()) ann[k] = std::string(val.str());
        Add(errs, ValidateAnnotations(ann, tp.Child({"metadata", "annotations"})));
      }
      Node spec = tmpl["spec"];
      Path sp = tp.Child("spec");
      if (spec["accessModes"].size() == 0) {
        errs.push_back(field::Required(sp.Child("accessModes"), "at least 1 access mode is required"));
      }
      if (spec["selector"].Has()) Add(errs, ValidateLabelSelector(spec["selector"], sp.Child("selector")));
      static const std::vector<std::string> modes = {"ReadOnlyMany", "ReadWriteMany", "ReadWriteOnce"};
      // Each unknown mode adds an error at the list's path without an index. An empty list passes
      // through here untouched, since the check above has already reported it.
      for (const auto& m : spec["accessModes"].list()) {
        if (std::find(modes.begin(), modes.end(), m.str()) == modes.end()) {
          errs.push_back(field::NotSupported(sp.Child("accessModes"), m.str(), modes));
        }
      }
      Path storagePath = sp.Child("resources").Key("storage");
      Node storage = spec["resources"]["requests"]["storage"];
      // The request may be text or a plain number, and a number is turned into text so that both
      // go through the same parser. "0" and negative amounts are refused; text that does not parse
      // adds no error here.
      if (!storage.Has()) {
        errs.push_back(field::Required(storagePath, ""));
      } else if (auto q = Quantity::Parse(storage.IsString() ? storage.str() : std::to_string(storage.Integer()));
                 q && q->Sign() <= 0) {
        errs.push_back(field::Invalid(storagePath, q->String(), "must be greater than zero"));
      }
      // An empty class name is allowed, because in Kubernetes it asks for a volume without a
      // class.
      if (Node sc = spec["storageClassName"]; sc.Has() && !sc.str().empty()) {
        for (const auto& m : NameIsDNSSubdomain(sc.str(), false))
          errs.push_back(field::Invalid(sp.Child("storageClassName"), sc.str(), m));
      }
      if (Node vm = spec["volumeMode"]; vm.Has() && vm.str() != "Block" && vm.str() != "Filesystem") {
        errs.push_back(field::NotSupported(sp.Child("volumeMode"), vm.str(), {"Block", "Filesystem"}));
      }
    }
    // The claim will be called after the pod and the volume, so pod "web" with volume "data" gives
    // "web-data", and the joined name must itself be valid even if both parts are. The test is
    // skipped when either name is empty, since the claim's name is then not known. Errors go to
    // the volume's name.
    if (!podName.empty() && !name.empty()) {
      std::string pvcName = std::string(podName) + "-" + std::string(name);
      for (const auto& m : NameIsDNSSubdomain(pvcName, false)) {
        errs.push_back(
            field::Invalid(path.Child("name"), name, fmt::format("PVC name {}: {}", internal::GoQuote(pvcName), m)));
      }
    }
  }
  // A source of a newer API alone (an image volume) is the API server's to judge.
  auto newer = [&] {
    // Finds a member that is set but that no given or take call asked about. It gives the right
    // answer only after all of those calls have run, as asked is complete only then.
    for (const auto& [k, n] : present) {
      if (n.Has() && std::find(asked.begin(), asked.end(), k) == asked.end()) return true;
    }
    return false;
  };
  // A second source leaves num at 1, so a volume with several is reported for the extra ones and
  // never as having none.
  if (num == 0 && !newer()) errs.push_back(field::Required(path, "must specify a volume type"));
  return errs;
}

}  // namespace

// Fills valid with the volumes that pass and returns the errors of the others. The map holds
// views, so the data of the pod must outlive it.
ErrorList ValidateVolumes(Node volumes, std::string_view podName, const Path& path, VolumeMap& valid) {
  ErrorList errs;
  std::set<std::string> names;
  std::set<std::string> createdPVCs;
  auto list = volumes.list();
  // The claim names are gathered in a pass of their own, so that a volume using such a claim is
  // caught even when it is listed before the ephemeral volume that creates it. Without a pod name
  // the claims cannot be named and the set stays empty.
  if (!podName.empty()) {
    for (const auto& v : list) {
      if (v["ephemeral"].Has()) createdPVCs.insert(std::string(podName) + "-" + std::string(v["name"].str()));
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node v = list[i];
    Path idx = path.Index(i);
    Path namePath = idx.Child("name");
    std::string name(v["name"].str());
    ErrorList el = validateSource(v, idx, name, podName);
    if (name.empty()) {
      el.push_back(field::Required(namePath, ""));
    } else {
      Add(el, ValidateDNS1123Label(name, namePath));
    }
    // names holds only volumes that passed. A volume that shares its name with an earlier faulty
    // one is therefore not a duplicate, and a real duplicate is not stored, so the first volume
    // keeps its place in valid.
    if (names.count(name)) el.push_back(field::Duplicate(namePath, name));
    if (el.empty()) {
      names.insert(name);
      valid[name] = v;
    } else {
      Add(errs, std::move(el));
    }
    // Added straight to errs after the volume was stored, so a volume that fails only this rule
    // stays in valid and mounts of it can still be resolved. With pod "web" and ephemeral volume
    // "data", a claimName of "web-data" is refused.
    if (Node pvc = v["persistentVolumeClaim"]; pvc.Has() && createdPVCs.count(std::string(pvc["claimName"].str()))) {
      errs.push_back(field::Invalid(idx.Child({"persistentVolumeClaim", "claimName"}), pvc["claimName"].str(),
                                    "must not reference a PVC that gets created for an ephemeral volume"));
    }
  }
  return errs;
}

}  // namespace kube::validation::pod
