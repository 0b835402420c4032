#include "dsp/audio_callback.h"

#include <array>
#include <cstdint>

#include "dsp/block_processor.h"
#include "dsp/denormals.h"

namespace howl {
namespace {

SignalPath liveSignalPathInstance;
TapPublication liveTapPublicationInstance;

// Audio thread only.
bool flushDenormalsEnabled = false;
// Stand-ins for buffers the audio library did not supply (a stream direction
// without data): silence in, output discarded. Audio thread only.
const std::array<StereoFrame, kFramesPerBlock> silentInput{};
std::array<StereoFrame, kFramesPerBlock> discardedOutput{};

}  // namespace

SignalPath& liveSignalPath() noexcept { return liveSignalPathInstance; }

TapPublication& liveTapPublication() noexcept {
  return liveTapPublicationInstance;
}

int audioBlockCallback(const void* input, void* output,
                       unsigned long /*frameCount*/,
                       const PaStreamCallbackTimeInfo* /*timeInfo*/,
                       PaStreamCallbackFlags /*statusFlags*/,
                       void* userData) {
  if (!flushDenormalsEnabled) {
    enableFlushDenormals();  // kept for the life of the audio thread
    flushDenormalsEnabled = true;
  }
  const auto* in = input != nullptr ? static_cast<const StereoFrame*>(input)
                                    : silentInput.data();
  auto* out = output != nullptr ? static_cast<StereoFrame*>(output)
                                : discardedOutput.data();
  processBlock(liveSignalPathInstance, liveTapPublicationInstance, in, out,
               *static_cast<std::int64_t*>(userData));
  return paContinue;
}

}  // namespace howl
