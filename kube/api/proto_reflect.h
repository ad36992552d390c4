// The protobuf field tables of the typed API model. For every record type T of a package marked
// `proto`, ProtoReflect<T>::kFields lists the members of T's own protobuf message with their field
// numbers, Kubernetes' numbers from its generated.proto files: ProtoField<&T::member> for a member,
// ProtoBase<B> for an inlined record B, which protobuf carries as a nested message of its own.
// apiVersion and kind are not in the message: the envelope of an object carries them.
#pragma once

#include <string_view>

namespace kube::api {

template <auto MemberPtr>
struct ProtoField {
  static constexpr auto kPtr = MemberPtr;
  int number;
  std::string_view name;  // the protobuf name, for error paths
};

template <typename Base>
struct ProtoBase {
  using Type = Base;
  int number;
  std::string_view name;
};

template <typename T>
struct ProtoReflect;  // specialised by the generated code

template <typename T>
concept ProtoRecord = requires { ProtoReflect<T>::kFields; };

}  // namespace kube::api
