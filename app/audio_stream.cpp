/*
 * Brings up the one full-duplex PortAudio stream with fixed parameters, turns PortAudio errors
 * into readable reasons, and takes the stream down under a time limit. startAudioStream calls
 * initialise, device choice, open and start in that order, storing each status in the AudioStream
 * and stopping at the first failure. blocksStillFlow watches the engine's call counter.
 * stopAudioStreamWithin passes the stream to a bounded thread that carries an abort guard.
 */
#include "app/audio_stream.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "app/abort_guard.h"
#include "app/audio_client_name.h"
#include "app/audio_probing.h"
#include "app/bounded_call.h"
#include "app/device_choice.h"
#include "app/host_platform.h"
#include "dsp/audio_callback.h"

namespace howl {
namespace {

constexpr int kChannels = 2;
constexpr double kSampleRate = 48000.0;
constexpr unsigned long kFramesPerBuffer = 6;
constexpr PaTime kSuggestedLatency = 0.001333;  // this decimal value, not 64/48000

// PortAudio's words for `status`, with what the host API added, and the
// device's own rate when that is what stood in the way.
std::string libraryReason(PaError status, std::optional<PaDeviceIndex> device) {
  std::string reason = Pa_GetErrorText(status);
  // Host-specific text is added only for paUnanticipatedHostError, and a null or empty text adds
  // nothing.
  if (status == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0') {
      reason += ": ";
      reason += host->errorText;
    }
  }
  // The index is checked against the device count before asking for its info, because a device
  // option reaches here unchecked (4294967295 becomes -1).
  const PaDeviceInfo* info =
      device.has_value() && *device >= 0 && *device < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(*device)
                                                                          : nullptr;
  // Take a device whose default rate is 44100: it gets " (the device runs at 44100 Hz; the program
  // needs 48000 Hz)". A device already at 48000 adds nothing.
  if (status == paInvalidSampleRate && info != nullptr && info->defaultSampleRate != kSampleRate) {
    reason += " (the device runs at " + std::to_string(static_cast<long>(info->defaultSampleRate)) +
              " Hz; the program needs 48000 Hz)";
  }
  if (status == paInvalidDevice) {
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // max keeps a negative count from being printed. A count of 1 reads "1 device" and any other
    // count reads "N devices".
    reason += " (" + std::to_string(std::max<PaDeviceIndex>(count, 0)) +
              (count == 1 ? " device" : " devices") + " here; `howl devices` lists them)";
  }
  return reason;
}

}  // namespace

std::optional<StartFailure> startAudioStream(AudioStream& audio, std::int64_t deviceOption,
                                             Engine& engine) {
  // This object lives until return, so probing messages from initialise, device choice, open and
  // start all stay off stderr.
  const QuietAudioProbing quiet;
  // This must come before Pa_Initialize for the name to take effect.
  nameAudioClient();
  audio.lastStatus = Pa_Initialize();
  if (audio.lastStatus != paNoError) {
    return StartFailure{"!!! PortAudio initialize error", libraryReason(audio.lastStatus, {})};
  }

  const std::optional<StreamDevices> devices = chooseStreamDevices(deviceOption, kChannels);
  if (!devices.has_value()) return StartFailure{kNoDeviceMessage, {}};
  // The rate a failure names is the input device's.
  const std::optional<PaDeviceIndex> device = devices->input;

  const PaStreamParameters input{devices->input, kChannels, paFloat32, kSuggestedLatency, nullptr};
  const PaStreamParameters output{devices->output, kChannels, paFloat32, kSuggestedLatency,
                                  nullptr};
  // The engine becomes the callback's user data, so it must outlive the open stream.
  audio.lastStatus = Pa_OpenStream(&audio.stream, &input, &output, kSampleRate, kFramesPerBuffer,
                                   paNoFlag, audioBlockCallback, &engine);
  if (audio.lastStatus != paNoError) {
    return StartFailure{"!!! PortAudio stream setting error", libraryReason(audio.lastStatus, device)};
  }

  audio.lastStatus = Pa_StartStream(audio.stream);
  if (audio.lastStatus != paNoError) {
    return StartFailure{"!!! PortAudio can't start stream", libraryReason(audio.lastStatus, device)};
  }
  return std::nullopt;
}

bool audioStreamActive(const AudioStream& audio) noexcept {
  return audio.stream != nullptr && Pa_IsStreamActive(audio.stream) == 1;
}

bool blocksStillFlow(const Engine& engine, std::chrono::milliseconds limit) {
  // The counter is sampled once, and any change proves a block ran. Polling runs every
  // millisecond, with one last check after the deadline, so a change during the final sleep still
  // counts.
  const std::uint64_t before = engine.calls();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (engine.calls() != before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return engine.calls() != before;
}

bool stopAudioStreamWithin(AudioStream& audio, std::chrono::milliseconds limit) {
  // The stream is taken out first, so audioStreamActive reports false afterwards and the main
  // thread never touches a stream that a left-behind thread may still be closing.
  PaStream* stream = std::exchange(audio.stream, nullptr);
  return finishedWithin(
      [stream] {
        // The guard is set inside the worker, because it covers aborts only on the thread that
        // calls it.
        exitInsteadOfAbortOnThisThread(
            "howling-canceller: the audio library gave up while closing the stream; "
            "ended without it\n");
        // Results not tested: there is nothing left to do about them.
        Pa_StopStream(stream);
        Pa_CloseStream(stream);
        Pa_Terminate();
      },
      limit);
}

}  // namespace howl
