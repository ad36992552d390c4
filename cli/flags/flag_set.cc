/*
 * Keeps flags in definition order, reads them back by kind, parses argument lists into them and
 * lays out the help listing. The defining methods build a Flag and hand it to add, which refuses
 * duplicates. The parser and the help listing don't take a FlagSet but a list of Flag pointers, so
 * flags of several sets can be handled in one pass. Values the parser stores land in the flags
 * themselves, and the typed reads of the owning set see them afterwards. The set owns its flags,
 * so it must outlive the pointers given out.
 */
#include "cli/flags/flag_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/internal/text.h"

namespace kelp::cli {

using internal::Quote;

// Each flag is a heap object of its own, so the returned reference and earlier pointers stay valid
// when flags_ grows and moves its elements.
Flag& FlagSet::add(std::unique_ptr<Flag> flag) {
  if (Lookup(flag->Name())) {
    std::cerr << "flag redefined: " << flag->Name() << "\n";
    std::abort();
  }
  // An empty shorthand means there is none, so it is left out of the duplicate check and many
  // flags may lack one.
  if (!flag->Shorthand().empty() && LookupShorthand(flag->Shorthand())) {
    std::cerr << "unable to redefine " << Quote(flag->Shorthand()) << " shorthand\n";
    std::abort();
  }
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& FlagSet::String(std::string name, std::string shorthand, std::string def, std::string usage) {
  return add(std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), FlagKind::kString,
                                    Value(std::move(def))));
}

Flag& FlagSet::Bool(std::string name, std::string shorthand, bool def, std::string usage) {
  return add(
      std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), FlagKind::kBool, Value(def)));
}

Flag& FlagSet::Int(std::string name, std::string shorthand, std::int64_t def, std::string usage) {
  return add(
      std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), FlagKind::kInt, Value(def)));
}

// The type is written cli::Duration because inside the class the plain name Duration finds this
// method.
Flag& FlagSet::Duration(std::string name, std::string shorthand, cli::Duration def, std::string usage) {
  return add(
      std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), FlagKind::kDuration, Value(def)));
}

Flag& FlagSet::StringList(std::string name, std::string shorthand, const std::vector<std::string>& def,
                          std::string usage) {
  return add(std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), FlagKind::kStringList,
                                    Value::Strings(def)));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name() == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(std::string_view shorthand) const {
  for (const auto& f : flags_) {
    // Without the empty check, looking up "" would return the first flag that has no shorthand.
    if (!f->Shorthand().empty() && f->Shorthand() == shorthand) return f.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::Flags() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  return out;
}

namespace {

// These names appear in the errors of the typed reads only. Help uses TypeName instead, where a
// list is "strings" and not "stringSlice".
const char* kindName(FlagKind k) {
  switch (k) {
    case FlagKind::kString:
      return "string";
    case FlagKind::kBool:
      return "bool";
    case FlagKind::kInt:
      return "int";
    case FlagKind::kDuration:
      return "duration";
    case FlagKind::kStringList:
      return "stringSlice";
  }
  return "";
}

// Finds the flag and checks its kind before a getter touches the value, so each As... call below
// it meets a value of the matching kind.
Result<const Flag*> typed(const FlagSet& set, std::string_view name, FlagKind kind) {
  const Flag* f = set.Lookup(name);
  if (!f) return Error::New("flag accessed but not defined: " + std::string(name));
  if (f->kind() != kind) {
    return Error::New(std::string("trying to get ") + kindName(kind) + " value of flag of type " + kindName(f->kind()));
  }
  return f;
}

}  // namespace

Result<bool> FlagSet::GetBool(std::string_view name) const {
  auto f = typed(*this, name, FlagKind::kBool);
  if (!f.ok()) return f.error();
  return (*f)->value().AsBool();
}

Result<std::string> FlagSet::GetString(std::string_view name) const {
  auto f = typed(*this, name, FlagKind::kString);
  if (!f.ok()) return f.error();
  return (*f)->value().AsString();
}

Result<std::int64_t> FlagSet::GetInt(std::string_view name) const {
  auto f = typed(*this, name, FlagKind::kInt);
  if (!f.ok()) return f.error();
  return (*f)->value().AsInt();
}

Result<cli::Duration> FlagSet::GetDuration(std::string_view name) const {
  auto f = typed(*this, name, FlagKind::kDuration);
  if (!f.ok()) return f.error();
  return (*f)->value().AsDuration();
}

// Returns a fresh list of texts, so callers can keep or change it without touching the flag's
// value.
Result<std::vector<std::string>> FlagSet::GetStringList(std::string_view name) const {
  auto f = typed(*this, name, FlagKind::kStringList);
  if (!f.ok()) return f.error();
  std::vector<std::string> out;
  for (const auto& v : (*f)->value().AsList()) out.push_back(v.AsString());
  return out;
}

namespace {

Flag* byName(const std::vector<Flag*>& flags, std::string_view name) {
  for (Flag* f : flags) {
    if (f->Name() == name) return f;
  }
  return nullptr;
}

// The parser passes exactly one character, so a flag with an empty shorthand can't match here and
// needs no check.
Flag* byShorthand(const std::vector<Flag*>& flags, std::string_view s) {
  for (Flag* f : flags) {
    if (f->Shorthand() == s) return f;
  }
  return nullptr;
}

// Stores the value and adds the flag's name to a failure. A hidden shorthand is left out: "-n,
// --count" becomes "--count". The deprecation notice follows a successful Set only, and is written
// again each time the flag is given.
Error setFlag(Flag& f, std::string_view value, std::ostream& err) {
  if (Error e = f.Set(value)) {
    std::string shown =
        f.Shorthand().empty() || f.shorthandHidden ? "--" + f.Name() : "-" + f.Shorthand() + ", --" + f.Name();
    return Errorf("invalid argument {} for {} flag: {}", Quote(value), Quote(shown), e);
  }
  if (!f.deprecated.empty()) {
    err << "Flag --" << f.Name() << " has been deprecated, " << f.deprecated << "\n";
  }
  return {};
}

}  // namespace

// Walks the arguments once and sets flags as it meets them. An error returns at once, and flags
// set before it keep their new values.
Result<std::vector<std::string>> ParseFlags(const std::vector<std::string>& args, const std::vector<Flag*>& flags,
                                            std::ostream& err) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" count as positional.
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a[1] == '-') {
      std::string body = a.substr(2);
      // Rejects forms without a usable name, such as "---x" and "--=v".
      if (body.empty() || body[0] == '-' || body[0] == '=') {
        return Error::New("bad flag syntax: " + a);
      }
      // Only the first '=' splits, so "--config=a=b" gives the value "a=b". Without '=', eq is
      // npos and substr takes the whole body as the name.
      size_t eq = body.find('=');
      std::string name = body.substr(0, eq);
      Flag* f = byName(flags, name);
      if (!f) return Error::New("unknown flag: --" + name);
      // An attached value is tested first so that "--verbose=false" works. A bare boolean doesn't
      // look at the next argument: in "--verbose false" the word "false" becomes positional.
      if (eq != std::string::npos) {
        if (Error e = setFlag(*f, std::string_view(body).substr(eq + 1), err)) return e;
      } else if (f->TakesNoValue()) {
        if (Error e = setFlag(*f, f->NoOptDefault(), err)) return e;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, even "--" or "-x". Advancing i keeps
        // the outer loop from reading it again.
        if (Error e = setFlag(*f, args[++i], err)) return e;
      } else {
        return Error::New("flag needs an argument: " + a);
      }
      continue;
    }
    // One or more shorthands: -abc, -cvalue, -c=value, -c value.
    std::string_view shorts = std::string_view(a).substr(1);
    // Each round handles one letter. A flag that takes no value removes its letter and lets the
    // loop go on; other flags use up the rest and end it. "-va" sets v, then a; "-cfile.toml"
    // gives c the value "file.toml".
    while (!shorts.empty()) {
      std::string c(1, shorts[0]);
      Flag* f = byShorthand(flags, c);
      if (!f) {
        // shorts has already lost the letters handled before, so "-vx" is reported as 'x' in -x.
        return Error::New("unknown shorthand flag: '" + c + "' in -" + std::string(shorts));
      }
      std::string_view value;
      bool consumedNext = false;
      // At least one character must follow the '=': "-n=0x1f" yields "0x1f". A shorter rest falls
      // through to the branches below.
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
        shorts = {};
      } else if (f->TakesNoValue()) {
        value = f->NoOptDefault();
        shorts.remove_prefix(1);
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
        shorts = {};
      } else if (i + 1 < args.size()) {
        consumedNext = true;
        shorts = {};
      } else {
        return Error::New("flag needs an argument: '" + c + "' in -" + std::string(shorts));
      }
      if (consumedNext) {
        if (Error e = setFlag(*f, args[++i], err)) return e;
      } else if (Error e = setFlag(*f, value, err)) {
        return e;
      }
    }
  }
  return positional;
}

