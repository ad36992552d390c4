#include "cli/generate/wrap.h"

#include <gtest/gtest.h>

namespace kelp::cli::generate {
namespace {

TEST(WrapTest, Table) {
  struct Case {
    std::string text;
    int limit;
    std::string want;
  };
  const Case cases[] = {
      {"", 10, ""},
      {"one two three four", 9, "one two\nthree\nfour"},
      {"one two", 0, "one two"},
      {"one two", -3, "one two"},
      // A word of limit or more characters stays whole.
      {"a verylongword b", 5, "a\nverylongword\nb"},
      {"abcde", 5, "abcde"},
      // Existing breaks and leading indentation stay; an empty line stays empty.
      {"  indented\n\nnext", 20, "  indented\n\nnext"},
      // Code points, not bytes: five two-byte letters fit a limit of five.
      {"ééééé ab", 5, "ééééé\nab"},
      // The no-break space joins words; an ideographic space breaks them.
      {"aa\u00a0bb cc", 5, "aa\u00a0bb\ncc"},
      {"aa\u3000bb", 3, "aa\nbb"},
      // Spaces before a newline are kept only when they fit.
      {"abc   \nd", 4, "abc\nd"},
      {"ab \nd", 4, "ab \nd"},
      // Trailing spaces at the end likewise.
      {"abc    ", 4, "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapText(c.text, c.limit), c.want) << c.text << " / " << c.limit;
  }
}

TEST(WrapTest, WrapAndPrefix) {
  EXPECT_EQ(wrapAndPfx("", 78, "# "), "# ");
  EXPECT_EQ(wrapAndPfx("a\n\nb", 78, "# "), "# a\n# \n# b");
  EXPECT_EQ(wrapAndPfx("one two three", 9, "  # "), "  # one\n  # two\n  # three");
  std::string word(100, 'x');
  EXPECT_EQ(wrapAndPfx("short " + word + " end", 78, "# "), "# short\n# " + word + "\n# end");
}

}  // namespace
}  // namespace kelp::cli::generate
