/*
 * Tests the taps file reader and writer on text in a dump layout: one line per tap, holding an
 * index padded to a 14-column zone and then the value. The helpers build whole dumps with chosen
 * lines swapped out. parseTapsText must either fill the array or return a one-line error that
 * starts with the faulty line number. readTapsFile reports problems with the file itself without a
 * line number, and text from formatTapsText must read back bit for bit.
 */
#include "app/taps_file.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

namespace howl {
namespace {

// Lines in the dump layout: index in a 14-column zone, then the value.
std::string dumpLine(std::size_t index, std::string_view value, std::string_view end = "\r\n") {
  std::string line = std::string(1, ' ').append(std::to_string(index));  // not " " + (-Wrestrict)
  // Pads the index to 14 characters so every value starts at the same column; index 7 becomes " 7"
  // followed by 12 spaces.
  line.append(14 - line.size(), ' ');
  return line + std::string(value) + std::string(end);
}

// Builds `lines` lines that all hold zero, so any count other than kTapsFileLines gives a file
// that is too short or too long.
std::string zeroDump(std::size_t lines, std::string_view end = "\r\n") {
  std::string text;
  for (std::size_t k = 0; k < lines; ++k) text += dumpLine(k, " 0", end);
  return text;
}

// The dump with line `lineNumber` (from 1) replaced by `line` (line end included).
std::string withLine(std::size_t lineNumber, const std::string& line) {
  std::string text;
  for (std::size_t k = 0; k < kTapsFileLines; ++k)
    text += k + 1 == lineNumber ? line : dumpLine(k, " 0");
  return text;
}

TEST(TapsFileTest, ReadsDumpValuesWithEitherLineEnd) {
  for (const std::string_view end : {"\r\n", "\n"}) {
    std::string text;
    for (std::size_t k = 0; k < kTapsFileLines; ++k) {
      // Covers a plain value after a space, an unsigned "-0", and the three-digit exponent form
      // "-2.5e-006"; every other tap is " 0".
      const std::string_view value = k == 0      ? " 0.3333333"
                                     : k == 5    ? "-0"
                                     : k == 2047 ? "-2.5e-006"
                                                 : " 0";
      text += dumpLine(k, value, end);
    }
    std::array<float, kTapsFileLines> taps{};
    // Prefilling with 9 shows that the zeros were written by the parser and not left over from
    // initialisation.
    taps.fill(9.0f);
    ASSERT_EQ(parseTapsText(text, taps), std::nullopt);
    EXPECT_EQ(taps[0], 0.3333333f);
    EXPECT_EQ(taps[2047], -2.5e-6f);
    EXPECT_EQ(taps[1], 0.0f);
    EXPECT_EQ(taps[5], 0.0f);
    // Equality with 0.0f cannot tell negative zero from zero, so the sign bit is checked on its
    // own.
    EXPECT_TRUE(std::signbit(taps[5]));
  }
}

TEST(TapsFileTest, AcceptsAMissingFinalLineEnd) {
  std::string text = zeroDump(kTapsFileLines);
  // Drops the final "\r\n" from the last line.
  text.resize(text.size() - 2);
  std::array<float, kTapsFileLines> taps{};
  EXPECT_EQ(parseTapsText(text, taps), std::nullopt);
}

TEST(TapsFileTest, RejectsMalformedFilesNamingTheLine) {
  struct Case {
    std::string name;
    std::string text;
    std::string linePrefix;
  };
  const Case cases[] = {
      {"empty file", "", "line 1: "},
      {"too few lines", zeroDump(2047), "line 2048: "},
      {"too many lines", zeroDump(2049), "line 2049: "},
      {"blank line at the end", zeroDump(2048) + "\r\n", "line 2049: "},
      {"value not a number", withLine(7, dumpLine(6, " 0.5x")), "line 7: "},
      {"value is text", withLine(8, dumpLine(7, " abc")), "line 8: "},
      {"missing value", withLine(9, " 8\r\n"), "line 9: "},
      {"index out of order", withLine(10, dumpLine(10, " 0")), "line 10: "},
      {"index missing", withLine(11, "   0.5\r\n"), "line 11: "},
      {"index not a number", withLine(12, " x1           0\r\n"), "line 12: "},
      {"negative index", withLine(1, "-0            0\r\n"), "line 1: "},
      {"empty line", withLine(13, "\r\n"), "line 13: "},
      {"value out of range", withLine(14, dumpLine(13, " 1e999")), "line 14: "},
      {"infinite value", withLine(18, dumpLine(17, "-inf")), "line 18: "},
      {"NaN value", withLine(19, dumpLine(18, " nan")), "line 19: "},
      {"two values", withLine(15, dumpLine(14, " 1 2")), "line 15: "},
      {"value glued to index", withLine(16, " 15.5\r\n"), "line 16: "},
      {"NUL byte", withLine(17, dumpLine(16, std::string(" 0\0", 3))), "line 17: "},
  };
  for (const Case& c : cases) {
    std::array<float, kTapsFileLines> taps{};
    const auto error = parseTapsText(c.text, taps);
    ASSERT_TRUE(error.has_value()) << c.name;
    // rfind starting at position 0 can only match at the start, so this checks that the error
    // begins with the expected line prefix.
    EXPECT_EQ(error->rfind(c.linePrefix, 0), 0u) << c.name << ": " << *error;
    EXPECT_EQ(error->find('\n'), std::string::npos) << c.name;
  }
}

TEST(TapsFileTest, ReportsFileProblemsWithoutLineNumber) {
  std::array<float, kTapsFileLines> taps{};
  const auto missing = readTapsFile("/nonexistent/dir/out.txt", taps);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->find("line"), std::string::npos) << *missing;
  // "." is a directory, so reading it as a taps file must fail.
  EXPECT_TRUE(readTapsFile(".", taps).has_value());
}

}  // namespace

// The exact text gives back every float to the bit, where the dump's seven
// digits would not: the extremes, subnormals, negative zero and values
// seven digits cannot tell apart.
TEST(TapsFileTest, ExactTextReadsBackToTheSameBits) {
  std::array<float, kTapsFileLines> taps{};
  // 1.1920929e-7 is the float epsilon, so the two values above 1 differ from 1 and from each other
  // only in their last bits.
  const float cases[] = {0.1f,
                         -0.0f,
                         1.0f + 1.1920929e-7f,  // one ulp above 1
                         1.0f + 2.3841858e-7f,
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::lowest(),
                         std::numeric_limits<float>::min(),
                         std::numeric_limits<float>::denorm_min(),
                         -3.4567891e-20f};
  for (std::size_t k = 0; k < taps.size(); ++k) {
    // Taps beyond the listed cases get small values from sin(k) * 1e-3 that differ from their
    // neighbours, so every line of the formatted text is read back.
    taps[k] = k < std::size(cases) ? cases[k] : std::sin(static_cast<float>(k)) * 1e-3f;
  }
  const std::string text = formatTapsText(taps);
  std::array<float, kTapsFileLines> back{};
  ASSERT_EQ(parseTapsText(text, back), std::nullopt);
  for (std::size_t k = 0; k < taps.size(); ++k) {
    // Comparing bit patterns rather than floats makes negative zero count as different from zero.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back[k]), std::bit_cast<std::uint32_t>(taps[k]))
        << "tap " << k;
  }
}

}  // namespace howl
