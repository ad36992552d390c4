// The non-generic parts of the codec, comparison and merge: scalars with their own JSON form,
// the writer, error paths.
#include <fmt/format.h>

#include <boost/json.hpp>

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>

#include "kube/api/internal/compare.h"
#include "kube/api/internal/decode.h"
#include "kube/api/internal/encode.h"
#include "kube/api/internal/merge.h"
#include "kube/api/json.h"

namespace kube::api::internal {
namespace {

// A character's position is its six-bit value, so the same string serves encoding by index and
// decoding by search. The padding sign is not in it.
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// ---- decoding --------------------------------------------------------------------------------

std::string IndexSegment(std::size_t i) { return fmt::format("[{}]", i); }
// Index and key segments build the paths of decode errors and are appended directly, as in
// containers[0].
std::string KeySegment(std::string_view key) { return fmt::format("[{}]", key); }
// Slice and map segments are for comparison paths, where Diff() joins them with dots, as in
// containers.slice[0].
std::string SliceSegment(std::size_t i) { return fmt::format("slice[{}]", i); }
std::string MapSegment(std::string_view key) { return fmt::format("map[{}]", key); }

namespace {

// The names used in "expected ..., got ..." messages. The three number kinds share one name, since
// how the parser stored a number means nothing to the reader of the error.
std::string_view eventKindName(Event::Kind k) {
  switch (k) {
    case Event::kNull:
      return "null";
    case Event::kBool:
      return "boolean";
    case Event::kInt64:
    case Event::kUint64:
    case Event::kDouble:
      return "number";
    case Event::kString:
      return "string";
    case Event::kArray:
      return "array";
    case Event::kObject:
      return "object";
  }
  return "value";
}

// The text of a number event: as written, or formatted from its value (parsed documents).
std::string numberText(const Event& ev) {
  // Events made by walk() carry no number text, so the value itself is formatted.
  if (!ev.text.empty()) return std::string(ev.text);
  switch (ev.kind) {
    case Event::kInt64:
      return std::to_string(ev.i);
    case Event::kUint64:
      return std::to_string(ev.u);
    default:
      return fmt::format("{}", ev.d);
  }
}

// Drops repeated unknown members (the last one counts, as in a parsed document).
void dedupeUnknown(UnknownFields& u, std::size_t members) {
  // The object form holds each name once, so a size equal to the number of members read means
  // there were no repeats and the text stays as it was written. With a, b, a the size is 2 against
  // 3, and the members are rebuilt.
  const boost::json::object o = u.Object();
  if (o.size() == members) return;
  u.Clear();
  for (const auto& kv : o) u.Append(kv.key(), kv.value());
}

}  // namespace

// Callers must check top_ against kMaxFrames first, as there is no check here. Slots are reused
// after a pop, so every field is reset; a stale seen, slot or raw would leak from the frame that
// used the slot before. The new frame becomes frames_[top_ - 1], which receives the next events.
Decoder::Frame& Decoder::push(Frame::Kind kind, void* target, const void* decoder) {
  Frame& f = frames_[top_++];
  f.kind = kind;
  f.field = -1;
  f.depth = 0;
  f.unknown = 0;
  f.seen[0] = f.seen[1] = 0;
  f.target = target;
  f.decoder = decoder;
  f.slot = nullptr;
  f.key = {};
  f.count = 0;
  f.raw = nullptr;
  return f;
}

// Only opens the frame; the members arrive through later Key() and Value() calls, and End() closes
// it. The record must stay in place until then.
void Decoder::PushRecord(void* record, const RecordDecoder& rd) {
  if (top_ == kMaxFrames) {
    Fail("nesting too deep");
    return;
  }
  push(Frame::kRecord, record, &rd);
}

void Decoder::PushContainer(void* container, const ContainerDecoder& cd, bool isMap) {
  if (top_ == kMaxFrames) {
    Fail("nesting too deep");
    return;
  }
  push(isMap ? Frame::kMap : Frame::kList, container, &cd);
}

void Decoder::PushCapture(const Event& ev, std::string* out, RawJSON* raw) {
  if (top_ == kMaxFrames) {
    Fail("nesting too deep");
    return;
  }
  // The opening event is passed on to capture() below, so the text starts with its bracket and the
  // depth is 1 before the next event comes. The target string must outlive the frame.
  out->clear();
  out->reserve(256);
  Frame& f = push(Frame::kCapture, out, nullptr);
  f.raw = raw;
  capture(f, ev);
}

// Hands a value to whatever the top frame is filling. Taking an object or array may push a new
// frame, which then gets the events up to its matching End(). With no frame open the value is the
// root: an object opens the root record, null leaves the record untouched without an error, and
// other kinds fail.
void Decoder::Value(const Event& ev) {
  if (failed_) return;
  if (top_ == 0) {
    if (rootTaken_) return;
    rootTaken_ = true;
    if (ev.kind == Event::kObject) {
      PushRecord(root_, *rootDecoder_);
    } else if (ev.kind != Event::kNull) {
      Expected("object", ev);
    }
    return;
  }
  Frame& f = frames_[top_ - 1];
  switch (f.kind) {
    case Frame::kRecord: {
      // The field is valid here: Key() has either set it or, for an unknown name, put a capture
      // frame on top that takes the value instead.
      const auto& rd = *static_cast<const RecordDecoder*>(f.decoder);
      rd.fields[f.field].take(f.target, ev, *this);
      return;
    }
    case Frame::kList: {
      const auto& cd = *static_cast<const ContainerDecoder*>(f.decoder);
      void* slot = cd.slot(f.target, {}, f.key);
      // Counted before the element is taken, so that an error inside it is reported with the index
      // count - 1.
      ++f.count;
      cd.take(slot, ev, *this);
      return;
    }
    case Frame::kMap: {
      const auto& cd = *static_cast<const ContainerDecoder*>(f.decoder);
      // The slot was chosen by the Key() call just before.
      cd.take(f.slot, ev, *this);
      return;
    }
    case Frame::kCapture:
      capture(f, ev);
      return;
  }
}

// Prepares the top frame for the value that follows: a record selects the field, a map selects the
// slot, and a capture writes the name into its text.
void Decoder::Key(std::string_view key) {
  if (failed_ || top_ == 0) return;
  Frame& f = frames_[top_ - 1];
  switch (f.kind) {
    case Frame::kRecord: {
      const auto& rd = *static_cast<const RecordDecoder*>(f.decoder);
      const int i = rd.lookup(key);
      if (i >= 0) {
        // Two 64-bit words mark the fields already seen. Field 70, for example, uses word 1, bit
        // 6.
        std::uint64_t& word = f.seen[(i >> 6) & 1];
        const std::uint64_t bit = std::uint64_t{1} << (i & 63);
        if (i < 128 && (word & bit)) {
          rd.fields[i].reset(f.target);  // a repeated member: the last one counts
        } else {
          word |= bit;
        }
        f.field = i;
        return;
      }
      // Without a current field, path() adds no name for this record.
      f.field = -1;
      ++f.unknown;
      if (top_ == kMaxFrames) {
        Fail("nesting too deep");
        return;
      }
      // The member is captured whole, then added to the record's unknown members.
      scratch_.clear();
      // The name and colon are written ahead, so the finished text has the form "name":value that
      // AppendRaw() receives. The trailing colon also keeps capture() from putting a comma before
      // the value.
      Writer w(scratch_);
      w.String(key);
      w.Raw(':');
      push(Frame::kCapture, &scratch_, nullptr).slot = &rd.unknown(f.target);
      return;
    }
    case Frame::kMap: {
      const auto& cd = *static_cast<const ContainerDecoder*>(f.decoder);
      f.slot = cd.slot(f.target, key, f.key);
      return;
    }
    case Frame::kCapture: {
      std::string& out = *static_cast<std::string*>(f.target);
      // The text always holds at least the opening brace here, so back() is valid. A brace as last
      // character means this is the first member.
      if (out.back() != '{') out.push_back(',');
      Writer w(out);
      w.String(key);
      w.Raw(':');
      return;
    }
    case Frame::kList:
      return;  // the parser gives no keys in arrays
  }
}

// Frames are still open when the input broke off or a value was refused. Their lists and maps get
// the same finish() call as in End(), innermost first.
Decoder::~Decoder() {
  while (top_ > 0) {
    const Frame& f = frames_[--top_];
    if (f.kind == Frame::kList || f.kind == Frame::kMap) {
      static_cast<const ContainerDecoder*>(f.decoder)->finish(f.target);
    }
  }
}

// Closes the top frame, except that a capture closes only when its outermost bracket does. Inner
// brackets of a capture have no frames of their own; f.depth counts them.
void Decoder::End(bool isArray) {
  if (failed_ || top_ == 0) return;
  Frame& f = frames_[top_ - 1];
  switch (f.kind) {
    case Frame::kCapture:
      static_cast<std::string*>(f.target)->push_back(isArray ? ']' : '}');
      if (--f.depth == 0) finishCapture(f);
      return;
    case Frame::kRecord:
      finishRecord(f);
      --top_;
      return;
    case Frame::kList:
    case Frame::kMap:
      static_cast<const ContainerDecoder*>(f.decoder)->finish(f.target);
      --top_;
      return;
  }
}

// Rebuilds JSON text from events. For {"a":[1,2]} the depth goes 1, 2, 1, 0, and only the last
// step finishes the capture. A captured member whose value is a plain scalar never leaves depth 0
// and is finished at once.
void Decoder::capture(Frame& f, const Event& ev) {
  std::string& out = *static_cast<std::string*>(f.target);
  if (!out.empty()) {
    // A comma is due unless the value follows an opening bracket or a colon. Looking at one
    // character is enough, because a string value ends in its closing quote whatever it contains.
    const char last = out.back();
    if (last != '[' && last != '{' && last != ':') out.push_back(',');
  }
  Writer w(out);
  switch (ev.kind) {
    case Event::kNull:
      w.Null();
      break;
    case Event::kBool:
      w.Bool(ev.b);
      break;
    case Event::kInt64:
    case Event::kUint64:
      if (ev.text.empty()) {
        w.Raw(numberText(ev));
      } else {
        // Number text from the input is kept as written, so its spelling and digits survive.
        w.Raw(ev.text);
      }
      break;
    case Event::kDouble:
      if (ev.text.empty()) {
        // Boost.JSON writes a double with an exponent, 1.0 as 1E0, so it is read back as a double
        // and not as an integer.
        w.Raw(boost::json::serialize(boost::json::value(ev.d)));
      } else {
        w.Raw(ev.text);
      }
      break;
    case Event::kString:
      w.String(ev.text);
      break;
    case Event::kObject:
      out.push_back('{');
      ++f.depth;
      return;
    case Event::kArray:
      out.push_back('[');
      ++f.depth;
      return;
  }
  if (f.depth == 0) finishCapture(f);
}

// The captured text goes one of three ways: parsed into a RawJSON value, added to the unknown
// members of the enclosing record, or left in the target string, whose spare capacity is then
// released. The frame is popped last, because f refers to it.
void Decoder::finishCapture(Frame& f) {
  auto& out = *static_cast<std::string*>(f.target);
  if (f.raw) {
    boost::json::parse_options options;
    options.max_depth = kMaxJSONDepth + 1;
    boost::system::error_code ec;
    *f.raw = boost::json::parse(out, ec, {}, options);
    if (ec) *f.raw = nullptr;  // cannot happen: the text is written by capture()
  } else if (f.slot) {
    static_cast<UnknownFields*>(f.slot)->AppendRaw(out);
  } else {
    out.shrink_to_fit();
  }
  --top_;
}

void Decoder::finishRecord(Frame& f) {
  UnknownFields& u = static_cast<const RecordDecoder*>(f.decoder)->unknown(f.target);
  // A single unknown member cannot be a repeat, so the usual cases skip the parse that
  // dedupeUnknown() needs.
  if (f.unknown >= 2) dedupeUnknown(u, f.unknown);
}

// Walks the open frames from the root inwards, giving for example spec.containers[0].name. Names
// are joined with dots, while indexes and keys bring their own brackets. A capture adds nothing,
// so errors do not point inside captured JSON.
std::string Decoder::path() const {
  std::string out;
  for (std::size_t i = 0; i < top_; ++i) {
    const Frame& f = frames_[i];
    switch (f.kind) {
      case Frame::kRecord:
        if (f.field >= 0) {
          if (!out.empty()) out += '.';
          out += static_cast<const RecordDecoder*>(f.decoder)->fields[f.field].name;
        }
        break;
      case Frame::kList:
        out += IndexSegment(f.count - 1);
        break;
      case Frame::kMap:
        out += KeySegment(f.key);
        break;
      case Frame::kCapture:
        break;
    }
  }
  return out;
}

// Keeps only the first problem. The path is taken now, while the frames still show where decoding
// stood. From then on Value(), Key() and End() ignore their events. The result is always false, so
// that a Take() can return it directly.
bool Decoder::Fail(std::string problem) {
  if (!failed_) {
    failed_ = true;
    error_.problem = std::move(problem);
    error_.path = path();
  }
  return false;
}

bool Decoder::Expected(std::string_view what, const Event& got) {
  return Fail(fmt::format("expected {}, got {}", what, eventKindName(got.kind)));
}

bool OutOfRange(const Event& ev, Decoder& d) { return d.Fail("number " + numberText(ev) + " out of range"); }

// The path is left out when the root itself is at fault, so that no empty part appears between the
// colons.
kelp::Error DecodeFailure(std::string_view typeName, const DecodeError& e) {
  if (e.path.empty()) return kelp::Errorf("unable to decode {}: {}", typeName, e.problem);
  return kelp::Errorf("unable to decode {}: {}: {}", typeName, e.path, e.problem);
}

namespace {

// Boost.JSON's SAX handler: parse events into the decoder. Strings, keys and numbers that come
// in parts are put together first.
struct SaxHandler {
  // NOLINTBEGIN(readability-identifier-naming): the names boost::json::basic_parser calls
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  // The size limits are the largest size_t, so the parser does not stop on length; the number of
  // values is bounded by valuesLeft instead.
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  explicit SaxHandler(Decoder& decoder) : d(decoder) {}

