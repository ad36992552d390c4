/*
 * Turns a JSON document of test cases into ready pods and expected error texts. Loading yields a
 * null value on failure, which CorpusCases accepts and answers with an empty list. Each case
 * starts from a copy of the base pod, gets its patch merged in, and has the placeholders in its
 * errors expanded.
 */
#include "kube/validation/internal/corpus.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kube::validation::internal {

namespace json = boost::json;

void MergePatch(json::value& target, const json::value& patch) {
  if (!patch.is_object()) {
    target = patch;
    return;
  }
  // A non-object target is replaced first, so a patch of {"a":{"b":1}} on {"a":5} gives
  // {"a":{"b":1}}.
  if (!target.is_object()) target = json::object();
  for (const auto& kv : patch.get_object()) {
    if (kv.value().is_null()) {
      target.get_object().erase(kv.key());
    } else {
      // A new key starts as null and still goes through the recursion, which drops nulls nested in
      // the patch instead of copying them.
      MergePatch(target.get_object()[kv.key()], kv.value());
    }
  }
}

std::string ExpandMessages(std::string text, const json::object& messages) {
  for (const auto& kv : messages) {
    std::string key = "${" + std::string(kv.key()) + "}";
    // The search restarts at the beginning after each replacement, so repeated placeholders are
    // all expanded. A message may hold the placeholder of a later key, which its own turn
    // resolves.
    for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key)) {
      text.replace(pos, key.size(), std::string(kv.value().get_string()));
    }
  }
  return text;
}

json::value LoadCorpusDocument() {
  const char* dir = std::getenv("KELP_SOURCE_DIR");
  return LoadCorpusDocument(std::string(dir ? dir : ".") + "/kube/validation/testdata/pods.json");
}

json::value LoadCorpusDocument(const std::string& path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  std::stringstream ss;
  ss << in.rdbuf();
  boost::system::error_code ec;
  json::value doc = json::parse(ss.str(), ec);
  if (ec) return nullptr;
  return doc;
}

std::vector<CorpusCase> CorpusCases(const json::value& doc) {
  std::vector<CorpusCase> out;
  if (!doc.is_object()) return out;
  const auto* messages = doc.as_object().if_contains("messages");
  const auto* cases = doc.as_object().if_contains("cases");
  const auto* base = doc.as_object().if_contains("base");
  if (!messages || !cases || !base) return out;
  for (const auto& c : cases->as_array()) {
    CorpusCase cc;
    cc.name = std::string(c.at("name").as_string());
    cc.patch = c.at("patch");
    cc.pod = *base;
    MergePatch(cc.pod, cc.patch);
    for (const auto& e : c.at("errors").as_array()) {
      cc.errors.push_back(ExpandMessages(std::string(e.as_string()), messages->as_object()));
    }
    out.push_back(std::move(cc));
  }
  return out;
}

// Builds every case on each call and moves out the first pod whose name matches.
json::value CorpusPod(const json::value& doc, std::string_view name) {
  for (auto& c : CorpusCases(doc)) {
    if (c.name == name) return std::move(c.pod);
  }
  return nullptr;
}

}  // namespace kube::validation::internal
