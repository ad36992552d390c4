/*
 * Builds, prints, parses and matches label selectors. Parsing has two stages: lex() turns the text
 * into a token list closed by an end token, and Parser walks that list and passes key, operator
 * and values to Requirement::New, so parsed and hand-built requirements meet the same checks.
 * Selector::Add then places the requirement by key, which is why the printed order can differ from
 * the input order. Failures come back as kelp::Result errors: field errors for bad keys and
 * values, found/expected messages for bad syntax.
 */
#include "kube/api/label_selector.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "kube/validation/field/error.h"
#include "kube/validation/field/path.h"
#include "kube/validation/names.h"

namespace kube::client::labels {
namespace {

namespace field = kube::validation::field;

struct OperatorNameEntry {
  Operator op;
  std::string_view name;
};
// The order here is visible to callers: ParseOperator lists the supported names in table order
// when it rejects a name.
constexpr std::array<OperatorNameEntry, 9> kOperatorNames = {{
    {Operator::kDoesNotExist, "!"},
    {Operator::kEquals, "="},
    {Operator::kDoubleEquals, "=="},
    {Operator::kIn, "in"},
    {Operator::kNotEquals, "!="},
    {Operator::kNotIn, "notin"},
    {Operator::kExists, "exists"},
    {Operator::kGreaterThan, "gt"},
    {Operator::kLessThan, "lt"},
}};

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::optional<field::Error> validateKey(std::string_view key, const field::Path& path) {
  std::vector<std::string> errs = kube::validation::IsQualifiedName(key);
  if (errs.empty()) return std::nullopt;
  return field::Invalid(path, std::string(key), join(errs, "; "));
}

// Accepts a base-10 integer that fills the whole string and fits int64_t: "12" passes, while "12a"
// stops short of the end and "9223372036854775808" is out of range, so both fail.
bool parseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  const char* first = s.data();
  if (*first == '+') ++first;  // Go's ParseInt takes a leading sign
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

std::string_view OperatorName(Operator op) {
  for (const auto& e : kOperatorNames) {
    if (e.op == op) return e.name;
  }
  return "";
}

kelp::Result<Operator> ParseOperator(std::string_view name) {
  for (const auto& e : kOperatorNames) {
    if (e.name == name) return e.op;
  }
  std::vector<std::string> supported;
  supported.reserve(kOperatorNames.size());

  for (const auto& e : kOperatorNames) supported.emplace_back(e.name);
  return field::ToAggregate({field::NotSupported(field::Path::New("operator"), std::string(name), supported)});
}

// The checks go on after a failure, so one call can report key, count and value problems together,
// in that order.
kelp::Result<Requirement> Requirement::New(std::string key, Operator op, std::vector<std::string> values) {
  field::ErrorList errs;
  if (auto e = validateKey(key, field::Path::New("key"))) errs.push_back(*e);
  const field::Path valuePath = field::Path::New("values");
  // Captures values by reference and reports the list as passed in, so values must stay unmoved
  // until the final return.
  auto invalidValues = [&](std::string_view detail) {
    errs.push_back(field::Invalid(valuePath, field::Value::Strings(values), detail));
  };
  switch (op) {
    case Operator::kIn:
    case Operator::kNotIn:
      if (values.empty()) invalidValues("for 'in', 'notin' operators, values set can't be empty");
      break;
    case Operator::kEquals:
    case Operator::kDoubleEquals:
    case Operator::kNotEquals:
      if (values.size() != 1) invalidValues("exact-match compatibility requires one single value");
      break;
    case Operator::kExists:
    case Operator::kDoesNotExist:
      if (!values.empty()) invalidValues("values set must be empty for exists and does not exist");
      break;
    case Operator::kGreaterThan:
    case Operator::kLessThan:
      if (values.size() != 1) {
        invalidValues("for 'Gt', 'Lt' operators, exactly one value is required");
      }
      // Runs even when the count is wrong: {"1", "x"} yields both the count error and an integer
      // error at values[1].
      for (size_t i = 0; i < values.size(); ++i) {
        int64_t n = 0;
        if (!parseInt64(values[i], n)) {
          errs.push_back(
              field::Invalid(valuePath.Index(i), values[i], "for 'Gt', 'Lt' operators, the value must be an integer"));
        }
      }
      break;
  }
  // Applies to every operator, on top of the integer check: "-3" is an integer but does not start
  // with an alphanumeric character, so it is rejected here as a bound for kGreaterThan.
  for (size_t i = 0; i < values.size(); ++i) {
    std::vector<std::string> msgs = kube::validation::IsValidLabelValue(values[i]);
    if (!msgs.empty()) {
      errs.push_back(field::Invalid(valuePath.Index(i).Key(key), values[i], join(msgs, "; ")));
    }
  }
  if (kelp::Error err = field::ToAggregate(errs)) return err;
  return Requirement(std::move(key), op, std::move(values));
}

// A missing label and an empty one differ: nullopt satisfies notin, != and !key, while "" counts
// as present and is compared like other values.
bool Requirement::MatchesValue(std::optional<std::string_view> value) const {
  auto has = [&](std::string_view v) { return std::find(values_.begin(), values_.end(), v) != values_.end(); };
  switch (op_) {
    case Operator::kIn:
    case Operator::kEquals:
    case Operator::kDoubleEquals:
      return value.has_value() && has(*value);
    case Operator::kNotIn:
    case Operator::kNotEquals:
      return !value.has_value() || !has(*value);
    case Operator::kExists:
      return value.has_value();
    case Operator::kDoesNotExist:
      return !value.has_value();
    case Operator::kGreaterThan:
    case Operator::kLessThan: {
      int64_t have = 0;
      int64_t want = 0;
      // A label that is no integer does not match, whichever way the comparison goes: "x" fails
      // both n<3 and n>3, so the two operators are not complements.
      if (!value.has_value() || values_.size() != 1 || !parseInt64(*value, have) ||
          !parseInt64(values_.front(), want)) {
        return false;
      }
      return op_ == Operator::kGreaterThan ? have > want : have < want;
    }
  }
  return false;
}

std::string Requirement::String() const {
  std::string out;
  if (op_ == Operator::kDoesNotExist) out += "!";
  out += key_;
  switch (op_) {
    case Operator::kEquals:
      out += "=";
      break;
    case Operator::kDoubleEquals:
      out += "==";
      break;
    case Operator::kNotEquals:
      out += "!=";
      break;
    case Operator::kIn:
      out += " in ";
      break;
    case Operator::kNotIn:
      out += " notin ";
      break;
    case Operator::kGreaterThan:
      out += ">";
      break;
    case Operator::kLessThan:
      out += "<";
      break;
    case Operator::kExists:
    case Operator::kDoesNotExist:
      return out;
  }
  bool set = op_ == Operator::kIn || op_ == Operator::kNotIn;
  if (set) out += "(";
  // Sorts a copy, so Values() keeps the given order while notin {b, a} prints as "(a,b)".
  std::vector<std::string> sorted = values_;
  std::sort(sorted.begin(), sorted.end());
  out += join(sorted, ",");
  if (set) out += ")";
  return out;
}

// Leaves this selector untouched, so the result must be assigned, as in s = s.Add(r).
Selector Selector::Add(Requirement r) const {
  Selector out = *this;
  // upper_bound lands after equal keys, so requirements on one key keep their insertion order:
  // adding a second "app" to app, zone puts it at index 1. The search reads r.key() by reference
  // and has to finish before r is moved below.
  auto pos = std::upper_bound(out.requirements_.begin(), out.requirements_.end(), r.key(),
                              [](const std::string& key, const Requirement& x) { return key < x.key(); });
  out.requirements_.insert(pos, std::move(r));
  return out;
}

std::string Selector::String() const {
  std::string out;
  for (size_t i = 0; i < requirements_.size(); ++i) {
    if (i > 0) out += ",";
    out += requirements_[i].String();
  }
  return out;
}

// ---- parsing ----

namespace {

enum class Token {
  kError,
  kEnd,
  kClosedPar,
  kComma,
  kDoesNotExist,
  kDoubleEquals,
  kEquals,
  kGreaterThan,
  kIdentifier,
  kIn,
  kLessThan,
  kNotEquals,
  kNotIn,
  kOpenPar,
};

struct Item {
  Token tok;
  std::string literal;
};

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isSpecial(char c) { return c == '=' || c == '!' || c == '(' || c == ')' || c == ',' || c == '>' || c == '<'; }

// Compares the whole word, so "in" is a keyword but "inner" is not. The words exists, gt and lt
// are absent, so in a selector they lex as identifiers.
std::optional<Token> literalToken(std::string_view s) {
  if (s == ")") return Token::kClosedPar;
  if (s == ",") return Token::kComma;
  if (s == "!") return Token::kDoesNotExist;
  if (s == "==") return Token::kDoubleEquals;
  if (s == "=") return Token::kEquals;
  if (s == ">") return Token::kGreaterThan;
  if (s == "in") return Token::kIn;
  if (s == "<") return Token::kLessThan;
  if (s == "!=") return Token::kNotEquals;
  if (s == "notin") return Token::kNotIn;
  if (s == "(") return Token::kOpenPar;
  return std::nullopt;
}

// Splits at white space and special characters without judging the words; key and value rules are
// applied later. The list ends with kEnd, which Parser relies on to stop advancing.
std::vector<Item> lex(std::string_view s) {
  std::vector<Item> items;
  size_t pos = 0;
  while (true) {
    while (pos < s.size() && isWhitespace(s[pos])) ++pos;
    if (pos >= s.size()) {
      items.push_back({Token::kEnd, ""});
      return items;
    }
    if (isSpecial(s[pos])) {
      // Longest run of special characters that still forms an operator.
      std::string buffer;
      std::optional<Item> last;
      // Tries one more character each round and keeps the last match: "!" grows to "!=", whereas
      // ",," stops after the first "," because the pair is no operator. "===" gives "==" and then
      // "=".
      while (pos < s.size() && isSpecial(s[pos])) {
        buffer += s[pos];
        if (auto t = literalToken(buffer)) {
          last = Item{*t, buffer};
          ++pos;
        } else if (last) {
          break;
        } else {
          ++pos;
        }
      }
      if (!last) {
        items.push_back({Token::kError, "error expected: keyword found '" + buffer + "'"});
        items.push_back({Token::kEnd, ""});
        return items;
      }
      items.push_back(*last);
      continue;
    }
    size_t start = pos;
    while (pos < s.size() && !isSpecial(s[pos]) && !isWhitespace(s[pos])) ++pos;
    std::string word(s.substr(start, pos - start));
    Token t = Token::kIdentifier;
    if (auto lt = literalToken(word)) t = *lt;
    items.push_back({t, std::move(word)});
  }
}

class Parser {
 public:
  explicit Parser(std::vector<Item> items) : items_(std::move(items)) {}

