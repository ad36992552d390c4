/*
 * Checks the pod rules on small hand-written pods, where the expected result can be read next to
 * the input. Most tests parse a JSON text and either let ApplyPodDefaults or ConvertPodToInternal
 * change it in place, or hand it to ValidateNewPod and compare the errors, whose order matters.
 * The image table calls ImageIsLatest directly, and the last test builds its large pods in code.
 * The tests share no state and can run in any order.
 */
#include "kube/validation/pod.h"

#include <gtest/gtest.h>

#include <string>

namespace kube::validation {
namespace {

namespace json = boost::json;

// Throws on malformed JSON, so a typo in a test's text fails that test instead of yielding a null
// value.
json::value parse(std::string_view text) { return json::parse(text); }

TEST(ImageIsLatestTest, Table) {
  struct Case {
    std::string image;
    bool latest;
  };
  // A missing tag counts as latest, but a digest without a tag does not; with both, the tag
  // decides. The colon before a registry port is no tag, so "registry.example.com:5000/team/app"
  // is still latest. Tags compare by case, and a text that does not parse gives false.
  const Case cases[] = {
      {"nginx", true},
      {"nginx:latest", true},
      {"nginx:1.21", false},
      {"library/nginx", true},
      {"docker.io/library/nginx:latest", true},
      {"registry.example.com:5000/team/app", true},
      {"registry.example.com:5000/team/app:v1", false},
      {"localhost/app:latest", true},
      {"nginx@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", false},
      {"nginx:latest@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {"nginx@sha256:0123", false},  // bad digest: not parseable
      {"Nginx", false},              // upper case repository: not parseable
      {"", false},                   // empty: not parseable
      {" nginx", false},
      {"nginx:", false},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", false},
      {"a/b/c:latest", true},
      {"app:LATEST", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageIsLatest(c.image), c.latest) << c.image;
}

TEST(PodDefaultsTest, AppliesOnlyTheListedDefaults) {
  // Container "a" leaves the defaulted fields out and "b" sets them, so one pod shows both filling
  // in and leaving alone.
  json::value pod = parse(R"({"spec":{"hostNetwork":true,
      "containers":[{"name":"a","image":"nginx","ports":[{"containerPort":80},{"containerPort":81,"hostPort":82}]},
                    {"name":"b","image":"nginx:1.0","imagePullPolicy":"Never","terminationMessagePath":"/x",
                     "terminationMessagePolicy":"FallbackToLogsOnError"}],
      "initContainers":[{"name":"i","image":"busybox:1","ports":[{"containerPort":90}]}],
      "ephemeralContainers":[{"name":"e","image":"busybox"}]}})");
  ApplyPodDefaults(pod);
  // With hostNetwork on, port 80 gets hostPort 80 while port 81 keeps its own 82, and init
  // containers are treated alike. The untagged "nginx" gets the pull policy Always, "busybox:1"
  // gets IfNotPresent. The ephemeral container stays as it was, and no port gains a protocol.
  json::value want = parse(R"({"spec":{"hostNetwork":true,
      "containers":[{"name":"a","image":"nginx","ports":[{"containerPort":80,"hostPort":80},{"containerPort":81,"hostPort":82}],
                     "imagePullPolicy":"Always","terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File"},
                    {"name":"b","image":"nginx:1.0","imagePullPolicy":"Never","terminationMessagePath":"/x",
                     "terminationMessagePolicy":"FallbackToLogsOnError"}],
      "initContainers":[{"name":"i","image":"busybox:1","ports":[{"containerPort":90,"hostPort":90}],
                     "imagePullPolicy":"IfNotPresent","terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File"}],
      "ephemeralContainers":[{"name":"e","image":"busybox"}],
      "dnsPolicy":"ClusterFirst","restartPolicy":"Always","securityContext":{},"terminationGracePeriodSeconds":30,
      "schedulerName":"default-scheduler"}})");
  // Comparing whole values also catches a default that was added but is not listed; the order of
  // object members does not count.
  EXPECT_EQ(pod, want) << json::serialize(pod);
}

