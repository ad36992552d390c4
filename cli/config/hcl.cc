// HCL configuration files as they are used for settings: attributes (key = value), nested
// blocks (name { ... }, labels nest further: name "label" { ... }), texts in double quotes,
// numbers, booleans, null, lists and inline objects; #, // and /* */ comments.
#include <cmath>
#include <cstdio>

#include "cli/config/internal/codecs.h"
#include "cli/internal/text.h"

namespace kelp::cli::config::internal {
namespace {

// Newlines are tokens because they end an attribute. "=" and ":" share kEqual, so both assign.
enum class Tok { kIdent, kString, kNumber, kLBrace, kRBrace, kLBrack, kRBrack, kEqual, kComma, kNewline, kEnd };

// For a string, text holds the content with escapes already resolved and without quotes; line is
// the line the token starts on.
struct Token {
  Tok kind;
  std::string text;
  size_t line;
};

bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// A dash or dot may follow but not start a name: log-file is one key, while -5 is read as a
// number.
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Cuts the text into tokens on demand, one for each call of Next. It keeps a view, so the text
// must outlive it.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  Result<Token> Next() {
    for (;;) {
      while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
      if (pos_ >= s_.size()) return Token{Tok::kEnd, "", line_};
      char c = s_[pos_];
      // Stops in front of the newline, so a line comment after a value still lets the newline end
      // the attribute.
      if (c == '#' || (c == '/' && peek(1) == '/')) {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        continue;
      }
      if (c == '/' && peek(1) == '*') {
        size_t start = line_;
        pos_ += 2;
        // Newlines in a block comment are counted but give no token, so such a comment doesn't end
        // an attribute.
        while (pos_ < s_.size() && !(s_[pos_] == '*' && peek(1) == '/')) {
          if (s_[pos_] == '\n') ++line_;
          ++pos_;
        }
        if (pos_ >= s_.size()) return LineError(start, "unterminated comment");
        pos_ += 2;
        continue;
      }
      break;
    }
    char c = s_[pos_];
    size_t line = line_;
    switch (c) {
      case '\n':
        ++pos_;
        ++line_;
        return Token{Tok::kNewline, "\n", line};
      case '{':
        ++pos_;
        return Token{Tok::kLBrace, "{", line};
      case '}':
        ++pos_;
        return Token{Tok::kRBrace, "}", line};
      case '[':
        ++pos_;
        return Token{Tok::kLBrack, "[", line};
      case ']':
        ++pos_;
        return Token{Tok::kRBrack, "]", line};
      case '=':
      case ':':
        ++pos_;
        return Token{Tok::kEqual, std::string(1, c), line};
      case ',':
        ++pos_;
        return Token{Tok::kComma, ",", line};
      case '"':
        return str();
      default:
        break;
    }
    // Collects the characters loosely and leaves the checking to Parser::expr. A sign inside is
    // accepted only right after e or E: 1e-5 is one token, 1-2 is two.
    if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
      size_t start = pos_++;
      while (pos_ < s_.size() &&
             ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E' ||
              ((s_[pos_] == '-' || s_[pos_] == '+') && (s_[pos_ - 1] == 'e' || s_[pos_ - 1] == 'E')))) {
        ++pos_;
      }
      return Token{Tok::kNumber, std::string(s_.substr(start, pos_ - start)), line};
    }
    if (identStart(c)) {
      size_t start = pos_;
      while (pos_ < s_.size() && identChar(s_[pos_])) ++pos_;
      return Token{Tok::kIdent, std::string(s_.substr(start, pos_ - start)), line};
    }
    return LineError(line, "unexpected character " + cli::internal::Quote(std::string(1, c)));
  }

 private:
  // Returns a null character past the end, so callers can compare without a bounds check.
  char peek(size_t k) const { return pos_ + k < s_.size() ? s_[pos_ + k] : '\0'; }

  // Starts on the opening quote and leaves pos_ behind the closing one. A bare newline inside is
  // an error, which names the line the string began on.
  Result<Token> str() {
    size_t line = line_;
    ++pos_;
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c == '\n') return LineError(line, "unterminated string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character of the text falls through to the unterminated error
      // below.
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        // Unknown escapes keep their backslash, so \d stays two characters.
        default:
          out += '\\';
          out += e;
      }
    }
    if (pos_ >= s_.size()) return LineError(line, "unterminated string");
    ++pos_;
    return Token{Tok::kString, out, line};
  }

  std::string_view s_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

// A recursive descent parser with one token of lookahead in tok_. A parsing method expects tok_ on
// the first token of its construct and, on success, leaves it on the first one after. Blocks and
// inline objects share body().
class Parser {
 public:
  explicit Parser(std::string_view text) : lex_(text) {}

