#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dsp/canceller_algorithm.h"
#include "dsp/nonblocking.h"
#include "dsp/signal_path.h"
#include "dsp/signal_path_config.h"
#include "dsp/stereo_frame.h"
#include "dsp/tap_publication.h"

namespace howl {

// The parts of a block that do not depend on the canceller
// (block_processor.cpp).
namespace block_steps {

// Reads the block's 6 input frames (a non-finite or absurd sample enters as
// silence), runs the microphone chain to the conditioned sample, which it
// returns, and the loudspeaker chain of path.previousOutput through the
// limiter into the 6 output frames. All input is read before any output is
// written, so output may be the input buffer itself.
float runChains(const SignalPathConfig& config, SignalPath& path, const StereoFrame* input,
                StereoFrame* output) noexcept HOWL_NONBLOCKING;

// Within the runaway level (false for NaN as well). No signal from a real
// microphone reaches it on the canceller's side of the path: conditioned
// microphone samples stay within a few units, and so do the error and the
// shifter's output while the canceller works. Only the canceller's own loop
// running away (or an absurd input) gets there, long before a float
// overflows.
inline bool isOrdinary(const SignalPathConfig& config, float v) noexcept HOWL_NONBLOCKING {
  return std::fabs(v) <= config.runawayLevel;
}

// The shifter's output for error e, or e where the configuration turns the
// shifter off.
inline float shifted(const SignalPathConfig& config, SignalPath& path,
                     float e) noexcept HOWL_NONBLOCKING {
  return config.shift ? frequencyShifter(path.shifter, e) : e;
}

// A runaway: the path back to its start state and the block silent.
void restart(SignalPath& path, StereoFrame* output) noexcept HOWL_NONBLOCKING;

// Silence in the 6 output frames.
void silence(StereoFrame* output) noexcept HOWL_NONBLOCKING;

}  // namespace block_steps

// One block of the stream: 6 input frames in, 6 output frames out (output
// may be input). The first call after construction of `path` is the reset
// call: it clears the canceller and writes silence. Afterwards each call
// processes one block: loudspeaker chain of the previous shifter output,
// microphone chain, canceller, shifter; then it publishes the taps
// (handshake permitting) and counts the block. An error or shifter output
// that is not ordinary restarts the path and the canceller, and the block
// is silent. Compiled for the canceller's type, so no call inside a block is
// dispatched at run time.
template <Canceller C>
void processBlock(const SignalPathConfig& config, SignalPath& path, C& canceller,
                  TapPublication& publication, const StereoFrame* input,
                  StereoFrame* output) noexcept HOWL_NONBLOCKING {
  if (path.resetRequest == 1) {
    path.resetRequest = 0;
    canceller.clear();
    block_steps::silence(output);
    return;
  }
  const float r = path.previousOutput;
  const float d = block_steps::runChains(config, path, input, output);
  // The shifted error is the next block's reference, so the canceller's
  // update of this block and its estimate for the next run in one pass.
  const float e = canceller.error(r, d);
  // The shifter never sees an error that is not ordinary.
  const bool errorOrdinary = block_steps::isOrdinary(config, e);
  const float next = errorOrdinary ? block_steps::shifted(config, path, e) : e;
  if (errorOrdinary && block_steps::isOrdinary(config, next)) {
    path.previousOutput = next;
    canceller.advance(e, next);
  } else {
    block_steps::restart(path, output);
    canceller.restart();
  }
  publishTaps(publication, canceller.taps().data());
  ++path.blockCount;
}

}  // namespace howl
