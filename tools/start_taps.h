#pragma once

#include <string>

#include "dsp/signal_path_config.h"

namespace howl {

// The saved room of a command's --taps-in: the taps in `file` (out.txt as
// the live program or a `--taps` option wrote it) become the canceller's
// start taps. An empty name leaves the configuration as it is. A file that
// cannot be read or is not a taps file throws usageError, one line naming
// the file and, for a bad line, its number; nothing has started by then.
void loadStartTaps(const std::string& file, CancellerConfig& config);

}  // namespace howl
