// A protobuf list answer read item by item: the list's metadata, and each item decoded in turn
// and handed over, so that a long list is never held decoded whole.
//
//   auto meta = DecodeProtoListEach<corev1::PodList>(data, [&](corev1::Pod&& pod) { ... });
//
// data is the list in Kubernetes' envelope. A list message is {ListMeta metadata = 1;
// repeated Item items = 2}; any other field number is one the model does not know. An item that
// does not decode ends the reading with that item's error (items before it were handed over).
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "kube/api/metav1.h"
#include "kube/api/protobuf.h"

namespace kube::api {

template <typename L>
  requires ProtoRecord<L> && Kind<L>
kelp::Result<metav1::ListMeta> DecodeProtoListEach(
    std::string_view data, const std::function<void(typename decltype(L::items)::value_type&&)>& onItem) {
  using Item = typename decltype(L::items)::value_type;
  auto envelope = OpenProtoEnvelope(data);
  if (!envelope) {
    return kelp::Errorf("unable to decode {} from protobuf: {}", Reflect<L>::kName, envelope.error());
  }
  internal::ProtoInput in{envelope->raw.data(), envelope->raw.data() + envelope->raw.size()};
  metav1::ListMeta meta;
  std::size_t index = 0;
  while (!in.empty()) {
    std::uint64_t tag = 0;
    internal::ProtoInput field{};
    // Both members are messages: anything else is not this list.
    if (!in.Varint(tag) || (tag & 7) != 2 || !in.Len(field)) {
      return kelp::Errorf("unable to decode {} from protobuf: not a list message", Reflect<L>::kName);
    }
    if (tag >> 3 == 1) {
      auto decoded = DecodeProto<metav1::ListMeta>(field.View());
      if (!decoded) return decoded.error();
      meta = *std::move(decoded);
    } else if (tag >> 3 == 2) {
      auto item = DecodeProto<Item>(field.View());
      if (!item) return kelp::Errorf("item {}: {}", index, item.error());
      onItem(*std::move(item));
      ++index;
    } else {
      internal::ProtoDecoder d;
      d.In(Reflect<L>::kName);
      d.UnknownField(tag >> 3, 2);
      return internal::ProtoFailure(Reflect<L>::kName, d);
    }
  }
  return meta;
}

}  // namespace kube::api
