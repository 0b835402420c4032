#pragma once

#include <array>

#include "dsp/conditioning_filters.h"
#include "dsp/nonblocking.h"
#include "dsp/rate_converters.h"
#include "dsp/signal_path_config.h"
#include "dsp/stereo_frame.h"

namespace howl {

// The microphone side of the path: one block of 6 frames at 48 kHz,
// decimated by 3 and by 2 to one 8 kHz frame, whose left value passes the
// emphasis, the high-pass and the low-pass. The result is the canceller's
// desired signal. The block processor runs it live; the feedback path
// measurement runs the same stages to know the path the canceller sees.
// Its steps are also offered one by one, for a caller that interleaves them
// with other work (each is a long chain of dependent additions).
struct MicrophoneChain {
  DecimateBy3State decimateBy3State;
  DecimateBy2State decimateBy2State;
  MicEmphasisState micEmphasisState;
  MicHighPassState micHighPassState;
  MicLowPassState micLowPassState;

  // Frames 3h .. 3h + 2 of the block -> 16 kHz frame h (h = 0, 1).
  StereoFrame to16k(const StereoFrame* threeFrames) noexcept HOWL_NONBLOCKING {
    StereoFrame out;
    decimate3to1(decimateBy3State, threeFrames[0], threeFrames[1], threeFrames[2], out);
    return out;
  }
  // The two 16 kHz frames -> the 8 kHz frame.
  StereoFrame to8k(const std::array<StereoFrame, 2>& frames16k) noexcept HOWL_NONBLOCKING {
    StereoFrame out;
    decimateBy2(decimateBy2State, frames16k[0], frames16k[1], out);
    return out;
  }
  // The 8 kHz microphone sample -> the conditioned sample.
  float condition(float sample8k) noexcept HOWL_NONBLOCKING {
    return micLowPass(micLowPassState,
                      micHighPass(micHighPassState, micEmphasis(micEmphasisState, sample8k)));
  }

  // The conditioned 8 kHz microphone sample of one block; reads 6 frames.
  float process(const StereoFrame* block) noexcept HOWL_NONBLOCKING {
    const std::array<StereoFrame, 2> frames16k{to16k(block), to16k(block + 3)};
    return condition(to8k(frames16k).left);
  }
};

}  // namespace howl
