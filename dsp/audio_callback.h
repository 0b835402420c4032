#pragma once

#include <portaudio.h>

#include "dsp/engine.h"
#include "dsp/nonblocking.h"

namespace howl {

// PortAudio stream callback for the full-duplex 6-frame stream: userData is
// the Engine the stream runs, which the opener keeps alive until the stream
// is closed; each call is one Engine::run over the buffer. Always returns
// paContinue. Runs with flush-to-zero and denormals-are-zero on, and
// restores the calling thread's setting before it returns. Never blocks
// (dsp/nonblocking.h).
int audioBlockCallback(const void* input, void* output,
                       unsigned long frameCount,
                       const PaStreamCallbackTimeInfo* timeInfo,
                       PaStreamCallbackFlags statusFlags,
                       void* userData) noexcept HOWL_NONBLOCKING;

}  // namespace howl
