#pragma once

#include <portaudio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dsp/engine.h"

namespace howl {

// The live program's one full-duplex stream. Main thread only.
struct AudioStream {
  PaStream* stream = nullptr;
  PaError lastStatus = paNoError;  // result of the most recent PortAudio call
};

// A set-up failure: the "!!! " line to show, and the audio library's own
// reason (empty when it gives none).
struct StartFailure {
  std::string_view message;
  std::string reason;
};

// Initialises PortAudio, chooses the device (device_choice.h), and opens and
// starts the stream: 2 channels each way, 32-bit float interleaved, 48000 Hz,
// 6 frames per buffer, suggested latency 0.001333 s, no flags, callback
// audioBlockCallback with the engine as user data; the engine must outlive
// the stream (or the process must end with it running). The audio libraries'
// probing messages are kept off stderr meanwhile. On failure returns what to
// show; PortAudio is then still initialised and the caller's failure path
// terminates it.
std::optional<StartFailure> startAudioStream(AudioStream& audio, std::int64_t deviceOption,
                                             Engine& engine);

// True while the stream is known to deliver blocks as far as PortAudio can
// tell (a host API that noticed its server going away says so).
bool audioStreamActive(const AudioStream& audio) noexcept;

// True when the callback runs `engine` again within `limit` (returns as
// soon as it does): the stream is alive at this moment.
bool blocksStillFlow(const Engine& engine, std::chrono::milliseconds limit);

// Stops and closes the stream and terminates PortAudio on a thread of their
// own, giving them `limit`: with the audio server gone these calls may never
// return. True when they finished in time (no callback runs any more);
// false when they were left behind, still running, and the process must end
// without waiting for them. Only for a stream that is alive: the audio
// library may abort the process when its server has gone away meanwhile, and
// such an abort ends the process with code 0 (abort_guard.h).
bool stopAudioStreamWithin(AudioStream& audio, std::chrono::milliseconds limit);

}  // namespace howl
