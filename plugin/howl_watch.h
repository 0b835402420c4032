#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/nonblocking.h"
#include "dsp/signal_path_config.h"
#include "dsp/stereo_frame.h"

namespace howl {

// Howling as the loudspeaker shows it: the output held near full scale
// block after block, the limiter doing the work, for longer than speech or
// a drum hit keeps it there. A level rule, no spectral test: it flags a
// sustained loud tone and loud sustained music alike, and clears as soon
// as the level drops. One per stream; block thread only.
class HowlWatch {
 public:
  // Peak magnitude of a block that counts as held near full scale.
  static constexpr float kLoudPeak = 0.5f;
  // Blocks in a row before howling is reported: 0.5 s at 8 kHz.
  static constexpr std::int64_t kHeldBlocks = 4000;

  void observe(const StereoFrame* block) noexcept HOWL_NONBLOCKING {
    float peak = 0.0f;
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) peak = std::fmax(peak, std::fabs(block[i].left));
    loudBlocks_ = peak >= kLoudPeak ? loudBlocks_ + 1 : 0;
  }
  bool howling() const noexcept HOWL_NONBLOCKING { return loudBlocks_ >= kHeldBlocks; }

 private:
  std::int64_t loudBlocks_ = 0;
};

}  // namespace howl
