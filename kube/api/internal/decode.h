// Generic JSON decoding over the field tables. Included only by generated code and the codec.
//
// Decoding is driven by parse events (Boost.JSON's SAX parser for text, a walk for a parsed
// document): no document tree is built for text input. A Decoder keeps a stack of frames, one per
// open record, list or map of the typed model; values go straight into their members. Members
// that the model does not know are captured as JSON text into the record's unknownFields_.
// Recursion follows the nesting of the types, never the nesting of the input; the parser bounds
// the input's depth (kMaxJSONDepth).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kube/api/internal/decode_error.h"
#include "kube/api/internal/fwd.h"
#include "kube/api/reflect.h"

namespace kube::api::internal {

bool DecodeBase64(std::string_view in, std::string& out);

// One parse event that starts a value: a scalar, or the opening of an object or array.
struct Event {
  enum Kind : std::uint8_t { kNull, kBool, kInt64, kUint64, kDouble, kString, kObject, kArray };
  Kind kind = kNull;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  // The string's characters (unescaped), or a number as written (empty when unknown).
  std::string_view text;

  bool IsScalar() const noexcept { return kind < kObject; }
};

class Decoder;

// Takes one value into the object at slot (of the type the function was made for).
using TakeFn = bool (*)(void* slot, const Event& ev, Decoder& d);

struct FieldDecoder {
  std::string_view name;
  bool (*take)(void* record, const Event& ev, Decoder& d);
  void (*reset)(void* record);  // back to the zero value (a repeated key: the last one counts)
};

// How the members of one record type are decoded: the field table in callable form.
struct RecordDecoder {
  int (*lookup)(std::string_view key) noexcept;
  const FieldDecoder* fields;
  std::size_t count;
  UnknownFields& (*unknown)(void* record);
};

// How the elements of a List<T> or the entries of a Map<V> are decoded.
struct ContainerDecoder {
  // A fresh element (lists) or the value of key (maps; storedKey views the map's copy of it).
  void* (*slot)(void* container, std::string_view key, std::string_view& storedKey);
  TakeFn take;
  void (*finish)(void* container);  // restores a map's order, gives back spare capacity
};

// The event-driven decoder. The first failure is kept (with the JSON path of the value); later
// events are ignored, so that the parser still reports malformed JSON first.
class Decoder {
 public:
  static constexpr std::size_t kMaxFrames = 136;

  Decoder(void* root, const RecordDecoder& rootDecoder) noexcept : root_(root), rootDecoder_(&rootDecoder) {}
  // Containers left open by a failure are finished too, so that a map is never left out of
  // order (decoding appends map entries and sorts them when the map ends).
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Parse events.
  void Value(const Event& ev);
  void Key(std::string_view key);
  void End(bool isArray);

  bool Failed() const noexcept { return failed_; }
  const DecodeError& Error() const noexcept { return error_; }

  // For the take functions.
  bool Fail(std::string problem);
  bool Expected(std::string_view what, const Event& got);
  void PushRecord(void* record, const RecordDecoder& rd);
  void PushContainer(void* container, const ContainerDecoder& cd, bool isMap);
  // Captures the value that ev opens as compact JSON text into out; when raw is set, the text
  // is parsed into it once complete.
  void PushCapture(const Event& ev, std::string* out, RawJSON* raw);
  // Working text for captures (one capture is open at a time).
  std::string& Scratch() noexcept { return scratch_; }

 private:
  struct Frame {
    enum Kind : std::uint8_t { kRecord, kList, kMap, kCapture };
    Kind kind;
    int field;              // record: the member being decoded, -1 for none
    std::uint32_t depth;    // capture: open objects and arrays
    std::uint32_t unknown;  // record: members captured as unknown
    std::uint64_t seen[2];  // record: members met so far
    void* target;           // record, container, or the capture's std::string
    const void* decoder;    // RecordDecoder or ContainerDecoder
    void* slot;             // map: the value being decoded; capture: UnknownFields to add to
    std::string_view key;   // map: its key
    std::size_t count;      // list: elements so far
    RawJSON* raw;           // capture: parse the text into this when complete
  };

  Frame& push(Frame::Kind kind, void* target, const void* decoder);
  void capture(Frame& f, const Event& ev);
  void finishCapture(Frame& f);
  void finishRecord(Frame& f);
  std::string path() const;

  void* root_;
  const RecordDecoder* rootDecoder_;
  bool rootTaken_ = false;
  bool failed_ = false;
  std::size_t top_ = 0;  // number of frames in use
  DecodeError error_;
  std::string scratch_;
  std::array<Frame, kMaxFrames> frames_;
};

// ---- taking one value into a member ----------------------------------------------------------

inline bool Take(std::string& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kString) {
    // A string built from the text allocates exactly; assign() would round up its capacity.
    if (ev.text.size() > 15) {
      out = std::string(ev.text);
    } else {
      out.assign(ev.text);
    }
    return true;
  }
  return ev.kind == Event::kNull || d.Expected("string", ev);
}

