#pragma once

#include "dsp/nonblocking.h"
#include "dsp/signal_path_config.h"

namespace howl {

// Smooth output limiter b * atan(v / b): slope 1 at 0, odd, strictly
// increasing, approaching +-b*pi/2 (about 1.555 for b = 0.99).
float softLimit(float v, float b) noexcept HOWL_NONBLOCKING;

}  // namespace howl
