/*
 * Tests the path from configuration sources to usable credentials: parsing and merging kubeconfig
 * files, choosing between in-cluster and kubeconfig settings, running exec plugins, and producing
 * authorization values. Files are written to a TempDir and variables come from envOf, so the
 * loader tests don't depend on the machine's real environment. The credential tests that depend on
 * time pass in a clock they move by hand, so expiry and re-reading are checked without waiting.
 * Several tests also plant the token s3cr3t and check that it does not leak into descriptions or
 * errors.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>

#include "kube/client/config_loader.h"
#include "kube/client/credentials.h"
#include "kube/client/internal/exec_plugin.h"
#include "kube/client/internal/test_tempdir.h"
#include "kube/client/kubeconfig.h"

namespace kube::client {
namespace {

using testing::TempDir;

// Builds a fake environment from a map. The lambda owns the map, so the lookup stays valid after
// the call that made it.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    // A missing key is reported as unset, while a key mapped to "" is returned as set but empty.
    // The loader tests use both.
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// A complete kubeconfig shared by several tests. Its server ends in a slash, its CA is base64, and
// its token is the marker that the leak checks search for.
const char* kBasic = R"(apiVersion: v1
kind: Config
clusters:
- name: prod
  cluster:
    server: https://prod.example:6443/
    certificate-authority-data: Y2EtcGVt
    tls-server-name: api.prod
    proxy-url: http://proxy:3128
users:
- name: admin
  user:
    token: s3cr3t
contexts:
- name: prod
  context:
    cluster: prod
    user: admin
    namespace: team-a
current-context: prod
)";

TEST(KubeconfigTest, CurrentContextGivesConfig) {
  TempDir dir;
  auto kc = LoadKubeconfigFile(dir.Write("config", kBasic));
  ASSERT_TRUE(kc.ok()) << kc.error().message();
  // With no context argument, the file's current-context (prod) decides which cluster and user are
  // used.
  auto cfg = ConfigFromKubeconfig(*kc);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  // The trailing slash of the server URL is gone, so a path starting with "/" can be appended
  // without doubling it.
  EXPECT_EQ(cfg->host, "https://prod.example:6443");
  // The -data field arrives decoded: Y2EtcGVt in the YAML is ca-pem here.
  EXPECT_EQ(cfg->tls.caPem, "ca-pem");
  EXPECT_EQ(cfg->tls.serverName, "api.prod");
  EXPECT_FALSE(cfg->tls.insecure);
  EXPECT_EQ(cfg->proxyUrl, "http://proxy:3128");
  EXPECT_EQ(cfg->bearerToken, "s3cr3t");
  EXPECT_EQ(cfg->namespace_, "team-a");
  // The description must leave out the token, which the config itself does hold, as checked above.
  EXPECT_FALSE(contains(DescribeConfig(*cfg), "s3cr3t"));
}

TEST(KubeconfigTest, FilesResolveAgainstTheirKubeconfig) {
  TempDir dir;
  dir.Write("certs/ca.crt", "file-ca");
  dir.Write("certs/client.crt", "file-cert");
  dir.Write("certs/client.key", "file-key");
  dir.Write("token", "tok-from-file\n");
  // The kubeconfig sits one level down, in kube/, and its references start with "../". They reach
  // certs/ and token only when resolved against the kubeconfig's own directory, not the working
  // directory of the test.
  std::string path = dir.Write("kube/config", R"(
clusters:
- name: c
  cluster: {server: "https://c:443", certificate-authority: ../certs/ca.crt}
users:
- name: cert
  user: {client-certificate: ../certs/client.crt, client-key: ../certs/client.key}
- name: tf
  user: {tokenFile: ../token}
- name: basic
  user: {username: bob, password: pw}
- name: data
  user: {client-certificate-data: Y2VydC1wZW0=, client-key-data: a2V5LXBlbQ==}
contexts:
- {name: cert, context: {cluster: c, user: cert}}
- {name: tf, context: {cluster: c, user: tf}}
- {name: basic, context: {cluster: c, user: basic}}
- {name: data, context: {cluster: c, user: data}}
- {name: anon, context: {cluster: c}}
current-context: cert
)");
  auto kc = LoadKubeconfigFile(path);
  ASSERT_TRUE(kc.ok()) << kc.error().message();
  auto cert = ConfigFromKubeconfig(*kc);
  ASSERT_TRUE(cert.ok()) << cert.error().message();
  // File references are read while the config is built, so the config holds the PEM contents
  // rather than the paths.
  EXPECT_EQ(cert->tls.caPem, "file-ca");
  EXPECT_EQ(cert->tls.clientCertPem, "file-cert");
  EXPECT_EQ(cert->tls.clientKeyPem, "file-key");
  // The cert context names no namespace, so "default" is filled in.
  EXPECT_EQ(cert->namespace_, "default");
  // A context argument overrides current-context, which lets one loaded kubeconfig serve each of
  // the user kinds below.
  auto tf = ConfigFromKubeconfig(*kc, "tf");
  ASSERT_TRUE(tf.ok()) << tf.error().message();
  // For a tokenFile the path itself is kept, so that the token can be read again later. The
  // directory and the relative path are simply joined: the "kube/.." part is not folded away.
  EXPECT_EQ(tf->bearerTokenFile, dir.path() + "/kube/../token");
  auto basic = ConfigFromKubeconfig(*kc, "basic");
  ASSERT_TRUE(basic.ok());
  EXPECT_EQ(basic->username, "bob");
  EXPECT_EQ(basic->password, "pw");
  auto data = ConfigFromKubeconfig(*kc, "data");
  ASSERT_TRUE(data.ok());
  // Inline certificate data needs no file and comes out decoded, in the same fields that the
  // file-based user fills.
  EXPECT_EQ(data->tls.clientCertPem, "cert-pem");
  EXPECT_EQ(data->tls.clientKeyPem, "key-pem");
  // A context without a user is valid and gives a config with no token.
  auto anon = ConfigFromKubeconfig(*kc, "anon");
  ASSERT_TRUE(anon.ok());
  EXPECT_TRUE(anon->bearerToken.empty());
}

TEST(KubeconfigTest, MergeFirstDefinitionWins) {
  TempDir dir;
  // This file's empty current-context must count as not set; otherwise it would hide the one in
  // the second file.
  std::string first = dir.Write("first", R"(
clusters:
- {name: shared, cluster: {server: "https://first"}}
contexts:
- {name: ctx, context: {cluster: shared}}
current-context: ""
)");
  // Redefines both shared and ctx with different values, so that a merge in which the last file
  // wins would change the host checked below. The entries only2 and other exist nowhere else and
  // must survive the merge.
  std::string second = dir.Write("second", R"(
clusters:
- {name: shared, cluster: {server: "https://second"}}
- {name: only2, cluster: {server: "https://only2"}}
contexts:
- {name: ctx, context: {cluster: only2}}
- {name: other, context: {cluster: only2}}
current-context: ctx
)");
  // Its current-context comes too late: the second file has already supplied ctx.
  std::string third = dir.Write("third", "current-context: other\n");
  // A listed file that does not exist is skipped without an error.
  auto kc = LoadKubeconfigFiles({first, dir.path() + "/missing", second, third});
  ASSERT_TRUE(kc.ok()) << kc.error().message();
  // Four paths were given, but just the three that exist are counted.
  EXPECT_EQ(kc->files.size(), 3u);
  EXPECT_EQ(kc->currentContext, "ctx");  // the first non-empty one
  auto cfg = ConfigFromKubeconfig(*kc);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->host, "https://first");  // ctx and shared both from the first file
  // Entries are merged one by one, by name: other and only2 come from the second file although the
  // first file won for ctx and shared.
  EXPECT_EQ(ConfigFromKubeconfig(*kc, "other")->host, "https://only2");
}

TEST(KubeconfigTest, BadInputNamesFileAndEntry) {
  // One broken kubeconfig. The name doubles as the file name, so a fragment such as "/not-yaml"
  // checks that the error gives the file's path. An empty context means the file's own
  // current-context is used.
  struct Case {
    std::string name;
    std::string yaml;
    std::string context;
    std::vector<std::string> want;  // fragments of the error text
  };
  // The first cases have faults in the YAML or its structure, reported with a position counted
  // from zero: the second of two users named u is users[1]. Later ones are well formed but cannot
  // be turned into a config, for instance because a context names a cluster that isn't there or a
  // referenced file can't be read. Those errors name the context, cluster or user instead.
  const std::vector<Case> cases = {
      {"not-yaml", "clusters: [\n  - {name: a\n", "", {"unable to parse kubeconfig", "/not-yaml"}},
      {"not-mapping", "- just\n- a list\n", "", {"/not-mapping", "expected a mapping"}},
      {"clusters-not-list", "clusters: {a: b}\n", "", {"clusters: expected a list"}},
      {"no-name", "clusters:\n- cluster: {server: x}\n", "", {"clusters[0].name: missing"}},
      {"dup", "users:\n- {name: u}\n- {name: u}\n", "", {"users[1]: duplicate name \"u\""}},
      {"bad-b64",
       "clusters:\n- {name: c, cluster: {server: s, certificate-authority-data: \"!!\"}}\n",
       "",
       {"clusters[0].cluster.certificate-authority-data: illegal base64 data"}},
      {"bad-bool",
       "clusters:\n- {name: c, cluster: {insecure-skip-tls-verify: maybe}}\n",
       "",
       {"insecure-skip-tls-verify: expected true or false"}},
      {"exec-no-command",
       "users:\n- {name: u, user: {exec: {apiVersion: client.authentication.k8s.io/v1}}}\n",
       "",
       {"users[0].user.exec.command: missing"}},
      {"missing-context", kBasic, "nope", {"/missing-context", "context \"nope\" not found"}},
      {"missing-current",
       "clusters:\n- {name: c, cluster: {server: s}}\ncontexts:\n- {name: x, context: {cluster: c}}\n"
       "current-context: gone\n",
       "",
       {"context \"gone\" not found"}},
      {"no-current", "clusters:\n- {name: c, cluster: {server: s}}\n", "", {"no current-context is set"}},
      {"empty", "", "", {"no configuration has been provided"}},
      {"missing-cluster",
       "contexts:\n- {name: x, context: {cluster: c}}\ncurrent-context: x\n",
       "",
       {"context \"x\"", "cluster \"c\" not found"}},
      {"missing-user",
       "clusters:\n- {name: c, cluster: {server: s}}\ncontexts:\n- {name: x, context: {cluster: c, "
       "user: u}}\ncurrent-context: x\n",
       "",
       {"user \"u\" not found"}},
      {"no-server",
       "clusters:\n- {name: c, cluster: {}}\ncontexts:\n- {name: x, context: {cluster: c}}\n"
       "current-context: x\n",
       "",
       {"cluster \"c\": server is missing"}},
      {"ca-unreadable",
       "clusters:\n- {name: c, cluster: {server: s, certificate-authority: nothere.crt}}\n"
       "contexts:\n- {name: x, context: {cluster: c}}\ncurrent-context: x\n",
       "",
       {"cluster \"c\": certificate-authority: unable to read", "/nothere.crt"}},
      {"key-unreadable",
       "clusters:\n- {name: c, cluster: {server: s}}\nusers:\n- {name: u, user: "
       "{client-certificate-data: Y2VydC1wZW0=, client-key: /nonexistent/k}}\ncontexts:\n- {name: "
       "x, context: {cluster: c, user: u}}\ncurrent-context: x\n",
       "",
       {"user \"u\": client-key: unable to read /nonexistent/k"}},
      {"token-file-unreadable",
       "clusters:\n- {name: c, cluster: {server: s}}\nusers:\n- {name: u, user: {tokenFile: "
       "/nonexistent/token}}\ncontexts:\n- {name: x, context: {cluster: c, user: u}}\n"
       "current-context: x\n",
       "",
       {"user \"u\": tokenFile: unable to read /nonexistent/token"}},
      {"token-and-basic",
       "clusters:\n- {name: c, cluster: {server: s}}\nusers:\n- {name: u, user: {token: t, "
       "username: a}}\ncontexts:\n- {name: x, context: {cluster: c, user: u}}\ncurrent-context: x\n",
       "",
       {"more than one authentication method"}},
      {"insecure-with-ca",
       "clusters:\n- {name: c, cluster: {server: s, insecure-skip-tls-verify: true, "
       "certificate-authority-data: Y2EtcGVt}}\ncontexts:\n- {name: x, context: {cluster: c}}\n"
       "current-context: x\n",
       "",
       {"not allowed"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.Write(c.name, c.yaml);
    auto kc = LoadKubeconfigFiles({path});
    // A case may fail at either stage, loading the file or resolving the context. Whichever error
    // comes up is taken, so the table need not say which stage is meant.
    kelp::Error err = kc.ok() ? ConfigFromKubeconfig(*kc, c.context).error() : kc.error();
    ASSERT_TRUE(err) << c.name;
    for (const auto& w : c.want) {
      EXPECT_TRUE(contains(err.message(), w)) << c.name << ": " << err.message();
    }
    // This bites in the missing-context case, whose input is kBasic with its token.
    EXPECT_FALSE(contains(err.message(), "s3cr3t")) << c.name;
  }
}

TEST(LoadConfigTest, InClusterWhenKubeconfigEmpty) {
  TempDir dir;
  // The token ends in a newline, as files often do, and must come back without it: a line break
  // has no place in an authorization header.
  InClusterPaths paths{dir.Write("token", "pod-token\n"), dir.Write("ca.crt", "cluster-ca"),
                       dir.Write("namespace", "kelp-system")};
  // KUBECONFIG is present but empty, which has to count the same as unset. HOME points at a
  // directory without .kube/config, so a successful load can only come from the service-account
  // files.
  LoadOptions opts{envOf({{"KUBECONFIG", ""},
                          {"KUBERNETES_SERVICE_HOST", "10.0.0.1"},
                          {"KUBERNETES_SERVICE_PORT", "443"},
                          {"HOME", dir.path()}}),
                   paths};
  auto cfg = LoadConfig(opts);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->host, "https://10.0.0.1:443");
  EXPECT_EQ(cfg->bearerToken, "pod-token");
  // The path is kept beside the token so that a credential source can read the file again after
  // rotation.
  EXPECT_EQ(cfg->bearerTokenFile, paths.tokenFile);
  EXPECT_EQ(cfg->tls.caPem, "cluster-ca");
  EXPECT_EQ(cfg->namespace_, "kelp-system");
  EXPECT_EQ(cfg->source, "in-cluster");

  // The same credential files with an IPv6 service address: the host must be bracketed in the URL.
  auto v6 =
      InClusterConfig(envOf({{"KUBERNETES_SERVICE_HOST", "fd00::1"}, {"KUBERNETES_SERVICE_PORT", "6443"}}), paths);
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->host, "https://[fd00::1]:6443");
}

TEST(LoadConfigTest, KubeconfigWhenSetOrNotInCluster) {
  TempDir dir;
  dir.Write(".kube/config", kBasic);
  std::string listed = dir.Write("listed", R"(
clusters: [{name: l, cluster: {server: "https://listed"}}]
contexts: [{name: l, context: {cluster: l}}]
current-context: l
)");
  // No load in this test gets as far as the namespace file: each one skips the in-cluster attempt
  // or fails earlier in it.
  InClusterPaths paths{dir.Write("token", "pod-token"), dir.Write("ca.crt", "ca"), ""};
  // KUBECONFIG set: in-cluster is not considered even inside a pod.
  auto cfg = LoadConfig({envOf({{"KUBECONFIG", dir.path() + "/nothing:" + listed},
                                {"KUBERNETES_SERVICE_HOST", "10.0.0.1"},
                                {"KUBERNETES_SERVICE_PORT", "443"}}),
                         paths});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->host, "https://listed");
  // Not in a pod: the default kubeconfig under HOME.
  cfg = LoadConfig({envOf({{"HOME", dir.path()}}), paths});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  // The in-cluster attempt failed for lack of the service variables, but that failure is not
  // reported once a kubeconfig has been found.
  EXPECT_EQ(cfg->host, "https://prod.example:6443");
  // Nothing anywhere: both reasons are given.
  cfg = LoadConfig({envOf({{"HOME", dir.path() + "/empty"}}), paths});
  ASSERT_FALSE(cfg.ok());
  EXPECT_TRUE(contains(cfg.error().message(), "no configuration has been provided"));
  // The variable name can only come from the in-cluster error, which shows that it was carried
  // along into the final message.
  EXPECT_TRUE(contains(cfg.error().message(), "KUBERNETES_SERVICE_HOST"));
  // In a pod whose token is unreadable, the reason names the file.
  cfg = LoadConfig(
      {envOf({{"HOME", dir.path() + "/empty"}, {"KUBERNETES_SERVICE_HOST", "h"}, {"KUBERNETES_SERVICE_PORT", "1"}}),
       InClusterPaths{dir.path() + "/no-token", paths.caFile, ""}});
  // Host "h" and port "1" are enough to pass the check on the variables, so the in-cluster attempt
  // goes on to the token file and fails there. Falling back to kubeconfig then finds nothing
  // either.
  ASSERT_FALSE(cfg.ok());
  EXPECT_TRUE(contains(cfg.error().message(), "/no-token")) << cfg.error().message();
}

TEST(LoadConfigTest, HomeFromUserDatabaseWhenUnset) {
  // With neither KUBECONFIG nor HOME in the fake environment, the home directory has to come from
  // the user database.
  auto paths = KubeconfigPaths(envOf({}));
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  // The expected path is worked out from the same database, so the test holds for whichever user
  // runs it.
  passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(*paths, std::vector<std::string>{std::string(pw->pw_dir) + "/.kube/config"});
  // The empty piece between the two colons is dropped, and the second /a is a repeat of the first,
  // which leaves two paths in their original order.
  auto listed = KubeconfigPaths(envOf({{"KUBECONFIG", "/a:/b::/a"}}));
  EXPECT_EQ(*listed, (std::vector<std::string>{"/a", "/b"}));
}

// ---- exec plugins ----

ExecConfig plugin(const std::string& command, std::vector<std::string> args = {}) {
  ExecConfig e;
  // The scripts below answer with this same version, except in the wrong-version case, where
  // v1beta1 must be refused.
  e.apiVersion = "client.authentication.k8s.io/v1";
  e.command = command;
  e.args = std::move(args);
  return e;
}

TEST(ExecPluginTest, RunsWithArgsAndEnvironment) {
  TempDir dir;
  // The script checks its own surroundings: it exits with 3 unless KUBERNETES_EXEC_INFO says that
  // the run is not interactive. It then builds the token from its first argument and
  // PLUGIN_SUFFIX, so that both have to reach it.
  std::string script = dir.Write("plugin.sh", R"(#!/bin/sh
case "$KUBERNETES_EXEC_INFO" in *'"interactive":false'*) ;; *) exit 3 ;; esac
echo "{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":\"ExecCredential\",
  \"status\":{\"token\":\"$1-$PLUGIN_SUFFIX\",\"expirationTimestamp\":\"2030-01-02T03:04:05Z\"}}"
)",
                                 true);
  ExecConfig e = plugin(script, {"tok"});
  e.env = {{"PLUGIN_SUFFIX", "xyz"}};
  auto cred = internal::RunExecPlugin(e, {"https://c"}, std::chrono::seconds(10));
  ASSERT_TRUE(cred.ok()) << cred.error().message();
  // "tok" is the argument and "xyz" the variable, so one comparison covers both ways of passing
  // values to a plugin.
  EXPECT_EQ(cred->token, "tok-xyz");
  ASSERT_TRUE(cred->expiry.has_value());
  // 2030-01-02T03:04:05Z as seconds since 1970: 1893456000 for the start of 2030, plus 86400 for
  // one day, plus 11045 for 03:04:05. A time read as local rather than UTC would miss this on a
  // machine in another zone.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*cred->expiry), 1893553445);
}

TEST(ExecPluginTest, FailuresNameTheCommandAndNeverHang) {
  TempDir dir;
  // One failing plugin: the body becomes a shell script and want is a fragment of the expected
  // error.
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  // The cases follow a run from start to end: a bad exit code, output that isn't JSON, a reply of
  // the wrong version or without credentials, and no exit in time. The last case closes stdout
  // before sleeping, so reaching the end of the output must not be taken as the end of the
  // process; the time limit has to cover the wait for exit as well.
  const std::vector<Case> cases = {
      {"exit", "echo oops >&2; exit 7", "failed with exit code 7"},
      {"garbage", "echo 'token: s3cr3t not json'", "unable to decode its output"},
      {"wrong-version",
       R"(echo '{"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential","status":{"token":"t"}}')",
       "plugin returned version client.authentication.k8s.io/v1beta1"},
      {"no-status", R"(echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential"}')",
       "didn't return a status field"},
      {"empty-status", R"(echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{}}')",
       "didn't return a token or cert/key pair"},
      {"hang", "sleep 30", "did not finish within 300ms"},
      {"closes-stdout-and-hangs", "exec >&-; sleep 30", "did not finish within 300ms"},
  };
  for (const auto& c : cases) {
    std::string script = dir.Write(c.name, "#!/bin/sh\n" + c.body + "\n", true);
    auto start = std::chrono::steady_clock::now();
    auto cred = internal::RunExecPlugin(plugin(script), {}, std::chrono::milliseconds(300));
    // The limit is 300ms and the hanging scripts sleep for 30s. Five seconds leaves room for a
    // slow machine while still catching a run that waits for the sleep to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    ASSERT_FALSE(cred.ok()) << c.name;
    EXPECT_TRUE(contains(cred.error().message(), "exec plugin " + script)) << c.name;
    EXPECT_TRUE(contains(cred.error().message(), c.want)) << c.name << ": " << cred.error().message();
    // The garbage case prints the marker token, so the decoding error must not quote the plugin's
    // output.
    EXPECT_FALSE(contains(cred.error().message(), "s3cr3t")) << c.name;
  }
  // A command that can't be found is a failure of its own kind, and the one where the install hint
  // is expected in the message.
  ExecConfig missing = plugin(dir.path() + "/not-there");
  missing.installHint = "install it";
  auto cred = internal::RunExecPlugin(missing, {}, std::chrono::seconds(1));
  ASSERT_FALSE(cred.ok());
  EXPECT_TRUE(contains(cred.error().message(), "executable not found"));
  EXPECT_TRUE(contains(cred.error().message(), "install it"));
}

TEST(CredentialSourceTest, ExecCredentialReusedUntilExpiryOrInvalidated) {
  // The clock passed to the source reads this variable by reference, so adding to it moves time
  // forward for the source too.
  auto now = std::chrono::system_clock::from_time_t(1'000'000);
  int runs = 0;
  Config cfg;
  // The command is never started, because the function given to the source below stands in for
  // running it.
  cfg.exec = plugin("unused");
  CredentialSource source(
      cfg,
      [&](const ExecConfig&, const internal::ExecClusterInfo&) -> kelp::Result<internal::ExecCredential> {
        // Numbering the tokens by run makes each result show which run it came from: t1, t2 and so
        // on.
        ++runs;
        internal::ExecCredential c;
        c.token = "t" + std::to_string(runs);
        // The expiry is counted from the time of the run, so each new credential lasts another
        // five minutes on the test clock.
        c.expiry = now + std::chrono::minutes(5);
        return c;
      },
      [&] { return now; });
  EXPECT_EQ(source.Get()->authorization, "Bearer t1");
  // The clock has not moved, so the first credential is handed out again without a second run.
  EXPECT_EQ(source.Get()->authorization, "Bearer t1");
  // Six minutes is past the five-minute lifetime, so the next Get has to run the plugin again.
  now += std::chrono::minutes(6);
  EXPECT_EQ(source.Get()->authorization, "Bearer t2");
  // t2 still has its full five minutes left, so the change to t3 can only come from the call to
  // Invalidate.
  source.Invalidate();
  EXPECT_EQ(source.Get()->authorization, "Bearer t3");
  // Four calls to Get led to three runs, which confirms that just one was answered from the stored
  // credential.
  EXPECT_EQ(runs, 3);
}

TEST(CredentialSourceTest, TokenFileRereadAsItRotates) {
  TempDir dir;
  std::string file = dir.Write("token", "first\n");
  auto now = std::chrono::system_clock::from_time_t(1'000'000);
  Config cfg;
  cfg.bearerToken = "first";
  cfg.bearerTokenFile = file;
  // No plugin function is needed, since this config has a token file and no exec section.
  CredentialSource source(cfg, {}, [&] { return now; });
  EXPECT_EQ(source.Get()->authorization, "Bearer first");
  // The file changes while the clock stands still, so the next Get must still return the old
  // token.
  dir.Write("token", "second\n");
  EXPECT_EQ(source.Get()->authorization, "Bearer first");  // within the minute
  // One second over the minute, enough to make the stored token due for another read.
  now += std::chrono::seconds(61);
  EXPECT_EQ(source.Get()->authorization, "Bearer second");
  std::filesystem::remove(file);  // mid-rotation: keep what we have
  // The clock has to move again here. Otherwise no read would be due, and the missing file would
  // go unnoticed.
  now += std::chrono::seconds(61);
  // A failed read is not an error as long as an earlier token is held: the last good one stays in
  // use.
  EXPECT_EQ(source.Get()->authorization, "Bearer second");
}

TEST(CredentialSourceTest, BasicAuthAndCertificates) {
  Config cfg;
  cfg.username = "bob";
  cfg.password = "pw";
  cfg.tls.clientCertPem = "cert";
  cfg.tls.clientKeyPem = "key";
  auto c = CredentialSource(cfg).Get();
  ASSERT_TRUE(c.ok());
  // Basic authentication encodes user and password joined by a colon: "bob:pw" in base64 is
  // Ym9iOnB3.
  EXPECT_EQ(c->authorization, "Basic Ym9iOnB3");
  // The client certificate and key come back in the same result as the authorization value, so one
  // does not replace the other.
  EXPECT_EQ(c->clientCertPem, "cert");
  EXPECT_EQ(c->clientKeyPem, "key");
}

}  // namespace
}  // namespace kube::client
