#pragma once

// Regular-expression matching for tests that read reports. std::regex is
// compiled once here: in each file that uses it, it costs 2 s of compiling
// in the release build and 10 s under AddressSanitizer.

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

}  // namespace howl::testing
