#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace howl {
namespace {

struct ScanCase {
  std::vector<std::string> arguments;  // without argument 0
  std::int64_t expected;
};

std::int64_t scan(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"howling"};
  for (const auto& a : arguments) argv.push_back(a.c_str());
  return scanDeviceOption("d", argv);
}

std::string describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& a : arguments) text += "[" + a + "]";
  return text.empty() ? "(none)" : text;
}

void expectAll(const std::vector<ScanCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.arguments), c.expected) << describe(c.arguments);
  }
}

TEST(ScanDeviceOption, DocumentedCases) {
  expectAll({
      {{}, -1},
      {{"-d3"}, 3},
      {{"/d3"}, 3},
      {{"-D3"}, 3},
      {{"/D3"}, 3},
      {{"-d 3"}, 3},
      {{"-d", "3"}, 0},
      {{"-dx"}, 0},
      {{"x-d5"}, 0},
      {{"/dev/snd/pcm7"}, 0},
      {{"-d5", "-d7"}, 7},
      {{"-d-1"}, 4294967295},
      {{"-d&h10"}, 16},
      {{"-d&b101"}, 5},
      {{"-d&o17"}, 15},
      {{"-d&17"}, 15},
      {{"", "-d2"}, -1},
  });
}

TEST(ScanDeviceOption, MatchingAndScanOrder) {
  expectAll({
      {{"foo", "bar"}, -1},        // no match leaves -1
      {{"-d4", "foo"}, 4},         // a later non-match keeps the value
      {{"-d4", "", "-d9"}, 4},     // the empty argument ends the scan
      {{"ab-d7"}, 0},              // value read from "-d7": '-' then no digit
      {{"x/d12"}, 0},
      {{"/d"}, 0},                 // shorter than three characters
      {{"-d12junk"}, 12},          // stops at the first non-digit
      {{"-D&HFF"}, 255},           // the argument is lowered before reading
      {{"--d8"}, 0},               // third character is 'd'
      {{"-x3"}, -1},
  });
}

TEST(ScanDeviceOption, OptionLetterIsUsedAsGivenAndNotLowered) {
  const std::vector<const char*> argv{"howling", "-q6", "-Q7", "-d1"};
  EXPECT_EQ(scanDeviceOption("q", argv), 7);
  // The argument is lowered but the pattern is not, so "D" never matches.
  EXPECT_EQ(scanDeviceOption("D", argv), -1);
}

TEST(ScanDeviceOption, NullArgumentEndsTheScanLikeAnEmptyOne) {
  const std::vector<const char*> argv{"howling", "-d3", nullptr, "-d9"};
  EXPECT_EQ(scanDeviceOption("d", argv), 3);
  EXPECT_EQ(scanDeviceOption("d", std::span<const char* const>{}), -1);
}

TEST(ScanDeviceOption, UnsignedRangeSaturationAndSign) {
  expectAll({
      {{"-d4294967295"}, 4294967295},
      {{"-d4294967296"}, 4294967295},         // saturates
      {{"-d99999999999999999999999"}, 4294967295},
      {{"-d-4294967296"}, 4294967295},        // overflow wins over the sign
      {{"-d-4294967295"}, 1},                 // negated modulo 2^32
      {{"-d-0"}, 0},
      {{"-d-2"}, 4294967294},
      {{"-d+5"}, 5},
      {{"-d+-5"}, 0},                         // only one sign
      {{"-d- 5"}, 0},                         // no blank after the sign
      {{"-d00000000000000000000042"}, 42},    // leading zeros are no overflow
      {{"-d&hffffffff"}, 4294967295},
      {{"-d&h100000000"}, 4294967295},
      {{"-d&h-1"}, 4294967295},
      {{"-d&b11111111111111111111111111111111"}, 4294967295},
      {{"-d&b102"}, 2},                       // '2' is not a binary digit
      {{"-d&o78"}, 7},
  });
}

TEST(ScanDeviceOption, BlanksAndBasePrefixes) {
  expectAll({
      {{"-d   &h1f"}, 31},     // blanks before the prefix are skipped
      {{"-d&h 1f"}, 31},       // white space after the prefix too
      {{"-d\t7"}, 7},          // white space before decimal digits
      {{"-d\t&h10"}, 0},       // a tab is not a blank: decimal, '&' stops it
      {{"-d&h0x1f"}, 31},      // base 16 accepts its "0x" prefix
      {{"-d&h0xg"}, 0},
      {{"-d0x1f"}, 0},         // decimal: stops at 'x'
      {{"-d&"}, 0},            // "&" alone is no prefix: decimal, no digits
      {{"-d&x7"}, 0},          // other letter: octal from "x7"
      {{"-d&-1"}, 4294967295},
      {{"-d&h"}, 0},
      {{"-d   "}, 0},
  });
}

// The options taken out before the device scan, with their values; what is
// left keeps its order.
TEST(TakeTapsInOption, TakesTheSavedRoomAndAdaptationOptions) {
  struct Case {
    std::vector<const char*> arguments;
    std::optional<std::string> file, adaptation, error;
    bool locked;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{"prog", "-d2"}, {}, {}, {}, false, {"prog", "-d2"}},
      {{"prog", "--adaptation", "pem", "-d1"}, {}, "pem", {}, false, {"prog", "-d1"}},
      {{"prog", "--adaptation=nlms", "--locked"}, {}, "nlms", {}, true, {"prog"}},
      // The value is taken as typed; the program checks the name.
      {{"prog", "--adaptation", "-d3"}, {}, "-d3", {}, false, {"prog"}},
      {{"prog", "--taps-in", "a-d.txt", "--adaptation=pem"}, "a-d.txt", "pem", {}, false, {"prog"}},
      {{"prog", "--adaptation"}, {}, {}, "--adaptation: no algorithm given (nlms or pem)", false, {}},
      {{"prog", "--adaptation="}, {}, {}, "--adaptation: no algorithm given (nlms or pem)", false, {}},
      {{"prog", "--taps-in="}, {}, {}, "--taps-in: no taps file given", false, {}},
      {{"prog", "--adaptations", "pem"}, {}, {}, {}, false, {"prog", "--adaptations", "pem"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "");
    const TapsInOption option = takeTapsInOption(c.arguments);
    EXPECT_EQ(option.error, c.error);
    if (c.error.has_value()) continue;
    EXPECT_EQ(option.file, c.file);
    EXPECT_EQ(option.adaptation, c.adaptation);
    EXPECT_EQ(option.locked, c.locked);
    EXPECT_EQ(std::vector<std::string>(option.otherArguments.begin(), option.otherArguments.end()),
              c.rest);
  }
}

}  // namespace
}  // namespace howl
