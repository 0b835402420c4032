#include "display/number_text.h"

#include <cstddef>
#include <cstdio>

namespace howl {

std::string formatNumber(const char* pattern, double value) {
  const int length = std::snprintf(nullptr, 0, pattern, value);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  // size() + 1: snprintf ends with the terminator the string already holds.
  std::snprintf(text.data(), text.size() + 1, pattern, value);
  return text;
}

}  // namespace howl