TEST(PodDefaultsTest, KeepsGivenValuesAndNoHostPortsWithoutHostNetwork) {
  json::value pod = parse(R"({"spec":{"dnsPolicy":"None","restartPolicy":"Never","securityContext":{"runAsUser":1},
      "terminationGracePeriodSeconds":0,"schedulerName":"mine",
      "containers":[{"name":"a","image":"nginx","ports":[{"containerPort":80,"protocol":"TCP"}]}]}})");
  ApplyPodDefaults(pod);
  const auto& spec = pod.at("spec");
  EXPECT_EQ(spec.at("dnsPolicy"), "None");
  EXPECT_EQ(spec.at("restartPolicy"), "Never");
  // Zero is a given value: the default of 30 is for an absent member only.
  EXPECT_EQ(spec.at("terminationGracePeriodSeconds"), 0);
  EXPECT_EQ(spec.at("schedulerName"), "mine");
  EXPECT_EQ(spec.at("securityContext").at("runAsUser"), 1);
  EXPECT_FALSE(spec.at("containers").at(0).at("ports").at(0).as_object().contains("hostPort"));
  // A double negative: it passes when "protocol" is still there.
  EXPECT_FALSE(spec.at("containers").at(0).at("ports").at(0).as_object().contains("protocol") == false);
}

TEST(PodDefaultsTest, LeavesNonObjectsAlone) {
  // The wrong kind sits at the root, at spec, and in the elements of containers.
  for (const char* text : {"null", "[]", "3", R"({"spec":[]})", R"({"spec":{"containers":[1,null,"x"]}})"}) {
    json::value pod = parse(text);
    ApplyPodDefaults(pod);  // must not throw
  }
}

TEST(PodConversionTest, DropsLegacyInitContainerAnnotationsAndMapsServiceAccount) {
  json::value pod = parse(R"({"metadata":{"annotations":{"pod.beta.kubernetes.io/init-containers":"x",
      "pod.alpha.kubernetes.io/init-containers":"x","pod.beta.kubernetes.io/init-container-statuses":"x",
      "pod.alpha.kubernetes.io/init-container-statuses":"x","keep":"y"}},
      "spec":{"serviceAccount":"old"}})");
  ASSERT_TRUE(ConvertPodToInternal(pod).ok());
  EXPECT_EQ(pod.at("metadata").at("annotations"), parse(R"({"keep":"y"})"));
  EXPECT_EQ(pod.at("spec").at("serviceAccountName"), "old");

  // When both names are given, serviceAccountName wins and the older serviceAccount does not
  // overwrite it.
  json::value both = parse(R"({"spec":{"serviceAccount":"old","serviceAccountName":"new"}})");
  ASSERT_TRUE(ConvertPodToInternal(both).ok());
  EXPECT_EQ(both.at("spec").at("serviceAccountName"), "new");

  // A root that is no object makes the conversion fail, and ValidateNewPod must turn that into at
  // least one error rather than accept the pod.
  json::value notObject = parse("[]");
  EXPECT_FALSE(ConvertPodToInternal(notObject).ok());
  EXPECT_FALSE(ValidateNewPod(notObject).empty());
}

TEST(PodValidationTest, AggregateOfTheSpecExamples) {
  // A single error is printed bare, while several are joined by commas inside brackets. An empty
  // containers list and an absent one give the same error.
  json::value noContainers = parse(R"({"metadata":{"name":"p","namespace":"ns"},"spec":{"containers":[]}})");
  EXPECT_EQ(field::AggregateText(ValidateNewPod(noContainers)), "spec.containers: Required value");
  json::value two = parse(R"({"metadata":{"name":"p"},"spec":{}})");
  EXPECT_EQ(field::AggregateText(ValidateNewPod(two)),
            "[metadata.namespace: Required value, spec.containers: Required value]");
}

