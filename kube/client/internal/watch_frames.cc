/*
 * Splits a watch stream into length-prefixed messages and decodes each into an event type and raw
 * object bytes. WatchFrameReader buffers what Feed receives, Next hands out one message at a time,
 * and DecodeWatchFrame parses it without copying. The decoded views point into the reader's
 * buffer, so they must be used or copied before the next Feed.
 */
#include "kube/client/internal/watch_frames.h"

#include <cstdint>

#include "kube/api/internal/proto_wire.h"

namespace kube::client::internal {
namespace {

using kube::api::internal::ProtoInput;

// Skips a field of wire type `type`; false when it is truncated or of a group type.
bool skipField(ProtoInput& in, unsigned type) {
  // Read and thrown away; only the advance of the input matters.
  std::uint64_t v = 0;
  ProtoInput sub{};
  switch (type) {
    case 0:
      return in.Varint(v);
    case 1:
      return in.Fixed64(v);
    case 2:
      return in.Len(sub);
    case 5:
      if (in.size() < 4) return false;
      in.p += 4;
      return true;
    default:
      return false;
  }
}

// The raw member (1) of a RawExtension.
bool rawOf(ProtoInput in, std::string_view& raw) {
  while (!in.empty()) {
    std::uint64_t tag = 0;
    if (!in.Varint(tag)) return false;
    // The tag holds the field number above the low three wire-type bits: field 1,
    // length-delimited, is 10.
    if (tag == ((1 << 3) | 2)) {
      ProtoInput v{};
      if (!in.Len(v)) return false;
      raw = v.View();
    } else if (!skipField(in, static_cast<unsigned>(tag & 7))) {
      return false;
    }
  }
  return true;
}

}  // namespace

kelp::Result<WatchFrame> DecodeWatchFrame(std::string_view message) {
  ProtoInput in{message.data(), message.data() + message.size()};
  WatchFrame out;
  bool hasType = false;
  bool hasObject = false;
  while (!in.empty()) {
    std::uint64_t tag = 0;
    if (!in.Varint(tag)) return kelp::Error::New("truncated watch event");
    const auto number = tag >> 3;
    ProtoInput v{};
    // A field 1 or 2 with another wire type is skipped like an unknown field, so the event then
    // fails the final check unless a proper one also appears.
    if ((number == 1 || number == 2) && (tag & 7) == 2) {
      if (!in.Len(v)) return kelp::Error::New("truncated watch event");
      if (number == 1) {
        out.type = v.View();
        hasType = true;
      } else {
        if (!rawOf(v, out.object)) return kelp::Error::New("truncated watch event object");
        hasObject = true;
      }
    } else if (!skipField(in, static_cast<unsigned>(tag & 7))) {
      return kelp::Error::New("malformed watch event");
    }
  }
  if (!hasType || !hasObject) return kelp::Error::New("watch event without type or object");
  return out;
}

void AppendWatchFrame(std::string& out, std::string_view type, std::string_view object) {
  std::string message;
  kube::api::internal::ProtoWriter w(message);
  w.BytesField(1, type);
  std::string raw;
  kube::api::internal::ProtoWriter r(raw);
  r.BytesField(1, object);
  w.BytesField(2, raw);
  const auto n = static_cast<std::uint32_t>(message.size());
  // Most significant byte first: a length of 300 is written as 00 00 01 2c.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  out += message;
}

void WatchFrameReader::Feed(std::string_view bytes) {
  // Consumed bytes are dropped here and not in Next, which keeps views from Next intact while the
  // caller drains the buffer.
  if (used_ > 0) {
    buffer_.erase(0, used_);
    used_ = 0;
  }
  buffer_.append(bytes);
}

bool WatchFrameReader::Next(std::string_view& message) {
  if (error_ || buffer_.size() - used_ < 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + used_);
  const std::size_t n =
      (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | std::size_t{p[3]};
  // Checked before waiting for the body, so an oversized length is refused without buffering that
  // much. The error stays set and later calls return false.
  if (n > kMaxWatchFrame) {
    error_ = kelp::Errorf("a watch frame of {} bytes is over the limit of {} bytes", n, kMaxWatchFrame);
    return false;
  }
  // used_ has not moved, so the length is read again once more bytes arrive.
  if (buffer_.size() - used_ - 4 < n) return false;
  message = std::string_view(buffer_).substr(used_ + 4, n);
  used_ += 4 + n;
  return true;
}

}  // namespace kube::client::internal
