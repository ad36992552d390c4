// One command-line flag: its names, help text, kind, default and current value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "cli/value.h"

namespace kelp::cli {

enum class FlagKind { kString, kBool, kInt, kDuration, kStringList };

class Flag {
 public:
  Flag(std::string name, std::string shorthand, std::string usage, FlagKind kind, Value def);

  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  FlagKind kind() const { return kind_; }
  // The value: a text for kString, a bool, an int for kInt, a Duration, a list of texts.
  const Value& value() const { return value_; }
  // The default value in its text form, as help shows it.
  const std::string& DefaultText() const { return defaultText_; }
  // True once the command line gave the flag (even with its default value).
  bool Changed() const { return changed_; }

  // Parses text into the value. A list flag's first Set replaces the default and later ones
  // append; its text is one CSV record. Errors name the parser's complaint only; the flag set
  // adds the flag's name.
  Error Set(std::string_view text);
  // The current value in its text form ("5m0s", "[a,b]", "true").
  std::string ValueText() const;
  // The kind's name in help: "string", "int", "duration", "strings"; empty for booleans.
  std::string TypeName() const;
  // True when the flag may be given bare (booleans): it then takes no_opt_default().
  bool TakesNoValue() const { return !noOptDefault_.empty(); }
  const std::string& NoOptDefault() const { return noOptDefault_; }
  bool DefaultIsZero() const;

  // Left out of help and completion, still accepted.
  bool hidden = false;
  // Accepted but not shown in help: the short form is listed nowhere.
  bool shorthandHidden = false;
  // Non-empty: the flag is deprecated; the text says what to use instead.
  std::string deprecated;

 private:
  std::string name_;
  std::string shorthand_;
  std::string usage_;
  FlagKind kind_;
  Value value_;
  std::string defaultText_;
  std::string noOptDefault_;
  bool changed_ = false;
};

}  // namespace kelp::cli
