// The JSON codec of the typed API model, for every generated type T:
//
//   kelp::Result<T> Decode<T>(std::string_view json);          // parse and decode
//   kelp::Result<T> Decode<T>(json, valuesLeft);               // the same, at most valuesLeft values
//   kelp::Result<T> DecodeFront<T>(json, valuesLeft, length);  // the value json starts with
//   kelp::Result<T> DecodeValue<T>(const boost::json::value&);  // decode a parsed document
//   std::string Encode(const T&);                               // Kubernetes' JSON form
//   boost::json::value EncodeValue(const T&[, storage_ptr]);
//
// Decoding errors name the JSON path of the offending value ("spec.containers[0].ports[1].
// containerPort: expected integer, got string"). Members that the model does not know are kept
// in the object's unknownFields_ and written again by Encode, so a decode/encode round trip
// loses nothing. Input nesting deeper than kMaxJSONDepth is refused.
#pragma once

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error/result.h"
#include "kube/api/internal/build_value.h"
#include "kube/api/internal/encode.h"
#include "kube/api/internal/fwd.h"
#include "kube/api/reflect.h"

namespace kube::api {

inline constexpr std::size_t kMaxJSONDepth = 128;

namespace internal {
// Parses json into out (allocating from resource); the error names the byte offset.
kelp::Error ParseJSON(std::string_view json, boost::json::storage_ptr resource, boost::json::value& out);
// Decode JSON text (or a parsed document) into root, an object of the type rd was made for.
// The error reads "unable to decode <typeName>: ..." and names the byte offset of malformed JSON
// or the path of the offending value. With valuesLeft, each JSON value of the text (member value
// or element, objects and arrays included) takes one from it; the parse stops with an error as
// soon as there is none left to take.
// With length, the text may go on after the value: length receives the number of bytes that the
// value and the white space after it take.
kelp::Error DecodeText(std::string_view json, void* root, const RecordDecoder& rd, std::string_view typeName,
                       std::size_t* valuesLeft = nullptr, std::size_t* length = nullptr);
kelp::Error DecodeDocument(const boost::json::value& v, void* root, const RecordDecoder& rd, std::string_view typeName);
}  // namespace internal

template <Record T>
kelp::Result<T> DecodeValue(const boost::json::value& v) {
  T out{};
  if (auto err = internal::DecodeDocument(v, &out, internal::RecordDecoderOf<T>(), Reflect<T>::kName)) {
    return err;
  }
  return out;
}

template <Record T>
kelp::Result<T> Decode(std::string_view json) {
  T out{};
  if (auto err = internal::DecodeText(json, &out, internal::RecordDecoderOf<T>(), Reflect<T>::kName)) {
    return err;
  }
  return out;
}

// Decode with a bound on the work: at most valuesLeft JSON values (member values and elements,
// objects and arrays included), which the decoding takes from valuesLeft. A text with more is
// refused ("unable to decode <type>: more than <n> values") as soon as the parser meets the
// value over the bound.
template <Record T>
kelp::Result<T> Decode(std::string_view json, std::size_t& valuesLeft) {
  T out{};
  if (auto err = internal::DecodeText(json, &out, internal::RecordDecoderOf<T>(), Reflect<T>::kName, &valuesLeft)) {
    return err;
  }
  return out;
}

// The same for the value at the start of json, which may go on after it: length receives the
// number of bytes that the value and the white space after it take.
template <Record T>
kelp::Result<T> DecodeFront(std::string_view json, std::size_t& valuesLeft, std::size_t& length) {
  T out{};
  if (auto err =
          internal::DecodeText(json, &out, internal::RecordDecoderOf<T>(), Reflect<T>::kName, &valuesLeft, &length)) {
    return err;
  }
  return out;
}

template <Record T>
std::string Encode(const T& value) {
  std::string out;
  out.reserve(512);
  internal::Writer w(out);
  EncodeInto(value, w);
  return out;
}

// The parsed form of Encode(value), built without writing the text; it allocates from resource
// (the default resource when none is given).
template <Record T>
boost::json::value EncodeValue(const T& value, boost::json::storage_ptr resource = {}) {
  return internal::BuildValue(value, std::move(resource));
}

}  // namespace kube::api
