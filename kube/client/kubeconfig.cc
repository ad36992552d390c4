/*
 * Turns kubeconfig YAML into a client Config in two stages. Loading parses each file into a
 * Kubeconfig, resolving relative paths against that file's directory and decoding inline base64,
 * and LoadKubeconfigFiles merges several in list order. ConfigFromKubeconfig then follows one
 * context to its cluster and user, reads the files they name and rejects conflicting settings.
 * References between entries are checked only in that second stage, so a context may name a
 * cluster or user defined in another file.
 */
#include "kube/client/kubeconfig.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "kube/client/internal/files.h"

namespace kube::client {
namespace {

// A failure while reading one node; the text names the entry.
struct EntryError {
  // Thrown by the node readers below and caught in LoadKubeconfigFile, which adds the file name.
  // It has no base class, so a handler for std::exception would not catch it; call the readers
  // only under that try block.
  std::string text;
};

// A missing key, a null and an empty string all come back as "", so callers treat empty as not
// set. A list or mapping is an error.
std::string scalar(const YAML::Node& parent, const char* key, const std::string& where) {
  YAML::Node n = parent[key];
  // The missing-key test must come first, since yaml-cpp throws when an invalid node is asked for
  // its type.
  if (!n || n.IsNull()) return {};
  if (!n.IsScalar()) throw EntryError{fmt::format("{}.{}: expected a string", where, key)};
  return n.as<std::string>();
}

bool boolean(const YAML::Node& parent, const char* key, const std::string& where) {
  YAML::Node n = parent[key];
  if (!n || n.IsNull()) return false;
  bool out = false;
  // decode reports failure through its return value, which lets the error name the entry instead
  // of surfacing as a yaml-cpp conversion exception. It also takes spellings such as yes/no and
  // on/off.
  if (!n.IsScalar() || !YAML::convert<bool>::decode(n, out)) {
    throw EntryError{fmt::format("{}.{}: expected true or false", where, key)};
  }
  return out;
}

// The decoder's message does not quote its input, so key material stays out of the error text.
std::string data(const YAML::Node& parent, const char* key, const std::string& where) {
  std::string encoded = scalar(parent, key, where);
  if (encoded.empty()) return {};
  auto decoded = internal::DecodeBase64(encoded);
  if (!decoded.ok()) {
    throw EntryError{fmt::format("{}.{}: {}", where, key, decoded.error().message())};
  }
  return *std::move(decoded);
}

// Calls fn(name, body, where) for each "- name: ..., <field>: {...}" item of a top-level list.
template <typename Fn>
void eachNamed(const YAML::Node& root, const char* list, const char* field, Fn fn) {
  YAML::Node items = root[list];
  if (!items || items.IsNull()) return;
  if (!items.IsSequence()) throw EntryError{fmt::format("{}: expected a list", list)};
  // A name repeated within one file is an error, unlike one repeated across files, where the merge
  // keeps the first.
  std::set<std::string> seen;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string where = fmt::format("{}[{}]", list, i);
    const YAML::Node& item = items[i];
    if (!item.IsMap()) throw EntryError{fmt::format("{}: expected a mapping", where)};
    std::string name = scalar(item, "name", where);
    if (name.empty()) throw EntryError{fmt::format("{}.name: missing", where)};
    if (!seen.insert(name).second) {
      throw EntryError{fmt::format("{}: duplicate name \"{}\"", where, name)};
    }
    YAML::Node body = item[field];
    if (body && !body.IsNull() && !body.IsMap()) {
      throw EntryError{fmt::format("{}.{}: expected a mapping", where, field)};
    }
    // A missing or null body becomes an empty mapping, so fn can look up keys without checking and
    // finds them all unset. For the second cluster, where is "clusters[1].cluster".
    fn(name, body ? body : YAML::Node(YAML::NodeType::Map), fmt::format("{}.{}", where, field));
  }
}

// Only command and apiVersion are required. The apiVersion and interactiveMode texts are taken as
// written, without checking their values here.
ExecConfig parseExec(const YAML::Node& n, const std::string& where) {
  ExecConfig e;
  e.apiVersion = scalar(n, "apiVersion", where);
  e.command = scalar(n, "command", where);
  e.installHint = scalar(n, "installHint", where);
  e.provideClusterInfo = boolean(n, "provideClusterInfo", where);
  e.interactiveMode = scalar(n, "interactiveMode", where);
  if (e.command.empty()) throw EntryError{where + ".command: missing"};
  if (e.apiVersion.empty()) throw EntryError{where + ".apiVersion: missing"};
  if (YAML::Node args = n["args"]; args && !args.IsNull()) {
    if (!args.IsSequence()) throw EntryError{where + ".args: expected a list"};
    for (size_t i = 0; i < args.size(); ++i) {
      if (!args[i].IsScalar()) {
        throw EntryError{fmt::format("{}.args[{}]: expected a string", where, i)};
      }
      e.args.push_back(args[i].as<std::string>());
    }
  }
  if (YAML::Node env = n["env"]; env && !env.IsNull()) {
    if (!env.IsSequence()) throw EntryError{where + ".env: expected a list"};
    for (size_t i = 0; i < env.size(); ++i) {
      std::string at = fmt::format("{}.env[{}]", where, i);
      if (!env[i].IsMap()) throw EntryError{at + ": expected a mapping"};
      std::string name = scalar(env[i], "name", at);
      if (name.empty()) throw EntryError{at + ".name: missing"};
      // A variable without a value is kept with an empty one. Order and repeated names are
      // preserved.
      e.env.emplace_back(name, scalar(env[i], "value", at));
    }
  }
  return e;
}

Kubeconfig parse(const YAML::Node& root, const std::string& file) {
  Kubeconfig kc;
  // Recorded before the early return because LoadKubeconfigFiles takes files.front() of each
  // result, even for an empty file.
  kc.files.push_back(file);
  if (!root || root.IsNull()) return kc;  // an empty file is an empty configuration
  if (!root.IsMap()) throw EntryError{"expected a mapping at the top level"};
  std::string dir = internal::DirOf(file);
  // An empty path stays empty, which pem and ConfigFromKubeconfig rely on to tell that no file was
  // given. With the file /home/u/.kube/config, "ca.crt" becomes /home/u/.kube/ca.crt.
  auto path = [&dir](const std::string& p) { return internal::ResolvePath(dir, p); };

  eachNamed(root, "clusters", "cluster", [&](const std::string& name, const YAML::Node& n, const std::string& where) {
    KubeconfigCluster c;
    c.server = scalar(n, "server", where);
    c.certificateAuthority = path(scalar(n, "certificate-authority", where));
    c.certificateAuthorityData = data(n, "certificate-authority-data", where);
    c.insecureSkipTlsVerify = boolean(n, "insecure-skip-tls-verify", where);
    c.tlsServerName = scalar(n, "tls-server-name", where);
    c.proxyUrl = scalar(n, "proxy-url", where);
    // The merged result mixes entries from several files; origin lets later errors name the one
    // that defined this entry.
    c.origin = file;
    kc.clusters.emplace(name, std::move(c));
  });
  eachNamed(root, "users", "user", [&](const std::string& name, const YAML::Node& n, const std::string& where) {
    KubeconfigUser u;
    u.clientCertificate = path(scalar(n, "client-certificate", where));
    u.clientCertificateData = data(n, "client-certificate-data", where);
    u.clientKey = path(scalar(n, "client-key", where));
    u.clientKeyData = data(n, "client-key-data", where);
    u.token = scalar(n, "token", where);
    u.tokenFile = path(scalar(n, "tokenFile", where));
    u.username = scalar(n, "username", where);
    u.password = scalar(n, "password", where);
    if (YAML::Node exec = n["exec"]; exec && !exec.IsNull()) {
      if (!exec.IsMap()) throw EntryError{where + ".exec: expected a mapping"};
      u.exec = parseExec(exec, where + ".exec");
      // A command with a directory part is relative to the kubeconfig; a bare name uses PATH.
      if (u.exec->command.find('/') != std::string::npos) u.exec->command = path(u.exec->command);
    }
    u.origin = file;
    kc.users.emplace(name, std::move(u));
  });
  eachNamed(root, "contexts", "context", [&](const std::string& name, const YAML::Node& n, const std::string& where) {
    KubeconfigContext c;
    c.cluster = scalar(n, "cluster", where);
    c.user = scalar(n, "user", where);
    c.namespace_ = scalar(n, "namespace", where);
    c.origin = file;
    kc.contexts.emplace(name, std::move(c));
  });
  kc.currentContext = scalar(root, "current-context", "current-context");
  return kc;
}

std::string joinFiles(const std::vector<std::string>& files) {
  std::string out;
  for (const auto& f : files) {
    if (!out.empty()) out += ", ";
    out += f;
  }
  return out.empty() ? "(no file)" : out;
}

// PEM from inline data or a file; both at once is ambiguous.
kelp::Result<std::string> pem(const std::string& file, const std::string& inlineData, const std::string& what,
                              const std::string& where) {
  if (!file.empty() && !inlineData.empty()) {
    return kelp::Errorf("{}: {} and {}-data are both specified; specify only one", where, what, what);
  }
  if (!inlineData.empty()) return inlineData;
  if (file.empty()) return std::string();
  auto content = internal::ReadFile(file);
  if (!content.ok()) return kelp::Errorf("{}: {}: {}", where, what, content.error());
  return content;
}

}  // namespace

