#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace howl {

inline constexpr std::size_t kTapsFileLines = 2048;

// Reads a coefficient dump: exactly 2048 lines ending in CR LF or LF (the last
// line's end may be missing), line k+1 holding the index k and then the tap
// value (finite), separated by blanks. On success fills `taps` and returns nothing; on
// failure returns a one-line message starting "line N: " (N from 1), and
// `taps` holds no meaningful values.
std::optional<std::string> parseTapsText(std::string_view text,
                                         std::span<float, kTapsFileLines> taps);

// The taps as text parseTapsText reads back to the same floats, bit for
// bit: line k+1 is the index k, a blank and the value in the shortest form
// that rounds back to it, LF line ends. (The coefficient dump prints 7
// digits, enough for a person and not for an exact copy.)
std::string formatTapsText(std::span<const float, kTapsFileLines> taps);

// The same for a file; a message about the file itself (missing, unreadable,
// too large) has no line number.
std::optional<std::string> readTapsFile(const std::filesystem::path& path,
                                        std::span<float, kTapsFileLines> taps);

}  // namespace howl
