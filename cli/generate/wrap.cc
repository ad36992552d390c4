/*
 * Wraps text in a single pass over its code points. WrapText decodes with nextCodePoint, sorts
 * each character into a pending run of spaces or a pending word, and writes both once the word has
 * ended. The source bytes are copied rather than re-encoded, so malformed input comes out
 * unchanged. wrapAndPfx reserves room for a prefix, wraps, and then inserts the prefix after each
 * newline.
 */
#include "cli/generate/wrap.h"

#include <cstdint>

namespace kelp::cli::generate {
namespace {

// Decodes the UTF-8 sequence at s[i] and advances i; a malformed byte counts as one character.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A bad lead byte or a cut-off sequence still advances by one, so the caller's loop cannot
  // stall.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

// Unicode white space, the no-break space U+00A0 left out.
bool isBreakingSpace(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// A run of characters with its length in code points.
struct Run {
  std::string text;
  int64_t len = 0;
  void Add(std::string_view bytes) {
    text += bytes;
    ++len;
  }
  void clear() {
    text.clear();
    len = 0;
  }
};

}  // namespace

std::string WrapText(std::string_view text, int limit) {
  if (limit < 1) return std::string(text);
  const int64_t lim = limit;
  std::string out;
  // Counts the code points already written on the current output line; the pending spaces and word
  // are not included.
  int64_t line = 0;
  Run spaces, word;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t r = nextCodePoint(text, i);
    std::string_view bytes = text.substr(start, i - start);
    if (r == U'\n') {
      if (word.len == 0) {
        if (line + spaces.len <= lim) out += spaces.text;
      } else {
        out += spaces.text + word.text;
      }
      spaces.clear();
      word.clear();
      out += '\n';
      line = 0;
    } else if (isBreakingSpace(r)) {
      // Further blanks after a blank only extend the run; a blank after a word first writes out
      // what is pending.
      if (spaces.len == 0 || word.len != 0) {
        line += spaces.len + word.len;
        out += spaces.text + word.text;
        spaces.clear();
        word.clear();
      }
      spaces.Add(bytes);
    } else {
      word.Add(bytes);
      // With limit 9, "one two" fills 7, and the "h" of "three" makes 7+1+2=10, so the break goes
      // before the word and its spaces are dropped. Without the second test, each further
      // character of a word over the limit would add another newline.
      if (line + spaces.len + word.len > lim && word.len < lim) {
        out += '\n';
        line = 0;
        spaces.clear();
      }
    }
  }
  if (word.len == 0) {
    if (line + spaces.len <= lim) out += spaces.text;
  } else {
    out += spaces.text + word.text;
  }
  return out;
}

std::string wrapAndPfx(std::string_view text, int width, std::string_view prefix) {
  // The prefix counts in bytes. A width no larger than the prefix gives a limit of 0 or less,
  // which turns wrapping off.
  std::string wrapped = WrapText(text, width - static_cast<int>(prefix.size()));
  std::string out(prefix);
  for (char c : wrapped) {
    out += c;
    if (c == '\n') out += prefix;
  }
  return out;
}

}  // namespace kelp::cli::generate