kelp::Result<Kubeconfig> LoadKubeconfigFile(const std::string& path) {
  std::error_code ec;
  // Made absolute before parsing, so paths resolved against the file's directory do not depend on
  // the working directory later. If that fails, the path is used as given.
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  std::string file = ec ? path : abs.lexically_normal().string();
  auto content = internal::ReadFile(file);
  if (!content.ok()) return kelp::Errorf("unable to load kubeconfig: {}", content.error());
  try {
    return parse(YAML::Load(*content), file);
  } catch (const EntryError& e) {
    // Structural problems found by the readers arrive here, while YAML syntax errors arrive in the
    // next handler.
    return kelp::Errorf("unable to load kubeconfig {}: {}", file, e.text);
  } catch (const YAML::Exception& e) {
    return kelp::Errorf("unable to parse kubeconfig {}: {}", file, e.what());
  }
}

kelp::Result<Kubeconfig> LoadKubeconfigFiles(const std::vector<std::string>& paths) {
  Kubeconfig merged;
  std::set<std::string> seenFiles;
  for (const std::string& path : paths) {
    // Repeats are recognized by their exact spelling, so "a" and "./a" are both loaded; the second
    // adds no entries but is listed again in files.
    if (path.empty() || !seenFiles.insert(path).second) continue;
    std::error_code ec;
    // Only a definite absence is skipped. When the check itself fails, for example on a directory
    // without search permission, loading goes ahead and reports the error.
    if (!std::filesystem::exists(path, ec) && !ec) continue;  // missing files are skipped
    auto one = LoadKubeconfigFile(path);
    // One unreadable or malformed file fails the whole load; nothing merged so far is returned.
    if (!one.ok()) return one.error();
    // First definition wins: emplace keeps existing entries.
    for (auto& [k, v] : one->clusters) merged.clusters.emplace(k, std::move(v));
    for (auto& [k, v] : one->users) merged.users.emplace(k, std::move(v));
    for (auto& [k, v] : one->contexts) merged.contexts.emplace(k, std::move(v));
    // The first non-empty current-context wins, and it may name a context defined in a later file.
    if (merged.currentContext.empty()) merged.currentContext = one->currentContext;
    merged.files.push_back(one->files.front());
  }
  return merged;
}

