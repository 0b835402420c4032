#pragma once

#include "dsp/conditioning_filters.h"
#include "dsp/nonblocking.h"
#include "dsp/rate_converters.h"
#include "dsp/stereo_frame.h"

namespace howl {

// The microphone side of the path: one block of 6 frames at 48 kHz,
// decimated by 3 and by 2 to one 8 kHz frame, whose left value passes the
// emphasis, the high-pass and the low-pass. The result is the canceller's
// desired signal. The block processor runs it live; the feedback path
// measurement runs the same stages to know the path the canceller sees.
struct MicrophoneChain {
  DecimateBy3State decimateBy3State;
  DecimateBy2State decimateBy2State;
  MicEmphasisState micEmphasisState;
  MicHighPassState micHighPassState;
  MicLowPassState micLowPassState;

  // The conditioned 8 kHz microphone sample of one block; reads 6 frames.
  float process(const StereoFrame* block) noexcept HOWL_NONBLOCKING;
};

}  // namespace howl
