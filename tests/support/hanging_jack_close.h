#pragma once

// The environment that preloads tests/app/hanging_jack_close.cpp (the path
// given as HOWL_HANGING_JACK_CLOSE) into a program under test: its JACK
// client's close never returns. A sanitizer's runtime then no longer comes
// first among the libraries, which it is told to accept.

#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/child_process.h"

namespace howl::testing {

inline std::map<std::string, ChildProcess::Variable> hangingJackClose(const char* library) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  return {{"LD_PRELOAD", {library}},
          {"ASAN_OPTIONS",
           {std::string(sanitizer != nullptr ? sanitizer : "") + ":verify_asan_link_order=0"}}};
}

}  // namespace howl::testing
