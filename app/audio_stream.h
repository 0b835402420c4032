#pragma once

#include <portaudio.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace howl {

// The live program's one full-duplex stream. Main thread only.
struct AudioStream {
  PaStream* stream = nullptr;
  PaError lastStatus = paNoError;  // result of the most recent PortAudio call
};

// Initialises PortAudio, chooses the device (device_choice.h), and opens and
// starts the stream: 2 channels each way, 32-bit float interleaved, 48000 Hz,
// 6 frames per buffer, suggested latency 0.001333 s, no flags, callback
// audioBlockCallback with &blockCountCell as user data. On failure returns
// the "!!! " line to show; PortAudio is then still initialised and the
// caller's failure path terminates it.
std::optional<std::string_view> startAudioStream(AudioStream& audio, std::int64_t deviceOption,
                                                 std::int64_t& blockCountCell) noexcept;

// Stops and closes the stream (results stored, not tested) and terminates
// PortAudio. Afterwards no callback runs.
void stopAudioStream(AudioStream& audio) noexcept;

}  // namespace howl
