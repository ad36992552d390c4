/*
 * Drives the JSON codec from outside, mostly with Pod and PodSpec: text is decoded into typed
 * values, encoded again and compared. Where layout and member order must not matter, both sides
 * are parsed with boost::json first; where spelling or order is the point, the encoded text itself
 * is compared. Other tests pin the error texts, the bound on the number of values, decoding from
 * the front of a longer text, and agreement between the text and parsed-document routes. The tests
 * share no state, only the helpers readFile and collectUnknown, and the fixtures are found through
 * the KUBE_API_TESTDATA macro, which must expand to a string literal.
 */
#include "kube/api/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kube/api/admissionv1.h"
#include "kube/api/coordinationv1.h"
#include "kube/api/corev1.h"
#include "kube/api/metav1.h"
#include "kube/api/prune.h"

namespace kube::api {
namespace {

// A file that cannot be opened gives an empty string, not an error. Callers either assert that the
// text is not empty or rely on Decode refusing empty input.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(JSON, RichPodRoundTripKeepsEveryField) {
  const std::string text = readFile(KUBE_API_TESTDATA "/pod_rich.json");
  ASSERT_FALSE(text.empty());
  auto pod = Decode<corev1::Pod>(text);
  // ASSERT, not EXPECT: the lines below dereference the result, which holds a Pod only when
  // decoding succeeded.
  ASSERT_TRUE(pod.ok()) << pod.error().message();
  EXPECT_EQ(pod->metadata.name, "web-7d9f8c6b5-x2k4p");
  EXPECT_EQ(pod->metadata.namespace_, "team-a");
  EXPECT_EQ(pod->spec.containers.at(0).ports.at(1).containerPort, 9090);
  EXPECT_EQ(pod->spec.containers[0].resources.limits.at("memory"), resource::Quantity::MustParse("512Mi"));
  EXPECT_EQ(pod->status.containerStatuses[0].lastState.terminated->exitCode, 137);
  // Members of the current API are typed.
  EXPECT_EQ(pod->spec.schedulingGates.at(0).name, "example.com/quota");
  EXPECT_EQ(pod->spec.resourceClaims.at(0).name, "gpu");
  EXPECT_EQ(pod->spec.hostUsers, true);
  EXPECT_EQ(pod->status.hostIPs.at(0).ip, "192.168.1.13");
  // Members the model does not know (a newer API's, or one since removed) are kept, not dropped.
  EXPECT_TRUE(pod->spec.unknownFields_.contains("futureSpecMember"));
  EXPECT_TRUE(pod->status.unknownFields_.contains("futureStatusMember"));
  EXPECT_TRUE(pod->spec.resourceClaims[0].unknownFields_.contains("source"));

  const std::string encoded = Encode(*pod);
  // The fixture's white space and member order need not be Encode's, so documents are compared
  // instead of texts; boost::json compares objects without regard to member order.
  EXPECT_EQ(boost::json::parse(encoded), boost::json::parse(text)) << encoded;
  // And the encoding is stable.
  auto again = Decode<corev1::Pod>(encoded);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *pod);
  // From here on texts can be compared, since both sides come from Encode.
  EXPECT_EQ(Encode(*again), encoded);
}

// The paths of all members a typed value keeps as unknown, at any depth.
template <typename T>
void collectUnknown(const T& v, const std::string& path, std::vector<std::string>& out) {
  // Recurses by the kind of the type: record, list, map or pointer. Any other type matches no
  // branch and adds nothing, which ends the recursion.
  if constexpr (Record<T>) {
    // Starting from an empty path, each result begins with a dot: a member "source" in the first
    // claim of the spec is reported as ".spec.resourceClaims[0].source".
    for (const auto& member : v.unknownFields_.Object()) out.push_back(path + "." + std::string(member.key()));
    // The member pointer kPtr belongs to the field's type, not to the field object, so the
    // reference and const are stripped from decltype(field) before it is named.
    ForEachField<T>([&](const auto& field) {
      collectUnknown(v.*(std::decay_t<decltype(field)>::kPtr), path + "." + std::string(field.name), out);
    });
  } else if constexpr (kIsList<T>) {
    for (std::size_t i = 0; i < v.size(); ++i) collectUnknown(v[i], path + "[" + std::to_string(i) + "]", out);
  } else if constexpr (kIsMap<T>) {
    for (const auto& [key, value] : v) collectUnknown(value, path + "[" + key + "]", out);
  } else if constexpr (kIsPtr<T>) {
    // A pointer adds no path segment, and a null one has nothing below it to visit.
    if (v) collectUnknown(*v, path, out);
  }
}

