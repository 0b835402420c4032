#pragma once

#include <portaudio.h>

#include <cstdint>
#include <optional>

namespace howl {

// Both functions need an initialised PortAudio.

// The first device of the preferred host API (kPreferredHostApi), or nothing
// when that host API is absent from this PortAudio or reports no devices.
// The device index it maps to is not range-checked: an error code there is
// left for Pa_OpenStream to reject.
std::optional<PaDeviceIndex> preferredDefaultDevice() noexcept;

// The device the live program opens: with a device option (>= 0) its low
// 32 bits as a global PortAudio index, unchecked; otherwise
// preferredDefaultDevice().
std::optional<PaDeviceIndex> chooseDevice(std::int64_t deviceOption) noexcept;

// The devices the stream opens, one each way.
struct StreamDevices {
  PaDeviceIndex input = paNoDevice;
  PaDeviceIndex output = paNoDevice;
};

// With a device option, chooseDevice(option) both ways. Without one, the
// preferred default device both ways when it has `channels` each way (a
// JACK server's "system"); otherwise the preferred host API's default input
// and default output devices, when it has both. PipeWire's JACK library
// shows a microphone and a loudspeaker as devices of their own, the
// microphone first: the first device alone has no output, and the
// loudspeaker's device also offers its monitor ports as inputs, which would
// feed the program its own output.
std::optional<StreamDevices> chooseStreamDevices(std::int64_t deviceOption, int channels) noexcept;

}  // namespace howl
