// Kubernetes' protobuf watch stream: a sequence of frames, each a four-byte big-endian length
// and a meta/v1 WatchEvent message {string type = 1; RawExtension object = 2 {bytes raw = 1}},
// where raw is the object in the protobuf envelope (a Status for an ERROR event).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error/result.h"

namespace kube::client::internal {

// A frame longer than this ends the watch: no object the API server stores comes near it.
inline constexpr std::size_t kMaxWatchFrame = std::size_t{16} << 20;

// One WatchEvent message; both members view the message.
struct WatchFrame {
  std::string_view type;
  std::string_view object;
};

kelp::Result<WatchFrame> DecodeWatchFrame(std::string_view message);

// Appends the framed WatchEvent (for tests and benchmarks).
void AppendWatchFrame(std::string& out, std::string_view type, std::string_view object);

// Cuts a stream into frame messages as its bytes arrive.
class WatchFrameReader {
 public:
  // Takes the next bytes of the stream. Complete messages are then given by Next.
  void Feed(std::string_view bytes);
  // The next complete message; false when none is complete yet (or on error). The view is valid
  // until the next Feed.
  bool Next(std::string_view& message);
  // Set when a frame's length is over kMaxWatchFrame.
  const kelp::Error& error() const { return error_; }
  // Bytes of an unfinished frame are pending.
  bool Partial() const { return used_ < buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t used_ = 0;
  kelp::Error error_;
};

}  // namespace kube::client::internal
