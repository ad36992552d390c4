// Kubernetes' protobuf envelope: the four bytes "k8s\0", then a runtime.Unknown message
// {TypeMeta typeMeta = 1 {apiVersion = 1; kind = 2}; bytes raw = 2; string contentEncoding = 3;
// string contentType = 4}, whose raw is the object's own message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error/result.h"

namespace kube::api {

inline constexpr std::string_view kProtoMagic{"k8s\0", 4};

struct ProtoEnvelope {
  std::string apiVersion;
  std::string kind;
  std::string_view raw;  // views the input
};

// Checks the magic bytes and reads the envelope; a content encoding is refused.
kelp::Result<ProtoEnvelope> OpenProtoEnvelope(std::string_view data);

// Writes the magic bytes and the type, and opens raw; the message follows, then
// EndProtoEnvelope. Empty apiVersion and kind are left out.
struct ProtoEnvelopeMark {
  std::size_t tag;
  std::size_t length;
};
ProtoEnvelopeMark BeginProtoEnvelope(std::string& out, std::string_view apiVersion, std::string_view kind);
void EndProtoEnvelope(std::string& out, ProtoEnvelopeMark mark);

}  // namespace kube::api
