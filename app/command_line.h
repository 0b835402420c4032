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

// The live program's own options, taken out of the arguments so that the
// device scan, which looks for "-d" anywhere in an argument, never reads
// them (a file's name may hold "-d"):
//   --taps-in FILE (or --taps-in=FILE)  start from a saved room
//   --locked                            start with the taps held
//   --status                            a status line on stderr each second
//   --mute-after S (or --mute-after=S)  the kill switch, S seconds above 0
//   --adaptation NAME (or =NAME)        how the taps adapt, as typed (the
//                                       program checks the name)
struct LiveOptions {
  std::optional<std::string> tapsIn;     // the last one given
  bool locked = false;
  bool status = false;
  double muteAfterSeconds = 0.0;         // 0: no kill switch
  std::optional<std::string> adaptation;  // the last one given
  std::vector<const char*> otherArguments;  // argument 0 and all the rest
  std::optional<std::string> error;      // one line: a value missing or bad
};
LiveOptions takeLiveOptions(std::span<const char* const> arguments);

}  // namespace howl
