// The non-generic parts of the protobuf codec: the writer's length fix-up, the decoder's errors,
// and the builtins with a message form of their own (Kubernetes' Time, MicroTime, Quantity,
// IntOrString, FieldsV1, RawExtension).
#include "kube/api/internal/proto_codec.h"

#include <fmt/format.h>

#include <boost/json.hpp>

#include "kube/api/internal/encode.h"
#include "kube/api/json.h"
#include "kube/api/protobuf.h"

namespace kube::api::internal {

// Closes length-delimited messages, builds the decoder's error text, and converts the builtins
// whose messages are handled by hand instead of through a field table. A ProtoEncodeInto here
// writes only the message body; tag and length come from the Begin and End around it, so writing
// nothing yields an empty message. A ProtoDecodeInto gets the bytes of one message and returns
// false on failure. While the calls unwind, In and At add path segments from the innermost
// outwards, and ProtoFailure turns problem and path into the final error.
void ProtoWriter::End(Mark m, bool dropEmpty) {
  // Two bytes at m.length are held for the length, and the body follows them. With m.length 5 and
  // 15 bytes written, n is 8.
  const std::size_t n = out_.size() - m.length - 2;
  if (n == 0 && dropEmpty) {
    // Cuts back to where the tag starts, so tag and length bytes vanish too and the field is
    // absent.
    out_.resize(m.tag);
    return;
  }
  if (n < 0x80) {
    out_[m.length] = static_cast<char>(n);
    // One byte is enough, so the spare one is removed and the body moves down. Marks of enclosing
    // messages lie before this point and stay valid.
    out_.erase(m.length + 1, 1);
  } else if (n < 0x4000) {
    // Low seven bits first, with the continuation bit set: n = 300 gives 0xAC, then 0x02.
    out_[m.length] = static_cast<char>((n & 0x7F) | 0x80);
    out_[m.length + 1] = static_cast<char>(n >> 7);
  } else {
    // From 16384 on the varint needs at least three bytes, so it is built apart and the body
    // shifts up to make room.
    std::string len;
    ProtoWriter(len).Varint(n);
    out_.replace(m.length, 2, len);
  }
}

namespace {
std::string_view wireTypeName(unsigned wt) {
  switch (wt) {
    case kVarint:
      return "varint";
    case kFixed64:
      return "fixed64";
    case kLen:
      return "length-delimited";
    case kFixed32:
      return "fixed32";
    default:
      // Protobuf's group markers are 3 and 4; 6 and 7 are undefined.
      return "group or invalid";
  }
}
}  // namespace

bool ProtoDecoder::WrongWireType(unsigned got, unsigned want) {
  return Fail(fmt::format("wire type {} ({}) where {} ({}) belongs", got, wireTypeName(got), want, wireTypeName(want)));
}

bool ProtoDecoder::UnknownField(std::uint64_t number, unsigned wireType) {
  // Lets ProtoFailure wrap ErrProtoUnknownField, so that callers can tell this failure from
  // malformed input.
  unknownField_ = true;
  return Fail(fmt::format("field number {} (wire type {}) is not in the model", number, wireType));
}

bool ProtoDecoder::At(std::size_t index) {
  path_.push_back(fmt::format("[{}]", index));
  // Returning false lets a caller add the segment and fail in one statement.
  return false;
}

std::string ProtoDecoder::Path() const {
  std::string out;
  // Segments were pushed innermost first, so they are read backwards: "[1]", "ports", "spec"
  // becomes "spec.ports[1]". An index or map key starts with '[' and gets no dot.
  for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
    if (!out.empty() && it->front() != '[') out += '.';
    out += *it;
  }
  return out;
}

// ---- Time and MicroTime: {int64 seconds = 1; int32 nanos = 2} ---------------------------------

