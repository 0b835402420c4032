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

// The live program's own options come out of the arguments, so the device
// scan never sees them; a missing or bad value is one line.
TEST(LiveOptions, TakesItsOwnOptionsAndLeavesTheRest) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> tapsIn;
    bool locked;
    bool status;
    double muteAfter;
    std::vector<std::string> rest;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {{"-d3"}, {}, false, false, 0.0, {"-d3"}, {}},
      {{"--taps-in", "a-d9.txt", "-d2"}, "a-d9.txt", false, false, 0.0, {"-d2"}, {}},
      {{"--taps-in=x.txt", "--locked", "--status"}, "x.txt", true, true, 0.0, {}, {}},
      {{"--mute-after", "2.5", "-d1"}, {}, false, false, 2.5, {"-d1"}, {}},
      {{"--mute-after=0.1"}, {}, false, false, 0.1, {}, {}},
      {{"--taps-in"}, {}, false, false, 0.0, {}, "--taps-in: no taps file given"},
      {{"--taps-in="}, {}, false, false, 0.0, {}, "--taps-in: no taps file given"},
      {{"--mute-after"}, {}, false, false, 0.0, {}, "--mute-after: no number of seconds given"},
      {{"--mute-after="}, {}, false, false, 0.0, {}, "--mute-after: no number of seconds given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    std::vector<const char*> argv{"howling"};
    for (const auto& a : c.arguments) argv.push_back(a.c_str());
    const LiveOptions options = takeLiveOptions(argv);
    EXPECT_EQ(options.error, c.error);
    if (c.error) continue;
    EXPECT_EQ(options.tapsIn, c.tapsIn);
    EXPECT_EQ(options.locked, c.locked);
    EXPECT_EQ(options.status, c.status);
    EXPECT_EQ(options.muteAfterSeconds, c.muteAfter);
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < options.otherArguments.size(); ++i) {
      rest.emplace_back(options.otherArguments[i]);
    }
    EXPECT_EQ(rest, c.rest);
    EXPECT_STREQ(options.otherArguments.at(0), "howling");
  }
}

TEST(LiveOptions, RefusesAMuteTimeThatIsNoPositiveNumberOfSeconds) {
  for (const std::string value : {"0", "-1", "x", "2s", "nan", "inf", "3601", "1e400"}) {
    SCOPED_TRACE(value);
    const std::vector<const char*> argv{"howling", "--mute-after", value.c_str()};
    EXPECT_EQ(takeLiveOptions(argv).error,
              "--mute-after: \"" + value + "\" is not a number of seconds above 0 (at most 3600)");
  }
}

// --adaptation comes out with its value as typed (the program checks the
// name); what is left keeps its order.
TEST(LiveOptions, TakesTheAdaptationAsTyped) {
  struct Case {
    std::vector<const char*> arguments;
    std::optional<std::string> adaptation, error;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{"prog", "--adaptation", "pem", "-d1"}, "pem", {}, {"prog", "-d1"}},
      {{"prog", "--adaptation=nlms", "--locked"}, "nlms", {}, {"prog"}},
      {{"prog", "--adaptation", "-d3"}, "-d3", {}, {"prog"}},
      {{"prog", "--taps-in", "a-d.txt", "--adaptation=pem"}, "pem", {}, {"prog"}},
      {{"prog", "--adaptation"}, {}, "--adaptation: no algorithm given (nlms or pem)", {}},
      {{"prog", "--adaptation="}, {}, "--adaptation: no algorithm given (nlms or pem)", {}},
      {{"prog", "--adaptations", "pem"}, {}, {}, {"prog", "--adaptations", "pem"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "");
    const LiveOptions options = takeLiveOptions(c.arguments);
    EXPECT_EQ(options.error, c.error);
    if (c.error.has_value()) continue;
    EXPECT_EQ(options.adaptation, c.adaptation);
    EXPECT_EQ(std::vector<std::string>(options.otherArguments.begin(), options.otherArguments.end()),
              c.rest);
  }
}

}  // namespace
}  // namespace howl
