/*
 * Checks the protobuf codec, mostly on Pods, with a Lease for microsecond times. Values come from
 * stored fixtures, a seeded generator, short JSON texts and hand-built bytes, and the usual path
 * is to encode, decode and compare with the starting value. The exact flag links the tests: where
 * the encoder sets it, the round trip must restore the value, and where protobuf has no room for
 * something, it must be false. Bad input is judged by the text of its error.
 */
#include "kube/api/protobuf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kube/api/compare.h"
#include "kube/api/coordinationv1.h"
#include "kube/api/corev1.h"
#include "kube/api/json.h"
#include "kube/api/testing/random_value.h"
#include "kube/api/testing/stored_pod.h"

namespace kube::api {
namespace {

using ::testing::HasSubstr;

// A file that cannot be opened gives an empty string and no error, so the fixture test checks for
// emptiness before decoding.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Kubernetes' own Pod with every field set, in both of its encodings (k8s.io/api's test data of
// the pinned release): the protobuf form decodes to exactly what the JSON form decodes to.
TEST(Protobuf, KubernetesPodFixtureDecodesAsItsJSON) {
  const std::string pb = readFile(KUBE_API_TESTDATA "/k8s-api-v0.34.4-core.v1.Pod.pb");
  const std::string json = readFile(KUBE_API_TESTDATA "/k8s-api-v0.34.4-core.v1.Pod.json");
  ASSERT_FALSE(pb.empty());
  auto fromJSON = Decode<corev1::Pod>(json);
  ASSERT_TRUE(fromJSON.ok()) << fromJSON.error().message();
  auto fromProto = DecodeProtoObject<corev1::Pod>(pb);
  ASSERT_TRUE(fromProto.ok()) << fromProto.error().message();
  EXPECT_THAT(CompareAll(*fromProto, *fromJSON), ::testing::IsEmpty());
  EXPECT_EQ(fromProto->kind, "Pod");
  EXPECT_EQ(fromProto->apiVersion, "v1");

  // Our own encoding of it decodes back to it, and is no larger than Kubernetes' own.
  bool exact = false;
  const std::string again = EncodeProtoObject(*fromProto, &exact);
  EXPECT_TRUE(exact);
  EXPECT_LE(again.size(), pb.size());
  auto back = DecodeProtoObject<corev1::Pod>(again);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_THAT(CompareAll(*back, *fromProto), ::testing::IsEmpty());
}

// Sets the members the random generator leaves alone (times, field sets) and edge numbers.
void addEdges(corev1::Pod& pod, testing::RandomValues& gen) {
  // A draw of 1 gives second 0, the Unix epoch, which is a real instant and must not come back as
  // the zero time.
  if (gen.Chance(50)) pod.metadata.creationTimestamp = metav1::Time::FromUnix(gen.Below(3) - 1);
  if (gen.Chance(50)) pod.metadata.deletionTimestamp = metav1::Time{};  // present, zero
  // The lowest 64-bit value is negative, and protobuf spends the full ten varint bytes on a
  // negative int64.
  if (gen.Chance(50)) pod.metadata.deletionGracePeriodSeconds = std::numeric_limits<std::int64_t>::min();
  if (gen.Chance(50)) pod.spec.priority = -7;
  if (gen.Chance(50)) {
    metav1::ManagedFieldsEntry e;
    e.manager = "m";
    e.time = metav1::Time::FromUnix(1700000000);
    // An untrusted decode checks raw JSON members, so this text has to be well formed.
    e.fieldsV1.emplace().raw = R"({"f:metadata":{"f:labels":{".":{}}}})";
    pod.metadata.managedFields.push_back(e);
  }
  if (gen.Chance(50)) {
    corev1::PodCondition c;
    c.type = "Ready";
    // One second after the zero time (-62135596800), the closest whole-second instant that must
    // still count as set.
    c.lastTransitionTime = metav1::Time::FromUnix(-62135596799);
    pod.status.conditions.push_back(c);
  }
}

// For every generated pod: an exact encoding decodes to the pod itself; with empty lists and maps
// made null (as the API server's pods have them) the encoding is always exact.
TEST(Protobuf, EncodeDecodeIsTheIdentityOverGeneratedPods) {
  int exactCount = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    // Each pod gets its own generator, and the failure messages carry the seed, so one failing pod
    // can be rebuilt alone.
    testing::RandomValues gen(seed);
    corev1::Pod pod;
    gen.Fill(pod);
    addEdges(pod, gen);
    // The first pass takes the pod as generated, where an inexact encoding is allowed; the second
    // drops the empty lists and maps, after which exactness is required.
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) testing::DropEmpty(pod);
      bool exact = false;
      const std::string bytes = EncodeProtoObject(pod, &exact);
      if (pass == 1) {
        EXPECT_TRUE(exact) << "seed " << seed;
      }
      // An inexact encoding makes no promise about what it decodes to, so there is nothing to
      // compare.
      if (!exact) continue;
      ++exactCount;
      auto back = DecodeProtoObject<corev1::Pod>(bytes);
      ASSERT_TRUE(back.ok()) << "seed " << seed << ": " << back.error().message();
      ASSERT_THAT(CompareAll(*back, pod), ::testing::IsEmpty()) << "seed " << seed;
      // Runs after CompareAll, whose result shows what differs; this line also holds the type's
      // own equality to the same answer.
      ASSERT_EQ(*back, pod) << "seed " << seed;
    }
  }
  // The second pass alone should supply 300, one for each seed. A lower count means that the skip
  // above bypassed round trips that should have run.
  EXPECT_GE(exactCount, 300);
}

