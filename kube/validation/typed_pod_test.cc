// The typed entry points judge every corpus pod as the JSON entry points do.
#include "kube/validation/typed_pod.h"

#include <gtest/gtest.h>

#include "kube/api/json.h"
#include "kube/validation/internal/corpus.h"
#include "kube/validation/internal/node.h"
#include "kube/validation/pod.h"

namespace kube::validation {
namespace {

namespace json = boost::json;
namespace corev1 = kube::api::corev1;

std::vector<std::string> texts(const field::ErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(e.Text());
  return out;
}

TEST(TypedPodTest, CorpusGivesTheSameErrorsAsJSON) {
  auto cases = internal::CorpusCases(internal::LoadCorpusDocument());
  ASSERT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    auto typed = kube::api::DecodeValue<corev1::Pod>(c.pod);
    ASSERT_TRUE(typed) << c.name << ": " << typed.error().message();
    EXPECT_EQ(texts(ValidateNewPod(*typed)), texts(ValidateNewPod(c.pod))) << "case: " << c.name;
  }
}

// A metadata and a spec judged in place read as the Pod made of the metadata's name,
// namespace, labels and annotations and of the spec, defaulted and converted on a copy.
TEST(TypedPodTest, MetadataAndSpecInPlaceJudgeAsTheirPod) {
  auto cases = internal::CorpusCases(internal::LoadCorpusDocument());
  for (const auto& c : cases) {
    // Each pod also with host networking (whose ports default their host port) and with a
    // legacy init-container annotation (which the conversion drops).
    for (int variant = 0; variant < 3; ++variant) {
      auto typed = kube::api::DecodeValue<corev1::Pod>(c.pod);
      ASSERT_TRUE(typed) << c.name;
      if (variant == 1) typed->spec.hostNetwork = true;
      if (variant == 2) typed->metadata.annotations["pod.beta.kubernetes.io/init-containers"] = "[]";
      corev1::Pod made;
      made.metadata.name = typed->metadata.name;
      made.metadata.namespace_ = typed->metadata.namespace_;
      made.metadata.labels = typed->metadata.labels;
      made.metadata.annotations = typed->metadata.annotations;
      made.spec = typed->spec;
      const corev1::Pod before = *typed;
      EXPECT_EQ(texts(ValidateNewPod(typed->metadata, typed->spec)), texts(ValidateNewPod(made)))
          << "case: " << c.name << " variant " << variant;
      EXPECT_TRUE(*typed == before) << "case: " << c.name;
    }
  }
}

// The typed defaults and conversion change a pod as the JSON ones change its encoding.
TEST(TypedPodTest, CorpusDefaultsAndConversionMatchJSON) {
  auto cases = internal::CorpusCases(internal::LoadCorpusDocument());
  for (const auto& c : cases) {
    auto typed = kube::api::DecodeValue<corev1::Pod>(c.pod);
    ASSERT_TRUE(typed) << c.name;
    json::value viaJSON = kube::api::EncodeValue(*typed);
    ApplyPodDefaults(viaJSON);
    ASSERT_TRUE(ConvertPodToInternal(viaJSON).ok());
    ASSERT_TRUE(ApplyPodDefaults(*typed).ok());
    ASSERT_TRUE(ConvertPodToInternal(*typed).ok());
    // Compared as typed values: an emptied map may stay in the JSON as {}.
    auto expected = kube::api::DecodeValue<corev1::Pod>(viaJSON);
    ASSERT_TRUE(expected) << c.name;
    EXPECT_TRUE(*typed == *expected) << "case: " << c.name << "\n"
                                     << kube::api::Encode(*typed) << "\n"
                                     << json::serialize(viaJSON);
  }
}

// Members the model does not know are read from the record's unknown fields as the document
// shows them, however often the rules ask.
TEST(TypedPodTest, UnknownMembersReadAsInTheDocument) {
  const std::string text = R"({"name":"v","emptyDir":{},"futureSource":{"path":"/x"},"futureFlag":true})";
  auto volume = kube::api::Decode<corev1::Volume>(text);
  ASSERT_TRUE(volume) << volume.error().message();
  auto other = kube::api::Decode<corev1::Volume>(R"({"name":"w","futureFlag":false})");
  ASSERT_TRUE(other);
  const json::value doc = json::parse(text);
  internal::Scratch scratch;
  const internal::Node typed = internal::Node::Of(*volume, scratch);
  const internal::Node second = internal::Node::Of(*other, scratch);
  const internal::Node plain = internal::Node::Of(doc, scratch);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(typed["futureSource"]["path"].str(), "/x");
    EXPECT_TRUE(typed["futureFlag"].Boolean());
    EXPECT_FALSE(typed["missing"].Has());
    EXPECT_TRUE(second["futureFlag"].Has());
    EXPECT_FALSE(second["futureFlag"].Boolean());
    EXPECT_FALSE(second["futureSource"].Has());
    EXPECT_EQ(typed.size(), plain.size());
    std::vector<std::string> typedKeys, plainKeys;
    for (const auto& [key, node] : typed.entries()) typedKeys.push_back(key);
    for (const auto& [key, node] : plain.entries()) plainKeys.push_back(key);
    EXPECT_EQ(typedKeys, plainKeys);
  }
}

TEST(TypedPodTest, DefaultsAndConversionRoundTrip) {
  auto pod = kube::api::Decode<corev1::Pod>(
      R"({"metadata":{"name":"p","namespace":"ns","annotations":{"pod.beta.kubernetes.io/init-containers":"x"}},
          "spec":{"serviceAccount":"sa","containers":[{"name":"c","image":"nginx:1.0"}]}})");
  ASSERT_TRUE(pod);
  ASSERT_TRUE(ApplyPodDefaults(*pod).ok());
  ASSERT_TRUE(ConvertPodToInternal(*pod).ok());
  json::value v = kube::api::EncodeValue(*pod);
  EXPECT_EQ(v.at("spec").at("restartPolicy"), "Always");
  EXPECT_EQ(v.at("spec").at("serviceAccountName"), "sa");
  EXPECT_EQ(v.at("spec").at("containers").at(0).at("imagePullPolicy"), "IfNotPresent");
  const auto& meta = v.at("metadata").as_object();
  EXPECT_TRUE(!meta.contains("annotations") ||
              !meta.at("annotations").as_object().contains("pod.beta.kubernetes.io/init-containers"));
  EXPECT_TRUE(ValidatePodCreate(*pod).empty());
}

}  // namespace
}  // namespace kube::validation