  using ec_t = boost::system::error_code;
  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_object_begin(ec_t& ec) { return begin(Event::kObject, ec); }
  // The size is not needed, since the frames do their own counting.
  bool on_object_end(std::size_t, ec_t&) {
    d.End(false);
    return true;
  }
  bool on_array_begin(ec_t& ec) { return begin(Event::kArray, ec); }
  bool on_array_end(std::size_t, ec_t&) {
    d.End(true);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, ec_t&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, ec_t&) {
    d.Key(Whole(s));
    // Cleared only after Key() is done, because the view from Whole() may point into part. The
    // string and number handlers keep the same order.
    part.clear();
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, ec_t&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, ec_t& ec) {
    Event ev;
    ev.kind = Event::kString;
    ev.text = Whole(s);
    const bool ok = value(ev, ec);
    part.clear();
    return ok;
  }
  bool on_number_part(boost::json::string_view s, ec_t&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view s, ec_t& ec) {
    Event ev;
    ev.kind = Event::kInt64;
    ev.i = i;
    return Number(ev, s, ec);
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view s, ec_t& ec) {
    Event ev;
    ev.kind = Event::kUint64;
    ev.u = u;
    return Number(ev, s, ec);
  }
  bool on_double(double v, boost::json::string_view s, ec_t& ec) {
    Event ev;
    ev.kind = Event::kDouble;
    ev.d = v;
    return Number(ev, s, ec);
  }
  bool on_bool(bool b, ec_t& ec) {
    Event ev;
    ev.kind = Event::kBool;
    ev.b = b;
    return value(ev, ec);
  }
  // A default Event stands for null; walk() relies on this too.
  bool on_null(ec_t& ec) { return value(Event{}, ec); }
  bool on_comment_part(boost::json::string_view, ec_t&) { return true; }
  bool on_comment(boost::json::string_view, ec_t&) { return true; }
  // NOLINTEND(readability-identifier-naming)

