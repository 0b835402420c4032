#include "dsp/audio_callback.h"

#include "dsp/denormals.h"

namespace howl {

int audioBlockCallback(const void* input, void* output,
                       unsigned long frameCount,
                       const PaStreamCallbackTimeInfo* /*timeInfo*/,
                       PaStreamCallbackFlags /*statusFlags*/,
                       void* userData) noexcept {
  // Flush-to-zero is a setting of the calling thread, which belongs to the
  // audio library: set it for this call only and give the thread back as it
  // came. Each call sets it anew, so a stream restarted on another thread is
  // covered from its first block.
  const ScopedFlushDenormals flush;
  static_cast<Engine*>(userData)->run(static_cast<const StereoFrame*>(input),
                                      static_cast<StereoFrame*>(output), frameCount);
  return paContinue;
}

}  // namespace howl
