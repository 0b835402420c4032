// Test JACK clients that feed a filter and check what comes out: one plays
// noise at about -20 dBFS into `--to`, the other records `--from`, for
// `--seconds` once both connections stand, counting the recorder's frames
// against the clock. Two clients, so that the graph has no loop (the
// filter's input depends on the player, the recorder on the filter).
//
//   filter_chain_feeder --to PORT --from PORT --seconds S
//
// Waits up to 20 s for the two ports. Prints "key value" lines:
//   connected 0|1   both connections made
//   frames N        frames processed while measuring
//   seconds X       how long that took by the clock
//   rate X          frames a second the graph kept (48000 when none lost)
//   sent_rms X      rms of the noise played
//   returned_rms X  rms of what came back, from 1 s after the start
// Exit code: 0 when connected and measured, 1 otherwise.

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Feeder {
  jack_port_t* out = nullptr;
  jack_port_t* in = nullptr;
  // The player's: the noise and its sum.
  std::uint32_t noise = 2463534242u;
  std::atomic<std::uint64_t> played{0};
  // Written by the process thread only; read by the main thread after it
  // has seen `measuring` lowered and waited a period (and at the end,
  // after deactivation).
  std::atomic<bool> measuring{false};
  std::atomic<std::uint64_t> frames{0};
  double sentSquares = 0.0;      // player's
  double returnedSquares = 0.0;  // recorder's
  std::uint64_t counted = 0;
  std::uint64_t settleFrames = 48000;
};

float nextNoise(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  // Uniform in [-0.17, 0.17]: about -20 dBFS rms.
  return (static_cast<float>(state) / 4294967296.0f - 0.5f) * 0.34f;
}

int play(jack_nframes_t count, void* data) {
  auto* f = static_cast<Feeder*>(data);
  auto* out = static_cast<float*>(jack_port_get_buffer(f->out, count));
  for (jack_nframes_t i = 0; i < count; ++i) {
    out[i] = nextNoise(f->noise);
    f->sentSquares += static_cast<double>(out[i]) * out[i];
  }
  // relaxed: a lone counter.
  f->played.store(f->played.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
  return 0;
}

int record(jack_nframes_t count, void* data) {
  auto* f = static_cast<Feeder*>(data);
  const auto* in = static_cast<const float*>(jack_port_get_buffer(f->in, count));
  // acquire: pairs with the main thread's release when it starts counting.
  const bool measuring = f->measuring.load(std::memory_order_acquire);
  const std::uint64_t before = f->frames.load(std::memory_order_relaxed);
  for (jack_nframes_t i = 0; i < count; ++i) {
    if (measuring && before + i >= f->settleFrames) {
      f->returnedSquares += static_cast<double>(in[i]) * in[i];
      ++f->counted;
    }
  }
  // relaxed: a lone counter, read for the rate.
  if (measuring) f->frames.store(before + count, std::memory_order_relaxed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string to, from;
  double seconds = 30.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--to") to = argv[i + 1];
    else if (option == "--from") from = argv[i + 1];
    else if (option == "--seconds") seconds = std::stod(argv[i + 1]);
  }
  if (to.empty() || from.empty()) {
    std::fprintf(stderr, "usage: filter_chain_feeder --to PORT --from PORT [--seconds S]\n");
    return 2;
  }
  jack_client_t* client = jack_client_open("howl-player", JackNoStartServer, nullptr);
  jack_client_t* recorder = jack_client_open("howl-recorder", JackNoStartServer, nullptr);
  if (client == nullptr || recorder == nullptr) {
    std::printf("connected 0\n");
    return 1;
  }
  Feeder feeder;
  feeder.out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  feeder.in = jack_port_register(recorder, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client, play, &feeder);
  jack_set_process_callback(recorder, record, &feeder);
  jack_activate(client);
  jack_activate(recorder);

  bool connected = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!connected && std::chrono::steady_clock::now() < giveUp) {
    connected = jack_port_by_name(client, to.c_str()) != nullptr &&
                jack_port_by_name(client, from.c_str()) != nullptr &&
                jack_connect(client, jack_port_name(feeder.out), to.c_str()) == 0 &&
                jack_connect(client, from.c_str(), jack_port_name(feeder.in)) == 0;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("connected %d\n", connected ? 1 : 0);
  if (!connected) {
    jack_client_close(recorder);
    jack_client_close(client);
    return 1;
  }
  // release: see process.
  feeder.measuring.store(true, std::memory_order_release);
  // Counting starts with the first frames counted, not with the request.
  while (feeder.frames.load(std::memory_order_relaxed) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::uint64_t startFrames = feeder.frames.load(std::memory_order_relaxed);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::uint64_t endFrames = feeder.frames.load(std::memory_order_relaxed);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  jack_deactivate(recorder);
  jack_deactivate(client);
  jack_client_close(recorder);
  jack_client_close(client);

  const double counted = static_cast<double>(std::max<std::uint64_t>(feeder.counted, 1));
  const double played = static_cast<double>(std::max<std::uint64_t>(feeder.played.load(), 1));
  std::printf("frames %llu\nseconds %.6f\nrate %.3f\nsent_rms %.6g\nreturned_rms %.6g\n",
              static_cast<unsigned long long>(endFrames - startFrames), elapsed,
              static_cast<double>(endFrames - startFrames) / elapsed,
              std::sqrt(feeder.sentSquares / played), std::sqrt(feeder.returnedSquares / counted));
  return 0;
}