  bool begin(Event::Kind kind, ec_t& ec) {
    Event ev;
    ev.kind = kind;
    return value(ev, ec);
  }
  bool Number(Event& ev, boost::json::string_view s, ec_t& ec) {
    ev.text = Whole(s);
    const bool ok = value(ev, ec);
    part.clear();
    return ok;
  }
  // Every value passes here: it takes one from the values left, or stops the parse.
  bool value(const Event& ev, ec_t& ec) {
    // Objects, arrays and scalars each cost one, keys nothing: {"a":1,"b":2} needs 3. The error
    // code is set together with the false result, and tooMany tells this stop apart from a syntax
    // error.
    if (valuesLeft == 0) {
      tooMany = true;
      ec = boost::system::errc::make_error_code(boost::system::errc::value_too_large);
      return false;
    }
    --valuesLeft;
    // The parse goes on even when the decoder has failed. Later syntax errors are therefore still
    // found, and DecodeText() reports them first.
    d.Value(ev);
    return true;
  }
  // Returns the whole token. One that came in a single piece is passed through without a copy;
  // "ki" followed by "nd" is joined in part. The view lasts only until part changes or the parser
  // moves on.
  std::string_view Whole(boost::json::string_view s) {
    if (part.empty()) return {s.data(), s.size()};
    part.append(s.data(), s.size());
    return part;
  }

