/*
 * Runs a local Kubernetes control plane for tests by starting the scripts under hack/controlplane
 * and the kubectl binary as child processes. Start() makes a fresh state directory, hands it to
 * start.sh and reads the env file found there for the kubeconfig, server URL and binary directory
 * that later calls use. The other scripts get the same directory as their handle on the servers.
 * Start() must come first: restart, compaction and scheduler calls return an error while running_
 * is false. The namespace and manifest helpers build on Kubectl() and poll until the API server
 * has caught up.
 */
#include "kube/envtest/control_plane.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace kube::envtest {
namespace {

// Splits each line at its first '=', so "A=b=c" gives A the value "b=c". Lines without '=' are
// skipped, a repeated key keeps its last value, and a file that cannot be opened gives an empty
// map, which Start() reports as incomplete.
std::map<std::string, std::string> readEnvFile(const std::string& path) {
  std::map<std::string, std::string> vars;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

}  // namespace

std::string SourceDir() { return envOr("KELP_SOURCE_DIR", KELP_ENVTEST_SOURCE_DIR); }
std::string BinaryDir() { return envOr("KELP_BINARY_DIR", KELP_ENVTEST_BINARY_DIR); }

ControlPlane::~ControlPlane() { Stop(); }

kelp::Error ControlPlane::Start(const Options& options) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelp-envtest-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer; tmpl then holds the real
  // path.
  if (mkdtemp(tmpl.data()) == nullptr) return kelp::Error::New("unable to create a state directory");
  stateDir_ = tmpl;
  std::vector<std::string> argv{SourceDir() + "/hack/controlplane/start.sh",
                                stateDir_,
                                "--owner-pid",
                                std::to_string(getpid()),
                                "--nodes",
                                std::to_string(options.nodes)};
  for (const auto& arg : options.apiserverArgs) argv.insert(argv.end(), {"--apiserver-arg", arg});
  auto result = RunProcess(argv, {.timeout = std::chrono::minutes(20)});
  if (!result.ok()) return kelp::Wrap(result.error(), "unable to start the control plane");
  running_ = true;  // stop.sh is harmless when nothing started
  // running_ is already true here, so after a script failure Stop() or the destructor still runs
  // stop.sh and cleans up the state directory.
  if (result->exitCode != 0) {
    return kelp::Error::New("unable to start the control plane: " + result->err);
  }
  auto vars = readEnvFile(stateDir_ + "/env");
  // operator[] yields an empty string for a missing key, which the check below turns into an
  // error.
  kubeconfig_ = vars["KUBECONFIG"];
  server_ = vars["KUBE_SERVER"];
  binDir_ = vars["KUBE_BIN"];
  nodes_ = options.nodes;
  if (kubeconfig_.empty() || server_.empty() || binDir_.empty()) {
    return kelp::Error::New("the control plane's env file in " + stateDir_ + " is incomplete");
  }
  return {};
}

void ControlPlane::Stop() {
  if (!running_) return;
  // Clearing the flag before the work makes a second call, such as the destructor's after an
  // explicit Stop(), return at once.
  running_ = false;
  (void)RunProcess({SourceDir() + "/hack/controlplane/stop.sh", stateDir_});
  // Only presence counts: the variable set to an empty value keeps the directory too, unlike in
  // envOr().
  if (std::getenv("KELP_KEEP_CONTROLPLANE") == nullptr) {
    std::error_code ec;
    // The error_code overload reports filesystem errors without throwing, which matters because
    // the destructor comes through here.
    std::filesystem::remove_all(stateDir_, ec);
  }
}

namespace {

// Runs one of hack/controlplane's restart scripts on the state directory.
kelp::Error restart(const std::string& script, const std::string& stateDir, Shutdown how, const std::string& what) {
  std::vector<std::string> argv{SourceDir() + "/hack/controlplane/" + script, stateDir};
  if (how == Shutdown::kKill) argv.push_back("--kill");
  auto result = RunProcess(argv, {.timeout = std::chrono::minutes(3)});
  if (!result.ok()) return kelp::Wrap(result.error(), "unable to restart " + what);
  if (result->exitCode != 0) return kelp::Error::New("unable to restart " + what + ": " + result->err);
  return {};
}

}  // namespace

kelp::Error ControlPlane::RestartAPIServer(Shutdown how) {
  if (!running_) return kelp::Error::New("the control plane is not running");
  return restart("restart-apiserver.sh", stateDir_, how, "kube-apiserver");
}

kelp::Error ControlPlane::RestartEtcd(Shutdown how) {
  if (!running_) return kelp::Error::New("the control plane is not running");
  return restart("restart-etcd.sh", stateDir_, how, "etcd");
}

kelp::Result<int64_t> ControlPlane::CompactEtcd() {
  if (!running_) return kelp::Error::New("the control plane is not running");
  auto result = RunProcess({SourceDir() + "/hack/controlplane/compact-etcd.sh", stateDir_});
  if (!result.ok()) return kelp::Wrap(result.error(), "unable to compact etcd");
  if (result->exitCode != 0) return kelp::Error::New("unable to compact etcd: " + result->err);
  int64_t revision = 0;
  const std::string& out = result->out;
  // from_chars stops at the first character that is not part of the number, so a trailing newline
  // is accepted: "1234\n" gives 1234. Empty output, leading text or a number too large for int64_t
  // becomes an error.
  auto [end, ec] = std::from_chars(out.data(), out.data() + out.size(), revision);
  if (ec != std::errc() || end == out.data()) {
    return kelp::Error::New("unable to compact etcd: unexpected answer " + out);
  }
  return revision;
}

