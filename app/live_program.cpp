#include "app/live_program.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/audio_stream.h"
#include "app/coefficient_dump.h"
#include "app/command_line.h"
#include "app/main_loop.h"
#include "display/drawing_surface.h"
#include "display/fft.h"
#include "dsp/audio_callback.h"

namespace howl {
namespace {

constexpr int kFailurePauseMilliseconds = 3000;

// Pa_Terminate is the only clean-up, also after a failed Pa_Initialize and
// for a stream that was opened but would not start.
int failStartup(DrawingSurface& surface, std::string_view message) {
  Pa_Terminate();
  surface.printLine(message);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  surface.waitKeyOrTimeout(kFailurePauseMilliseconds);
  return 0;
}

// The stream is stopped, so no copy is in progress or will start; taking the
// snapshot through the handshake makes the last copy visible to this thread
// even if stopping the stream failed and the callback still runs. The copy
// was asked for before the stream stopped (see runLiveProgram).
void dumpTaps(TapPublication& publication) {
  while (!beginSnapshotRead(publication)) std::this_thread::yield();
  if (const std::optional<std::string> error = dumpCoefficients(publication.tapSnapshot)) {
    std::fprintf(stderr, "howling-canceller: %s\n", error->c_str());
  }
}

// A restart throws away what the canceller had learnt; the user should know
// it happened, though the program went on.
void reportRestarts() {
  if (const std::int64_t restarts = liveRestartCount(); restarts > 0) {
    std::fprintf(stderr,
                 "howling-canceller: the signal path was restarted %lld time%s after "
                 "non-finite or runaway values\n",
                 static_cast<long long>(restarts), restarts == 1 ? "" : "s");
  }
}

}  // namespace

int runLiveProgram(DrawingSurface& surface, std::span<const char* const> arguments) {
  // Owned by the entry routine for the whole process: display threads read
  // fftRe, and the audio callback writes blockCountCell until the stream is
  // stopped. Nothing else reads blockCountCell.
  static FftWork work;
  static std::int64_t blockCountCell = 0;

  fft(work.fftRe, work.fftIm, -1, 1);  // tables only; the arrays stay zero
  const std::int64_t deviceOption = scanDeviceOption("d", arguments);

  AudioStream audio;
  if (const auto failure = startAudioStream(audio, deviceOption, blockCountCell)) {
    return failStartup(surface, *failure);
  }
  runMainLoop(surface, liveTapPublication(), work);
  // The callback publishes only on request: ask now, so that every block up
  // to the last one before the stream stops is published for the dump.
  requestSnapshot(liveTapPublication());
  stopAudioStream(audio);
  dumpTaps(liveTapPublication());
  reportRestarts();
  return 0;
}

}  // namespace howl
