/*
 * Checks which UpdatablePods are admitted and the full error text for those that are not. Objects
 * are decoded from JSON by upod, then given to validateAsPod directly or to the validator's
 * Create, Update and Delete; an empty message or a false error means admission. Most pod rules sit
 * in one table, while the later tests cover a missing namespace, the ignored old object and calls
 * through the base interface. Messages are compared whole, so a change in wording, order or
 * brackets fails here.
 */
#include "utils/validate/updatablepod_validator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kube/api/json.h"

namespace kelp::validate {
namespace {

using kelp::v1::UpdatablePod;

// An UpdatablePod "p" in "default" with the given metadata members and spec.
UpdatablePod upod(const std::string& spec, const std::string& extraMeta = "") {
  // extraMeta is spliced in right after the namespace value, inside the metadata object, so it
  // must be empty or begin with a comma, as in ,"labels":{...}. spec has to be a complete JSON
  // value.
  std::string json =
      R"({"apiVersion":"kelp.io/v1","kind":"UpdatablePod","metadata":{"name":"p","namespace":"default")" + extraMeta +
      R"(},"spec":)" + spec + "}";
  auto u = kube::api::Decode<UpdatablePod>(json);
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
  // returning void.
  EXPECT_TRUE(u.ok()) << json << ": " << (u.ok() ? "" : u.error().message());
  // A failed decode is already recorded as a test failure; the empty object only lets the caller
  // run on without dereferencing a missing value.
  return u.ok() ? *u : UpdatablePod{};
}

// Leaves out the pull policy, restart policy and termination settings, so a case built on it
// passes only if defaults are applied before the rules run.
constexpr const char* kValidSpec = R"({"containers":[{"name":"c","image":"nginx"}]})";

TEST(ValidateAsPod, JudgesTheObjectAsANewPod) {
  struct Case {
    const char* what;
    UpdatablePod object;
    std::string want;  // the error text; "" = admitted
  };
  // Each row breaks only the rules its text names, since one more error would add brackets and
  // change the whole message.
  const std::vector<Case> cases = {
      {"no containers: one required value, no brackets", upod("{}"), "spec.containers: Required value"},
      {"policies and termination settings are defaulted first", upod(kValidSpec), ""},
      {"every default the API server would set, set explicitly",
       upod(R"({"containers":[{"name":"c","image":"nginx:1.25","imagePullPolicy":"IfNotPresent",
                 "terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File"}],
                 "restartPolicy":"Always","dnsPolicy":"ClusterFirst","schedulerName":"default-scheduler",
                 "terminationGracePeriodSeconds":30,"securityContext":{}})"),
       ""},
      {"a port's protocol is not defaulted",
       upod(R"({"containers":[{"name":"c","image":"nginx","ports":[{"containerPort":80}]}]})"),
       "spec.containers[0].ports[0].protocol: Required value"},
      {"two distinct errors in brackets",
       upod(R"({"containers":[{"name":"c","image":""}],"restartPolicy":"Sometimes"})"),
       "[spec.containers[0].image: Required value, spec.restartPolicy: Unsupported value: \"Sometimes\": "
       "supported values: \"Always\", \"OnFailure\", \"Never\"]"},
      {"identical errors once, no brackets", upod(R"({"containers":[{"name":"c","image":"nginx"}],
                 "hostAliases":[{"ip":"x","hostnames":["a"]},{"ip":"x","hostnames":["b"]}]})"),
       "spec.hostAliases.ip: Invalid value: \"x\": must be valid IP address"},
      {"ephemeral containers cannot be created", upod(R"({"containers":[{"name":"c","image":"nginx"}],
                 "ephemeralContainers":[{"name":"e","image":"busybox","terminationMessagePolicy":"File",
                                         "imagePullPolicy":"Always"}]})"),
       "spec.ephemeralContainers: Forbidden: cannot be set on create"},
      {"labels are judged", upod(kValidSpec, R"(,"labels":{"bad key!":"v"})"),
       "metadata.labels: Invalid value: \"bad key!\": name part must consist of alphanumeric characters, '-', '_' "
       "or '.', and must start and end with an alphanumeric character (e.g. 'MyName',  or 'my.name',  or "
       "'123-abc', regex used for validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')"},
      {"the legacy init-container annotation is dropped by the conversion",
       upod(kValidSpec, R"(,"annotations":{"pod.beta.kubernetes.io/init-containers":"not json"})"), ""},
      {"only name, namespace, labels and annotations are copied",
       upod(kValidSpec, R"(,"generateName":"Not_A_Name","finalizers":["not a finalizer!"],
                          "ownerReferences":[{"apiVersion":"","kind":"","name":"","uid":""}])"),
       ""},
  };
  for (const auto& c : cases) {
    // The message of an empty error is "", so admitted and refused rows share one comparison;
    // c.what tells which row failed.
    EXPECT_EQ(validateAsPod(c.object).message(), c.want) << c.what;
  }
}

TEST(ValidateAsPod, NeedsANamespaceLikeAPod) {
  UpdatablePod u = upod(kValidSpec);
  // Cleared after decoding because upod writes "default" into every object it builds.
  u.metadata.namespace_.clear();
  EXPECT_EQ(validateAsPod(u).message(), "metadata.namespace: Required value");
}

TEST(UpdatablePodValidator, UpdatesAreJudgedOnTheNewObjectAloneAndDeletesAlwaysPass) {
  const UpdatablePodValidator v;
  UpdatablePod old = upod(R"({"containers":[{"name":"c","image":"nginx","command":["a"],
                                             "env":[{"name":"A","value":"1"}]}]})");
  // Differs from old in command, env value and hostNetwork while staying valid as a new Pod, so a
  // refusal could only come from comparing the two objects.
  UpdatablePod changed = upod(R"({"containers":[{"name":"c","image":"nginx","command":["b"],
                                                 "env":[{"name":"A","value":"2"}]}],"hostNetwork":true})");
  UpdatablePod invalid = upod("{}");
  EXPECT_FALSE(v.Create(old));
  EXPECT_FALSE(v.Update(changed, old)) << "fields a running Pod cannot change may change here";
  // Passing the same invalid object twice shows that an unchanged object is still judged in full.
  EXPECT_EQ(v.Update(invalid, invalid).message(), "spec.containers: Required value");
  EXPECT_EQ(v.Update(invalid, old).message(), "spec.containers: Required value");
  EXPECT_FALSE(v.Update(old, invalid)) << "the old object is not looked at";
  EXPECT_FALSE(v.Delete(invalid));
}

// The program sees the validator only through the admission interface.
TEST(UpdatablePodValidator, AnswersThroughTheAdmissionInterface) {
  // The unqualified name is the class in kelp::validate, held here through a pointer to its const
  // base in kelp::v1, so the calls below are dispatched virtually.
  const std::shared_ptr<const kelp::v1::UpdatablePodValidator> v = std::make_shared<UpdatablePodValidator>();
  kelp::v1::UpdatablePod empty;
  // Unlike upod("{}"), a default-constructed object also lacks name and namespace, so three errors
  // come back and the brackets appear.
  EXPECT_EQ(v->Create(empty).message(),
            "[metadata.name: Required value: name or generateName is required, metadata.namespace: Required value, "
            "spec.containers: Required value]");
  EXPECT_FALSE(v->Delete(empty));
}

}  // namespace
}  // namespace kelp::validate
