#pragma once

#include <portaudio.h>

#include <cstdint>

#include "dsp/nonblocking.h"
#include "dsp/signal_path.h"
#include "dsp/tap_publication.h"

namespace howl {

// The live program's one signal path and one tap publication. They live for
// the whole run; the audio callback thread owns the signal path, and the
// publication is shared with the main loop through its handshake.
SignalPath& liveSignalPath() noexcept;
TapPublication& liveTapPublication() noexcept;

// Calls of audioBlockCallback so far (any thread). The main thread watches it
// to notice a stream that has stopped delivering blocks.
std::uint64_t audioCallbackCount() noexcept;

// Restarts of the live signal path so far (see restartSignalPath). Any
// thread may read it at any time; the callback updates it after each buffer.
std::int64_t liveRestartCount() noexcept;

// PortAudio stream callback for the full-duplex 6-frame stream: runs
// processBlock on the live instances for each whole 6-frame block of the
// buffer (exactly one for the stream as opened). userData is the address of
// the std::int64_t blockCountCell. Always returns paContinue. Runs with
// flush-to-zero and denormals-are-zero on, and restores the calling thread's
// setting before it returns. A missing input buffer counts as silence; a
// missing output buffer is not written. Never blocks (dsp/nonblocking.h).
int audioBlockCallback(const void* input, void* output,
                       unsigned long frameCount,
                       const PaStreamCallbackTimeInfo* timeInfo,
                       PaStreamCallbackFlags statusFlags,
                       void* userData) noexcept HOWL_NONBLOCKING;

}  // namespace howl
