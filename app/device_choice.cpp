/*
 * Picks the PortAudio devices for the stream. An explicit option maps to one global index, used
 * both ways. Without one, the preferred host API's first device is used when it has enough
 * channels each way. Otherwise that host API's default input and output devices are used.
 */
#include "app/device_choice.h"

#include "app/host_platform.h"

namespace howl {

std::optional<PaDeviceIndex> preferredDefaultDevice() noexcept {
  const PaHostApiIndex hostApi = Pa_HostApiTypeIdToHostApiIndex(kPreferredHostApi);
  if (hostApi < 0) return std::nullopt;  // host API not compiled in or not running
  const PaHostApiInfo* info = Pa_GetHostApiInfo(hostApi);
  if (info == nullptr || info->deviceCount <= 0) return std::nullopt;
  // This maps host-API-local index 0 to a global index. An error code returned here passes
  // straight through.
  return Pa_HostApiDeviceIndexToDeviceIndex(hostApi, 0);
}

std::optional<PaDeviceIndex> chooseDevice(std::int64_t deviceOption) noexcept {
  if (deviceOption < 0) return preferredDefaultDevice();
  // Low 32 bits, two's complement: an option of 4294967295 becomes -1.
  return static_cast<PaDeviceIndex>(static_cast<std::uint32_t>(deviceOption));
}

std::optional<StreamDevices> chooseStreamDevices(std::int64_t deviceOption, int channels) noexcept {
  const std::optional<PaDeviceIndex> device = chooseDevice(deviceOption);
  if (!device.has_value()) return std::nullopt;
  // An explicit option is used both ways, and its channel counts are never checked.
  if (deviceOption >= 0) return StreamDevices{*device, *device};
  const PaDeviceInfo* info = Pa_GetDeviceInfo(*device);
  // Take channels = 2: a first device with 2 inputs and 0 outputs fails this test and falls
  // through to the host API's default devices.
  if (info != nullptr && info->maxInputChannels >= channels && info->maxOutputChannels >= channels) {
    return StreamDevices{*device, *device};
  }
  const PaHostApiInfo* host = Pa_GetHostApiInfo(Pa_HostApiTypeIdToHostApiIndex(kPreferredHostApi));
  if (host == nullptr || host->defaultInputDevice == paNoDevice ||
      host->defaultOutputDevice == paNoDevice) {
    return StreamDevices{*device, *device};  // the open says what is missing
  }
  return StreamDevices{host->defaultInputDevice, host->defaultOutputDevice};
}

}  // namespace howl