namespace {

// The seconds and nanoseconds of a Timestamp message; an empty message is Go's zero time.
bool readTimestamp(ProtoInput in, std::int64_t& seconds, std::int32_t& nanos, ProtoDecoder& d) {
  seconds = metav1::kZeroUnixSeconds;
  nanos = 0;
  if (in.empty()) return true;
  // Once any field is there, a missing seconds field means 0, so a message with nanos alone lies
  // just after the Unix epoch.
  seconds = 0;
  while (!in.empty()) {
    std::uint64_t tag = 0;
    if (!in.Varint(tag)) return d.Truncated();
    const auto wt = static_cast<unsigned>(tag & 7);
    if ((tag >> 3) == 1) {
      if (!ProtoReadValue(seconds, wt, in, d)) return d.In("seconds");
    } else if ((tag >> 3) == 2) {
      if (!ProtoReadValue(nanos, wt, in, d)) return d.In("nanos");
    } else {
      return d.UnknownField(tag >> 3, wt);
    }
  }
  // Checked after the loop, so it applies to the value that stands when a field is repeated.
  if (nanos < 0 || nanos > 999999999) return d.Fail(fmt::format("nanos {} out of range", nanos));
  return true;
}

// Reads the one string (or bytes) field numbered 1 of a message.
bool readOnlyString(ProtoInput in, std::string& out, std::string_view name, ProtoDecoder& d) {
  while (!in.empty()) {
    std::uint64_t tag = 0;
    if (!in.Varint(tag)) return d.Truncated();
    const auto wt = static_cast<unsigned>(tag & 7);
    if ((tag >> 3) != 1) return d.UnknownField(tag >> 3, wt);
    // A repeated field overwrites the earlier text; an empty message leaves `out` as the caller
    // set it.
    if (!ProtoReadValue(out, wt, in, d)) return d.In(name);
  }
  return true;
}

}  // namespace

void ProtoEncodeInto(const metav1::Time& v, ProtoWriter& w) {
  if (v.IsZero()) return;  // the empty message
  // Written even when it is 0, which keeps the Unix epoch apart from the empty message of the zero
  // time.
  w.VarintField(1, static_cast<std::uint64_t>(v.Unix()));
}

bool ProtoDecodeInto(metav1::Time& out, ProtoInput in, ProtoDecoder& d) {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  if (!readTimestamp(in, seconds, nanos, d)) return false;
  out = metav1::Time::FromUnix(seconds);  // whole seconds, as its JSON form
  return true;
}

void ProtoEncodeInto(const metav1::MicroTime& v, ProtoWriter& w) {
  if (v.IsZero()) return;
  std::int64_t us = v.UnixMicro();
  std::int64_t seconds = us / 1000000;
  std::int64_t micros = us % 1000000;
  // Division truncates toward zero, but nanos must not be negative, so a second is borrowed: us =
  // -1 gives seconds -1 and micros 999999.
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  if (seconds != 0) w.VarintField(1, static_cast<std::uint64_t>(seconds));
  if (micros != 0) w.VarintField(2, static_cast<std::uint64_t>(micros * 1000));
  // Without this explicit 0 the message would be empty and decode as the zero time.
  if (seconds == 0 && micros == 0) w.VarintField(1, 0);  // the epoch, not the zero time
}

bool ProtoDecodeInto(metav1::MicroTime& out, ProtoInput in, ProtoDecoder& d) {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  if (!readTimestamp(in, seconds, nanos, d)) return false;
  // Digits below a microsecond are dropped. Seconds -1 with nanos 999999000 gives -1 microsecond
  // again.
  out = metav1::MicroTime::FromUnixMicro(seconds * 1000000 + nanos / 1000);
  return true;
}

// ---- Quantity: {string string = 1} ------------------------------------------------------------

void ProtoEncodeInto(const resource::Quantity& v, ProtoWriter& w) { w.BytesField(1, v.String()); }

bool ProtoDecodeInto(resource::Quantity& out, ProtoInput in, ProtoDecoder& d) {
  std::string text;
  if (!readOnlyString(in, text, "string", d)) return false;
  // A missing field and an empty string both give the default Quantity, without reaching Parse.
  if (text.empty()) {
    out = resource::Quantity{};
    return true;
  }
  auto q = resource::Quantity::Parse(text);
  if (!q) return d.Fail(q.error().message());
  out = *std::move(q);
  return true;
}

// ---- IntOrString: {int64 type = 1; int32 intVal = 2; string strVal = 3} ------------------------

void ProtoEncodeInto(const intstr::IntOrString& v, ProtoWriter& w) {
  // ProtoWriteMember skips zero values, so an integer 5 is sent as field 2 alone; the decoder
  // starts with type 0 to match.
  ProtoWriteMember(1, static_cast<std::int64_t>(v.type), w);
  ProtoWriteMember(2, v.intVal, w);
  ProtoWriteMember(3, v.strVal, w);
}

