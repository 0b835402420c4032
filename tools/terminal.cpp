/*
 * Asks the platform's isatty call, with Windows' underscored names, whether standard error is a
 * terminal.
 */
#include "tools/terminal.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace howl {

bool standardErrorIsTerminal() noexcept {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace howl
