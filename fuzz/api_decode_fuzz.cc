// libFuzzer target for the API model's decoder: any input must give a value or an error, never a
// crash; a decoded pod must encode to JSON that decodes to an equal pod and encodes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kube/api/corev1.h"
#include "kube/api/json.h"
#include "kube/api/metav1/time.h"
#include "kube/api/resource/quantity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)kube::api::resource::Quantity::Parse(input);
  (void)kube::api::metav1::Time::Parse(input);

  auto pod = kube::api::Decode<kube::api::corev1::Pod>(input);
  if (!pod.ok()) return 0;
  const std::string encoded = kube::api::Encode(*pod);
  auto again = kube::api::Decode<kube::api::corev1::Pod>(encoded);
  if (!again.ok() || !(*again == *pod) || kube::api::Encode(*again) != encoded) std::abort();
  return 0;
}
