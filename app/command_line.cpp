#include "app/command_line.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace howl {
namespace {

constexpr std::uint64_t kMaxUnsigned32 = 4294967295u;

char toLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Digit value of c, or a value >= any base when c is not a digit at all.
unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  const char lower = toLowerAscii(c);
  if (lower >= 'a' && lower <= 'z') return static_cast<unsigned>(lower - 'a') + 10;
  return 36;
}

// The classic unsigned conversion with a 32-bit result: leading white space,
// one sign, an optional "0x" in base 16, digits up to the first non-digit.
// Overflow saturates at 2^32 - 1 whatever the sign; otherwise a minus sign
// negates modulo 2^32.
std::uint32_t readUnsigned32(std::string_view text, unsigned base) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
      toLowerAscii(text[i + 1]) == 'x' && digitValue(text[i + 2]) < 16) {
    i += 2;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && digitValue(text[i]) < base; ++i) {
    value = value * base + digitValue(text[i]);
    if (value > kMaxUnsigned32) {
      overflow = true;
      value = kMaxUnsigned32;  // keeps the product below 2^64 on later digits
    }
  }
  if (overflow) return static_cast<std::uint32_t>(kMaxUnsigned32);
  const auto magnitude = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

// Blanks, then an optional "&" base prefix, then the digits.
std::uint32_t readOptionValue(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  if (text.size() >= 2 && text[0] == '&') {
    switch (text[1]) {
      case 'h': case 'H': return readUnsigned32(text.substr(2), 16);
      case 'b': case 'B': return readUnsigned32(text.substr(2), 2);
      case 'o': case 'O': return readUnsigned32(text.substr(2), 8);
      default: return readUnsigned32(text.substr(1), 8);
    }
  }
  return readUnsigned32(text, 10);
}

}  // namespace

std::int64_t scanDeviceOption(std::string_view optionLetter,
                              std::span<const char* const> arguments) {
  // The patterns keep the letter's case; only the arguments are lowered.
  // Built by appending: GCC 12 at -O3 warns (-Wrestrict, a false positive)
  // on a string literal + std::string&& concatenation.
  const std::string slashPattern = std::string(1, '/').append(optionLetter);
  const std::string dashPattern = std::string(1, '-').append(optionLetter);

  std::int64_t result = -1;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == nullptr || arguments[i][0] == '\0') break;
    std::string lowered(arguments[i]);
    for (char& c : lowered) c = toLowerAscii(c);
    if (lowered.find(slashPattern) == std::string::npos &&
        lowered.find(dashPattern) == std::string::npos) {
      continue;
    }
    const std::string_view value =
        lowered.size() > 2 ? std::string_view(lowered).substr(2) : std::string_view{};
    result = static_cast<std::int64_t>(readOptionValue(value));
  }
  return result;
}

namespace {

// The value of `option` at arguments[i]: the next argument, or what
// follows "=" in this one; null when it is neither (the option is another).
// Moves i past a value taken from the next argument.
std::optional<std::string_view> optionValue(std::span<const char* const> arguments,
                                            std::size_t& i, std::string_view option,
                                            bool& missing) {
  const std::string_view argument = arguments[i] != nullptr ? arguments[i] : "";
  missing = false;
  if (argument == option) {
    if (i + 1 == arguments.size() || arguments[i + 1] == nullptr || arguments[i + 1][0] == '\0') {
      missing = true;
      return std::string_view{};
    }
    return std::string_view(arguments[++i]);
  }
  if (argument.size() > option.size() && argument.starts_with(option) &&
      argument[option.size()] == '=') {
    const std::string_view value = argument.substr(option.size() + 1);
    missing = value.empty();
    return value;
  }
  return std::nullopt;
}

// Seconds above 0 and at most an hour, written whole as a number.
std::optional<double> readSeconds(std::string_view text) {
  const std::string value(text);
  char* end = nullptr;
  const double seconds = std::strtod(value.c_str(), &end);
  if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(seconds) ||
      seconds <= 0.0 || seconds > 3600.0) {
    return std::nullopt;
  }
  return seconds;
}

}  // namespace

LiveOptions takeLiveOptions(std::span<const char* const> arguments) {
  LiveOptions result;
  if (!arguments.empty()) result.otherArguments.push_back(arguments[0]);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i] != nullptr ? arguments[i] : "";
    bool missing = false;
    if (argument == "--locked") {
      result.locked = true;
    } else if (argument == "--status") {
      result.status = true;
    } else if (const auto file = optionValue(arguments, i, "--taps-in", missing)) {
      if (missing) {
        result.error = "--taps-in: no taps file given";
        return result;
      }
      result.tapsIn = std::string(*file);
    } else if (const auto value = optionValue(arguments, i, "--mute-after", missing)) {
      const std::optional<double> seconds = missing ? std::nullopt : readSeconds(*value);
      if (!seconds) {
        result.error = missing ? "--mute-after: no number of seconds given"
                               : "--mute-after: \"" + std::string(*value) +
                                     "\" is not a number of seconds above 0 (at most 3600)";
        return result;
      }
      result.muteAfterSeconds = *seconds;
    } else if (const auto name = optionValue(arguments, i, "--adaptation", missing)) {
      if (missing) {
        result.error = "--adaptation: no algorithm given (nlms or pem)";
        return result;
      }
      result.adaptation = std::string(*name);
    } else {
      result.otherArguments.push_back(arguments[i]);
    }
  }
  return result;
}

}  // namespace howl
