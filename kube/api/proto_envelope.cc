/*
 * Reads and writes the envelope around an object's protobuf message. Reading checks the prefix,
 * then walks the outer fields with a loop that also serves the nested type message. The object's
 * bytes stay a view, so the input must outlive the result. Writing comes in two halves: the caller
 * appends the message to the same string between them and hands back the mark.
 */
#include "kube/api/proto_envelope.h"

#include "kube/api/internal/proto_wire.h"

namespace kube::api {

using internal::kLen;
using internal::ProtoInput;
using internal::ProtoWriter;

namespace {

// Reads the fields of a message, each of them a string or bytes; f(number, value).
template <typename F>
kelp::Error readStrings(ProtoInput in, std::string_view what, F&& f) {
  while (!in.empty()) {
    std::uint64_t tag = 0;
    ProtoInput value{};
    if (!in.Varint(tag)) return kelp::Errorf("{}: truncated input or overlong varint", what);
    // The low three bits of a tag are the wire type and the rest is the field number: 0x12 is
    // field 2, length-delimited.
    if ((tag & 7) != kLen) {
      return kelp::Errorf("{}: field {} has wire type {}, not length-delimited", what, tag >> 3, tag & 7);
    }
    if (!in.Len(value)) return kelp::Errorf("{}: truncated input", what);
    if (auto err = f(tag >> 3, value)) return err;
  }
  return {};
}

}  // namespace

kelp::Result<ProtoEnvelope> OpenProtoEnvelope(std::string_view data) {
  // On input shorter than the magic, substr gives a shorter view, which compares unequal, so no
  // length check is needed.
  if (data.substr(0, kProtoMagic.size()) != kProtoMagic) {
    return kelp::Errorf("the data does not start with Kubernetes' protobuf magic bytes");
  }
  data.remove_prefix(kProtoMagic.size());
  ProtoEnvelope out;
  bool haveRaw = false;
  auto err =
      readStrings(ProtoInput{data.data(), data.data() + data.size()}, "envelope",
                  [&](std::uint64_t number, ProtoInput value) -> kelp::Error {
                    switch (number) {
                      case 1:
                        return readStrings(value, "envelope type", [&](std::uint64_t n, ProtoInput v) {
                          if (n == 1) out.apiVersion.assign(v.p, v.size());
                          if (n == 2) out.kind.assign(v.p, v.size());
                          return kelp::Error();
                        });
                      case 2:
                        out.raw = value.View();
                        // Kept apart from the bytes because an object with nothing set has an
                        // empty message: the magic followed by 12 00 is a valid envelope.
                        haveRaw = true;
                        return {};
                      case 3:
                        // An encoding field that is present but empty passes.
                        if (!value.empty()) {
                          return kelp::Errorf("envelope: content encoding \"{}\" is not supported", value.View());
                        }
                        return {};
                      case 4:
                        return {};  // the content type of raw: protobuf, as the magic bytes say
                      default:
                        return kelp::Errorf("envelope: unknown field {}", number);
                    }
                  });
  if (err) return err;
  if (!haveRaw) return kelp::Errorf("envelope: no object");
  return out;
}

ProtoEnvelopeMark BeginProtoEnvelope(std::string& out, std::string_view apiVersion, std::string_view kind) {
  out.append(kProtoMagic);
  ProtoWriter w(out);
  if (!apiVersion.empty() || !kind.empty()) {
    const auto mark = w.Begin(1);
    if (!apiVersion.empty()) w.BytesField(1, apiVersion);
    if (!kind.empty()) w.BytesField(2, kind);
    w.End(mark, false);
  }
  const auto mark = w.Begin(2);
  // The mark holds plain numbers, not pointers, so it survives the string moving its storage as
  // the message is appended.
  return {mark.tag, mark.length};
}

void EndProtoEnvelope(std::string& out, ProtoEnvelopeMark mark) {
  ProtoWriter w(out);
  w.End(ProtoWriter::Mark{mark.tag, mark.length}, false);
}

}  // namespace kube::api