// Numbers of the wrong kind or size are read without undefined conversions.
TEST(PodValidationTest, OddNumbers) {
  json::value pod = parse(R"({"metadata":{"name":"p","namespace":"ns"},"spec":{"activeDeadlineSeconds":1e300,
      "containers":[{"name":"c","image":"i","ports":[{"containerPort":18446744073709551615,"protocol":"TCP"},
      {"containerPort":-1e300,"protocol":"TCP"},{"containerPort":80.5,"protocol":"TCP"}]}]}})");
  auto errs = ValidateNewPod(pod);
  // The pod holds four odd numbers, yet only three errors are expected. The size must be asserted
  // before errs[0] and errs[2] are read.
  ASSERT_EQ(errs.size(), 3u);
  // The unsigned maximum does not fit a signed 64-bit integer, so it is reported as the largest
  // one that does.
  EXPECT_EQ(
      errs[0].Text(),
      "spec.containers[0].ports[0].containerPort: Invalid value: 9223372036854775807: must be between 1 and 65535, inclusive");
  // The double 1e300 is held to a different ceiling, 9200000000000000000, than the unsigned
  // integer above. This error comes last because the containers are judged before the deadline.
  EXPECT_EQ(
      errs[2].Text(),
      "spec.activeDeadlineSeconds: Invalid value: 9200000000000000000: must be between 1 and 2147483647, inclusive");
}

// Inputs far bigger or deeper than any real pod are judged quickly and without a crash.
TEST(PodValidationTest, HugeAndDeepInputs) {
  // An unknown member nested very deep.
  std::string deep(20000, '[');
  deep += std::string(20000, ']');
  json::parse_options opts;
  // The parser's default depth limit is far below 20000 and would reject the text before
  // validation saw it.
  opts.max_depth = 30000;
  json::value pod =
      parse(R"({"metadata":{"name":"p","namespace":"ns"},"spec":{"containers":[{"name":"c","image":"i"}]}})");
  pod.at("spec").as_object()["extra"] = json::parse(deep, {}, opts);
  EXPECT_TRUE(ValidateNewPod(pod).empty());

  // Many containers, mounts, devices and constraints.
  json::object spec;
  json::array ctrs, mounts, devices, vols, spread;
  for (int i = 0; i < 1000; ++i) {
    mounts.push_back(json::object{{"name", "v"}, {"mountPath", "/m" + std::to_string(i)}});
    devices.push_back(json::object{{"name", "d" + std::to_string(i)}, {"devicePath", "/d" + std::to_string(i)}});
    // The keys cycle through k0 to k9, so the first ten constraints are distinct and the other 990
    // repeat one of them.
    spread.push_back(json::object{
        {"maxSkew", 1}, {"topologyKey", "k" + std::to_string(i % 10)}, {"whenUnsatisfiable", "DoNotSchedule"}});
  }
  // The one volume that all mounts name; the devices d0 to d999 match no volume, so they give the
  // errors and the mounts give none.
  vols.push_back(json::object{{"name", "v"}, {"emptyDir", json::object()}});
  for (int i = 0; i < 50; ++i) {
    // Each container holds its own copy of both lists, which makes 50,000 mounts and 50,000
    // devices in the pod.
    ctrs.push_back(json::object{
        {"name", "c" + std::to_string(i)}, {"image", "i"}, {"volumeMounts", mounts}, {"volumeDevices", devices}});
  }
  spec["containers"] = ctrs;
  spec["volumes"] = vols;
  spec["topologySpreadConstraints"] = spread;
  json::value big = json::object{{"metadata", json::object{{"name", "p"}, {"namespace", "ns"}}}, {"spec", spec}};
  auto errs = ValidateNewPod(big);
  // 50 containers x 1000 devices not found, and 990 repeated spread constraints.
  EXPECT_EQ(errs.size(), 50u * 1000u + 990u);
}

}  // namespace
}  // namespace kube::validation