// Kubernetes' own Pod with every field set (k8s.io/api's test data of the pinned release): the
// model knows every member, so the typed round trip gives the same document and nothing travels
// as an unknown member.
TEST(JSON, KubernetesPodFixtureIsTypedThroughout) {
  const std::string text = readFile(KUBE_API_TESTDATA "/k8s-api-v0.34.4-core.v1.Pod.json");
  ASSERT_FALSE(text.empty());
  auto pod = Decode<corev1::Pod>(text);
  ASSERT_TRUE(pod.ok()) << pod.error().message();
  std::vector<std::string> unknown;
  // The round trip below cannot show a gap in the model, because Encode writes unknown members
  // back as well. Only this walk tells a typed member from one that was merely carried along.
  collectUnknown(*pod, "", unknown);
  EXPECT_TRUE(unknown.empty()) << "members the model does not know: " << ::testing::PrintToString(unknown);
  EXPECT_EQ(boost::json::parse(Encode(*pod)), boost::json::parse(text));
  auto again = Decode<corev1::Pod>(Encode(*pod));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *pod);
}

// Pruned, a value keeps every member the model knows and none it does not, at any depth.
TEST(JSON, PruneUnknownDropsOnlyUnknownMembers) {
  auto pod = Decode<corev1::Pod>(readFile(KUBE_API_TESTDATA "/pod_rich.json"));
  ASSERT_TRUE(pod.ok()) << pod.error().message();
  std::vector<std::string> unknown;
  collectUnknown(*pod, "", unknown);
  // Lists the exact set before pruning, so the test fails if the fixture gains or loses an unknown
  // member; the order in which the walk finds them is left open.
  EXPECT_THAT(unknown, ::testing::UnorderedElementsAre(".spec.futureSpecMember", ".spec.resourceClaims[0].source",
                                                       ".status.futureStatusMember"));
  // The expected document has to be built before PruneUnknown, which changes the pod in place. It
  // is the full encoding with just the three unknown members erased by hand.
  boost::json::value want = boost::json::parse(Encode(*pod));
  want.at("spec").as_object().erase("futureSpecMember");
  want.at("spec").at("resourceClaims").at(0).as_object().erase("source");
  want.at("status").as_object().erase("futureStatusMember");
  PruneUnknown(*pod);
  // collectUnknown appends to the vector, so the paths from the first walk must go before the
  // second.
  unknown.clear();
  collectUnknown(*pod, "", unknown);
  EXPECT_TRUE(unknown.empty()) << ::testing::PrintToString(unknown);
  EXPECT_EQ(boost::json::parse(Encode(*pod)), want);
}

TEST(JSON, EncodesLikeKubernetes) {
  corev1::Pod pod;
  pod.metadata.name = "p";
  // creationTimestamp and containers are written as null when unset, and status as an empty
  // object, while other unset members are left out.
  EXPECT_EQ(Encode(pod), R"({"metadata":{"name":"p","creationTimestamp":null},"spec":{"containers":null},)"
                         R"("status":{}})");

  pod.spec.containers.push_back({.name = "c", .image = "a<b>&c"});
  pod.metadata.creationTimestamp = metav1::Time::FromUnix(0);
  // Zero is a set value for this optional member and is written, whereas the false assigned to
  // hostNetwork below counts as empty and is dropped.
  pod.spec.activeDeadlineSeconds = 0;
  pod.spec.hostNetwork = false;
  pod.metadata.labels = Map<std::string>::Empty();  // omitempty drops empty maps too
  EXPECT_EQ(Encode(pod), R"({"metadata":{"name":"p","creationTimestamp":"1970-01-01T00:00:00Z"},)"
                         R"("spec":{"containers":[{"name":"c","image":"a\u003cb\u003e\u0026c","resources":{}}],)"
                         R"("activeDeadlineSeconds":0},"status":{}})");
}

