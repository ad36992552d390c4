/*
 * Checks the form of the build values and the extraction of dotted numbers.
 */
#include "version/version.h"

#include <gtest/gtest.h>

#include <regex>

namespace kelp::version {
namespace {

TEST(VersionTest, ValuesHaveTheirForms) {
  // An exact match, so this line has to change together with the release version.
  EXPECT_EQ(Version, "0.8.7");
  EXPECT_TRUE(std::regex_match(std::string(ToolchainVersion()), std::regex(R"(\d+(\.\d+)*)"))) << ToolchainVersion();
  // RFC 2822: "Tue, 15 Dec 2026 02:20:26 +0000".
  EXPECT_TRUE(std::regex_match(std::string(BuildDate),
                               std::regex(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})")))
      << BuildDate;
  // The tab after the name requires a dependency line to hold name and version as separate fields.
  EXPECT_NE(BuildInfo().find("dep\tyaml-cpp\t"), std::string::npos) << BuildInfo();
}

TEST(VersionTest, DottedVersionDropsTheWordsInFront) {
  EXPECT_EQ(DottedVersion("12.2.0"), "12.2.0");
  EXPECT_EQ(DottedVersion("Debian Clang 14.0.6 (x)"), "14.0.6");
  // The number may follow a letter directly; no space is needed.
  EXPECT_EQ(DottedVersion("go1.21.3"), "1.21.3");
  EXPECT_EQ(DottedVersion("none"), "");
}

}  // namespace
}  // namespace kelp::version
