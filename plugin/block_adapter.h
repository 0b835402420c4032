#pragma once

#include <array>
#include <cstddef>

#include "dsp/nonblocking.h"
#include "dsp/signal_path_config.h"
#include "dsp/stereo_frame.h"

namespace howl {

// Turns a host's buffers of any length, varying from call to call, into
// the engine's whole blocks of kFramesPerBlock frames. Each input frame is
// staged; when a block is complete it is processed at once, and the output
// is read kLatency frames behind the input. That is the least delay that
// never runs dry: the first output frame of a block exists only once the
// block's last input frame has arrived. The stream therefore equals the
// engine's block output shifted by kLatency frames, whatever the host's
// buffer sizes, bit for bit.
//
// The microphone is the left input of a block, the right input is silence,
// the loudspeaker is the left output: the same frames `howl process` hands
// the engine for a mono recording and writes back.
class BlockAdapter {
 public:
  static constexpr std::size_t kLatency = kFramesPerBlock - 1;

  // processBlock(const StereoFrame* in, StereoFrame* out) is called with a
  // whole block each time one is complete. output may be input.
  template <typename ProcessBlock>
  void run(const float* input, float* output, std::size_t frames,
           ProcessBlock&& processBlock) noexcept HOWL_NONBLOCKING {
    for (std::size_t i = 0; i < frames; ++i) {
      staged_[filled_] = StereoFrame{input[i], 0.0f};
      if (++filled_ == kFramesPerBlock) {
        processBlock(staged_.data(), ready_.data());
        filled_ = 0;
      }
      // Frames filled_+1 .. 5 of the last block are still unread; with
      // filled_ frames staged, the one due now is ready_[filled_].
      output[i] = ready_[filled_].left;
    }
  }

  // Back to the start: nothing staged, silence due.
  void clear() noexcept {
    staged_ = {};
    ready_ = {};
    filled_ = 0;
  }

 private:
  std::array<StereoFrame, kFramesPerBlock> staged_{};
  std::array<StereoFrame, kFramesPerBlock> ready_{};
  std::size_t filled_ = 0;
};

}  // namespace howl
