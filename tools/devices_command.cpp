#include <portaudio.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/audio_probing.h"
#include "app/bounded_call.h"
#include "app/device_choice.h"
#include "tools/command_error.h"
#include "tools/commands.h"

namespace howl {
namespace {

void printDevice(PaDeviceIndex index, bool chosen) {
  const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
  if (device == nullptr) return;
  const PaHostApiInfo* hostApi = Pa_GetHostApiInfo(device->hostApi);
  std::printf("%c %5d  %-28s %4d %4d %8.0f  %s\n", chosen ? '*' : ' ', index,
              hostApi != nullptr ? hostApi->name : "?", device->maxInputChannels,
              device->maxOutputChannels, device->defaultSampleRate, device->name);
}

// The audio library's start and end, each given this long: with the JACK
// host API they open and close a client of the server, which a stuck
// server may never let go of. A live server takes milliseconds.
constexpr std::chrono::milliseconds kLibraryLimit{5000};

// For a call into the audio library that did not finish in time; what was
// printed before stays.
[[noreturn]] void giveUp(const char* what) {
  endProcessNow("howl devices: the audio library did not " + std::string(what) + " within " +
                    std::to_string(kLibraryLimit.count() / 1000) +
                    " s (is the audio server stuck?); ended without it",
                1);
}

void terminateWithin() {
  if (!finishedWithin([] { Pa_Terminate(); }, kLibraryLimit)) giveUp("end");
}

int listDevices() {
  // Shared with the thread that starts the library, which may outlive this
  // function when it does not finish.
  auto status = std::make_shared<PaError>(paNoError);
  std::optional<QuietAudioProbing> quiet(std::in_place);
  const bool started = finishedWithin([status] { *status = Pa_Initialize(); }, kLibraryLimit);
  quiet.reset();
  if (!started) giveUp("start");
  if (*status != paNoError) {
    std::fprintf(stderr, "howl devices: PortAudio initialize error: %s\n",
                 Pa_GetErrorText(*status));
    terminateWithin();
    return 1;
  }
  const PaDeviceIndex count = Pa_GetDeviceCount();
  const std::optional<PaDeviceIndex> preferred = preferredDefaultDevice();
  std::printf("  %5s  %-28s %4s %4s %8s  %s\n", "index", "host API", "in", "out", "rate", "name");
  for (PaDeviceIndex index = 0; index < count; ++index) {
    printDevice(index, preferred == index);
  }
  if (count <= 0) std::printf("(no audio devices)\n");
  if (preferred.has_value() && *preferred >= 0 && *preferred < count) {
    std::printf("* = the device howling-canceller opens when no -d option is given\n");
  } else {
    std::printf("howling-canceller finds no default device; name one with -d<index>\n");
  }
  std::fflush(stdout);
  terminateWithin();
  return 0;
}

}  // namespace

void addDevicesCommand(CLI::App& app) {
  CLI::App* devices = app.add_subcommand(
      "devices",
      "List every audio device: the index that howling-canceller's -d option takes, host API, "
      "name, input and output channels, default sample rate; * marks the device chosen "
      "without -d");
  devices->callback([] { runCommand("devices", [] { return listDevices(); }); });
}

}  // namespace howl
