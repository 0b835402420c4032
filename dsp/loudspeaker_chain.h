#pragma once

#include <array>

#include "dsp/conditioning_filters.h"
#include "dsp/nonblocking.h"
#include "dsp/rate_converters.h"
#include "dsp/stereo_frame.h"

namespace howl {

// The loudspeaker side of the path before the limiter: one 8 kHz sample
// through the de-emphasis, then interpolated by 2 and by 3 to one block of
// 6 frames at 48 kHz. The right channel's 8 kHz input is 0.0, so it comes
// out exactly 0.0. The block processor runs it live; the feedback path
// measurement runs the same stages to know the path the canceller sees.
// Its steps are also offered one by one, for a caller that interleaves them
// with other work (each is a long chain of dependent additions).
struct LoudspeakerChain {
  SpeakerDeemphasisState speakerDeemphasisState;
  InterpolateBy2State interpolateBy2State;
  InterpolateBy3State interpolateBy3State;

  // The 8 kHz sample -> the two 16 kHz frames.
  std::array<StereoFrame, 2> to16k(float sample8k) noexcept HOWL_NONBLOCKING {
    const StereoFrame speaker{speakerDeemphasis(speakerDeemphasisState, sample8k), 0.0f};
    std::array<StereoFrame, 2> out;
    interpolateBy2(interpolateBy2State, speaker, out[0], out[1]);
    return out;
  }
  // 16 kHz frame h -> frames 3h .. 3h + 2 of the block (h = 0, 1).
  void to48k(const StereoFrame& frame16k, StereoFrame* threeFrames) noexcept HOWL_NONBLOCKING {
    interpolate1to3(interpolateBy3State, frame16k, threeFrames[0], threeFrames[1],
                    threeFrames[2]);
  }

  // Writes the 6 frames of one block for the 8 kHz sample `sample8k`.
  void process(float sample8k, StereoFrame* block) noexcept HOWL_NONBLOCKING {
    const std::array<StereoFrame, 2> frames16k = to16k(sample8k);
    to48k(frames16k[0], block);
    to48k(frames16k[1], block + 3);
  }
};

}  // namespace howl
