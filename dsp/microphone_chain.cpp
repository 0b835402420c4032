/*
 * Reduces six 48 kHz frames to one conditioned 8 kHz microphone sample. It decimates by 3 and by
 * 2, then passes the left value through emphasis, high-pass and low-pass.
 */
#include "dsp/microphone_chain.h"

namespace howl {

float MicrophoneChain::process(const StereoFrame* block) noexcept {
  StereoFrame mic16a, mic16b, mic8;
  decimateBy3(decimateBy3State, block[0], block[1], block[2], block[3], block[4], block[5], mic16a,
              mic16b);
  decimateBy2(decimateBy2State, mic16a, mic16b, mic8);
  return micLowPass(micLowPassState,
                    micHighPass(micHighPassState, micEmphasis(micEmphasisState, mic8.left)));
}

}  // namespace howl