// Takes the list by value, so sorting leaves the caller's order alone. The first pass builds both
// columns and finds the widest left part; the second can then pad every line.
std::string FlagUsages(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t maxlen = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    // The six spaces match the width of "  -c, ", which lines up long names with and without a
    // shorthand.
    std::string left = !f->Shorthand().empty() && !f->shorthandHidden ? "  -" + f->Shorthand() + ", --" + f->Name()
                                                                      : "      --" + f->Name();
    // A back-quoted word in the help text names the value: "Load `file`" shows "--x file".
    std::string right = f->Usage();
    std::string type = f->TypeName();
    // Only the first pair of back quotes counts; a single one stays in the text. The quoted word
    // replaces the kind's name on the left and loses its quotes on the right.
    if (size_t open = right.find('`'); open != std::string::npos) {
      if (size_t close = right.find('`', open + 1); close != std::string::npos) {
        type = right.substr(open + 1, close - open - 1);
        right = right.substr(0, open) + type + right.substr(close + 1);
      }
    }
    if (!type.empty()) left += " " + type;
    if (!f->DefaultIsZero()) {
      right += f->kind() == FlagKind::kString ? " (default " + Quote(f->DefaultText()) + ")"
                                              : " (default " + f->DefaultText() + ")";
    }
    if (!f->deprecated.empty()) right += " (DEPRECATED: " + f->deprecated + ")";
    maxlen = std::max(maxlen, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (const auto& [left, right] : lines) {
    // The help text starts three columns after the longest left part.
    std::string usage = right;
    // Indents the continuation lines of a multi-line help text. The step skips the newline and the
    // padding just inserted: with maxlen 20, 23 spaces go in and p moves on by 24.
    for (size_t p = 0; (p = usage.find('\n', p)) != std::string::npos; p += maxlen + 4) {
      usage.insert(p + 1, std::string(maxlen + 3, ' '));
    }
    // With a longest left part of 24 columns, "  -v, --verbose" has 15 and gets 24 - 15 + 3 = 12
    // spaces.
    out += left + std::string(maxlen - left.size() + 3, ' ') + usage + "\n";
  }
  return out;
}

}  // namespace kelp::cli
