/*
 * Renders a log record as text appended to the caller's string, in a key=value or a coloured
 * layout picked by the options. Both layouts write their own header (time, level, message, caller)
 * and then pass the fields to internal::VisitFields, whose callback gets a prefix, a key and a
 * value for each. Values that are not plain strings are first written straight into the output,
 * then checked, and rewritten in quotes if needed. The scratch strings for that are thread-local,
 * so concurrent calls do not share them.
 */
#include "cli/log/text_formatter.h"

#include "cli/log/internal/encode.h"
#include "cli/log/internal/field_order.h"

namespace kelp::log {

namespace {

// Appends text bare or quoted, as key=value values are written.
void appendText(std::string& out, std::string_view text) {
  if (internal::NeedsQuoting(text)) {
    internal::AppendQuoted(out, text);
  } else {
    out += text;
  }
}

// Appends a value's text form, quoted when it needs to be.
void appendValue(std::string& out, const Value& v) {
  // A string already exists as text, so it can be checked before anything is appended. Other kinds
  // have no text until AppendText has produced it.
  if (v.kind() == Value::Kind::kString) {
    appendText(out, v.String());
    return;
  }
  std::size_t start = out.size();
  v.AppendText(out);
  std::string_view written(out.data() + start, out.size() - start);
  if (!internal::NeedsQuoting(written)) return;
  // The view points into out, so the text must be copied before out is cut back and written over.
  // A map with app set to web first lands as map[app:web]; its brackets and colon call for quotes,
  // so out shrinks to start and receives "map[app:web]".
  thread_local std::string scratch;
  scratch.assign(written);
  out.resize(start);
  internal::AppendQuoted(out, scratch);
}

int levelColor(Level level) {
  switch (level) {
    case Level::kPanic:
    case Level::kFatal:
    case Level::kError:
      return 31;
    case Level::kWarn:
      return 33;
    case Level::kInfo:
      return 36;
    case Level::kDebug:
    case Level::kTrace:
      return 37;
  }
  // Reached only by a value that matches no enumerator; it gets the info colour.
  return 36;
}

// Writes a terminal colour sequence: for 31, an escape byte followed by [31m. The colour stays on
// until kReset is written.
void appendColor(std::string& out, int color) {
  out += "\x1b[";
  internal::AppendInt(out, color);
  out.push_back('m');
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::size_t kMessageWidth = 44;
constexpr std::size_t kLevelWidth = 7;

}  // namespace

// Appends to out without clearing it, so a caller that reuses a buffer must empty it first.
kelp::Error TextFormatter::Format(const Record& record, std::string& out) const {
  if (options_.colored) {
    formatColored(record, out);
  } else {
    formatKeyValue(record, out);
  }
  out.push_back('\n');
  return {};
}

void TextFormatter::formatKeyValue(const Record& r, std::string& out) const {
  out += "time=";
  std::size_t start = out.size();
  AppendTimestamp(out, r.time, options_.timestamp);
  std::string_view ts(out.data() + start, out.size() - start);
  // Both timestamp forms contain colons, which are outside the bare character set, so the time
  // ends up in quotes. The copy to scratch is needed for the same reason as in appendValue.
  if (internal::NeedsQuoting(ts)) {
    thread_local std::string scratch;
    scratch.assign(ts);
    out.resize(start);
    internal::AppendQuoted(out, scratch);
  }
  out += " level=";
  out += LevelName(r.level);
  if (!r.message.empty()) {
    out += " msg=";
    appendText(out, r.message);
  }
  if (r.caller) {
    out += " func=";
    appendText(out, r.caller->function);
    out += " file=";
    // Path and line are joined before the quoting check so that they form one value:
    // file="main.cc:42", with the quotes around both.
    thread_local std::string file;
    file.assign(r.caller->file);
    file.push_back(':');
    internal::AppendUint(file, r.caller->line);
    appendText(out, file);
  }
  // The second argument says whether func and file are already taken by the caller. A field named
  // level arrives with the prefix that makes its key fields.level, so it cannot be mistaken for
  // the header's own key.
  internal::VisitFields(r.fields, r.caller.has_value(),
                        [&](std::string_view prefix, std::string_view key, const Value& v) {
                          out.push_back(' ');
                          out += prefix;
                          out += key;
                          out.push_back('=');
                          appendValue(out, v);
                        });
}

void TextFormatter::formatColored(const Record& r, std::string& out) const {
  const int color = levelColor(r.level);
  appendColor(out, color);
  std::string_view label = LevelLabel(r.level);
  if (options_.padLevelText) {
    out += label;
    // The check keeps the unsigned subtraction from wrapping for a label longer than the column.
    // INFO gets 7 - 4 = 3 spaces.
    if (label.size() < kLevelWidth) out.append(kLevelWidth - label.size(), ' ');
  } else {
    out += label.substr(0, 4);
  }
  out += kReset;
  out.push_back('[');
  AppendTimestamp(out, r.time, options_.timestamp);
  out.push_back(']');
  if (r.caller) {
    out += r.caller->file;
    out.push_back(':');
    internal::AppendUint(out, r.caller->line);
    out.push_back(' ');
    out += r.caller->function;
    out += "()";
  }
  out.push_back(' ');
  std::string_view message = r.message;
  // Drops one newline at most, and does so before the width is measured, so that the newline
  // neither breaks the line nor counts towards the padding.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  out += message;
  // Counts code points rather than bytes, so that accented letters do not shift the column. A
  // message of 10 characters gets 34 spaces; one of 44 or more gets none.
  std::size_t width = internal::CodePoints(message);
  if (width < kMessageWidth) out.append(kMessageWidth - width, ' ');
  out.push_back(' ');
  internal::VisitFields(r.fields, r.caller.has_value(),
                        [&](std::string_view prefix, std::string_view key, const Value& v) {
                          out.push_back(' ');
                          appendColor(out, color);
                          out += prefix;
                          out += key;
                          out += kReset;
                          out.push_back('=');
                          appendValue(out, v);
                        });
}

}  // namespace kelp::log
