/*
 * Reads and writes the 2048-line coefficient dump. readTapsFile rejects folders and oversized
 * files, reads the whole file into memory and passes the text to parseTapsText. parseTapsText
 * splits the text into lines and hands each one to parseLine, which checks that the index matches
 * the line and parses one finite float into the matching tap. formatTapsText writes the inverse
 * form in the shortest round-trip notation.
 */
#include "app/taps_file.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

namespace howl {
namespace {

// A well-formed dump is about 50 kB; anything far larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 4u << 20;

// Only space and tab count as blanks; any other character ends the blank run.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

std::string atLine(std::size_t lineNumber, std::string_view message) {
  return "line " + std::to_string(lineNumber) + ": " + std::string(message);
}

// One line without its line end: blanks, index, blanks, value, blanks.
std::optional<std::string> parseLine(std::string_view line, std::size_t lineNumber, float& value) {
  // Line N (counted from 1) must hold index N-1.
  const std::size_t expectedIndex = lineNumber - 1;
  std::string_view rest = skipBlanks(line);
  if (rest.empty())
    return atLine(lineNumber, "empty line, expected index " + std::to_string(expectedIndex));

  std::uint64_t index = 0;
  const auto [indexEnd, indexError] =
      std::from_chars(rest.data(), rest.data() + rest.size(), index);
  // The digits must end at a blank or at the line's end, so "12x" is rejected. from_chars accepts
  // no sign for an unsigned index.
  if (indexError != std::errc{} || (indexEnd != rest.data() + rest.size() && !isBlank(*indexEnd))) {
    return atLine(lineNumber,
                  "expected index " + std::to_string(expectedIndex) + " at the start of the line");
  }
  if (index != expectedIndex) {
    return atLine(lineNumber, "index " + std::to_string(index) + " out of order, expected " +
                                  std::to_string(expectedIndex));
  }

  rest = skipBlanks(rest.substr(static_cast<std::size_t>(indexEnd - rest.data())));
  if (rest.empty()) return atLine(lineNumber, "missing tap value after the index");
  const auto [valueEnd, valueError] =
      std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  // For example, "1e40" exceeds the float range.
  if (valueError == std::errc::result_out_of_range) {
    return atLine(lineNumber, "tap value out of the float range");
  }
  // Anything but blanks after the number, such as "0.5f", makes the value invalid.
  if (valueError != std::errc{} ||
      !skipBlanks(rest.substr(static_cast<std::size_t>(valueEnd - rest.data()))).empty()) {
    return atLine(lineNumber, "tap value is not a number");
  }
  // A non-finite tap would make every output sample non-finite.
  if (!std::isfinite(value)) return atLine(lineNumber, "tap value is not finite");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parseTapsText(std::string_view text,
                                         std::span<float, kTapsFileLines> taps) {
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Checked before parsing, so taps[lineNumber - 1] never goes past the span.
    if (lineNumber > kTapsFileLines) {
      return atLine(lineNumber, "more than " + std::to_string(kTapsFileLines) + " lines");
    }
    if (auto error = parseLine(line, lineNumber, taps[lineNumber - 1])) return error;
  }
  if (lineNumber < kTapsFileLines) {
    return atLine(lineNumber + 1,
                  "file ends early, expected " + std::to_string(kTapsFileLines) + " lines");
  }
  return std::nullopt;
}

std::string formatTapsText(std::span<const float, kTapsFileLines> taps) {
  std::string text;
  text.reserve(taps.size() * 20);
  // 48 characters hold a four-digit index, a blank, the shortest float form and the line end.
  std::array<char, 48> line{};
  for (std::size_t k = 0; k < taps.size(); ++k) {
    char* end = std::to_chars(line.data(), line.data() + line.size(), k).ptr;
    *end++ = ' ';
    // Without a precision to_chars writes the shortest round-trip form.
    end = std::to_chars(end, line.data() + line.size(), taps[k]).ptr;
    *end++ = '\n';
    text.append(line.data(), end);
  }
  return text;
}

std::optional<std::string> readTapsFile(const std::filesystem::path& path,
                                        std::span<float, kTapsFileLines> taps) {
  std::error_code error;
  // The error_code overloads do not throw. A missing path passes this check and is reported by
  // file_size below.
  if (std::filesystem::is_directory(path, error)) return "is a directory";
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return "cannot read: " + error.message();
  // The size is checked before the whole file is read into memory.
  if (size > kMaxFileBytes) return "too large for a taps file (" + std::to_string(size) + " bytes)";

  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open for reading";
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Only a hard stream error is reported; reaching the end of the file is expected.
  if (in.bad()) return "read error";
  return parseTapsText(text, taps);
}

}  // namespace howl
