#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "app/audio_probing.h"

namespace howl {
namespace {

// Read by the JACK client library's threads too. Relaxed: a switch, no data.
std::atomic<bool> quiet{false};

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// What the JACK library prints by default, unless quiet.
void jackMessage(const char* message) {
  if (!quiet.load(std::memory_order_relaxed)) std::fprintf(stderr, "%s\n", message);
}

}  // namespace

QuietAudioProbing::QuietAudioProbing() noexcept {
  quiet.store(true, std::memory_order_relaxed);
  snd_lib_error_set_handler(ignoreAlsaMessage);
  jack_set_error_function(jackMessage);
  jack_set_info_function(jackMessage);
}

QuietAudioProbing::~QuietAudioProbing() {
  snd_lib_error_set_handler(nullptr);  // ALSA's own handler again
  quiet.store(false, std::memory_order_relaxed);
}

}  // namespace howl
