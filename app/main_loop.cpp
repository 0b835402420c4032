#include "app/main_loop.h"

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "app/stop_request.h"
#include "display/drawing_surface.h"
#include "display/graph_renderer.h"
#include "display/response_analysis.h"

namespace howl {
namespace {

constexpr std::chrono::milliseconds kDrawingPause{800};
constexpr std::chrono::milliseconds kKeyPause{200};

// Starts one display thread drawing from fftRe and the held snapshot. A
// thread that cannot be started only costs this pass its picture.
std::thread startDisplayThread(DrawingSurface& surface, const FftWork& work,
                               const TapSnapshot& taps) {
  try {
    return std::thread(drawResponses, std::ref(surface),
                       std::span<const float>(work.fftRe.data(), work.fftRe.size()),
                       std::span<const float, kSnapshotTaps>(taps));
  } catch (const std::system_error&) {
    return {};
  }
}

// One analysing pass. The display thread reads fftRe and tapSnapshot; it is
// joined before analysisActive is lowered, so the callback never rewrites the
// snapshot under it and the next analysis never rewrites fftRe under it. A
// picture that takes longer than 800 ms lengthens the pass instead of being
// drawn from changing data. The taps go to `onTaps` (when given) while
// they are held, beside the display thread, which only reads them too.
void analyseAndDraw(DrawingSurface& surface, TapPublication& publication, FftWork& work,
                    const std::function<void(const TapSnapshot&)>& onTaps) {
  analyseResponse(work.fft, publication.tapSnapshot, work.fftRe, work.fftIm);
  std::thread display = startDisplayThread(surface, work, publication.tapSnapshot);
  if (onTaps) onTaps(publication.tapSnapshot);
  sleepUnlessStopRequested(kDrawingPause);
  if (display.joinable()) display.join();
  endSnapshotRead(publication);
}

}  // namespace

bool isExitKey(const std::string& key) noexcept {
  if (key.empty()) return false;
  // Extended keys and the close request start with code 255.
  const int code = static_cast<unsigned char>(key[0]);
  return code == kEscapeKey || code == kCtrlCKey;
}

LoopEnd runMainLoop(DrawingSurface& surface, TapPublication& publication, FftWork& work,
                    const std::function<bool()>& audioStopped,
                    const std::function<void(const std::string&)>& onKey,
                    const std::function<void(const TapSnapshot*)>& onPass) {
  // The pass's snapshot, kept for onPass: the held one is released before
  // the key is read.
  TapSnapshot passTaps{};
  while (!stopRequested()) {
    // beginSnapshotRead fails only while the callback is in the middle of a
    // copy; that pass then skips the picture.
    bool analysed = false;
    if (beginSnapshotRead(publication)) {
      analyseAndDraw(surface, publication, work, [&](const TapSnapshot& taps) {
        if (onPass) passTaps = taps;
      });
      analysed = true;
    }
    sleepUnlessStopRequested(kKeyPause);
    if (stopRequested()) break;
    const std::string key = surface.readKey();
    if (isExitKey(key)) return LoopEnd::kExitKey;
    if (onKey && !key.empty()) onKey(key);
    if (onPass) onPass(analysed ? &passTaps : nullptr);
    if (audioStopped && audioStopped()) return LoopEnd::kAudioStopped;
  }
  return LoopEnd::kStopRequest;
}

}  // namespace howl