  Decoder& d;
  std::string part;
  std::size_t valuesLeft = static_cast<std::size_t>(-1);
  bool tooMany = false;  // the parse stopped at a value over the bound
};

// Feeds an already parsed document to the decoder as the same sequence of events that SaxHandler
// gives for text, so both inputs share the decoding rules. Numbers carry only their value, not
// their text.
void walk(const boost::json::value& v, Decoder& d, std::size_t depth) {
  Event ev;
  switch (v.kind()) {
    case boost::json::kind::null:
      break;
    case boost::json::kind::bool_:
      ev.kind = Event::kBool;
      ev.b = v.get_bool();
      break;
    case boost::json::kind::int64:
      ev.kind = Event::kInt64;
      ev.i = v.get_int64();
      break;
    case boost::json::kind::uint64:
      ev.kind = Event::kUint64;
      ev.u = v.get_uint64();
      break;
    case boost::json::kind::double_:
      ev.kind = Event::kDouble;
      ev.d = v.get_double();
      break;
    case boost::json::kind::string:
      ev.kind = Event::kString;
      ev.text = v.get_string();
      break;
    case boost::json::kind::object:
    case boost::json::kind::array:
      // The root has depth 0, so kMaxJSONDepth nested containers pass and the next one fails. The
      // check also bounds the recursion here.
      if (depth >= kMaxJSONDepth) {
        d.Fail(fmt::format("nesting deeper than {} levels", kMaxJSONDepth));
        return;
      }
      if (auto* o = v.if_object()) {
        ev.kind = Event::kObject;
        d.Value(ev);
        for (const auto& kv : *o) {
          // Stops early, as the decoder would ignore the remaining events anyway.
          if (d.Failed()) return;
          d.Key(kv.key());
          walk(kv.value(), d, depth + 1);
        }
        d.End(false);
      } else {
        ev.kind = Event::kArray;
        d.Value(ev);
        for (const auto& item : v.get_array()) {
          if (d.Failed()) return;
          walk(item, d, depth + 1);
        }
        d.End(true);
      }
      return;
  }
  d.Value(ev);
}

}  // namespace

// Decodes straight from text without building a document. valuesLeft, when given, is the allowance
// on entry and what remains of it on return, so one allowance can span several calls. length, when
// given, receives the number of bytes used.
kelp::Error DecodeText(std::string_view json, void* root, const RecordDecoder& rd, std::string_view typeName,
                       std::size_t* valuesLeft, std::size_t* length) {
  Decoder d(root, rd);
  boost::json::parse_options options;
  options.max_depth = kMaxJSONDepth;
  boost::json::basic_parser<SaxHandler> p(options, d);
  if (valuesLeft != nullptr) p.handler().valuesLeft = *valuesLeft;
  boost::system::error_code ec;
  // The false says that no more input follows, so text cut off in the middle is an error and not a
  // pause.
  const std::size_t n = p.write_some(false, json.data(), json.size(), ec);
  if (valuesLeft != nullptr) {
    // Saved before the allowance is overwritten, as the message names the original bound. This
    // check comes before the one on ec, which would call the same stop invalid JSON.
    const std::size_t bound = *valuesLeft;
    *valuesLeft = p.handler().valuesLeft;
    if (p.handler().tooMany) return kelp::Errorf("unable to decode {}: more than {} values", typeName, bound);
  }
  if (length != nullptr) {
    *length = n;
  } else if (!ec && n < json.size()) {
    // Text after the value is an error only for callers that did not ask for the length; the
    // others can go on from there.
    ec = boost::json::error::extra_data;
  }
  if (ec) {
    return kelp::Errorf("unable to decode {}: invalid JSON at offset {}: {}", typeName, n, ec.message());
  }
  if (d.Failed()) return DecodeFailure(typeName, d.Error());
  return {};
}

kelp::Error DecodeDocument(const boost::json::value& v, void* root, const RecordDecoder& rd,
                           std::string_view typeName) {
  Decoder d(root, rd);
  walk(v, d, 0);
  if (d.Failed()) return DecodeFailure(typeName, d.Error());
  return {};
}

kelp::Error ParseJSON(std::string_view json, boost::json::storage_ptr resource, boost::json::value& out) {
  boost::json::parse_options options;
  options.max_depth = kMaxJSONDepth;
  // The parser's own working stack lives in a local buffer; the document in resource.
  unsigned char temp[4096];
  boost::json::stream_parser p({}, options, temp, sizeof temp);
  p.reset(std::move(resource));
  boost::system::error_code ec;
  const std::size_t n = p.write_some(json.data(), json.size(), ec);
  // Bytes left over after a complete document are refused. finish() then turns a document that is
  // still incomplete into an error.
  if (!ec && n < json.size()) ec = boost::json::error::extra_data;
  if (!ec) p.finish(ec);
  if (ec) return kelp::Errorf("invalid JSON at offset {}: {}", n, ec.message());
  out = p.release();
  return {};
}

// Collects six bits per character and emits a byte whenever eight are ready. "TWE=" has 19, 22 and
// 4: after two characters the top 8 of 12 bits give 77 (M), after the third the next 8 give 97
// (a). Empty input is valid and gives no bytes. On failure out may hold a partial result.
bool DecodeBase64(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t i = 0;
  for (; i < in.size() && in[i] != '='; ++i) {
    const auto pos = kBase64.find(in[i]);
    if (pos == std::string_view::npos) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  std::size_t pad = 0;
  for (; i < in.size(); ++i, ++pad) {
    // Once padding starts, nothing but padding may follow.
    if (in[i] != '=') return false;
  }
  // "A===" has a length of four but three padding signs, and is refused here.
  return in.size() % 4 == 0 && pad <= 2;
}

namespace {
// Turns a parse error into a decode failure, so the message gains the path of the field. The
// target is left alone on failure.
bool takeQuantity(resource::Quantity& out, const kelp::Result<resource::Quantity>& q, Decoder& d) {
  if (!q) return d.Fail(q.error().message());
  out = *q;
  return true;
}
}  // namespace

bool Take(Bytes& out, const Event& ev, Decoder& d) {
  // Null leaves the target as it is and is no error. The other overloads here do the same, except
  // the one for RawJSON, which stores the null.
  if (ev.kind == Event::kNull) return true;
  if (ev.kind != Event::kString) return d.Expected("base64 string", ev);
  if (!DecodeBase64(ev.text, out)) return d.Fail("illegal base64 data");
  return true;
}

bool Take(metav1::Time& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kNull) return true;
  if (ev.kind != Event::kString) return d.Expected("RFC 3339 time string", ev);
  auto t = metav1::Time::Parse(ev.text);
  if (!t) return d.Fail(t.error().message());
  out = *t;
  return true;
}

bool Take(metav1::MicroTime& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kNull) return true;
  if (ev.kind != Event::kString) return d.Expected("RFC 3339 time string", ev);
  auto t = metav1::MicroTime::Parse(ev.text);
  if (!t) return d.Fail(t.error().message());
  out = *t;
  return true;
}

bool Take(metav1::FieldsV1& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kNull) return true;
  if (ev.kind != Event::kObject) return d.Expected("object", ev);
  // This only starts the capture: the raw text is complete when the object's closing bracket
  // arrives, not on return.
  d.PushCapture(ev, &out.raw, nullptr);
  return true;
}

