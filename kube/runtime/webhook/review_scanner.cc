#include "kube/runtime/webhook/review_scanner.h"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <cstring>

namespace kube::runtime::webhook::internal {
namespace {

namespace json = boost::json;

// A parser handler that accepts every event up to a number of values: the parser checks the
// syntax, nothing is built.
struct Validator {
  std::size_t values = 0;
  std::size_t maxValues = std::size_t(-1);
  bool count(json::error_code& ec) {
    if (++values <= maxValues) return true;
    ec = boost::system::errc::make_error_code(boost::system::errc::value_too_large);
    return false;
  }

  // NOLINTBEGIN(readability-identifier-naming): the names boost::json::basic_parser calls
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code& ec) { return count(ec); }
  bool on_object_end(std::size_t, json::error_code&) { return true; }
  bool on_array_begin(json::error_code& ec) { return count(ec); }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  bool on_key_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code& ec) { return count(ec); }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code& ec) { return count(ec); }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) { return count(ec); }
  bool on_double(double, json::string_view, json::error_code& ec) { return count(ec); }
  bool on_bool(bool, json::error_code& ec) { return count(ec); }
  bool on_null(json::error_code& ec) { return count(ec); }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
  // NOLINTEND(readability-identifier-naming)
};

// Walks the structure of a document, reading no more of it than the envelope needs. It does
// not check the JSON; on text that is not JSON it stays within the text, ends, and reports that
// it went wrong (Ok() false) where it can tell. On valid JSON it reads each value exactly.
class Scanner {
  static constexpr std::array<bool, 256> kBracketOrQuote = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'"', '{', '}', '[', ']'}) t[c] = true;
    return t;
  }();

 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool Ok() const { return ok_; }

  // The text of the value at the cursor, which moves past it.
  std::string_view Value() {
    skipSpace();
    const std::size_t start = i_;
    if (i_ == s_.size()) return fail();
    switch (s_[i_]) {
      case '"':
        skipString();
        break;
      case '{':
      case '[': {
        // Only quotes and brackets matter here: the bytes between them are passed by a table.
        std::size_t depth = 0;
        do {
          while (i_ < s_.size() && !kBracketOrQuote[static_cast<unsigned char>(s_[i_])]) ++i_;
          if (i_ == s_.size()) return fail();
          const char c = s_[i_];
          if (c == '"') {
            skipString();
            continue;
          }
          if (c == '{' || c == '[') {
            ++depth;
          } else {
            --depth;
          }
          ++i_;
        } while (depth > 0);
        break;
      }
      default:
        while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && !space(s_[i_])) ++i_;
        if (i_ == start) return fail();
    }
    if (!ok_) return {};
    return s_.substr(start, i_ - start);
  }

  // Calls fn(key) for each member of the object at the cursor; fn reads the value.
  template <typename Fn>
  void Members(Fn&& fn) {
    if (!AtObject()) {
      fail();
      return;
    }
    ++i_;  // '{'
    skipSpace();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return;
    }
    while (ok_) {
      const std::string key = Decode(Value());
      if (!expect(':')) return;
      fn(key);
      skipSpace();
      if (!ok_ || i_ == s_.size()) {
        fail();
        return;
      }
      const char next = s_[i_++];
      if (next == '}') return;
      if (next != ',') fail();
    }
  }

  bool AtObject() {
    skipSpace();
    return i_ < s_.size() && s_[i_] == '{';
  }

  // The text from the cursor on.
  std::string_view Rest() const { return s_.substr(i_); }

  // The text of the value at the cursor that someone else read: its first length bytes, less the
  // white space at their end; the cursor moves past them. A length of 0 means it could not be read.
  std::string_view Taken(std::size_t length) {
    if (length == 0 || length > s_.size() - i_) return fail();
    std::string_view text = s_.substr(i_, length);
    i_ += length;
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
  }

  // The string a JSON string token stands for; "" for any other token.
  static std::string Decode(std::string_view token) {
    if (token.size() < 2 || token.front() != '"') return {};
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return std::string(inner);
    json::error_code ec;
    json::value v = json::parse(token, ec);
    return !ec && v.is_string() ? std::string(v.get_string()) : std::string();
  }

 private:
  static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skipSpace() {
    while (i_ < s_.size() && space(s_[i_])) ++i_;
  }
  std::string_view fail() {
    ok_ = false;
    i_ = s_.size();
    return {};
  }
  bool expect(char c) {
    skipSpace();
    if (!ok_ || i_ == s_.size() || s_[i_] != c) {
      fail();
      return false;
    }
    ++i_;
    return true;
  }
  // Moves past the string at the cursor: to the first quote not escaped by an odd number of
  // backslashes (memchr finds the candidates quickly; strings are most of a review).
  void skipString() {
    std::size_t from = i_ + 1;  // past the opening quote
    while (true) {
      const void* q = from < s_.size() ? std::memchr(s_.data() + from, '"', s_.size() - from) : nullptr;
      if (q == nullptr) {
        fail();
        return;
      }
      const std::size_t quote = static_cast<const char*>(q) - s_.data();
      std::size_t backslashes = 0;
      while (quote - backslashes > i_ + 1 && s_[quote - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) {
        i_ = quote + 1;
        return;
      }
      from = quote + 1;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool ok_ = true;
};

std::string_view unlessNull(std::string_view text) { return text == "null" ? std::string_view() : text; }

// The envelope of a document (the members that matter, in a parsed document's reading); false
// when the walk found the text malformed.
bool readEnvelope(std::string_view body, ReviewEnvelope& out, const ObjectReader* read) {
  Scanner scan(body);
  out = ReviewEnvelope();
  if (!scan.AtObject()) return scan.Ok();
  out.isObject = true;
  scan.Members([&](const std::string& key) {
    if (key == "apiVersion") {
      out.apiVersion = Scanner::Decode(scan.Value());
    } else if (key == "kind") {
      out.kind = Scanner::Decode(scan.Value());
    } else if (key == "request" && scan.AtObject()) {
      out = ReviewEnvelope{.isObject = true, .apiVersion = out.apiVersion, .kind = out.kind, .hasRequest = true};
      scan.Members([&](const std::string& k) {
        if (read != nullptr && (k == "object" || k == "oldObject") && scan.AtObject()) {
          const bool old = k == "oldObject";
          (old ? out.oldObject : out.object) = scan.Taken((*read)(old, scan.Rest()));
          return;
        }
        const std::string_view v = scan.Value();
        if (k == "uid") out.uid = Scanner::Decode(v);
        if (k == "operation") out.operation = Scanner::Decode(v);
        if (k == "name") out.name = Scanner::Decode(v);
        if (k == "namespace") out.namespace_ = Scanner::Decode(v);
        if (k == "object") out.object = unlessNull(v);
        if (k == "oldObject") out.oldObject = unlessNull(v);
      });
    } else if (key == "request") {
      // A later request member replaces an earlier one, as in a parsed document.
      out = ReviewEnvelope{.isObject = true, .apiVersion = out.apiVersion, .kind = out.kind};
      scan.Value();
    } else {
      scan.Value();
    }
  });
  return scan.Ok();
}

}  // namespace

kelp::Error ScanReview(std::string_view body, std::size_t maxDepth, ReviewEnvelope& out, std::size_t maxValues) {
  json::parse_options options;
  options.max_depth = maxDepth;
  json::basic_parser<Validator> parser(options);
  parser.handler().maxValues = maxValues;
  json::error_code ec;
  const std::size_t n = parser.write_some(false, body.data(), body.size(), ec);
  if (!ec && n < body.size()) ec = json::error::extra_data;
  if (ec && parser.handler().values > maxValues) {
    return kelp::Errorf("the review has more than {} values (members and elements)", maxValues);
  }
  if (ec) return kelp::Error::New(ec.message());
  (void)readEnvelope(body, out, nullptr);
  return {};
}

bool ReadEnvelope(std::string_view body, ReviewEnvelope& out, const ObjectReader* read) {
  return readEnvelope(body, out, read);
}

bool CheckReviewAround(std::string_view body, std::size_t maxDepth, std::size_t maxValues,
                       std::span<const std::string_view> leave, std::size_t& valuesLeft) {
  json::parse_options options;
  options.max_depth = maxDepth;
  json::basic_parser<Validator> parser(options);
  parser.handler().maxValues = maxValues;
  json::error_code ec;
  // Feeds text to the parser; false when the text is not taken whole.
  auto feed = [&](std::string_view text, bool more) {
    const std::size_t n = parser.write_some(more, text.data(), text.size(), ec);
    return !ec && n == text.size();
  };
  std::size_t at = 0;
  for (std::string_view text : leave) {
    const std::size_t start = static_cast<std::size_t>(text.data() - body.data());
    if (start < at || start + text.size() > body.size()) return false;
    if (!feed(body.substr(at, start - at), true) || !feed("null", true)) return false;
    at = start + text.size();
  }
  if (!feed(body.substr(at), false)) return false;
  valuesLeft = maxValues - (parser.handler().values - leave.size());
  return true;
}

}  // namespace kube::runtime::webhook::internal
