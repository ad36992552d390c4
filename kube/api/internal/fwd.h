// Forward declarations of the codec's working types, for the generated entry points.
#pragma once

#include <boost/json/fwd.hpp>

namespace kube::api::internal {
struct RecordDecoder;
class Writer;
class Comparer;
struct Merger;
struct ValueStackRef;

// The decoder of record type T (explicitly specialised by the generated code).
template <typename T>
const RecordDecoder& RecordDecoderOf() noexcept;
}  // namespace kube::api::internal

namespace kube::api::internal {
class ProtoWriter;
class ProtoDecoder;
struct ProtoInput;
}  // namespace kube::api::internal