  // The first advance() replaces the initial tok_, which is a mere filler.
  Result<Value::Map> File() {
    if (Error e = advance()) return e;
    Value::Map m;
    if (Error e = body(m, true)) return e;
    return m;
  }

 private:
  Error advance() {
    auto t = lex_.Next();
    if (!t.ok()) return t.error();
    tok_ = std::move(*t);
    return {};
  }

  Error unexpected(std::string_view where) {
    std::string what = tok_.kind == Tok::kEnd       ? "end of file"
                       : tok_.kind == Tok::kNewline ? "newline"
                                                    : cli::internal::Quote(tok_.text);
    return LineError(tok_.line, "unexpected " + what + " " + std::string(where));
  }

  // Commas count like newlines between entries, which lets body() also read { a = 1, b = 2 }.
  Error skipSeparators() {
    while (tok_.kind == Tok::kNewline || tok_.kind == Tok::kComma) {
      if (Error e = advance()) return e;
    }
    return {};
  }

  // Takes from by value and moves its entries out (a plain loop variable, not a structured
  // binding, so the checks see the moves).
  static void merge(Value::Map& into, Value::Map from) {
    for (auto& entry : from) {
      auto it = into.find(entry.first);
      // Two maps are joined entry by entry, so repeated log blocks add up to one; in other cases
      // the later value replaces the earlier.
      if (it != into.end() && it->second.IsMap() && entry.second.IsMap()) {
        merge(it->second.AsMap(), std::move(entry.second.AsMap()));
      } else {
        into[entry.first] = std::move(entry.second);
      }
    }
  }

  // Nesting deeper than this is refused rather than risking the stack.
  static constexpr int kMaxDepth = 256;

  // body() and expr() both count a level, so an inline object costs two and a list one. The file's
  // own body is level 1, so in "a = [[[..." the 256th bracket is refused.
  Error enter() { return ++depth_ > kMaxDepth ? LineError(tok_.line, "nesting too deep") : Error{}; }

  // Reads entries up to the end of the text if top is set, otherwise up to and including the
  // closing brace.
  Error body(Value::Map& m, bool top) {
    if (Error e = enter()) return e;
    // Gives the level back on every return from here on. It is created after enter() so that it
    // sees the raised count.
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    for (;;) {
      if (Error e = skipSeparators()) return e;
      if (tok_.kind == Tok::kEnd) {
        return top ? Error{} : LineError(tok_.line, "missing closing brace");
      }
      if (tok_.kind == Tok::kRBrace) {
        if (top) return unexpected("at the top level");
        return advance();
      }
      if (tok_.kind != Tok::kIdent && tok_.kind != Tok::kString) return unexpected(", expected a key");
      std::vector<std::string> path{tok_.text};
      if (Error e = advance()) return e;
      if (tok_.kind == Tok::kEqual) {
        if (Error e = advance()) return e;
        auto v = expr();
        if (!v.ok()) return v.error();
        // An attribute replaces what the key held before, even a block; only blocks are merged.
        m[path[0]] = std::move(*v);
        // Two attributes on one line need a comma between them. The end and a closing brace are
        // left for the top of the loop.
        if (tok_.kind != Tok::kNewline && tok_.kind != Tok::kComma && tok_.kind != Tok::kEnd &&
            tok_.kind != Tok::kRBrace) {
          return unexpected("after a value");
        }
        continue;
      }
      // Labels may be quoted or bare: file "path" {} gives the path {file, path}.
      while (tok_.kind == Tok::kString || tok_.kind == Tok::kIdent) {
        path.push_back(tok_.text);
        if (Error e = advance()) return e;
      }
      if (tok_.kind != Tok::kLBrace) return unexpected(", expected \"=\" or a block");
      if (Error e = advance()) return e;
      Value::Map inner;
      if (Error e = body(inner, false)) return e;
      Value::Map block = std::move(inner);
      // Wraps the block from the last label outwards, leaving path[0] to the merge. With {a, b,
      // c}, i takes 2 and then 1, giving {b: {c: block}}. Testing before the decrement keeps the
      // unsigned i from wrapping.
      for (size_t i = path.size(); i-- > 1;) block = Value::Map{{path[i], Value(std::move(block))}};
      merge(m, Value::Map{{path[0], Value(std::move(block))}});
    }
  }

