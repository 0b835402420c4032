#pragma once

// Text for tests that read reports and fill in templates. std::regex is
// compiled once, in text_match.cpp: in each file that uses it, it costs 2 s
// of compiling in the release build and 10 s under AddressSanitizer.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace howl::testing {

// A match's groups, the whole match first.
using MatchGroups = std::vector<std::string>;

// The first match of ECMAScript `pattern` in `text`, or nothing.
std::optional<MatchGroups> firstMatch(const std::string& text, const std::string& pattern);

// Every match of `pattern` in `text`, in order, none overlapping.
std::vector<MatchGroups> allMatches(const std::string& text, const std::string& pattern);

// Every `placeholder` in `text` replaced by `value`.
inline void fillIn(std::string& text, const std::string& placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace howl::testing
