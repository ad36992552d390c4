// The pod corpus of testdata/pods.json for tests: each case's pod (the base pod with the
// case's JSON merge patch applied) and its expected field error texts, placeholders expanded.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kube::validation::internal {

struct CorpusCase {
  std::string name;
  boost::json::value patch;
  boost::json::value pod;
  std::vector<std::string> errors;
};

// The corpus document (KELP_SOURCE_DIR/kube/validation/testdata/pods.json, or the file at
// path); a null value when the file cannot be read or parsed.
boost::json::value LoadCorpusDocument();
boost::json::value LoadCorpusDocument(const std::string& path);

// The cases of a corpus document, in file order.
std::vector<CorpusCase> CorpusCases(const boost::json::value& doc);

// The pod of the case of that name, or a null value.
boost::json::value CorpusPod(const boost::json::value& doc, std::string_view name);

// Applies an RFC 7386 merge patch to target.
void MergePatch(boost::json::value& target, const boost::json::value& patch);

// Replaces every ${NAME} in text by messages[NAME].
std::string ExpandMessages(std::string text, const boost::json::object& messages);

}  // namespace kube::validation::internal
