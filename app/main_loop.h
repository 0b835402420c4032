#pragma once

#include <array>
#include <functional>
#include <string>

#include "display/fft.h"
#include "dsp/tap_publication.h"

namespace howl {

class DrawingSurface;

// The FFT and its work arrays, owned by the entry routine for the whole run
// (indices 0..2048). Main thread; a display thread reads fftRe only while
// the main loop waits for it (see runMainLoop).
struct FftWork {
  Fft fft;
  std::array<float, 2049> fftRe{};
  std::array<float, 2049> fftIm{};
};

inline constexpr int kEscapeKey = 27;
inline constexpr int kCtrlCKey = 3;

// True when the first character of `key` (as readKey returns it) is ESC or
// ctrl-c.
bool isExitKey(const std::string& key) noexcept;

// Why the main loop ended.
enum class LoopEnd { kExitKey, kStopRequest, kAudioStopped };

// The main loop, on the main thread, while the audio stream runs. Each pass:
// if the snapshot can be taken, analyse it into fftRe and draw it on a
// display thread, sleep 800 ms, wait for that thread, release the snapshot;
// then sleep 200 ms and read one key (any but ESC and ctrl-c goes to
// `onKey`, when given); then call `onPass` (when given) with the snapshot
// the pass analysed, or null when it took none; then ask `audioStopped` (when given)
// whether the stream has stopped delivering blocks. Returns after ESC or
// ctrl-c, once a stop request (stop_request.h) has arrived, or once the
// stream has stopped; the sleeps end early on a stop request, never on a
// key. The snapshot is released whenever it returns.
LoopEnd runMainLoop(DrawingSurface& surface, TapPublication& publication, FftWork& work,
                    const std::function<bool()>& audioStopped = {},
                    const std::function<void(const std::string&)>& onKey = {},
                    const std::function<void(const TapSnapshot*)>& onPass = {});

}  // namespace howl
