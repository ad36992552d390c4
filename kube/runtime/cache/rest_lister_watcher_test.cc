#include "kube/runtime/cache/rest_lister_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "kube/api/corev1.h"
#include "kube/api/protobuf.h"
#include "kube/client/rest_client.h"
#include "kube/client/transport.h"

namespace kube::runtime {
namespace {

using api::corev1::Pod;
using api::corev1::PodList;

// Answers list requests from a queue and records what each asked to accept.
class ListTransport : public client::Transport {
 public:
  struct Answer {
    std::string contentType;
    std::string body;
  };
  std::deque<Answer> answers;
  std::vector<std::string> accepted;

  kelp::Result<client::HttpResponse> Do(const client::HttpRequest& r) override {
    for (const auto& [k, v] : r.headers) {
      if (k == "Accept") accepted.push_back(v);
    }
    if (answers.empty()) return kelp::Error::New("no canned answer");
    Answer a = answers.front();
    answers.pop_front();
    return client::HttpResponse{200, 2, {{"content-type", a.contentType}}, a.body};
  }
  kelp::Result<int> Stream(const client::HttpRequest&, const client::ChunkHandler&, std::stop_token) override {
    return kelp::Error::New("no watches here");
  }
};

Pod named(const std::string& name) {
  Pod p;
  p.metadata.name = name;
  p.metadata.namespace_ = "ns";
  p.spec.containers.emplace_back().name = "main";
  return p;
}

// A PodList in protobuf whose last item holds field number 111, unknown to the model.
std::string listWithANewerLastItem() {
  PodList list;
  list.metadata.resourceVersion = "42";
  list.items = {named("a"), named("b")};
  std::string body;
  const auto mark = api::BeginProtoEnvelope(body, "v1", "PodList");
  body += api::EncodeProto(list);
  std::string item = api::EncodeProto(named("c")) + std::string("\xf8\x06\x01", 3);
  body += '\x12';                         // items, length-delimited
  for (auto n = item.size();; n >>= 7) {  // its length, a varint
    body += static_cast<char>(n < 0x80 ? n : (n & 0x7F) | 0x80);
    if (n < 0x80) break;
  }
  body += item;
  api::EndProtoEnvelope(body, mark);
  return body;
}

// A list of a built-in kind is read object by object from protobuf. An object the model cannot
// carry ends that list (the objects before it were handed over), and from then on the source
// lists in JSON, which keeps what the model does not know.
TEST(RestListerWatcherTest, ReadsProtobufObjectByObjectAndTurnsToJSONForGoodOnAnUnknownField) {
  auto owned = std::make_unique<ListTransport>();
  ListTransport& transport = *owned;
  client::Config config;
  config.host = "https://api.test:6443";
  client::RestClient rest(config, std::move(owned));
  RestListerWatcher<Pod> source(rest);
  std::vector<std::string> seen;
  auto onItem = [&](Pod&& p) { seen.push_back(p.kind + "/" + p.metadata.name); };

  transport.answers.push_back({"application/vnd.kubernetes.protobuf", listWithANewerLastItem()});
  auto page = source.ListEach({}, onItem);
  ASSERT_FALSE(page.ok());
  EXPECT_TRUE(api::ProtoUnknownField(page.error())) << page.error().message();
  EXPECT_THAT(page.error().message(), ::testing::HasSubstr("item 2"));
  EXPECT_EQ(seen, (std::vector<std::string>{"Pod/a", "Pod/b"}));

  const std::string json = R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"43","continue":"t"},
      "items":[{"metadata":{"name":"c","namespace":"ns"},"spec":{"future":1}}]})";
  transport.answers.push_back({"application/json", json});
  transport.answers.push_back({"application/json", json});
  seen.clear();
  page = source.ListEach({}, onItem);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->resourceVersion, "43");
  EXPECT_EQ(page->continue_, "t");
  EXPECT_TRUE(page->items.empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"Pod/c"}));
  ASSERT_TRUE(source.ListEach({}, onItem).ok());
  EXPECT_EQ(transport.accepted, (std::vector<std::string>{"application/vnd.kubernetes.protobuf, application/json",
                                                          "application/json", "application/json"}));
}

}  // namespace
}  // namespace kube::runtime
