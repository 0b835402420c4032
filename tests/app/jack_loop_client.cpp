// Test JACK client that closes an acoustic loop around a running
// howling-canceller: it plays white noise plus a delayed, attenuated copy of
// the program's left output into the program's left input, and records the
// program's right output, which must stay silent.
//
//   jack_loop_client [--client NAME] [--delay-frames N] [--gain G]
//                    [--noise A] [--glitch V] [--timeout-seconds S]
//                    [--silence-cycles N] [--announce-cycles N]
//                    [--measure-round-trip]
//
// --silence-cycles N gives the program digital silence for its first N
// cycles once connected (as an unconnected input would), and closes the
// loop only then; the statistics count from there.
// --announce-cycles N prints "cycles_reached N" at once when N cycles of
// the loop have run (after the last glitch, with --glitch), so that a test
// waits for as much audio as it needs however fast the server runs.
//
// --glitch V puts one sample of value V into the microphone signal 2 s after
// the connections stand (a glitch of another client or a broken source), and
// again at the start of each of the next 7 cycles, so that a cycle the
// server drops on a loaded machine cannot swallow it. Once the last one is
// out it prints "glitch_sent 1" at once; the final report adds
//   glitches N             glitch samples sent
//   cycles_after_glitch N  cycles processed after the last one
//
// It waits for the program's JACK client (named "howling-canceller" unless
// --client says otherwise), connects to it, and runs until that client's
// ports disappear (the program ended) or the timeout passes.
// Then it prints "key value" lines on stdout:
//   connected 0|1          the program's ports were found and connected
//   cycles N               JACK cycles processed while connected
//   right_max_abs X        largest magnitude seen on the program's right output
//   speaker_rms X          rms of the program's left output
//   period_frames N        the JACK server's period
//   seconds X              how long the loop stood, by the clock (cycles
//                          times period over it: the frames a second the
//                          server kept)
// Exit code: 0 when the ports were connected, 1 otherwise.
//
// With --measure-round-trip it plays a unit impulse every 2400 frames
// instead, and reports the frames from each impulse to its copy on the
// client's left output; for a client that copies its input to its output
// (portaudio_passthrough) that is the round trip JACK and the audio library
// add. It ends after 20 impulses have come back and also prints
//   round_trip_frames N    the delay most impulses gave (a cycle the server
//                          drops on a loaded machine delays a few)
//   round_trip_agreeing N  how many impulses gave it
//   round_trip_min N, round_trip_max N, round_trips N
// exiting with 1 when none came back.

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kRingFrames = 1 << 16;
constexpr unsigned kGlitchRepeats = 8;
constexpr std::uint64_t kImpulseSpacing = 2400;
constexpr std::uint64_t kImpulsesToMeasure = 20;

struct LoopState {
  jack_port_t* micOut = nullptr;
  jack_port_t* speakerIn = nullptr;
  jack_port_t* rightIn = nullptr;
  std::size_t delayFrames = 192;
  float gain = 0.5f;
  float noiseAmplitude = 0.2f;
  std::uint32_t noiseState = 0x12345678u;
  float glitch = 0.0f;               // 0: none
  std::uint64_t framesToGlitch = 2 * 48000;  // counted while connected
  std::uint64_t silentCycles = 0;  // JACK thread only (set before activation)
  // Glitch count and cycles after the last one: JACK thread writes (relaxed,
  // single writer); the main thread polls the count and reads both for the
  // report once the thread has stopped.
  std::atomic<unsigned> glitchesSent{0};
  std::atomic<std::uint64_t> cyclesAfterGlitch{0};
  std::array<float, kRingFrames> ring{};
  std::size_t ringPos = 0;
  // Set by the main thread once the connections stand; statistics are
  // gathered from then on. Read on the JACK thread (acquire pairs with the
  // main thread's release store).
  std::atomic<bool> connected{false};
  // Statistics: written on the JACK thread only (relaxed; single writer),
  // read by the main thread once jack_deactivate has stopped that thread,
  // and the cycle counts meanwhile as progress (relaxed: a count only).
  std::atomic<std::uint64_t> cycles{0};
  std::atomic<double> speakerSquares{0.0};
  std::atomic<std::uint64_t> speakerFrames{0};
  std::atomic<float> rightMaxAbs{0.0f};
  // Round-trip measurement (JACK thread writes, main thread reads; relaxed,
  // single writer, read for the report after the thread has stopped or as
  // a progress count).
  bool measureRoundTrip = false;
  std::uint64_t frameCounter = 0;
  std::atomic<std::uint64_t> roundTrips{0};
  std::atomic<std::uint64_t> roundTripMin{~std::uint64_t{0}};
  std::atomic<std::uint64_t> roundTripMax{0};
  std::array<std::atomic<std::uint32_t>, kImpulseSpacing> roundTripCounts{};
};