  kelp::Result<Selector> parse() {
    Selector sel;
    while (true) {
      auto [tok, lit] = lookahead(true);
      switch (tok) {
        case Token::kIdentifier:
        case Token::kDoesNotExist: {
          auto r = parseRequirement();
          if (!r.ok()) return kelp::Errorf("unable to parse requirement: {}", r.error());
          sel = sel.Add(*std::move(r));
          auto [t, l] = consume(true);
          if (t == Token::kEnd) return sel;
          if (t == Token::kComma) {
            // Without this check "a=1," would reach the kEnd case on the next round and be
            // accepted.
            auto [t2, l2] = lookahead(true);
            if (t2 != Token::kIdentifier && t2 != Token::kDoesNotExist) {
              return fail("found '{}', expected: identifier after ','", l2);
            }
            break;
          }
          return fail("found '{}', expected: ',' or 'end of string'", l);
        }
        case Token::kEnd:
          return sel;
        default:
          return fail("found '{}', expected: !, identifier, or 'end of string'", lit);
      }
    }
  }

 private:
  static kelp::Error fail(fmt::format_string<const std::string&> f, const std::string& lit) {
    return kelp::Error::New(fmt::format(f, lit));
  }

  // In value position "in" and "notin" are plain identifiers.
  std::pair<Token, std::string> lookahead(bool values) const {
    // The clamp needs a non-empty list, as size() - 1 would wrap around for an empty one; the end
    // token from lex() guarantees that.
    const Item& it = items_[std::min(pos_, items_.size() - 1)];
    Token t = it.tok;
    if (values && (t == Token::kIn || t == Token::kNotIn)) t = Token::kIdentifier;
    return {t, it.literal};
  }
  std::pair<Token, std::string> consume(bool values) {
    auto r = lookahead(values);
    // Stops on the last item, so reading past the end keeps yielding kEnd.
    if (pos_ < items_.size() - 1) ++pos_;
    return r;
  }

