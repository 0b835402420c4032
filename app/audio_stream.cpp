#include "app/audio_stream.h"

#include "app/audio_client_name.h"
#include "app/device_choice.h"
#include "app/host_platform.h"
#include "dsp/audio_callback.h"

namespace howl {
namespace {

constexpr int kChannels = 2;
constexpr double kSampleRate = 48000.0;
constexpr unsigned long kFramesPerBuffer = 6;
constexpr PaTime kSuggestedLatency = 0.001333;  // this decimal value, not 64/48000

}  // namespace

std::optional<std::string_view> startAudioStream(AudioStream& audio, std::int64_t deviceOption,
                                                 std::int64_t& blockCountCell) noexcept {
  nameAudioClient();
  audio.lastStatus = Pa_Initialize();
  if (audio.lastStatus != paNoError) return "!!! PortAudio initialize error";

  const std::optional<PaDeviceIndex> device = chooseDevice(deviceOption);
  if (!device.has_value()) return kNoDeviceMessage;

  const PaStreamParameters parameters{*device, kChannels, paFloat32, kSuggestedLatency, nullptr};
  const PaStreamParameters input = parameters;
  const PaStreamParameters output = parameters;
  audio.lastStatus = Pa_OpenStream(&audio.stream, &input, &output, kSampleRate, kFramesPerBuffer,
                                   paNoFlag, audioBlockCallback, &blockCountCell);
  if (audio.lastStatus != paNoError) return "!!! PortAudio stream setting error";

  audio.lastStatus = Pa_StartStream(audio.stream);
  if (audio.lastStatus != paNoError) return "!!! PortAudio can't start stream";
  return std::nullopt;
}

void stopAudioStream(AudioStream& audio) noexcept {
  audio.lastStatus = Pa_StopStream(audio.stream);
  audio.lastStatus = Pa_CloseStream(audio.stream);
  audio.stream = nullptr;
  Pa_Terminate();
}

}  // namespace howl
