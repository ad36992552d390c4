/*
 * Compares each hand-written matcher with the regular expression it stands for, over one shared
 * set of generated and hand-picked texts. A matcher passes only with zero disagreements.
 */
#include "kube/validation/internal/fast_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kube/validation/names.h"

namespace kube::validation::internal {
namespace {

// Every text up to five characters over an alphabet that exercises each character class of
// the patterns, plus a few longer shapes: the matcher must agree with RE2 on all of them.
std::vector<std::string> texts() {
  const std::string alphabet = "aZ0-_.*/";
  std::vector<std::string> out{""};
  std::vector<std::string> level{""};
  // Each round extends every text of the previous length by each of the 8 characters: 8, 64, 512,
  // 4096 and 32768 texts, which with the empty one make 37449.
  for (int len = 1; len <= 5; ++len) {
    std::vector<std::string> next;
    for (const auto& prefix : level) {
      for (char c : alphabet) next.push_back(prefix + c);
    }
    // The copy into out must come before level takes over next, since the move gives the contents
    // away.
    out.insert(out.end(), next.begin(), next.end());
    level = std::move(next);
  }
  for (const char* s : {"my-app.example.com", "a..b", "a.-b", "a-.b", ".a", "a.", "9abc", "x_y", "é", "a\nb", "A.B"}) {
    out.emplace_back(s);
  }
  return out;
}

TEST(FastMatch, AgreesWithTheRegularExpression) {
  struct Case {
    const char* regex;
    bool (*match)(std::string_view);
  };
  const Case cases[] = {
      {"([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]", MatchQualifiedNamePart},
      {"(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?", MatchLabelValue},
      {"[a-z0-9]([-a-z0-9]*[a-z0-9])?", MatchDNS1123Label},
      {"[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*", MatchDNS1123Subdomain},
      {"[a-z]([-a-z0-9]*[a-z0-9])?", MatchDNS1035Label},
      {"[A-Za-z_][A-Za-z0-9_]*", MatchCIdentifier},
      {"[-._a-zA-Z][-._a-zA-Z0-9]*", MatchEnvVarName},
      {"[-._a-zA-Z0-9]+", MatchConfigMapKey},
  };
  const auto all = texts();
  for (const auto& c : cases) {
    const Pattern re(c.regex);
    int disagreements = 0;
    for (const auto& t : all) {
      // The count rises only on a mismatch, and just the first five are printed to keep a broken
      // matcher's output readable. RE2's answer is printed as the negation because the two are
      // known to differ there.
      if (c.match(t) != re.FullMatchRE2(t) && ++disagreements <= 5) {
        ADD_FAILURE() << c.regex << " on \"" << t << "\": matcher " << c.match(t) << ", RE2 " << !c.match(t);
      }
    }
    EXPECT_EQ(disagreements, 0) << c.regex;
  }
}

}  // namespace
}  // namespace kube::validation::internal
