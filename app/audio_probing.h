#pragma once

namespace howl {

// While it lives, the audio libraries' own messages (device probing on
// start-up: "ALSA lib ..." lines, a JACK client looking for its server) are
// kept off stderr; afterwards they are shown again. The program's own
// messages are unaffected. Main thread; one at a time.
class QuietAudioProbing {
 public:
  QuietAudioProbing() noexcept;
  ~QuietAudioProbing();
  QuietAudioProbing(const QuietAudioProbing&) = delete;
  QuietAudioProbing& operator=(const QuietAudioProbing&) = delete;
};

}  // namespace howl
