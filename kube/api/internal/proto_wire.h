// The protobuf wire format: the writer, the reader's input window and the decoder's failure
// record. Included by the protobuf codec templates and the envelope.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kube::api::internal {

enum ProtoWireType : unsigned { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

// Appends protobuf to a string. A nested message is written in place behind a two-byte length
// that End() fixes up (or drops, for an empty member that decoding leaves at its zero value).
class ProtoWriter {
 public:
  explicit ProtoWriter(std::string& out) : out_(out) {}

  void Varint(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  void Tag(int number, ProtoWireType type) { Varint((static_cast<std::uint64_t>(number) << 3) | type); }
  void VarintField(int number, std::uint64_t v) {
    Tag(number, kVarint);
    Varint(v);
  }
  void BytesField(int number, std::string_view s) {
    Tag(number, kLen);
    Varint(s.size());
    out_.append(s);
  }
  void Fixed64Field(int number, std::uint64_t v) {
    Tag(number, kFixed64);
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    out_.append(b, 8);
  }

  struct Mark {
    std::size_t tag;     // where the field starts
    std::size_t length;  // where its two length bytes are
  };
  Mark Begin(int number) {
    Mark m{out_.size(), 0};
    Tag(number, kLen);
    m.length = out_.size();
    out_.append(2, '\0');
    return m;
  }
  void End(Mark m, bool dropEmpty);

  // The encoding does not carry everything of the value (decoding it would give another value).
  void Inexact() noexcept { exact_ = false; }
  bool Exact() const noexcept { return exact_; }
  std::string& Out() noexcept { return out_; }

 private:
  std::string& out_;
  bool exact_ = true;
};

// The bytes of one message (or of the rest of one).
struct ProtoInput {
  const char* p;
  const char* end;

  bool empty() const noexcept { return p == end; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(end - p); }

  // A varint of at most ten bytes; false when truncated or longer.
  bool Varint(std::uint64_t& v) noexcept {
    if (p != end && static_cast<unsigned char>(*p) < 0x80) {
      v = static_cast<unsigned char>(*p++);
      return true;
    }
    v = 0;
    for (int shift = 0; shift < 70 && p != end; shift += 7) {
      const auto b = static_cast<unsigned char>(*p++);
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) return true;
    }
    return false;
  }
  // A length-delimited value.
  bool Len(ProtoInput& out) noexcept {
    std::uint64_t n = 0;
    if (!Varint(n) || n > size()) return false;
    out = {p, p + n};
    p += n;
    return true;
  }
  bool Fixed64(std::uint64_t& v) noexcept {
    if (size() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    p += 8;
    return true;
  }
  std::string_view View() const noexcept { return {p, size()}; }
};

// The decoder's state: the first failure, with the path to the offending field.
class ProtoDecoder {
 public:
  // trusted: the input is this program's own encoding (raw JSON members are not checked again).
  explicit ProtoDecoder(bool trusted = false) : trusted_(trusted) {}

  bool Trusted() const noexcept { return trusted_; }

  bool Fail(std::string problem) {
    problem_ = std::move(problem);
    return false;
  }
  bool Truncated() { return Fail("truncated input or overlong varint"); }
  bool WrongWireType(unsigned got, unsigned want);
  // A field number the model does not have: decoding it would lose the field's value.
  bool UnknownField(std::uint64_t number, unsigned wireType);
  // Adds a path segment on the way out of a failed nested decode (innermost first).
  bool In(std::string_view name) {
    path_.emplace_back(name);
    return false;
  }
  bool At(std::size_t index);

  bool UnknownField() const noexcept { return unknownField_; }
  const std::string& Problem() const noexcept { return problem_; }
  // "spec.containers[0].name", outermost first.
  std::string Path() const;

 private:
  bool trusted_;
  bool unknownField_ = false;
  std::string problem_;
  std::vector<std::string> path_;
};

}  // namespace kube::api::internal
