#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The live program's saved-room options, "--taps-in FILE" (or
// "--taps-in=FILE") and "--locked", and its "--adaptation NAME" (or
// "--adaptation=NAME"), taken out of the arguments so that the device scan,
// which looks for "-d" anywhere in an argument, never reads them (a file's
// name may hold "-d").
struct TapsInOption {
  std::optional<std::string> file;       // the last one given
  bool locked = false;                   // start with the taps held
  std::optional<std::string> adaptation;  // the last one given, as typed
  std::vector<const char*> otherArguments;  // argument 0 and all the rest
  std::optional<std::string> error;      // one line: no file after the option
};
TapsInOption takeTapsInOption(std::span<const char* const> arguments);

}  // namespace howl