TEST(JSON, NullAndEmptyListsStayApart) {
  // Both forms are in one input: containers is an explicit null, tolerations a list without
  // elements. IsNull() is what tells them apart, since either one has no elements.
  auto a = Decode<corev1::PodSpec>(R"({"containers":null,"tolerations":[]})");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->containers.IsNull());
  EXPECT_FALSE(a->tolerations.IsNull());
  EXPECT_TRUE(a->tolerations.empty());
  auto b = Decode<corev1::PodSpec>(R"({"containers":[]})");
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(b->containers.IsNull());
  // The empty list is written as [], not as the null that an unset containers gives.
  EXPECT_EQ(Encode(*b), R"({"containers":[]})");
  EXPECT_NE(*a, *b);
}

TEST(JSON, OptionalDistinctFromZero) {
  // priority is present with the value 0 and terminationGracePeriodSeconds is absent; a decoder
  // that used 0 for "not set" would confuse the two.
  auto spec = Decode<corev1::PodSpec>(R"({"containers":[],"priority":0})");
  ASSERT_TRUE(spec.ok());
  ASSERT_TRUE(spec->priority.has_value());
  EXPECT_EQ(*spec->priority, 0);
  EXPECT_FALSE(spec->terminationGracePeriodSeconds.has_value());
}

TEST(JSON, IntOrStringAndQuantityForms) {
  auto probe = Decode<corev1::Probe>(R"({"httpGet":{"port":"http"},"tcpSocket":{"port":8080}})");
  ASSERT_TRUE(probe.ok());
  // The JSON type of the value picks the form. IntOrString's equality covers all three members, so
  // this also checks that intVal stays 0 for a string, and the next line that strVal stays empty
  // for a number.
  EXPECT_EQ(probe->httpGet->port, intstr::IntOrString::FromString("http"));
  EXPECT_EQ(probe->tcpSocket->port, intstr::IntOrString::FromInt(8080));
  auto res =
      Decode<corev1::ResourceRequirements>(R"({"limits":{"cpu":2,"memory":"1.5Gi"},"requests":{"cpu":"1000m"}})");
  ASSERT_TRUE(res.ok());
  // Quantities come back in canonical form, always as strings: the number 2 becomes "2", 1.5Gi is
  // 1.5 * 1024 = 1536Mi, and 1000m is 1.
  EXPECT_EQ(Encode(*res), R"({"limits":{"cpu":"2","memory":"1536Mi"},"requests":{"cpu":"1"}})");
}

