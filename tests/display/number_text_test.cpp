/*
 * Checks that formatNumber applies a printf-style pattern to one double and returns the full text
 * at any length, including patterns with no conversion and empty ones.
 */
#include "display/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace howl {
namespace {

TEST(NumberText, PrintsOneNumberWithItsPattern) {
  struct Case {
    const char* pattern;
    double value;
    std::string text;
  };
  const Case cases[] = {
      {"%.1f dB", 23.44, "23.4 dB"},
      {"%+.2f", -0.5, "-0.50"},
      {"%+.2f", 0.5, "+0.50"},
      {"%g", 1e-7, "1e-07"},
      {"%.300f", 0.5, "0.5" + std::string(299, '0')},  // far longer than a line
      {"%.1f", -1.0 / 0.0, "-inf"},
      {"no number", 1.0, "no number"},
      {"", 1.0, ""},
  };
  // The size is compared separately, so truncated or padded output shows up as a length mismatch.
  for (const Case& c : cases) {
    const std::string text = formatNumber(c.pattern, c.value);
    EXPECT_EQ(text.size(), c.text.size()) << c.pattern;
    EXPECT_EQ(text, c.text) << c.pattern;
  }
}

}  // namespace
}  // namespace howl
