#include "kube/runtime/cache/packing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kube/api/admissionv1.h"
#include "kube/api/compare.h"
#include "kube/api/corev1.h"

namespace kube::runtime {
namespace {

template <typename T>
std::shared_ptr<const std::string> packed(const T& obj) {
  return Packing<T>::Pack(std::make_shared<const T>(obj));
}

// Whatever an object holds, a read of the store gives back what its JSON form holds (an empty
// list or map of a member left out when empty reads as null, as the API server's own JSON has
// it); pods the API server sends (no unknown members, no empty lists) are held as protobuf, and
// smaller than their JSON.
TEST(Packing, UnpackGivesThePackedObjectBack) {
  struct Case {
    const char* name;
    const char* json;
    bool protobuf;
  };
  const Case cases[] = {
      {"server pod",
       R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"web","namespace":"a","uid":"u1",
           "resourceVersion":"12","creationTimestamp":"2024-05-01T10:00:00Z","labels":{"app":"x"},
           "ownerReferences":[{"apiVersion":"kelp.io/v1","kind":"UpdatablePod","name":"web",
           "uid":"u0","controller":true,"blockOwnerDeletion":true}]},
           "spec":{"containers":[{"name":"c","image":"nginx","resources":{"requests":{"cpu":"10m"}},
           "ports":[{"containerPort":80,"protocol":"TCP"}]}],"nodeName":"n1",
           "activeDeadlineSeconds":0,"tolerations":[{"key":"k","operator":"Exists","tolerationSeconds":-5}]},
           "status":{"phase":"Running","podIP":"10.0.0.1","startTime":"2024-05-01T10:00:01Z",
           "conditions":[{"type":"Ready","status":"True","lastProbeTime":null,
           "lastTransitionTime":"2024-05-01T10:00:02Z"}],
           "containerStatuses":[{"name":"c","ready":true,"restartCount":0,"image":"nginx","imageID":"",
           "state":{"running":{"startedAt":"2024-05-01T10:00:01Z"}}}]}})",
       true},
      {"list item without apiVersion and kind", R"({"metadata":{"name":"p"}})", true},
      {"unknown member", R"({"kind":"Pod","metadata":{"name":"p"},"spec":{"futureField":{"a":[1]}}})", false},
      {"unknown member of a list item", R"({"metadata":{"name":"p"},"spec":{"containers":[{"name":"c","x":1}]}})",
       false},
      {"empty list", R"({"metadata":{"name":"p","finalizers":[]}})", false},
      {"empty map", R"({"metadata":{"name":"p","annotations":{}}})", false},
      {"empty list JSON keeps", R"({"metadata":{"name":"p"},"spec":{"containers":[]}})", false},
  };
  for (const auto& c : cases) {
    auto pod = api::Decode<api::corev1::Pod>(c.json);
    ASSERT_TRUE(pod.ok()) << c.name << ": " << pod.error().message();
    auto p = packed(*pod);
    EXPECT_EQ(p->starts_with(api::kProtoMagic), c.protobuf) << c.name;
    auto back = Packing<api::corev1::Pod>::Unpack(p);
    auto viaJSON = api::Decode<api::corev1::Pod>(api::Encode(*pod));
    ASSERT_TRUE(viaJSON.ok());
    EXPECT_THAT(api::CompareAll(*back, *viaJSON), ::testing::IsEmpty()) << c.name;
    EXPECT_EQ(*back, *viaJSON) << c.name;
    if (c.protobuf) {
      EXPECT_EQ(*back, *pod) << c.name;
    }
    if (c.protobuf) {
      EXPECT_LT(p->size(), api::Encode(*pod).size()) << c.name;
    }
  }
}

// A kind without a protobuf form is held as JSON.
TEST(Packing, KindWithoutProtobufIsHeldAsJSON) {
  auto review = api::Decode<api::admissionv1::AdmissionReview>(
      R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview","request":{"uid":"1"}})");
  ASSERT_TRUE(review.ok());
  auto p = packed(*review);
  EXPECT_TRUE(p->starts_with("{"));
  EXPECT_EQ(*Packing<api::admissionv1::AdmissionReview>::Unpack(p), *review);
}

}  // namespace
}  // namespace kube::runtime