  // Reads one requirement and leaves the following comma or end for parse() to consume. In "!a=b"
  // it returns after a, and parse() then reports the "=".
  kelp::Result<Requirement> parseRequirement() {
    bool notExists = false;
    auto [tok, literal] = consume(true);
    if (tok == Token::kDoesNotExist) {
      notExists = true;
      std::tie(tok, literal) = consume(true);
    }
    if (tok != Token::kIdentifier) return fail("found '{}', expected: identifier", literal);
    if (auto e = validateKey(literal, field::Path::New("key"))) return field::ToAggregate({*e});
    auto [next, nextLit] = lookahead(true);
    if (notExists || next == Token::kEnd || next == Token::kComma) {
      return Requirement::New(literal, notExists ? Operator::kDoesNotExist : Operator::kExists, {});
    }
    // The one place that reads keywords as keywords: in "in in (in,notin)" the second word is the
    // operator and the others are a key and values.
    auto [opTok, opLit] = consume(false);
    Operator op;
    switch (opTok) {
      case Token::kIn:
        op = Operator::kIn;
        break;
      case Token::kEquals:
        op = Operator::kEquals;
        break;
      case Token::kDoubleEquals:
        op = Operator::kDoubleEquals;
        break;
      case Token::kGreaterThan:
        op = Operator::kGreaterThan;
        break;
      case Token::kLessThan:
        op = Operator::kLessThan;
        break;
      case Token::kNotIn:
        op = Operator::kNotIn;
        break;
      case Token::kNotEquals:
        op = Operator::kNotEquals;
        break;
      default:
        return fail("found '{}', expected: in, notin, =, ==, !=, gt, lt", opLit);
    }
    kelp::Result<std::vector<std::string>> values =
        (op == Operator::kIn || op == Operator::kNotIn) ? parseValues() : parseExactValue();
    if (!values.ok()) return values.error();
    return Requirement::New(literal, op, *std::move(values));
  }