bool Take(resource::Quantity& out, const Event& ev, Decoder& d) {
  switch (ev.kind) {
    case Event::kNull:
      return true;
    case Event::kString:
      return takeQuantity(out, resource::Quantity::Parse(ev.text), d);
    case Event::kInt64:
    case Event::kUint64:
    case Event::kDouble:
      // Parsed from the number's text, so 0.1 in the input does not pass through a binary double.
      return takeQuantity(out, resource::Quantity::Parse(numberText(ev)), d);
    default:
      return d.Expected("quantity", ev);
  }
}

bool Take(intstr::IntOrString& out, const Event& ev, Decoder& d) {
  if (ev.kind == Event::kNull) return true;
  if (ev.kind == Event::kString) {
    out = intstr::IntOrString::FromString(std::string(ev.text));
    return true;
  }
  // A number that the parser read as a double is refused, so 1.5 does not get cut to 1.
  if (ev.kind != Event::kInt64 && ev.kind != Event::kUint64) {
    return d.Expected("integer or string", ev);
  }
  std::int32_t i = 0;
  // The value goes through the 32-bit overload first, and out is changed only if that succeeds.
  if (!Take(i, ev, d)) return false;
  out = intstr::IntOrString::FromInt(i);
  return true;
}

bool Take(RawJSON& out, const Event& ev, Decoder& d) {
  switch (ev.kind) {
    case Event::kNull:
      out = nullptr;
      return true;
    case Event::kBool:
      out = ev.b;
      return true;
    case Event::kInt64:
      out = ev.i;
      return true;
    case Event::kUint64:
      out = ev.u;
      return true;
    case Event::kDouble:
      out = ev.d;
      return true;
    case Event::kString:
      out = boost::json::string(ev.text);
      return true;
    case Event::kObject:
    case Event::kArray:
      // The scratch text can be shared because a capture takes every event until it closes, so a
      // second one cannot start meanwhile.
      d.PushCapture(ev, &d.Scratch(), &out);
      return true;
  }
  return true;
}

