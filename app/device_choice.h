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

}  // namespace howl
