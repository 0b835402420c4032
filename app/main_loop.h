#pragma once

#include <array>
#include <string>

#include "dsp/tap_publication.h"

namespace howl {

class DrawingSurface;

// FFT work arrays, owned by the entry routine for the whole run (indices
// 0..2048). Main thread; a display thread reads fftRe only while the main
// loop waits for it (see runMainLoop).
struct FftWork {
  std::array<float, 2049> fftRe{};
  std::array<float, 2049> fftIm{};
};

inline constexpr int kEscapeKey = 27;
inline constexpr int kCtrlCKey = 3;

// True when the first character of `key` (as readKey returns it) is ESC or
// ctrl-c.
bool isExitKey(const std::string& key) noexcept;

// The main loop, on the main thread, while the audio stream runs. Each pass:
// if the snapshot can be taken, analyse it into fftRe and draw it on a
// display thread, sleep 800 ms, wait for that thread, release the snapshot;
// then sleep 200 ms and read one key. Returns after ESC or ctrl-c, or once a
// stop request (stop_request.h) has arrived; the sleeps end early on a stop
// request, never on a key.
void runMainLoop(DrawingSurface& surface, TapPublication& publication, FftWork& fft);

}  // namespace howl
