#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace howl {

// Scans the program arguments (argument 0 = the program itself) for the
// device option: "/" or "-" followed by `optionLetter`, anywhere inside an
// argument, compared against the argument in lower case. The value is read
// from the third character of the matching argument on, as an unsigned 32-bit
// number (optionally "&h", "&b", "&o" or "&" for another base), and widened
// without sign. The last matching argument wins; an empty or null argument
// ends the scan. Returns -1 when nothing matched, else 0..4294967295.
std::int64_t scanDeviceOption(std::string_view optionLetter,
                              std::span<const char* const> arguments);

}  // namespace howl