// ---- encoding --------------------------------------------------------------------------------

namespace {
// Characters that String() escapes, and 0xE2 (the first byte of U+2028 and U+2029).
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = true;
  t[0xE2] = true;
  return t;
}();
}  // namespace

// Plain bytes are copied in runs: start marks the first byte not yet written, and each escape
// first flushes the run before it. Text without special characters takes a single append.
void Writer::String(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.reserve(out_.size() + s.size() + 2);
  out_.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kSpecial[c]) continue;
    const char* esc = nullptr;
    char buf[7];
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      // U+2028 and U+2029 are escaped like Go does.
      if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. Adding 2 here and 1 in the loop passes all
        // three bytes.
        out_.append(s.data() + start, i - start);
        out_.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
        i += 2;
        start = i + 1;
      }
      // Another character that starts with E2, such as the euro sign (E2 82 AC), needs no escape
      // and stays part of the run.
      continue;
    }
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\r':
        esc = "\\r";
        break;
      case '\t':
        esc = "\\t";
        break;
      default:
        buf[0] = '\\';
        buf[1] = 'u';
        buf[2] = '0';
        buf[3] = '0';
        buf[4] = kHex[c >> 4];
        buf[5] = kHex[c & 0xF];
        buf[6] = 0;
        esc = buf;
    }
    out_.append(s.data() + start, i - start);
    out_.append(esc);
    start = i + 1;
  }
  out_.append(s.data() + start, s.size() - start);
  out_.push_back('"');
}

