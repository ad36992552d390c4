// The protobuf codec of the typed API model, for every type T of a package marked `proto`
// (Kubernetes' generated.proto messages):
//
//   std::string EncodeProto(const T&, bool* exact = nullptr);  // the message
//   kelp::Result<T> DecodeProto<T>(std::string_view message);
//
// and for a kind, the object in Kubernetes' envelope ("k8s\0" and a runtime.Unknown that carries
// apiVersion and kind, see proto_envelope.h):
//
//   std::string EncodeProtoObject(const T&, bool* exact = nullptr);
//   kelp::Result<T> DecodeProtoObject<T>(std::string_view data);
//
// Protobuf cannot carry everything a JSON-decoded value may hold: members the model does not
// know (unknownFields_), and lists or maps that are empty rather than null. The encoder says
// through *exact whether decoding its output gives the value back. The decoder refuses field
// numbers the model does not know ("... is not in the model"; ProtoUnknownField tells that case
// apart), so that nothing is dropped silently: such an object must be read as JSON.
#pragma once

#include <string>
#include <string_view>

#include "base/error/result.h"
#include "kube/api/internal/fwd.h"
#include "kube/api/internal/proto_wire.h"
#include "kube/api/proto_envelope.h"
#include "kube/api/proto_reflect.h"
#include "kube/api/reflect.h"
#include "kube/api/type_info.h"

namespace kube::api {

namespace internal {
// "unable to decode <type> from protobuf: <path>: <problem>"; for an unknown field number it
// wraps ErrProtoUnknownField.
kelp::Error ProtoFailure(std::string_view typeName, const ProtoDecoder& d);
}  // namespace internal

// The cause of a protobuf decode that met a field number the model does not know.
const kelp::Error& ErrProtoUnknownField();
inline bool ProtoUnknownField(const kelp::Error& err) { return err.Is(ErrProtoUnknownField()); }

template <ProtoRecord T>
void EncodeProtoTo(const T& value, std::string& out, bool* exact = nullptr) {
  internal::ProtoWriter w(out);
  ProtoEncodeInto(value, w);
  if (exact) *exact = w.Exact();
}

template <ProtoRecord T>
std::string EncodeProto(const T& value, bool* exact = nullptr) {
  std::string out;
  out.reserve(512);
  EncodeProtoTo(value, out, exact);
  return out;
}

// trusted: the message is this program's own encoding (its raw JSON members are not checked).
template <ProtoRecord T>
kelp::Result<T> DecodeProto(std::string_view message, bool trusted = false) {
  T out{};
  internal::ProtoDecoder d(trusted);
  if (!ProtoDecodeInto(out, internal::ProtoInput{message.data(), message.data() + message.size()}, d)) {
    return internal::ProtoFailure(Reflect<T>::kName, d);
  }
  return out;
}

template <typename T>
  requires ProtoRecord<T> && Kind<T>
std::string EncodeProtoObject(const T& value, bool* exact = nullptr) {
  std::string out;
  out.reserve(512);
  const auto mark = BeginProtoEnvelope(out, value.apiVersion, value.kind);
  EncodeProtoTo(value, out, exact);
  EndProtoEnvelope(out, mark);
  return out;
}

template <typename T>
  requires ProtoRecord<T> && Kind<T>
kelp::Result<T> DecodeProtoObject(std::string_view data, bool trusted = false) {
  auto envelope = OpenProtoEnvelope(data);
  if (!envelope) {
    return kelp::Errorf("unable to decode {} from protobuf: {}", Reflect<T>::kName, envelope.error());
  }
  auto out = DecodeProto<T>(envelope->raw, trusted);
  if (!out) return out;
  out->apiVersion = std::move(envelope->apiVersion);
  out->kind = std::move(envelope->kind);
  return out;
}

}  // namespace kube::api
