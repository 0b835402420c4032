// Test helper: a PortAudio stream opened exactly like the live program's
// (first JACK device, 2 channels each way, 32-bit float, 48000 Hz, 6 frames
// per buffer, suggested latency 0.001333 s) whose callback copies its input
// to its output unchanged. Measured with jack_loop_client
// --measure-round-trip, it gives the round trip that JACK and PortAudio add
// to the live program's acoustic loop.
//
//   portaudio_passthrough SECONDS
//
// JACK client "howl-passthrough"; runs SECONDS seconds, or until SIGTERM.
// Exit code 0 when the stream ran.

#include <pa_jack.h>
#include <portaudio.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/device_choice.h"

namespace {

std::atomic<bool> stopFlag{false};

void onSignal(int) { stopFlag.store(true, std::memory_order_relaxed); }

int copyThrough(const void* input, void* output, unsigned long frames,
                const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*) {
  auto* out = static_cast<float*>(output);
  if (input == nullptr) {
    std::fill_n(out, 2 * frames, 0.0f);
  } else {
    std::copy_n(static_cast<const float*>(input), 2 * frames, out);
  }
  return paContinue;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  PaJack_SetClientName("howl-passthrough");
  if (Pa_Initialize() != paNoError) return 1;
  const auto device = howl::preferredDefaultDevice();
  if (!device.has_value()) {
    std::fprintf(stderr, "portaudio_passthrough: no JACK device\n");
    Pa_Terminate();
    return 1;
  }
  const PaStreamParameters parameters{*device, 2, paFloat32, 0.001333, nullptr};
  PaStream* stream = nullptr;
  PaError error = Pa_OpenStream(&stream, &parameters, &parameters, 48000.0, 6, paNoFlag,
                                copyThrough, nullptr);
  if (error == paNoError) error = Pa_StartStream(stream);
  if (error != paNoError) {
    std::fprintf(stderr, "portaudio_passthrough: %s\n", Pa_GetErrorText(error));
    Pa_Terminate();
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (!stopFlag.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Pa_StopStream(stream);
  Pa_CloseStream(stream);
  Pa_Terminate();
  return 0;
}
