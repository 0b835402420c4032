#pragma once

#include <string>

namespace howl {

// One number printed with a printf pattern that takes exactly one double
// ("%.1f dB", "%+.2f"), whole however long the text.
std::string formatNumber(const char* pattern, double value);

}  // namespace howl