inline bool Take(bool& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kBool) {
    out = ev.b;
    return true;
  }
  return ev.kind == Event::kNull || d.Expected("boolean", ev);
}

bool OutOfRange(const Event& ev, Decoder& d);

template <typename Int>
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
bool Take(Int& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kInt64) {
    if (ev.i < std::numeric_limits<Int>::min() || ev.i > std::numeric_limits<Int>::max()) {
      return OutOfRange(ev, d);
    }
    out = static_cast<Int>(ev.i);
    return true;
  }
  if (ev.kind == Event::kUint64) {
    if (ev.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return OutOfRange(ev, d);
    }
    out = static_cast<Int>(ev.u);
    return true;
  }
  return ev.kind == Event::kNull || d.Expected("integer", ev);
}

inline bool Take(double& out, const Event& ev, Decoder& d) {
  switch (ev.kind) {
    case Event::kInt64:
      out = static_cast<double>(ev.i);
      return true;
    case Event::kUint64:
      out = static_cast<double>(ev.u);
      return true;
    case Event::kDouble:
      out = ev.d;
      return true;
    case Event::kNull:
      return true;
    default:
      return d.Expected("number", ev);
  }
}

bool Take(Bytes& out, const Event& ev, Decoder& d);
bool Take(metav1::Time& out, const Event& ev, Decoder& d);
bool Take(metav1::MicroTime& out, const Event& ev, Decoder& d);
bool Take(metav1::FieldsV1& out, const Event& ev, Decoder& d);
bool Take(resource::Quantity& out, const Event& ev, Decoder& d);
bool Take(intstr::IntOrString& out, const Event& ev, Decoder& d);
bool Take(RawJSON& out, const Event& ev, Decoder& d);

template <Record T>
bool Take(T& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kObject) {
    d.PushRecord(&out, RecordDecoderOf<T>());
    return true;
  }
  return ev.kind == Event::kNull || d.Expected("object", ev);
}

template <typename T>
bool Take(std::optional<T>& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kNull) {
    out.reset();
    return true;
  }
  return Take(out.emplace(), ev, d);
}

template <typename T>
bool Take(Ptr<T>& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kNull) {
    out.reset();
    return true;
  }
  return Take(out.emplace(), ev, d);
}

template <typename T>
bool TakeAt(void* slot, const Event& ev, Decoder& d) {
  return Take(*static_cast<T*>(slot), ev, d);
}

template <typename T>
inline constexpr ContainerDecoder kListDecoder = {
    [](void* c, std::string_view, std::string_view&) -> void* { return &static_cast<List<T>*>(c)->emplace_back(); },
    &TakeAt<T>,
    [](void* c) {
      auto& l = *static_cast<List<T>*>(c);
      if (!l.empty() && l.capacity() > l.size()) l.shrink_to_fit();
    },
};

template <typename V>
inline constexpr ContainerDecoder kMapDecoder = {
    [](void* c, std::string_view key, std::string_view& storedKey) -> void* {
      return &static_cast<Map<V>*>(c)->DecodeSlot(key, storedKey);
    },
    &TakeAt<V>,
    [](void* c) { static_cast<Map<V>*>(c)->FinishDecode(); },
};

template <typename T>
bool Take(List<T>& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kArray) {
    out.MakeNonNull();
    d.PushContainer(&out, kListDecoder<T>, false);
    return true;
  }
  return ev.kind == Event::kNull || d.Expected("array", ev);
}

template <typename V>
bool Take(Map<V>& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kObject) {
    out.MakeNonNull();
    d.PushContainer(&out, kMapDecoder<V>, true);
    return true;
  }
  return ev.kind == Event::kNull || d.Expected("object", ev);
}

// ---- the field table of a record in callable form --------------------------------------------

template <Record T, auto MemberPtr>
bool TakeMember(void* record, const Event& ev, Decoder& d) {
  return Take(static_cast<T*>(record)->*MemberPtr, ev, d);
}

template <Record T, auto MemberPtr>
void ResetMember(void* record) {
  auto& m = static_cast<T*>(record)->*MemberPtr;
  m = std::remove_cvref_t<decltype(m)>{};
}

template <Record T>
using FieldsOf = std::remove_cvref_t<decltype(Reflect<T>::kFields)>;

template <Record T>
inline constexpr auto kFieldDecoders = []<std::size_t... I>(std::index_sequence<I...>) {
  using Fields = FieldsOf<T>;
  return std::array<FieldDecoder, sizeof...(I)>{
      FieldDecoder{std::get<I>(Reflect<T>::kFields).name, &TakeMember<T, std::tuple_element_t<I, Fields>::kPtr>,
                   &ResetMember<T, std::tuple_element_t<I, Fields>::kPtr>}...};
}(std::make_index_sequence<std::tuple_size_v<FieldsOf<T>>>{});

template <Record T>
inline constexpr RecordDecoder kRecordDecoder = {
    &Reflect<T>::Lookup,
    kFieldDecoders<T>.data(),
    kFieldDecoders<T>.size(),
    [](void* record) -> UnknownFields& { return static_cast<T*>(record)->unknownFields_; },
};

}  // namespace kube::api::internal