bool ProtoDecodeInto(intstr::IntOrString& out, ProtoInput in, ProtoDecoder& d) {
  std::int64_t type = 0;
  while (!in.empty()) {
    std::uint64_t tag = 0;
    if (!in.Varint(tag)) return d.Truncated();
    const auto wt = static_cast<unsigned>(tag & 7);
    switch (tag >> 3) {
      case 1:
        if (!ProtoReadValue(type, wt, in, d)) return d.In("type");
        break;
      case 2:
        if (!ProtoReadValue(out.intVal, wt, in, d)) return d.In("intVal");
        break;
      case 3:
        if (!ProtoReadValue(out.strVal, wt, in, d)) return d.In("strVal");
        break;
      default:
        return d.UnknownField(tag >> 3, wt);
    }
  }
  // Tested while still an int64, before the cast to the enum, so a value such as 2 never becomes a
  // Type.
  if (type != intstr::IntOrString::kInt && type != intstr::IntOrString::kString) {
    return d.Fail(fmt::format("IntOrString type {} is neither 0 (int) nor 1 (string)", type));
  }
  out.type = static_cast<intstr::IntOrString::Type>(type);
  return true;
}

// ---- FieldsV1 {bytes Raw = 1} and RawExtension {bytes raw = 1}: JSON text ---------------------

void ProtoEncodeInto(const metav1::FieldsV1& v, ProtoWriter& w) {
  if (!v.raw.empty()) w.BytesField(1, v.raw);
}

namespace {
// Parses JSON text from the wire; the text kept is its compact form, as a JSON decode keeps it.
bool parseRawJSON(std::string_view text, boost::json::value& out, ProtoDecoder& d) {
  if (auto err = ParseJSON(text, {}, out)) return d.Fail(err.message());
  return true;
}
}  // namespace

bool ProtoDecodeInto(metav1::FieldsV1& out, ProtoInput in, ProtoDecoder& d) {
  std::string raw;
  if (!readOnlyString(in, raw, "Raw", d)) return false;
  // With Trusted() set, the bytes are kept as they came, neither parsed nor compacted. Empty text
  // also skips the parser, since it is not valid JSON.
  if (d.Trusted() || raw.empty()) {
    out.raw = std::move(raw);
    return true;
  }
  boost::json::value v;
  if (!parseRawJSON(raw, v, d)) return d.In("Raw");
  if (!v.is_object()) return d.Fail("FieldsV1 is not a JSON object");
  // Writer appends, so old content has to go first.
  out.raw.clear();
  Writer w(out.raw);
  w.Json(v);
  return true;
}

void ProtoEncodeInto(const RawJSON& v, ProtoWriter& w) {
  // A null value writes no field, and the decoder turns a missing or empty field back into null.
  if (v.is_null()) return;
  std::string text;
  Writer(text).Json(v);
  w.BytesField(1, text);
}

bool ProtoDecodeInto(RawJSON& out, ProtoInput in, ProtoDecoder& d) {
  std::string raw;
  if (!readOnlyString(in, raw, "raw", d)) return false;
  if (raw.empty()) {
    out = nullptr;
    return true;
  }
  if (!parseRawJSON(raw, out, d)) return d.In("raw");
  return true;
}

}  // namespace kube::api::internal

namespace kube::api {

const kelp::Error& ErrProtoUnknownField() {
  // A function-local static is built once, on first use, so all callers share one error object.
  static const kelp::Error err = kelp::Error::New("field not in the model");
  return err;
}

namespace internal {

kelp::Error ProtoFailure(std::string_view typeName, const ProtoDecoder& d) {
  const std::string path = d.Path();
  // The path is empty when the failure lies in the outermost message itself; its separator is then
  // left out as well.
  std::string text = path.empty()
                         ? fmt::format("unable to decode {} from protobuf: {}", typeName, d.Problem())
                         : fmt::format("unable to decode {} from protobuf: {}: {}", typeName, path, d.Problem());
  if (d.UnknownField()) return kelp::Error::Wrapping(std::move(text), ErrProtoUnknownField());
  return kelp::Error::New(std::move(text));
}

}  // namespace internal
}  // namespace kube::api
