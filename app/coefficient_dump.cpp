#include "app/coefficient_dump.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "app/file_replacement.h"

namespace howl {
namespace {

constexpr std::size_t kPrintZone = 14;

// "%.7g" of the widened value, locale-independent. std::to_chars follows the
// printf rules for rounding, notation choice and trailing zeros but writes a
// two-digit exponent minimum; the dump wants three.
std::string formatValue(float value) {
  if (std::isnan(value)) return " nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : " inf";

  std::array<char, 32> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(),
                                     static_cast<double>(value),
                                     std::chars_format::general, 7);
  std::string text(digits.data(), written.ptr);

  const std::size_t e = text.find('e');
  if (e != std::string::npos) {
    // text[e + 1] is the exponent sign; pad the digits after it to three.
    const std::size_t exponentDigits = text.size() - (e + 2);
    if (exponentDigits < 3) text.insert(e + 2, 3 - exponentDigits, '0');
  }
  if (text.front() != '-') text.insert(text.begin(), ' ');
  return text;
}

}  // namespace

std::string formatCoefficientLine(std::size_t index, float value) {
  std::string line = std::string(1, ' ').append(std::to_string(index));  // not " " + (-Wrestrict)
  // The next print zone starts after ((n + 14) div 14) * 14 characters.
  const std::size_t zoneEnd = (line.size() + kPrintZone) / kPrintZone * kPrintZone;
  line.append(zoneEnd - line.size(), ' ');
  line += formatValue(value);
  line += "\r\n";
  return line;
}

std::string formatCoefficientDump(std::span<const float, kSnapshotTaps> taps) {
  std::string content;
  content.reserve(taps.size() * 32);
  for (std::size_t k = 0; k < taps.size(); ++k) {
    content += formatCoefficientLine(k, taps[k]);
  }
  return content;
}

std::optional<std::string> writeCoefficientDump(
    const std::filesystem::path& path, std::span<const float, kSnapshotTaps> taps) {
  const std::string name = path.string();
  FileReplacement file(path);
  if (auto reason = file.create()) return "cannot create \"" + name + "\": " + *reason;
  if (auto reason = file.writeAndCommit(formatCoefficientDump(taps))) {
    return "cannot write \"" + name + "\": " + *reason;
  }
  return std::nullopt;
}

std::optional<std::string> dumpCoefficients(std::span<const float, kSnapshotTaps> taps) {
  return writeCoefficientDump("out.txt", taps);
}

}  // namespace howl