TEST(JSON, MalformedInputGivesAnErrorWithThePath) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;  // part of the error text
  };
  // 4294967296 is 2^32, which would become 0 if it were cut to 32 bits instead of refused. A wrong
  // type at the top level has no path to name, so its text starts with the expectation. The 200
  // nested arrays are balanced and sit in an unknown member: being deeper than kMaxJSONDepth (128)
  // is enough to refuse them. Two documents in one text are an error here, unlike with
  // DecodeFront.
  const std::vector<Case> cases = {
      {"string for int", R"({"spec":{"containers":[{"name":"a","ports":[{"containerPort":"80"}]}]}})",
       "spec.containers[0].ports[0].containerPort: expected integer, got string"},
      {"number for string", R"({"metadata":{"name":5}})", "metadata.name: expected string, got number"},
      {"float for int", R"({"spec":{"priority":1.5}})", "spec.priority: expected integer, got number"},
      {"int32 overflow", R"({"spec":{"priority":4294967296}})", "spec.priority: number 4294967296 out of range"},
      {"array for object", R"({"spec":[]})", "spec: expected object, got array"},
      {"object for list", R"({"spec":{"containers":{}}})", "spec.containers: expected array, got object"},
      {"bad map value", R"({"metadata":{"labels":{"a":1}}})", "metadata.labels[a]: expected string, got number"},
      {"bad time", R"({"metadata":{"creationTimestamp":"yesterday"}})", "metadata.creationTimestamp: parsing time"},
      {"bad quantity", R"({"spec":{"overhead":{"cpu":"1x"}}})", "spec.overhead[cpu]: unable to parse quantity"},
      {"bool for string", R"({"status":{"phase":true}})", "status.phase: expected string, got boolean"},
      {"top level array", R"([1,2])", "expected object, got array"},
      {"truncated", R"({"metadata":{"name":"p")", "invalid JSON at offset"},
      {"trailing data", R"({} {})", "invalid JSON at offset"},
      {"empty", "", "invalid JSON"},
      {"not json", "metadata: x", "invalid JSON at offset 0"},
      {"deep nesting", std::string(100000, '['), "invalid JSON"},
      {"deep nesting in unknown field", R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto pod = Decode<corev1::Pod>(c.json);
    ASSERT_FALSE(pod.ok()) << c.name;
    // Only a part is matched, so the cases need not repeat the parser's own wording or the byte
    // offset.
    EXPECT_NE(pod.error().message().find(c.want), std::string::npos) << c.name << ": " << pod.error().message();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(pod.error().message().rfind("unable to decode Pod: ", 0), 0u) << c.name;
  }
}

// Text and parsed documents go through the same decoder: same values, same errors.
TEST(JSON, TextAndParsedDocumentDecodeAlike) {
  // The first and third inputs fail, by type and by range; the others decode. Each must be
  // well-formed JSON, because boost::json::parse below throws on anything else.
  const std::vector<std::string> inputs = {
      R"({"spec":{"containers":[{"name":"a","ports":[{"containerPort":"80"}]}]}})",
      R"({"metadata":{"labels":{"b":"2","a":"1"}},"spec":{"overhead":{"cpu":0.5,"memory":2}}})",
      R"({"spec":{"priority":4294967296}})",
      R"({"metadata":{"managedFields":[{"fieldsV1":{"f:spec":{"k:{\"a\":1}":{}}}}]}})",
      R"({"status":{"phase":"Running","newField":{"a":[1,"x\u00e9",null,true]}}})",
  };
  for (const auto& in : inputs) {
    auto text = Decode<corev1::Pod>(in);
    auto doc = DecodeValue<corev1::Pod>(boost::json::parse(in));
    // Both routes must agree on success before either result is read, since the branches below use
    // both values or both errors.
    ASSERT_EQ(text.ok(), doc.ok()) << in;
    if (text.ok()) {
      EXPECT_EQ(*text, *doc) << in;
      EXPECT_EQ(boost::json::parse(Encode(*text)), boost::json::parse(Encode(*doc))) << in;
    } else {
      EXPECT_EQ(text.error().message(), doc.error().message()) << in;
    }
  }
}

TEST(JSON, RepeatedKeysKeepTheLastValueLikeAParsedDocument) {
  const std::string in = R"({"containers":[{"name":"a"}],"x":1,"containers":[{"name":"b","resources":{}}],)"
                         R"("x":2,"y":3,"nodeSelector":{"k":"1","k":"2"}})";
  auto spec = Decode<corev1::PodSpec>(in);
  ASSERT_TRUE(spec.ok()) << spec.error().message();
  // The second containers replaces the first list: one element, not two, and nothing of "a" left
  // in it.
  ASSERT_EQ(spec->containers.size(), 1u);
  EXPECT_EQ(spec->containers[0].name, "b");
  EXPECT_EQ(spec->nodeSelector.size(), 1u);
  EXPECT_EQ(spec->nodeSelector.at("k"), "2");
  // boost::json also keeps the last value of a repeated key, so parsing the input gives the
  // expected document. The input spells out "resources":{} because Encode writes it for every
  // container.
  EXPECT_EQ(boost::json::parse(Encode(*spec)), boost::json::parse(in));
}