// Checks run from context to cluster to user and stop at the first problem. An explicit context
// argument takes precedence over current-context.
kelp::Result<Config> ConfigFromKubeconfig(const Kubeconfig& kc, const std::string& context) {
  const std::string files = joinFiles(kc.files);
  const std::string contextName = context.empty() ? kc.currentContext : context;
  if (contextName.empty()) {
    // Nothing configured at all gets a different message from a configuration that merely lacks a
    // chosen context.
    if (kc.clusters.empty() && kc.contexts.empty()) {
      return kelp::Errorf(
          "invalid configuration: no configuration has been provided (kubeconfig "
          "{})",
          files);
    }
    return kelp::Errorf("kubeconfig {}: no current-context is set", files);
  }
  auto ctx = kc.contexts.find(contextName);
  if (ctx == kc.contexts.end()) {
    return kelp::Errorf("kubeconfig {}: context \"{}\" not found", files, contextName);
  }
  const std::string ctxWhere = fmt::format("kubeconfig {}: context \"{}\"", ctx->second.origin, contextName);
  auto cluster = kc.clusters.find(ctx->second.cluster);
  // Tested before the lookup result is used, so a context without a cluster is reported as such
  // and not as cluster "" not found.
  if (ctx->second.cluster.empty()) return kelp::Errorf("{}: cluster is missing", ctxWhere);
  if (cluster == kc.clusters.end()) {
    return kelp::Errorf("{}: cluster \"{}\" not found", ctxWhere, ctx->second.cluster);
  }
  const KubeconfigCluster& cl = cluster->second;
  const std::string clWhere = fmt::format("kubeconfig {}: cluster \"{}\"", cl.origin, ctx->second.cluster);

  Config cfg;
  cfg.source = files;
  cfg.namespace_ = ctx->second.namespace_.empty() ? "default" : ctx->second.namespace_;
  if (cl.server.empty()) return kelp::Errorf("{}: server is missing", clWhere);
  cfg.host = cl.server;
  if (cfg.host.find("://") == std::string::npos) cfg.host = "https://" + cfg.host;
  while (cfg.host.size() > 1 && cfg.host.back() == '/') cfg.host.pop_back();
  cfg.tls.insecure = cl.insecureSkipTlsVerify;
  cfg.tls.serverName = cl.tlsServerName;
  cfg.proxyUrl = cl.proxyUrl;
  auto ca = pem(cl.certificateAuthority, cl.certificateAuthorityData, "certificate-authority", clWhere);
  if (!ca.ok()) return ca.error();
  cfg.tls.caPem = *std::move(ca);
  // Compares the loaded text, so an empty CA file counts as no CA.
  if (cfg.tls.insecure && !cfg.tls.caPem.empty()) {
    return kelp::Errorf("{}: certificate-authority with insecure-skip-tls-verify is not allowed", clWhere);
  }

  // The cluster part is complete by now, so a context without a user returns a Config with no
  // credentials.
  if (ctx->second.user.empty()) return cfg;  // anonymous
  auto user = kc.users.find(ctx->second.user);
  if (user == kc.users.end()) {
    return kelp::Errorf("{}: user \"{}\" not found", ctxWhere, ctx->second.user);
  }
  const KubeconfigUser& u = user->second;
  const std::string uWhere = fmt::format("kubeconfig {}: user \"{}\"", u.origin, ctx->second.user);
  auto cert = pem(u.clientCertificate, u.clientCertificateData, "client-certificate", uWhere);
  if (!cert.ok()) return cert.error();
  auto key = pem(u.clientKey, u.clientKeyData, "client-key", uWhere);
  if (!key.ok()) return key.error();
  // One without the other is refused. The test is on loaded content, so a certificate paired with
  // an empty key file also fails.
  if (cert->empty() != key->empty()) {
    return kelp::Errorf("{}: client-certificate and client-key must be given together", uWhere);
  }
  cfg.tls.clientCertPem = *std::move(cert);
  cfg.tls.clientKeyPem = *std::move(key);
  bool hasToken = !u.token.empty() || !u.tokenFile.empty();
  // A username or a password alone already counts as basic auth. Client certificates are not part
  // of this conflict and may accompany either method.
  bool hasBasic = !u.username.empty() || !u.password.empty();
  if (hasToken && hasBasic) {
    return kelp::Errorf(
        "{}: more than one authentication method found (token and basic auth); "
        "only one is allowed",
        uWhere);
  }
  cfg.bearerToken = u.token;
  cfg.bearerTokenFile = u.tokenFile;
  // The content is discarded: this read only makes an unreadable token file fail now, while the
  // Config carries the path. With an inline token present the file is not tried.
  if (!u.tokenFile.empty() && u.token.empty()) {
    auto token = internal::ReadFile(u.tokenFile);
    if (!token.ok()) return kelp::Errorf("{}: tokenFile: {}", uWhere, token.error());
  }
  cfg.username = u.username;
  cfg.password = u.password;
  cfg.exec = u.exec;
  return cfg;
}

}  // namespace kube::client
