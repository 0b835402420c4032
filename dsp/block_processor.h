#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/nonblocking.h"
#include "dsp/stereo_frame.h"
#include "dsp/tap_publication.h"

namespace howl {

inline constexpr std::size_t kFramesPerBlock = 6;

struct SignalPath;  // all audio-thread state, dsp/signal_path.h

// Which adaptive and shifting stages a block runs. The live program runs
// both, always; the closed-loop simulation turns them off to measure what
// each adds to the stable gain. Without the canceller its taps stay as they
// are (zero after the reset call) and the error is the microphone sample
// itself; without the shifter the error goes to the loudspeaker unshifted.
struct PathStages {
  bool cancel = true;
  bool shift = true;
};

// One block of the stream: 6 input frames in, 6 output frames out. The first
// call after construction of `path` is the reset call: it clears the
// canceller and writes silence. Afterwards each call processes one block,
// publishes the taps (handshake permitting) and stores the processed block
// count into blockCountCell.
void processBlock(SignalPath& path, TapPublication& publication,
                  const StereoFrame* input, StereoFrame* output,
                  std::int64_t& blockCountCell,
                  PathStages stages = {}) noexcept HOWL_NONBLOCKING;

}  // namespace howl
