/*
 * Turns one 8 kHz loudspeaker sample into six 48 kHz frames. It applies de-emphasis, then
 * interpolation by 2 and by 3, and the right channel stays zero.
 */
#include "dsp/loudspeaker_chain.h"

namespace howl {

void LoudspeakerChain::process(float sample, StereoFrame* block) noexcept {
  const StereoFrame speaker{speakerDeemphasis(speakerDeemphasisState, sample), 0.0f};
  StereoFrame speaker16a, speaker16b;
  interpolateBy2(interpolateBy2State, speaker, speaker16a, speaker16b);
  interpolateBy3(interpolateBy3State, speaker16a, speaker16b, block[0], block[1], block[2],
                 block[3], block[4], block[5]);
}

}  // namespace howl