  Result<Value> expr() {
    if (Error e = enter()) return e;
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    // A copy, because advance() overwrites tok_ before the text is used.
    Token t = tok_;
    switch (t.kind) {
      case Tok::kString:
        if (Error e = advance()) return e;
        return Value(t.text);
      case Tok::kNumber: {
        if (Error e = advance()) return e;
        // Integers are tried first so that 7 stays an integer and doesn't become a double.
        if (auto i = cli::internal::ParseInt(t.text)) return Value(static_cast<std::int64_t>(*i));
        try {
          size_t used = 0;
          double d = std::stod(t.text, &used);
          // stod stops at the first character it can't use: of 1.2.3 it takes three out of five,
          // so the token is refused. For a lone "-" or a number out of range it throws, which ends
          // in the same error.
          if (used == t.text.size()) return Value(d);
        } catch (const std::exception&) {
        }
        return LineError(t.line, "invalid number " + cli::internal::Quote(t.text));
      }
      case Tok::kIdent:
        if (t.text == "true" || t.text == "false" || t.text == "null") {
          if (Error e = advance()) return e;
          return t.text == "null" ? Value() : Value(t.text == "true");
        }
        // Bare words aren't texts: level = debug fails, level = "debug" works.
        return unexpected("as a value");
      case Tok::kLBrack: {
        if (Error e = advance()) return e;
        Value::List l;
        for (;;) {
          // Skipping commas here allows one after the last item, as in ["a", "b",].
          if (Error e = skipSeparators()) return e;
          if (tok_.kind == Tok::kRBrack) break;
          auto v = expr();
          if (!v.ok()) return v.error();
          l.push_back(std::move(*v));
          // Only newlines are skipped, so that the check below still sees whether a comma or
          // bracket follows; a newline alone doesn't separate items.
          if (Error e = skipNewlines()) return e;
          if (tok_.kind != Tok::kComma && tok_.kind != Tok::kRBrack) return unexpected("in a list");
        }
        if (Error e = advance()) return e;
        return Value(std::move(l));
      }
      case Tok::kLBrace: {
        if (Error e = advance()) return e;
        Value::Map m;
        if (Error e = body(m, false)) return e;
        return Value(std::move(m));
      }
      default:
        return unexpected("as a value");
    }
  }

  Error skipNewlines() {
    while (tok_.kind == Tok::kNewline) {
      if (Error e = advance()) return e;
    }
    return {};
  }

  Lexer lex_;
  Token tok_{Tok::kEnd, "", 1};
  int depth_ = 0;
};

// The counterpart of Lexer::str. A newline has to be escaped because the lexer refuses a bare one
// in a string.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Leaves a key bare only if the lexer would read it back as one identifier; an empty key or one
// like 1a is quoted.
std::string key(const std::string& k) {
  bool bare = !k.empty() && identStart(k[0]);
  for (char c : k) bare = bare && identChar(c);
  return bare ? k : quote(k);
}

std::string value(const Value& v) {
  if (v.IsNull()) return "null";
  if (v.IsBool() || v.IsInt()) return v.ToText();
  if (v.IsDouble()) {
    std::string d = FormatFloat(v.AsDouble());
    // HCL has no number literal for infinity or NaN, so these are written as texts.
    if (!std::isfinite(v.AsDouble())) return quote(d);
    // The added ".0" keeps a whole double from being read back as an integer: 2 is written as 2.0.
    return d.find_first_of(".eE") == std::string::npos ? d + ".0" : d;
  }
  if (v.IsList()) {
    std::string out = "[";
    for (size_t i = 0; i < v.AsList().size(); ++i) {
      if (i) out += ", ";
      out += value(v.AsList()[i]);
    }
    return out + "]";
  }
  // Reached for maps inside lists, as write() turns the others into blocks.
  if (v.IsMap()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, item] : v.AsMap()) {
      out += (first ? " " : ", ") + key(k) + " = " + value(item);
      first = false;
    }
    return out + (first ? "}" : " }");
  }
  return quote(v.ToText());
}

// Writes plain attributes first and blocks in a second pass, so the attributes of a level stand
// together above its blocks.
void write(const Value::Map& m, const std::string& indent, std::string& out) {
  for (const auto& [k, v] : m) {
    if (!v.IsMap()) out += indent + key(k) + " = " + value(v) + "\n";
  }
  for (const auto& [k, v] : m) {
    if (!v.IsMap()) continue;
    // Puts an empty line before a block, except at the very start and directly below an opening
    // brace, where the text ends in "{\n".
    if (!out.empty() && out.back() == '\n' && out.size() > 1 && out[out.size() - 2] != '{') {
      out += "\n";
    }
    out += indent + key(k) + " {\n";
    write(v.AsMap(), indent + "  ", out);
    out += indent + "}\n";
  }
}

}  // namespace

Result<Value::Map> DecodeHcl(std::string_view text) { return Parser(text).File(); }

std::string EncodeHcl(const Value::Map& tree) {
  std::string out;
  write(tree, "", out);
  return out;
}

}  // namespace kelp::cli::config::internal
