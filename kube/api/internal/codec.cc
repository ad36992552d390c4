// The non-generic parts of the codec, comparison and merge: scalars with their own JSON form,
// the writer, error paths.
#include <fmt/format.h>

#include <boost/json.hpp>

#include "kube/api/internal/compare.h"
#include "kube/api/internal/decode.h"
#include "kube/api/internal/encode.h"
#include "kube/api/internal/merge.h"
#include "kube/api/json.h"

namespace kube::api::internal {
namespace {

std::string_view kindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// ---- decoding --------------------------------------------------------------------------------

std::string DecodeError::Path() const {
  std::string out;
  for (auto it = reversedPath.rbegin(); it != reversedPath.rend(); ++it) {
    if (!out.empty() && (*it)[0] != '[') out += '.';
    out += *it;
  }
  return out;
}

bool DecodeError::Expected(std::string_view what, const boost::json::value& got) {
  return Fail(fmt::format("expected {}, got {}", what, kindName(got)));
}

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
    if (in[i] != '=') return false;
  }
  return in.size() % 4 == 0 && pad <= 2;
}

kelp::Error DecodeFailure(std::string_view typeName, const DecodeError& e) {
  const std::string path = e.Path();
  if (path.empty()) return kelp::Errorf("unable to decode {}: {}", typeName, e.problem);
  return kelp::Errorf("unable to decode {}: {}: {}", typeName, path, e.problem);
}

kelp::Error ParseJSON(std::string_view json, boost::json::storage_ptr resource,
                      boost::json::value& out) {
  boost::json::parse_options options;
  options.max_depth = kMaxJSONDepth;
  boost::json::stream_parser p(std::move(resource), options);
  boost::system::error_code ec;
  const std::size_t n = p.write_some(json.data(), json.size(), ec);
  if (!ec && n < json.size()) ec = boost::json::error::extra_data;
  if (!ec) p.finish(ec);
  if (ec) return kelp::Errorf("invalid JSON at offset {}: {}", n, ec.message());
  out = p.release();
  return {};
}

std::string SerializeCompact(const boost::json::value& v) { return boost::json::serialize(v); }

bool DecodeValue(const boost::json::value& v, Bytes& out, DecodeError& e) {
  if (v.is_null()) return true;
  auto* s = v.if_string();
  if (!s) return e.Expected("base64 string", v);
  if (!DecodeBase64(*s, out)) return e.Fail("illegal base64 data");
  return true;
}

bool DecodeValue(const boost::json::value& v, metav1::Time& out, DecodeError& e) {
  if (v.is_null()) return true;
  auto* s = v.if_string();
  if (!s) return e.Expected("RFC 3339 time string", v);
  auto t = metav1::Time::Parse(*s);
  if (!t) return e.Fail(t.error().message());
  out = *t;
  return true;
}

bool DecodeValue(const boost::json::value& v, metav1::MicroTime& out, DecodeError& e) {
  if (v.is_null()) return true;
  auto* s = v.if_string();
  if (!s) return e.Expected("RFC 3339 time string", v);
  auto t = metav1::MicroTime::Parse(*s);
  if (!t) return e.Fail(t.error().message());
  out = *t;
  return true;
}

bool DecodeValue(const boost::json::value& v, metav1::FieldsV1& out, DecodeError& e) {
  if (v.is_null()) return true;
  if (!v.is_object()) return e.Expected("object", v);
  out.raw = SerializeCompact(v);
  return true;
}

bool DecodeValue(const boost::json::value& v, resource::Quantity& out, DecodeError& e) {
  std::string text;
  if (v.is_null()) {
    return true;
  } else if (auto* s = v.if_string()) {
    text.assign(s->data(), s->size());
  } else if (auto* i = v.if_int64()) {
    text = std::to_string(*i);
  } else if (auto* u = v.if_uint64()) {
    text = std::to_string(*u);
  } else if (auto* d = v.if_double()) {
    text = fmt::format("{}", *d);
  } else {
    return e.Expected("quantity", v);
  }
  auto q = resource::Quantity::Parse(text);
  if (!q) return e.Fail(q.error().message());
  out = *q;
  return true;
}