// Impulses out, their copies in: each copy's distance from the last impulse.
void measure(LoopState& s, float* mic, const float* speaker, jack_nframes_t frames, bool live) {
  const auto relaxed = std::memory_order_relaxed;
  for (jack_nframes_t i = 0; i < frames; ++i, ++s.frameCounter) {
    const std::uint64_t sinceImpulse = s.frameCounter % kImpulseSpacing;
    mic[i] = live && sinceImpulse == 0 ? 1.0f : 0.0f;
    if (live && speaker[i] > 0.5f) {
      s.roundTrips.store(s.roundTrips.load(relaxed) + 1, relaxed);
      s.roundTripMin.store(std::min(s.roundTripMin.load(relaxed), sinceImpulse), relaxed);
      s.roundTripMax.store(std::max(s.roundTripMax.load(relaxed), sinceImpulse), relaxed);
      auto& count = s.roundTripCounts[sinceImpulse];
      count.store(count.load(relaxed) + 1, relaxed);
    }
  }
}

float whiteNoise(LoopState& s) {
  // xorshift32, mapped to [-1, 1).
  s.noiseState ^= s.noiseState << 13;
  s.noiseState ^= s.noiseState >> 17;
  s.noiseState ^= s.noiseState << 5;
  return static_cast<float>(s.noiseState) * (2.0f / 4294967296.0f) - 1.0f;
}

int process(jack_nframes_t frames, void* arg) {
  auto& s = *static_cast<LoopState*>(arg);
  auto* mic = static_cast<float*>(jack_port_get_buffer(s.micOut, frames));
  const auto* speaker = static_cast<const float*>(jack_port_get_buffer(s.speakerIn, frames));
  const auto* right = static_cast<const float*>(jack_port_get_buffer(s.rightIn, frames));
  const bool live = s.connected.load(std::memory_order_acquire);
  if (s.measureRoundTrip) {
    measure(s, mic, speaker, frames, live);
    return 0;
  }
  if (live && s.silentCycles > 0) {
    --s.silentCycles;
    std::fill(mic, mic + frames, 0.0f);
    return 0;
  }
  double squares = 0.0;
  float rightMax = 0.0f;
  bool firstGlitch = false;
  for (jack_nframes_t i = 0; i < frames; ++i) {
    s.ring[s.ringPos] = speaker[i];
    const float echo = s.ring[(s.ringPos + kRingFrames - s.delayFrames) % kRingFrames];
    s.ringPos = (s.ringPos + 1) % kRingFrames;
    mic[i] = s.noiseAmplitude * whiteNoise(s) + s.gain * echo;
    if (live && s.framesToGlitch > 0 && --s.framesToGlitch == 0 && s.glitch != 0.0f) {
      mic[i] = s.glitch;
      firstGlitch = true;
    }
    if (live) {
      squares += static_cast<double>(speaker[i]) * speaker[i];
      rightMax = std::max(rightMax, std::fabs(right[i]));
    }
  }
  if (live) {
    const auto relaxed = std::memory_order_relaxed;
    const unsigned sent = s.glitchesSent.load(relaxed);
    if (firstGlitch) {
      s.glitchesSent.store(1, relaxed);
    } else if (sent > 0 && sent < kGlitchRepeats) {
      mic[0] = s.glitch;
      s.glitchesSent.store(sent + 1, relaxed);
    } else if (sent == kGlitchRepeats) {
      s.cyclesAfterGlitch.store(s.cyclesAfterGlitch.load(relaxed) + 1, relaxed);
    }
    s.cycles.store(s.cycles.load(relaxed) + 1, relaxed);
    s.speakerFrames.store(s.speakerFrames.load(relaxed) + frames, relaxed);
    s.speakerSquares.store(s.speakerSquares.load(relaxed) + squares, relaxed);
    s.rightMaxAbs.store(std::max(s.rightMaxAbs.load(relaxed), rightMax), relaxed);
  }
  return 0;
}

