#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/nonblocking.h"
#include "dsp/signal_path_config.h"
#include "dsp/stereo_frame.h"

namespace howl {

// Howling as the loudspeaker shows it: the output held near full scale,
// the limiter doing the work, for longer than speech or a drum hit keeps
// it there. The level is a peak envelope that falls by 1/e in 100 ms, so a
// tone as low as 50 Hz holds it between its crests. A level rule, no
// spectral test: it flags a sustained loud tone and loud sustained music
// alike, and clears once the level has dropped. One per stream; block
// thread only.
class HowlWatch {
 public:
  // Peak magnitude of a block that counts as held near full scale.
  static constexpr float kLoudPeak = 0.5f;
  // Blocks in a row before howling is reported: 0.5 s at 8 kHz.
  static constexpr std::int64_t kHeldBlocks = 4000;
  // The envelope's fall per block: exp(-1 / (0.1 s * 8000 blocks/s)).
  static constexpr float kRelease = 0.998750781f;

  void observe(const StereoFrame* block) noexcept HOWL_NONBLOCKING {
    float peak = envelope_ * kRelease;
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) peak = std::fmax(peak, std::fabs(block[i].left));
    envelope_ = peak;
    loudBlocks_ = peak >= kLoudPeak ? loudBlocks_ + 1 : 0;
  }
  bool howling() const noexcept HOWL_NONBLOCKING { return loudBlocks_ >= kHeldBlocks; }

 private:
  float envelope_ = 0.0f;
  std::int64_t loudBlocks_ = 0;
};

}  // namespace howl