void Writer::Int(std::int64_t v) {
  // Large enough for the longest value, -9223372036854775808 with 20 characters, so the conversion
  // cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Uint(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Double(double v) {
  char buf[32];
  // Gives the shortest text that reads back as the same double; 1.0 is written as 1.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Json(const boost::json::value& v) {
  // Strings and keys go through String(), so nested values get the same escapes as typed fields.
  // Only null, booleans and numbers reach serialize() at the end.
  if (auto* s = v.if_string()) return String(*s);
  if (auto* o = v.if_object()) {
    out_.push_back('{');
    bool first = true;
    for (const auto& kv : *o) {
      if (!first) out_.push_back(',');
      first = false;
      String(kv.key());
      out_.push_back(':');
      Json(kv.value());
    }
    out_.push_back('}');
    return;
  }
  if (auto* a = v.if_array()) {
    out_.push_back('[');
    bool first = true;
    for (const auto& item : *a) {
      if (!first) out_.push_back(',');
      first = false;
      Json(item);
    }
    out_.push_back(']');
    return;
  }
  out_.append(boost::json::serialize(v));
}

void EncodeValue(const Bytes& v, Writer& w) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((v.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < v.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(v[i]) << 16) | (static_cast<unsigned char>(v[i + 1]) << 8) |
                            static_cast<unsigned char>(v[i + 2]);
    out += kBase64[n >> 18];
    out += kBase64[(n >> 12) & 63];
    out += kBase64[(n >> 6) & 63];
    out += kBase64[n & 63];
  }
  if (i + 1 == v.size()) {
    // One byte is left over: its 8 bits fill two characters, with zero bits at the end, and two
    // padding signs complete the group.
    const std::uint32_t n = static_cast<unsigned char>(v[i]) << 16;
    out += kBase64[n >> 18];
    out += kBase64[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == v.size()) {
    // Two bytes are left over. "Ma" gives the values 19, 22 and 4, written as TWE=.
    const std::uint32_t n = (static_cast<unsigned char>(v[i]) << 16) | (static_cast<unsigned char>(v[i + 1]) << 8);
    out += kBase64[n >> 18];
    out += kBase64[(n >> 12) & 63];
    out += kBase64[(n >> 6) & 63];
    out += '=';
  }
  w.String(out);
}

