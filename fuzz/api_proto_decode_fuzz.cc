// libFuzzer target for the API model's protobuf decoder: any input must give a value or an
// error, never a crash; a decoded pod whose encoding is exact must encode to protobuf that
// decodes to an equal pod.
//   ./api_proto_decode_fuzz fuzz/api_proto_corpus   (seed: kube/api/testdata/*.pb)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kube/api/corev1.h"
#include "kube/api/protobuf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto pod = kube::api::DecodeProtoObject<kube::api::corev1::Pod>(input);
  if (!pod.ok()) {
    pod = kube::api::DecodeProto<kube::api::corev1::Pod>(input);
    if (!pod.ok()) return 0;
  }
  bool exact = false;
  const std::string encoded = kube::api::EncodeProtoObject(*pod, &exact);
  if (exact) {
    auto again = kube::api::DecodeProtoObject<kube::api::corev1::Pod>(encoded);
    if (!again.ok() || !(*again == *pod)) std::abort();
  }
  return 0;
}
