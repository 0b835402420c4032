#include "dsp/audio_callback.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "dsp/block_processor.h"
#include "dsp/denormals.h"

namespace howl {
namespace {

SignalPath liveSignalPathInstance;
TapPublication liveTapPublicationInstance;
// Written by the callback only; a copy of liveSignalPathInstance.restartCount
// that other threads may read while the stream runs.
std::atomic<std::int64_t> liveRestartCountCell{0};

// Written by the audio thread only, read by the main thread.
std::atomic<std::uint64_t> callbackCount{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read and written without waiting");

// Stand-ins for buffers the audio library did not supply (a stream direction
// without data): silence in, output discarded. Audio thread only.
const std::array<StereoFrame, kFramesPerBlock> silentInput{};
std::array<StereoFrame, kFramesPerBlock> discardedOutput{};

}  // namespace

SignalPath& liveSignalPath() noexcept { return liveSignalPathInstance; }

TapPublication& liveTapPublication() noexcept {
  return liveTapPublicationInstance;
}

// Relaxed: a progress counter; it carries no data with it.
std::uint64_t audioCallbackCount() noexcept { return callbackCount.load(std::memory_order_relaxed); }

std::int64_t liveRestartCount() noexcept {
  // relaxed: a lone counter; no other data is read on the strength of it.
  return liveRestartCountCell.load(std::memory_order_relaxed);
}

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
  auto& blockCountCell = *static_cast<std::int64_t*>(userData);
  const auto* in = static_cast<const StereoFrame*>(input);
  auto* out = static_cast<StereoFrame*>(output);
  // The stream is opened with 6 frames per buffer. Should the library hand
  // over another count, whole 6-frame blocks are processed in order and a
  // remainder is answered with silence, so no buffer is read or written
  // beyond its end.
  unsigned long frame = 0;
  for (; frame + kFramesPerBlock <= frameCount; frame += kFramesPerBlock) {
    processBlock(liveSignalPathInstance, liveTapPublicationInstance,
                 in != nullptr ? in + frame : silentInput.data(),
                 out != nullptr ? out + frame : discardedOutput.data(),
                 blockCountCell);
  }
  if (out != nullptr) {
    std::fill(out + frame, out + frameCount, StereoFrame{});
  }
  // relaxed: see liveRestartCount.
  liveRestartCountCell.store(liveSignalPathInstance.restartCount,
                             std::memory_order_relaxed);
  // One writer, so a plain load and store; relaxed: see audioCallbackCount.
  callbackCount.store(callbackCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return paContinue;
}

}  // namespace howl