  // "(" values ")"; the result is sorted and without duplicates, like a set.
  kelp::Result<std::vector<std::string>> parseValues() {
    auto [tok, lit] = consume(true);
    if (tok != Token::kOpenPar) return fail("found '{}' expected: '('", lit);
    std::tie(tok, lit) = lookahead(true);
    std::vector<std::string> set;
    auto insert = [&set](std::string v) {
      auto it = std::lower_bound(set.begin(), set.end(), v);
      if (it == set.end() || *it != v) set.insert(it, std::move(v));
    };
    switch (tok) {
      case Token::kIdentifier:
      case Token::kComma: {
        // An empty entry between commas becomes "": (foo,,baz) inserts foo, then "" at the second
        // comma, then baz, and the set ends as "", baz, foo.
        while (true) {
          auto [t, l] = consume(true);
          if (t == Token::kIdentifier) {
            insert(l);
            auto [t2, l2] = lookahead(true);
            if (t2 == Token::kComma) continue;
            if (t2 == Token::kClosedPar) break;
            return fail("found '{}', expected: ',' or ')'", l2);
          }
          if (t == Token::kComma) {
            // An empty set means nothing came before this comma, so it stands for a leading empty
            // value: "(,a)" yields "" and a.
            if (set.empty()) insert("");
            auto [t2, l2] = lookahead(true);
            if (t2 == Token::kClosedPar) {
              insert("");
              break;
            }
            if (t2 == Token::kComma) {
              consume(true);
              insert("");
            }
            continue;
          }
          return fail("found '{}', expected: ',', or identifier", l);
        }
        auto [t, l] = consume(true);
        if (t != Token::kClosedPar) return fail("found '{}', expected: ')'", l);
        return set;
      }
      case Token::kClosedPar:
        consume(true);
        // "()" means one empty value, not none; an empty list would fail the count check for in
        // and notin in Requirement::New.
        return std::vector<std::string>{""};
      default:
        return fail("found '{}', expected: ',', ')' or identifier", lit);
    }
  }

  kelp::Result<std::vector<std::string>> parseExactValue() {
    auto [tok, lit] = lookahead(true);
    // "a=" and "a=,b" compare with the empty string. The comma is only looked at, because parse()
    // needs it as the separator. For "n>" the same "" then fails the integer check in
    // Requirement::New.
    if (tok == Token::kEnd || tok == Token::kComma) return std::vector<std::string>{""};
    std::tie(tok, lit) = consume(true);
    if (tok == Token::kIdentifier) return std::vector<std::string>{lit};
    return fail("found '{}', expected: identifier", lit);
  }

  std::vector<Item> items_;
  size_t pos_ = 0;
};

}  // namespace

kelp::Result<Selector> Parse(std::string_view selector) { return Parser(lex(selector)).parse(); }

}  // namespace kube::client::labels
