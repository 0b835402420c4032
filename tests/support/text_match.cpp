/*
 * Keeps all std::regex use in one file: each call compiles its ECMAScript pattern once and copies
 * every match's groups out as plain strings, the whole match first, so callers never see regex
 * types.
 */
#include "tests/support/text_match.h"

#include <regex>

namespace howl::testing {
namespace {

MatchGroups groupsOf(const std::smatch& match) {
  MatchGroups groups;
  // A group that took no part in the match still gets an entry, an empty string, so the group
  // numbers stay fixed.
  for (const auto& group : match) groups.push_back(group.str());
  return groups;
}

}  // namespace

std::optional<MatchGroups> firstMatch(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return std::nullopt;
  return groupsOf(match);
}

std::vector<MatchGroups> allMatches(const std::string& text, const std::string& pattern) {
  const std::regex expression(pattern);
  std::vector<MatchGroups> matches;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
       it != std::sregex_iterator(); ++it) {
    matches.push_back(groupsOf(*it));
  }
  return matches;
}

}  // namespace howl::testing
