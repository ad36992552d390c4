// libFuzzer target for the Pod creation rules: any input that decodes as a Pod is judged
// without a crash, the typed and JSON entry points agree, and judging is deterministic. Any
// JSON document at all goes through the JSON entry point, whatever its shape.
#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kube/api/corev1.h"
#include "kube/api/json.h"
#include "kube/validation/pod.h"
#include "kube/validation/typed_pod.h"

namespace {

std::vector<std::string> texts(const kube::validation::field::ErrorList& errs) {
  std::vector<std::string> out;
  out.reserve(errs.size());
  for (const auto& e : errs) out.push_back(e.Text());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(input, ec);
  if (!ec) {
    auto errs = kube::validation::ValidateNewPod(doc);
    (void)kube::validation::field::ToAggregate(errs);
  }

  auto pod = kube::api::Decode<kube::api::corev1::Pod>(input);
  if (!pod.ok()) return 0;
  const auto typed = texts(kube::validation::ValidateNewPod(*pod));
  const auto again = texts(kube::validation::ValidateNewPod(*pod));
  const auto viaJSON = texts(kube::validation::ValidateNewPod(kube::api::EncodeValue(*pod)));
  if (typed != again || typed != viaJSON) std::abort();
  return 0;
}