// Map members arrive in any order, repeated or not: the decoded map is sorted, keeps the last
// value of a repeated key, and equals the map built by assigning the members in document order.
TEST(JSON, MapsDecodeInAnyKeyOrderToTheSortedLastWinsMap) {
  // A fixed seed gives the same 300 documents in each run, so a failure can be repeated.
  std::mt19937 rng(21);
  for (int round = 0; round < 300; ++round) {
    // 0 to 39 members over 25 possible keys: beyond 25 members a repeat is certain, and with 0 the
    // document holds an empty map.
    const int n = static_cast<int>(rng() % 40);
    std::string doc = R"({"nodeSelector":{)";
    // With no members the document still says "nodeSelector":{}, so the expected map starts as a
    // present, empty one.
    Map<std::string> want = Map<std::string>::Empty();
    for (int i = 0; i < n; ++i) {
      const std::string key = "k" + std::to_string(rng() % 25);  // repeats on purpose
      // The value is the member's index, different for each member, so keeping the wrong one of
      // two repeats shows up in the comparison.
      const std::string value = std::to_string(i);
      if (i > 0) doc += ',';
      doc += '"' + key + R"(":")" + value + '"';
      want.insert_or_assign(key, value);
    }
    doc += "}}";
    auto spec = Decode<corev1::PodSpec>(doc);
    ASSERT_TRUE(spec.ok()) << spec.error().message();
    EXPECT_EQ(spec->nodeSelector, want) << doc;
    // Keys sort as strings, so "k10" comes before "k2".
    EXPECT_TRUE(std::is_sorted(spec->nodeSelector.begin(), spec->nodeSelector.end())) << doc;
    auto parsed = DecodeValue<corev1::PodSpec>(boost::json::parse(doc));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->nodeSelector, want) << doc;
  }
}

// A failure part-way through a map still leaves the entries decoded so far in order.
TEST(JSON, AFailureInsideAMapLeavesItSorted) {
  corev1::PodSpec spec;
  const std::string doc = R"({"nodeSelector":{"c":"1","a":"2","b":3}})";
  // Calls the internal function because Decode returns only the error on failure; here the partly
  // filled spec stays in the caller's hands and can be examined.
  auto err = internal::DecodeText(doc, &spec, internal::RecordDecoderOf<corev1::PodSpec>(), "PodSpec");
  ASSERT_TRUE(err);
  // "c" was read before "a", so the entries are in order only if the map is put in order on the
  // failure path too.
  EXPECT_TRUE(std::is_sorted(spec.nodeSelector.begin(), spec.nodeSelector.end()));
  EXPECT_TRUE(spec.nodeSelector.contains("a"));
  EXPECT_TRUE(spec.nodeSelector.contains("c"));
}