struct ProgramPorts {
  std::string leftIn, leftOut, rightOut;
};

std::string clientOf(const std::string& port) { return port.substr(0, port.find(':')); }

// The program's ports: the input and output ports of the JACK client named
// `program`, in name order (left channel first).
bool findProgramPorts(jack_client_t* client, const std::string& program, ProgramPorts& found) {
  const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
  if (names == nullptr) return false;
  std::vector<std::string> inputs, outputs;
  for (const char** n = names; *n != nullptr; ++n) {
    const std::string name = *n;
    if (clientOf(name) != program) continue;
    const int flags = jack_port_flags(jack_port_by_name(client, *n));
    ((flags & JackPortIsInput) != 0 ? inputs : outputs).push_back(name);
  }
  jack_free(names);
  if (inputs.empty() || outputs.size() < 2) return false;
  std::sort(inputs.begin(), inputs.end());
  std::sort(outputs.begin(), outputs.end());
  found = {inputs[0], outputs[0], outputs[1]};
  return true;
}

// Makes our noise and echo the only signal reaching the program's left input.
void isolateInput(jack_client_t* client, const std::string& leftIn) {
  const char** sources = jack_port_get_all_connections(client, jack_port_by_name(client, leftIn.c_str()));
  if (sources == nullptr) return;
  for (const char** s = sources; *s != nullptr; ++s) jack_disconnect(client, *s, leftIn.c_str());
  jack_free(sources);
}

// The audio library connects the program's ports one after another as its
// stream starts, its last output last. Taking the input over before that
// would race with those connections (through PipeWire's JACK library the
// program's own connect then fails and its stream does not start).
bool programConnected(jack_client_t* client, const ProgramPorts& program) {
  const char** sinks =
      jack_port_get_all_connections(client, jack_port_by_name(client, program.rightOut.c_str()));
  if (sinks == nullptr) return false;
  jack_free(sinks);
  return true;
}

bool portExists(jack_client_t* client, const std::string& name) {
  return jack_port_by_name(client, name.c_str()) != nullptr;
}

const char* argText(int argc, char** argv, const char* key, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], key) == 0) return argv[i + 1];
  }
  return fallback;
}