void EncodeValue(const metav1::Time& v, Writer& w) {
  // The zero time is written as null, and decoding null leaves a fresh time at zero, so an unset
  // time survives the round trip.
  if (v.IsZero()) return w.Null();
  w.String(v.String());
}

void EncodeValue(const metav1::MicroTime& v, Writer& w) {
  if (v.IsZero()) return w.Null();
  w.String(v.String());
}

void EncodeValue(const metav1::FieldsV1& v, Writer& w) {
  if (v.raw.empty()) return w.Null();
  // Written without parsing or escaping, so raw must already be valid JSON, as it is when
  // capture() produced it.
  w.Raw(v.raw);
}

void EncodeValue(const resource::Quantity& v, Writer& w) { w.String(v.String()); }

void EncodeValue(const intstr::IntOrString& v, Writer& w) {
  if (v.type == intstr::IntOrString::kString) {
    w.String(v.strVal);
  } else {
    w.Int(v.intVal);
  }
}

// ---- comparison ------------------------------------------------------------------------------

void Comparer::Diff(std::string_view a, std::string_view b) {
  // Differences beyond the limit are dropped without a sign in the list.
  if (Full()) return;
  if (path_.empty()) {
    diffs_.push_back(fmt::format("{} != {}", a, b));
    return;
  }
  std::string path;
  // The segments metadata, labels and map[app] become metadata.labels.map[app].
  for (const auto& seg : path_) {
    if (!path.empty()) path += '.';
    path += seg;
  }
  diffs_.push_back(fmt::format("{}: {} != {}", path, a, b));
}

std::string Text(double v) { return fmt::format("{}", v); }
std::string Text(const RawJSON& v) { return boost::json::serialize(v); }

void CompareValue(double a, double b, Comparer& c) {
  // Comparing the printed forms makes NaN equal to NaN, while 0.0 and -0.0 differ by the sign. The
  // difference itself shows the unrounded values.
  if (fmt::format("{:.10f}", a) != fmt::format("{:.10f}", b)) c.Diff(Text(a), Text(b));
}

void CompareUnknown(const UnknownFields& a, const UnknownFields& b, Comparer& c) {
  // A shortcut that spares parsing both sides; members that differ only in order pass the loops
  // below without a difference.
  if (a == b) return;
  const boost::json::object oa = a.Object();
  const boost::json::object ob = b.Object();
  for (const auto& kv : oa) {
    if (c.Full()) return;
    auto* other = ob.if_contains(kv.key());
    if (other && *other == kv.value()) continue;
    c.Push(std::string(kv.key()));
    c.Diff(Text(kv.value()), other ? Text(*other) : std::string(kMissingKey));
    c.Pop();
  }
  // The first loop covered the names in a, changed or missing in b; this one adds the names found
  // only in b.
  for (const auto& kv : ob) {
    if (c.Full()) return;
    if (oa.contains(kv.key())) continue;
    c.Push(std::string(kv.key()));
    c.Diff(kMissingKey, Text(kv.value()));
    c.Pop();
  }
}

// ---- merge -----------------------------------------------------------------------------------

void MergeValue(intstr::IntOrString& dst, const intstr::IntOrString& src, Merger& m) {
  // The type goes through a plain integer and back so that MergeSingle() can treat it like the
  // other parts. Type, number and string are merged one by one, each under the merger's options.
  std::int32_t type = dst.type;
  MergeSingle(type, static_cast<std::int32_t>(src.type), m);
  dst.type = static_cast<intstr::IntOrString::Type>(type);
  MergeSingle(dst.intVal, src.intVal, m);
  MergeSingle(dst.strVal, src.strVal, m);
}

void MergeUnknown(UnknownFields& dst, const UnknownFields& src, Merger& m) {
  if (src.empty()) return;
  // Taken before the loop, so the test for existing names sees dst as it was before the merge.
  const boost::json::object have = dst.Object();
  for (const auto& kv : src.Object()) {
    if (kv.value().is_null() && m.options.ignoreEmpty) continue;
    // A name new to dst is added; an existing one is replaced only with overwrite, and then as a
    // whole, without merging nested members. Names found only in dst stay.
    if (!have.contains(kv.key()) || m.options.overwrite) dst.Set(kv.key(), kv.value());
  }
}

}  // namespace kube::api::internal