// Counted decoding takes one value per member value and element (objects and arrays too, the
// root included, keys not), whether the model knows the member or keeps it as unknown, and stops
// at the first value over the bound.
TEST(JSON, CountedDecodingTakesEachValueOnce) {
  struct Case {
    std::string doc;
    std::size_t values;
  };
  // Counting the fourth case: the root, the containers array, its first object, "c", the args
  // array, "a", "b", the second object and "d" make 9. In the sixth, root and newList are 2, its
  // eight elements bring 10, and newObj, a, b, the inner array and 0 bring 15.
  const std::vector<Case> cases = {
      {"{}", 1},
      {"null", 1},
      {R"({"hostname":"h","priority":3,"hostNetwork":true,"nodeName":null})", 5},
      {R"({"containers":[{"name":"c","args":["a","b"]},{"name":"d"}]})", 9},
      {R"({"nodeSelector":{"a":"1","b":"2"},"overhead":{"cpu":"1"}})", 6},
      {R"({"newList":[0,1.5,-2,"s",true,null,[],{}],"newObj":{"a":{"b":[[0]]}}})", 15},
      {R"({"containers":[],"containers":[{"name":"c"}]})", 5},  // a repeated member counts twice
  };
  for (const auto& c : cases) {
    // A bound equal to the count must succeed and end at 0: the decoder fails when it needs a
    // value and none is left, not when the last one is taken.
    std::size_t left = c.values;
    auto spec = Decode<corev1::PodSpec>(c.doc, left);
    ASSERT_TRUE(spec.ok()) << c.doc << ": " << spec.error().message();
    EXPECT_EQ(left, 0u) << c.doc;
    // The same as without a bound.
    auto plain = Decode<corev1::PodSpec>(c.doc);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(Encode(*spec), Encode(*plain)) << c.doc;

    left = c.values + 3;
    ASSERT_TRUE(Decode<corev1::PodSpec>(c.doc, left).ok()) << c.doc;
    EXPECT_EQ(left, 3u) << c.doc;

    // One too few. For "{}" and "null" this is 0, so the root itself is refused.
    left = c.values - 1;
    auto refused = Decode<corev1::PodSpec>(c.doc, left);
    ASSERT_FALSE(refused.ok()) << c.doc;
    // The message gives the bound as it was passed in, although left has been counted down to 0 by
    // then.
    EXPECT_EQ(refused.error().message(),
              "unable to decode PodSpec: more than " + std::to_string(c.values - 1) + " values")
        << c.doc;
    EXPECT_EQ(left, 0u) << c.doc;
  }
}

// Every value after the bound is left unread: a text far over the bound costs no more than the
// bound, and what stops it is the bound, not what follows.
TEST(JSON, CountedDecodingStopsAtTheBound) {
  std::string doc = R"({"newList":[)";
  for (int i = 0; i < 1000; ++i) doc += i == 0 ? "0" : ",0";
  doc += R"(],"containers":"not a list"} trailing)";
  // The root and the list take 2 and the first 98 zeros the rest, so the 99th zero is refused. The
  // wrongly typed containers and the trailing text come later and must not appear in the error.
  std::size_t left = 100;
  auto spec = Decode<corev1::PodSpec>(doc, left);
  ASSERT_FALSE(spec.ok());
  EXPECT_EQ(spec.error().message(), "unable to decode PodSpec: more than 100 values");
  // Malformed JSON and wrong types before the bound are reported as without one.
  for (const std::string bad : {R"({"containers":"x","newList":[0,0,0]})", R"({"containers":[} )"}) {
    // Far more than either text needs, so the bound plays no part and the messages must be equal.
    std::size_t enough = 1000;
    EXPECT_EQ(Decode<corev1::PodSpec>(bad, enough).error().message(), Decode<corev1::PodSpec>(bad).error().message())
        << bad;
  }
}

// A value at the start of a longer text: its length (with the white space after it) is told, what
// follows is not read.
TEST(JSON, DecodingTheValueATextStartsWith) {
  struct Case {
    std::string text;
    std::size_t length;  // 0: refused
  };
  // {"hostname":"h"} is 16 bytes. One space after it makes 17, and the unfinished array beyond is
  // not looked at. In the third text the brace inside the string does not end the object, and the
  // newline and tab bring 18. Leading white space counts too: 2 + 16 = 18 in the fourth.
  const std::vector<Case> cases = {
      {R"({"hostname":"h"})", 16},        {R"({"hostname":"h"} ,"more":[1,2)", 17},
      {"{\"hostname\":\"}\"}\n\t}]", 18}, {R"(  {"hostname":"h"}x)", 18},
      {R"({"hostname":"h")", 0},          {R"({"hostname":7},1)", 0},
  };
  for (const auto& c : cases) {
    std::size_t left = 100, length = 0;
    auto spec = DecodeFront<corev1::PodSpec>(c.text, left, length);
    EXPECT_EQ(spec.ok(), c.length != 0) << c.text;
    if (!spec.ok()) continue;
    EXPECT_EQ(length, c.length) << c.text;
    // Two values taken from 100: the root object and the hostname.
    EXPECT_EQ(left, 98u) << c.text;
    // Decode refuses trailing data, so success here shows that length ends at the value and its
    // white space, with nothing of the following text included.
    auto whole = Decode<corev1::PodSpec>(c.text.substr(0, length));
    ASSERT_TRUE(whole.ok()) << c.text;
    EXPECT_EQ(Encode(*spec), Encode(*whole));
  }
}