double argValue(int argc, char** argv, const char* key, double fallback) {
  const char* text = argText(argc, argv, key, nullptr);
  return text != nullptr ? std::atof(text) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  static LoopState state;
  const std::string programClient = argText(argc, argv, "--client", "howling-canceller");
  state.delayFrames = static_cast<std::size_t>(argValue(argc, argv, "--delay-frames", 192));
  state.gain = static_cast<float>(argValue(argc, argv, "--gain", 0.5));
  state.noiseAmplitude = static_cast<float>(argValue(argc, argv, "--noise", 0.2));
  state.glitch = static_cast<float>(argValue(argc, argv, "--glitch", 0.0));
  const double timeoutSeconds = argValue(argc, argv, "--timeout-seconds", 60);
  state.silentCycles = static_cast<std::uint64_t>(argValue(argc, argv, "--silence-cycles", 0));
  const auto announceCycles =
      static_cast<std::uint64_t>(argValue(argc, argv, "--announce-cycles", 0));
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--measure-round-trip") == 0) state.measureRoundTrip = true;
  }
  if (state.delayFrames == 0 || state.delayFrames >= kRingFrames) {
    std::fprintf(stderr, "jack_loop_client: need 0 < --delay-frames < %zu\n", kRingFrames);
    return 2;
  }

  jack_status_t status{};
  jack_client_t* client = jack_client_open("howl-loop", JackNoStartServer, &status);
  if (client == nullptr) {
    std::fprintf(stderr, "jack_loop_client: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
    return 1;
  }
  state.micOut = jack_port_register(client, "mic", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  state.speakerIn = jack_port_register(client, "speaker", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  state.rightIn = jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client, process, &state);
  if (jack_activate(client) != 0) {
    std::fprintf(stderr, "jack_loop_client: cannot activate\n");
    return 1;
  }

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  ProgramPorts program;
  bool connected = false;
  while (!connected && std::chrono::steady_clock::now() < deadline) {
    if (findProgramPorts(client, programClient, program) && programConnected(client, program)) {
      isolateInput(client, program.leftIn);
      const std::string me = jack_get_client_name(client);
      connected = jack_connect(client, (me + ":mic").c_str(), program.leftIn.c_str()) == 0 &&
                  jack_connect(client, program.leftOut.c_str(), (me + ":speaker").c_str()) == 0 &&
                  jack_connect(client, program.rightOut.c_str(), (me + ":right").c_str()) == 0;
    }
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // How long the loop stood, by the clock: the cycles it counted against
  // it give the frames a second the server kept.
  std::chrono::steady_clock::time_point loopStart, loopEnd;
  if (connected) {
    state.connected.store(true, std::memory_order_release);
    loopStart = std::chrono::steady_clock::now();
    bool glitchAnnounced = false;
    bool cyclesAnnounced = announceCycles == 0;
    while (portExists(client, program.leftOut) && std::chrono::steady_clock::now() < deadline &&
           !(state.measureRoundTrip && state.roundTrips.load() >= kImpulsesToMeasure)) {
      if (!glitchAnnounced && state.glitchesSent.load() == kGlitchRepeats) {
        std::printf("glitch_sent 1\n");
        std::fflush(stdout);
        glitchAnnounced = true;
      }
      const std::uint64_t loopCycles =
          state.glitch != 0.0f ? state.cyclesAfterGlitch.load() : state.cycles.load();
      if (!cyclesAnnounced && loopCycles >= announceCycles) {
        std::printf("cycles_reached %llu\n", static_cast<unsigned long long>(announceCycles));
        std::fflush(stdout);
        cyclesAnnounced = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    loopEnd = std::chrono::steady_clock::now();
  }
  const jack_nframes_t period = jack_get_buffer_size(client);
  jack_deactivate(client);
  jack_client_close(client);

  if (state.measureRoundTrip) {
    const std::uint64_t trips = state.roundTrips.load();
    const std::uint64_t low = state.roundTripMin.load(), high = state.roundTripMax.load();
    std::printf("connected %d\nperiod_frames %u\nround_trips %llu\n", connected ? 1 : 0,
                static_cast<unsigned>(period), static_cast<unsigned long long>(trips));
    if (trips > 0) {
      std::printf("round_trip_min %llu\nround_trip_max %llu\n", static_cast<unsigned long long>(low),
                  static_cast<unsigned long long>(high));
      std::size_t mode = 0;
      for (std::size_t d = 0; d < kImpulseSpacing; ++d) {
        if (state.roundTripCounts[d].load() > state.roundTripCounts[mode].load()) mode = d;
      }
      std::printf("round_trip_frames %zu\nround_trip_agreeing %u\n", mode,
                  static_cast<unsigned>(state.roundTripCounts[mode].load()));
    }
    return connected && trips > 0 ? 0 : 1;
  }

  const std::uint64_t frames = state.speakerFrames.load();
  const double rms = frames > 0 ? std::sqrt(state.speakerSquares.load() / static_cast<double>(frames)) : 0.0;
  std::printf("connected %d\ncycles %llu\nright_max_abs %.9g\nspeaker_rms %.9g\nperiod_frames %u\n",
              connected ? 1 : 0, static_cast<unsigned long long>(state.cycles.load()),
              static_cast<double>(state.rightMaxAbs.load()), rms, static_cast<unsigned>(period));
  std::printf("seconds %.3f\n", std::chrono::duration<double>(loopEnd - loopStart).count());
  if (state.glitch != 0.0f) {
    std::printf("glitches %u\ncycles_after_glitch %llu\n", state.glitchesSent.load(),
                static_cast<unsigned long long>(state.cyclesAfterGlitch.load()));
  }
  return connected ? 0 : 1;
}