kelp::Error ControlPlane::StopScheduler() { return scheduler("stop"); }
kelp::Error ControlPlane::StartScheduler() { return scheduler("start"); }

kelp::Error ControlPlane::scheduler(const std::string& action) {
  if (!running_) return kelp::Error::New("the control plane is not running");
  if (nodes_ == 0) return kelp::Error::New("the control plane has no scheduler (it runs no nodes)");
  auto result = RunProcess({SourceDir() + "/hack/controlplane/scheduler.sh", stateDir_, action},
                           {.timeout = std::chrono::minutes(1)});
  if (!result.ok()) return kelp::Wrap(result.error(), "unable to " + action + " kube-scheduler");
  if (result->exitCode != 0) return kelp::Error::New("unable to " + action + " kube-scheduler: " + result->err);
  return {};
}

// A nonzero exit status is not an error here: it comes back in the ProcessResult, which lets the
// polling loops below take it as "not ready yet".
kelp::Result<ProcessResult> ControlPlane::Kubectl(const std::vector<std::string>& args,
                                                  const std::string& stdinData) const {
  std::vector<std::string> argv{binDir_ + "/kubectl", "--kubeconfig=" + kubeconfig_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, {.stdinData = stdinData});
}

kelp::Result<std::string> ControlPlane::MustKubectl(const std::vector<std::string>& args,
                                                    const std::string& stdinData) const {
  auto r = Kubectl(args, stdinData);
  if (!r.ok()) return r.error();
  if (r->exitCode != 0) {
    std::string cmd = "kubectl";
    for (const auto& a : args) cmd += " " + a;
    return kelp::Error::New(cmd + " failed with status " + std::to_string(r->exitCode) + ": " + r->err);
  }
  return std::move(r->out);
}

kelp::Result<std::string> ControlPlane::CreateNamespace(const std::string& prefix) {
  // The process id separates test processes and the counter separates calls: prefix "test" in
  // process 4242 gives test-4242-1, then test-4242-2.
  std::string name = prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++namespaces_);
  if (auto r = MustKubectl({"create", "namespace", name}); !r.ok()) return r.error();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = Kubectl({"get", "serviceaccount", "default", "-n", name});
    if (r.ok() && r->exitCode == 0) return name;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return kelp::Error::New("the default service account of namespace " + name + " did not appear");
}

kelp::Error ControlPlane::Apply(const std::string& yaml) const {
  if (auto r = MustKubectl({"apply", "--server-side", "--force-conflicts", "-f", "-"}, yaml); !r.ok()) {
    return r.error();
  }
  // This is a plain text search. On a match the wait covers each definition in the cluster, not
  // just those in yaml, one after another, each with its own 60 seconds.
  if (yaml.find("kind: CustomResourceDefinition") != std::string::npos) {
    auto names = MustKubectl({"get", "crd", "-o", "jsonpath={.items[*].metadata.name}"});
    if (!names.ok()) return names.error();
    std::istringstream in(*names);
    for (std::string name; in >> name;) {
      if (kelp::Error err = WaitForCRD(name)) return err;
    }
  }
  return {};
}

kelp::Error ControlPlane::WaitForCRD(const std::string& name) const {
  // A just-created definition has no conditions yet, which `kubectl wait` treats as an error,
  // so poll its Established condition instead. Discovery is updated a moment after that, and a
  // client started in between would not find the kind: wait until every served version lists
  // the resource too, and serves it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // versions is a space-separated list such as "v1 v1beta1". The first version that is not ready
  // returns false, and the outer loop then checks everything again.
  auto discovered = [&](const std::string& group, const std::string& plural, const std::string& versions) {
    std::istringstream in(versions);
    for (std::string version; in >> version;) {
      auto r = Kubectl({"get", "--raw", "/apis/" + group + "/" + version});
      // The closing quote in the search text keeps a subresource entry such as widgets/status from
      // matching widgets.
      if (!r.ok() || r->exitCode != 0 || r->out.find("\"name\":\"" + plural + "\"") == std::string::npos) {
        return false;
      }
      // The resource handler learns of the definition from an informer of its own, so a
      // request may still be answered 404 after discovery lists the kind: list it once.
      auto list = Kubectl({"get", "--raw", "/apis/" + group + "/" + version + "/" + plural + "?limit=1"});
      if (!list.ok() || list->exitCode != 0) return false;
    }
    return true;
  };
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = Kubectl({"get", "crd", name, "-o",
                      "jsonpath={.status.conditions[?(@.type==\"Established\")].status}|{.spec.group}|"
                      "{.status.acceptedNames.plural}|{.spec.versions[?(@.served==true)].name}"});
    // While the condition does not exist yet, the first field is empty and the output starts with
    // "|", so the loop polls again.
    if (r.ok() && r->exitCode == 0 && r->out.starts_with("True|")) {
      std::vector<std::string> parts;
      std::istringstream fields(r->out);
      for (std::string part; std::getline(fields, part, '|');) parts.push_back(part);
      // "True|example.com|widgets|v1 v1beta1" splits into four parts. With no served version the
      // text ends in "|" and getline yields only three, so discovered() is not called with an
      // empty list, which it would accept.
      if (parts.size() == 4 && discovered(parts[1], parts[2], parts[3])) return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return kelp::Error::New("custom resource definition " + name + " was not established within 60 s");
}

kelp::Error ControlPlane::ApplyFile(const std::string& path) const {
  std::ifstream in(path);
  if (!in) return kelp::Error::New("unable to read " + path);
  // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
  // iterators copy spaces and newlines unchanged, which YAML depends on.
  std::string yaml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Apply(yaml);
}

}  // namespace kube::envtest