TEST(Protobuf, LeaseMicroTimesKeepTheirMicroseconds) {
  coordinationv1::Lease lease;
  lease.metadata.name = "l";
  // The epoch, one microsecond before it, an ordinary time, and 2.5 seconds before the epoch. With
  // nanos that may not be negative, -2500000 has to travel as second -3 plus 500000000 nanos, so
  // rounding toward zero would break it.
  for (std::int64_t us : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1700000000123456}, std::int64_t{-2500000}}) {
    lease.spec.acquireTime = metav1::MicroTime::FromUnixMicro(us);
    // A present zero time beside the epoch value above: the two must stay distinct.
    lease.spec.renewTime = metav1::MicroTime{};
    auto back = DecodeProto<coordinationv1::Lease>(EncodeProto(lease));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, lease) << us;
  }
}

// What protobuf cannot carry makes the encoding inexact, so that a caller keeps the JSON form.
TEST(Protobuf, InexactWhenProtobufCannotCarryTheValue) {
  struct Case {
    const char* name;
    const char* json;
  };
  // Each text holds something the message has no place for: a member outside the model, or an
  // empty list or map, which leaves no bytes and so looks like an absent one. The depth varies, so
  // the flag must also reach the top from list items and pointed-to records.
  const Case cases[] = {
      {"unknown member", R"({"metadata":{"name":"a"},"spec":{"futureField":1}})"},
      {"unknown member of a list item", R"({"spec":{"containers":[{"name":"c","x":true}]}})"},
      {"empty list", R"({"metadata":{"finalizers":[]}})"},
      {"empty map", R"({"metadata":{"labels":{}}})"},
      {"empty list of a pointed-to record", R"({"spec":{"securityContext":{"supplementalGroups":[]}}})"},
  };
  for (const auto& c : cases) {
    auto pod = Decode<corev1::Pod>(c.json);
    ASSERT_TRUE(pod.ok()) << c.name;
    // Starts as true here and as false for the plain pod below, so an encoder that never wrote the
    // flag would fail both.
    bool exact = true;
    EncodeProto(*pod, &exact);
    EXPECT_FALSE(exact) << c.name;
  }
  // An empty string as a map value or list element is still an entry, so it must not count as a
  // loss.
  auto plain = Decode<corev1::Pod>(
      R"({"metadata":{"name":"a","labels":{"k":""}},"spec":{"containers":[{"name":"c","args":[""]}]}})");
  ASSERT_TRUE(plain.ok());
  bool exact = false;
  auto back = DecodeProto<corev1::Pod>(EncodeProto(*plain, &exact));
  EXPECT_TRUE(exact);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *plain);
}

