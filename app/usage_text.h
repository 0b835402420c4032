#pragma once

#include <span>
#include <string>

namespace howl {

// True when an argument (before the first empty one, as the device scan
// reads them) is "-h" or "--help".
bool asksForHelp(std::span<const char* const> arguments);

// What `howling-canceller --help` prints: the device option, the keys,
// "out.txt", and how to get the audio server it needs.
std::string liveProgramUsage();

}  // namespace howl