bool DecodeValue(const boost::json::value& v, intstr::IntOrString& out, DecodeError& e) {
  if (v.is_null()) return true;
  if (auto* s = v.if_string()) {
    out = intstr::IntOrString::FromString(std::string(*s));
    return true;
  }
  std::int32_t i = 0;
  if (!v.is_int64() && !v.is_uint64()) return e.Expected("integer or string", v);
  if (!DecodeValue(v, i, e)) return false;
  out = intstr::IntOrString::FromInt(i);
  return true;
}

bool DecodeValue(const boost::json::value& v, RawJSON& out, DecodeError&) {
  out = boost::json::value(v, boost::json::storage_ptr());
  return true;
}

// ---- encoding --------------------------------------------------------------------------------

void Writer::String(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    char buf[7];
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      // U+2028 and U+2029 are escaped like Go does.
      if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        out_.append(s.data() + start, i - start);
        out_.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
        i += 2;
        start = i + 1;
      }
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
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Json(const boost::json::value& v) {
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
  out.reserve((v.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < v.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(v[i]) << 16) |
                            (static_cast<unsigned char>(v[i + 1]) << 8) |
                            static_cast<unsigned char>(v[i + 2]);
    out += kBase64[n >> 18];
    out += kBase64[(n >> 12) & 63];
    out += kBase64[(n >> 6) & 63];
    out += kBase64[n & 63];
  }
  if (i + 1 == v.size()) {
    const std::uint32_t n = static_cast<unsigned char>(v[i]) << 16;
    out += kBase64[n >> 18];
    out += kBase64[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == v.size()) {
    const std::uint32_t n =
        (static_cast<unsigned char>(v[i]) << 16) | (static_cast<unsigned char>(v[i + 1]) << 8);
    out += kBase64[n >> 18];
    out += kBase64[(n >> 12) & 63];
    out += kBase64[(n >> 6) & 63];
    out += '=';
  }
  w.String(out);
}

void EncodeValue(const metav1::Time& v, Writer& w) {
  if (v.IsZero()) return w.Null();
  w.String(v.String());
}

void EncodeValue(const metav1::MicroTime& v, Writer& w) {
  if (v.IsZero()) return w.Null();
  w.String(v.String());
}

void EncodeValue(const metav1::FieldsV1& v, Writer& w) {
  if (v.raw.empty()) return w.Null();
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
  if (Full()) return;
  if (path_.empty()) {
    diffs_.push_back(fmt::format("{} != {}", a, b));
    return;
  }
  std::string path;
  for (const auto& seg : path_) {
    if (!path.empty()) path += '.';
    path += seg;
  }
  diffs_.push_back(fmt::format("{}: {} != {}", path, a, b));
}

std::string Text(double v) { return fmt::format("{}", v); }
std::string Text(const RawJSON& v) { return boost::json::serialize(v); }

void CompareValue(double a, double b, Comparer& c) {
  if (fmt::format("{:.10f}", a) != fmt::format("{:.10f}", b)) c.Diff(Text(a), Text(b));
}

void CompareUnknown(const UnknownFields& a, const UnknownFields& b, Comparer& c) {
  if (a == b) return;
  static const boost::json::object kEmpty;
  const auto& oa = a.get() ? *a.get() : kEmpty;
  const auto& ob = b.get() ? *b.get() : kEmpty;
  for (const auto& kv : oa) {
    if (c.Full()) return;
    auto* other = ob.if_contains(kv.key());
    if (other && *other == kv.value()) continue;
    c.Push(std::string(kv.key()));
    c.Diff(Text(kv.value()), other ? Text(*other) : std::string(kMissingKey));
    c.Pop();
  }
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
  std::int32_t type = dst.type;
  MergeSingle(type, static_cast<std::int32_t>(src.type), m);
  dst.type = static_cast<intstr::IntOrString::Type>(type);
  MergeSingle(dst.intVal, src.intVal, m);
  MergeSingle(dst.strVal, src.strVal, m);
}

void MergeUnknown(UnknownFields& dst, const UnknownFields& src, Merger& m) {
  const auto* fields = src.get();
  if (!fields) return;
  for (const auto& kv : *fields) {
    const auto* have = dst.get() ? dst.get()->if_contains(kv.key()) : nullptr;
    if (kv.value().is_null() && m.options.ignoreEmpty) continue;
    if (!have || m.options.overwrite) dst.Set(kv.key(), kv.value());
  }
}

}  // namespace kube::api::internal