// Bad input gets an error that says what and where; nothing crashes.
TEST(Protobuf, BadInputIsRefusedWithAClearError) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  };
  // Bytes can be read by hand. In the wrong wire type case, 0a 02 opens metadata with two bytes,
  // and 08 is field 1 with wire type 0. In the unknown field case, f8 06 is the varint 888, which
  // is field 111 (888 >> 3) with wire type 0. The overlong varint runs to eleven bytes where ten
  // is the limit, and the nanos are -1 as a ten-byte varint.
  const Case cases[] = {
      {"length beyond the end", "\x0a\x05\x0a\x01"s, "truncated"},
      {"truncated varint", "\x0a\x02\x38\x80"s, "metadata.generation: truncated"},
      {"overlong varint", "\x0a\x0c\x38\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s,
       "metadata.generation: truncated input or overlong varint"},
      {"wrong wire type", "\x0a\x02\x08\x01"s,
       "metadata.name: wire type 0 (varint) where 2 (length-delimited) belongs"},
      {"group wire type", "\x0b"s, "metadata: wire type 3"},
      {"field number the model does not know", "\x12\x03\xf8\x06\x01"s,
       "spec: field number 111 (wire type 0) is not in the model"},
      {"list item", "\x12\x07\x12\x05\x0a\x01\x63\x10\x01"s, "spec.containers[0].image: wire type 0"},
      {"map value", "\x0a\x07\x5a\x05\x0a\x01k\x10\x01"s, "metadata.labels[k]: wire type 0"},
      {"quantity", "\x12\x12\x12\x10\x0a\x01\x63\x42\x0b\x0a\x09\x0a\x01x\x12\x04\x0a\x02zz"s,
       "spec.containers[0].resources.limits[x]: "},
      {"time nanos", "\x0a\x0d\x42\x0b\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s,
       "metadata.creationTimestamp: nanos -1 out of range"},
  };
  for (const auto& c : cases) {
    auto pod = DecodeProto<corev1::Pod>(c.bytes);
    ASSERT_FALSE(pod.ok()) << c.name;
    EXPECT_THAT(pod.error().message(), HasSubstr("unable to decode Pod from protobuf")) << c.name;
    EXPECT_THAT(pod.error().message(), HasSubstr(c.want)) << c.name;
  }
  // The caller must be able to tell an unknown field number, where reading the object as JSON
  // still helps, from a malformed message such as the one below.
  auto unknown = DecodeProto<corev1::Pod>("\x12\x03\xf8\x06\x01"s);
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(ProtoUnknownField(unknown.error()));
  auto wrong = DecodeProto<corev1::Pod>("\x0a\x02\x08\x01"s);
  ASSERT_FALSE(wrong.ok());
  EXPECT_FALSE(ProtoUnknownField(wrong.error()));

  // Every cut of a real object fails or decodes, without a crash.
  const std::string pb = readFile(KUBE_API_TESTDATA "/k8s-api-v0.34.4-core.v1.Pod.pb");
  for (std::size_t n = 0; n < pb.size(); n += 7) {
    (void)DecodeProtoObject<corev1::Pod>(std::string_view(pb).substr(0, n));
  }
  // One missing byte leaves the last envelope field incomplete, so unlike the cuts above this one
  // has to fail.
  EXPECT_FALSE(DecodeProtoObject<corev1::Pod>(std::string_view(pb).substr(0, pb.size() - 1)).ok());
}

TEST(Protobuf, EnvelopeCarriesTheTypeAndRefusesOtherData) {
  corev1::Pod pod;
  pod.metadata.name = "p";
  auto back = DecodeProtoObject<corev1::Pod>(EncodeProtoObject(pod));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, pod);  // no type in, none out
  pod.apiVersion = "v1";
  pod.kind = "Pod";
  back = DecodeProtoObject<corev1::Pod>(EncodeProtoObject(pod));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, pod);

  auto json = DecodeProtoObject<corev1::Pod>(R"({"kind":"Pod"})");
  ASSERT_FALSE(json.ok());
  EXPECT_THAT(json.error().message(), HasSubstr("magic"));
  using namespace std::string_literals;
  // The s suffix keeps the zero byte of the magic in the string. Then 12 00 is an empty object and
  // 1a 04 a four-byte encoding, so the encoding is the sole ground for refusal.
  auto encoded = DecodeProtoObject<corev1::Pod>("k8s\0\x12\x00\x1a\x04gzip"s);
  ASSERT_FALSE(encoded.ok());
  EXPECT_THAT(encoded.error().message(), HasSubstr("content encoding \"gzip\""));
}

}  // namespace
}  // namespace kube::api