TEST(JSON, UnknownMembersAreKeptAsWritten) {
  // Numbers keep their spelling, strings their characters (escaped the way Go escapes them).
  const std::string in = R"({"containers":[],"newInt":12345678901234567890,"newFloat":1.50,"newExp":1e3,)"
                         R"("newText":"tab\there \"q\" <b> \u00e9\ud83d\ude00",)"
                         R"("newObj":{"a":{"b":[]}},"newNull":null})";
  auto spec = Decode<corev1::PodSpec>(in);
  ASSERT_TRUE(spec.ok()) << spec.error().message();
  const std::string out = Encode(*spec);
  // Looks at the text because parsing would hide a change of spelling: 1.50 and 1.5 parse to the
  // same number. 12345678901234567890 is also above the largest signed 64-bit integer.
  EXPECT_NE(out.find(R"("newInt":12345678901234567890,"newFloat":1.50,"newExp":1e3,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("newObj":{"a":{"b":[]}},"newNull":null)"), std::string::npos) << out;
  // newText can only be compared after parsing, as its escapes may be written differently from the
  // input's.
  EXPECT_EQ(boost::json::parse(out), boost::json::parse(in));
  auto again = Decode<corev1::PodSpec>(out);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *spec);
}

TEST(JSON, LongStringsAndEscapesDecodeWhole) {
  std::string longValue(5000, 'x');
  longValue += "\\\\\\n\\u0041";
  // The same text serves as a value and as a map key, so both have to survive the length and the
  // escapes.
  auto pod =
      Decode<corev1::Pod>(R"({"metadata":{"name":")" + longValue + R"(","labels":{")" + longValue + R"(":"v"}}})");
  ASSERT_TRUE(pod.ok()) << pod.error().message();
  const std::string want = std::string(5000, 'x') + "\\\nA";
  EXPECT_EQ(pod->metadata.name, want);
  EXPECT_EQ(pod->metadata.labels.at(want), "v");
}

TEST(JSON, ModerateNestingInUnknownFieldsIsKept) {
  // The root object and 60 arrays make 61 levels, within kMaxJSONDepth.
  const std::string json = R"({"containers":[],"x":)" + std::string(60, '[') + std::string(60, ']') + "}";
  auto pod = Decode<corev1::PodSpec>(json);
  ASSERT_TRUE(pod.ok()) << pod.error().message();
  // boost::json::parse stops at 32 levels by default, so the comparison needs a higher limit than
  // the test's own input reaches.
  boost::json::parse_options deep;
  deep.max_depth = kMaxJSONDepth;
  EXPECT_EQ(boost::json::parse(Encode(*pod), {}, deep), boost::json::parse(json, {}, deep));
}

TEST(JSON, NullLeavesZeroValues) {
  auto pod = Decode<corev1::Pod>(R"({"metadata":{"name":null,"labels":null,"deletionTimestamp":null},"spec":null})");
  ASSERT_TRUE(pod.ok()) << pod.error().message();
  // Equality with a default Pod means that the nulls set nothing: labels is not turned into an
  // empty map, and spec equals one that was never mentioned.
  EXPECT_EQ(*pod, corev1::Pod{});
}

TEST(JSON, LeaseMicroTimeAndAdmissionRawObject) {
  auto lease = Decode<coordinationv1::Lease>(
      R"({"spec":{"holderIdentity":"a","renewTime":"2024-05-01T10:00:00.123456Z","leaseDurationSeconds":15}})");
  ASSERT_TRUE(lease.ok()) << lease.error().message();
  // All six digits of the fraction survive, down to the microsecond.
  EXPECT_EQ(lease->spec.renewTime->String(), "2024-05-01T10:00:00.123456Z");
  // Members come out in the model's order: leaseDurationSeconds was last in the input and is
  // written before renewTime.
  EXPECT_EQ(Encode(lease->spec),
            R"({"holderIdentity":"a","leaseDurationSeconds":15,"renewTime":"2024-05-01T10:00:00.123456Z"})");

  auto review = Decode<admissionv1::AdmissionReview>(
      R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview","request":{"uid":"u1",)"
      R"("kind":{"group":"kelp.io","version":"v1","kind":"UpdatablePod"},"operation":"CREATE",)"
      R"("object":{"metadata":{"name":"x"},"spec":{"containers":[]}}}})");
  ASSERT_TRUE(review.ok()) << review.error().message();
  // The object under review stays a JSON document within the request; its type is chosen here, by
  // a second decode that needs no text.
  auto inner = DecodeValue<corev1::Pod>(review->request->object);
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner->metadata.name, "x");

  admissionv1::AdmissionResponse resp;
  resp.uid = "u1";
  resp.allowed = true;
  resp.patch = Bytes("[]");
  // Bytes are written in base64: the two characters [] become W10=. The decode below turns them
  // back.
  EXPECT_EQ(Encode(resp), R"({"uid":"u1","allowed":true,"patch":"W10="})");
  auto back = Decode<admissionv1::AdmissionResponse>(Encode(resp));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->patch, "[]");
}

TEST(JSON, EncodeValueMatchesEncode) {
  corev1::ConfigMap cm;
  cm.metadata.name = "c";
  cm.data["k"] = "v";
  // The explicit length 3 is needed because the literal starts with a zero byte, at which a plain
  // C string would end.
  cm.binaryData["b"] = Bytes(std::string("\x00\x01\xff", 3));
  const auto v = EncodeValue(cm);
  // Compared as text, so the member order must match as well as the values.
  EXPECT_EQ(boost::json::serialize(v), Encode(cm));
  auto back = DecodeValue<corev1::ConfigMap>(v);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, cm);

  // Built directly, the document is the one the parser makes of the text: same members, same
  // order, same number kinds; nulls, unknown members, quantities and times included.
  auto rich = Decode<corev1::Pod>(readFile(KUBE_API_TESTDATA "/pod_rich.json"));
  ASSERT_TRUE(rich.ok()) << rich.error().message();
  corev1::Pod bare;
  // Almost everything unset, which brings in the members that are written as null.
  bare.metadata.name = "p";
  corev1::Pod big = *rich;
  // A negative number and the largest 64-bit signed one, to cover both ends of the integer
  // handling.
  big.spec.containers.at(0).ports.at(0).containerPort = -1;
  big.spec.activeDeadlineSeconds = std::numeric_limits<std::int64_t>::max();
  for (const corev1::Pod* pod : {&*rich, &bare, &big}) {
    unsigned char buffer[4096];
    // Takes memory from the stack buffer first and gets more from its upstream resource when the
    // 4096 bytes run out.
    boost::json::monotonic_resource scratch(buffer, sizeof buffer);
    // A storage_ptr made from a plain pointer does not own the resource, so scratch must outlive
    // built. Declaring it first ensures that, as locals are destroyed in reverse order.
    const auto built = EncodeValue(*pod, &scratch);
    // Encode's text is parsed and serialized again before the comparison, since boost::json does
    // not escape <, > and & the way Encode does.
    EXPECT_EQ(boost::json::serialize(built), boost::json::serialize(boost::json::parse(Encode(*pod))));
    // The document must live in the resource that was passed in, not in the default one.
    EXPECT_EQ(built.storage().get(), &scratch);
  }
}

}  // namespace
}  // namespace kube::api
