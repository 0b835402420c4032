#include "app/live_program.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/audio_stream.h"
#include "app/bounded_call.h"
#include "app/coefficient_dump.h"
#include "app/command_line.h"
#include "app/live_status.h"
#include "app/main_loop.h"
#include "app/stop_request.h"
#include "app/stream_watch.h"
#include "display/drawing_surface.h"
#include "display/feedback_margin_meter.h"
#include "display/fft.h"
#include "dsp/audio_callback.h"

namespace howl {
namespace {

constexpr int kPauseMilliseconds = 3000;
constexpr int kPauseSliceMilliseconds = 100;
// The stream's stop, close and PortAudio's end together; a live server
// takes a few milliseconds.
constexpr std::chrono::milliseconds kShutdownLimit{500};
// PortAudio's end after a failed start, which may have found the server
// slow to answer.
constexpr std::chrono::milliseconds kFailedStartLimit{5000};
// How long the dump waits for a copy of the taps in progress to end.
constexpr std::chrono::milliseconds kSnapshotWait{100};
// A live stream calls back within a millisecond or two.
constexpr std::chrono::milliseconds kFlowCheck{100};

constexpr std::string_view kStreamStoppedMessage =
    "!!! audio stream stopped (the audio server or the device is gone)";

void printError(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// The 3 s pause after a "!!! " line: a key in the window or a stop request
// ends it early.
void pauseForKeyOrStop(DrawingSurface& surface) {
  for (int left = kPauseMilliseconds; left > 0 && !stopRequested();
       left -= kPauseSliceMilliseconds) {
    if (surface.waitKeyOrTimeout(std::min(left, kPauseSliceMilliseconds))) return;
  }
}

// Ends the process at once with `code`, leaving threads that the audio
// library keeps blocked where they are.
[[noreturn]] void endNow(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// Pa_Terminate is the only clean-up, also after a failed Pa_Initialize and
// for a stream that was opened but would not start. It lets go of the audio
// server's client, which a stuck server may never allow: bounded, and the
// process ends without it then.
int failStartup(DrawingSurface& surface, const StartFailure& failure) {
  const bool terminated = finishedWithin([] { Pa_Terminate(); }, kFailedStartLimit);
  surface.printLine(failure.message);
  printError(failure.message);
  if (!failure.reason.empty()) {
    surface.printLine(failure.reason);
    std::fprintf(stderr, "howling-canceller: %s\n", failure.reason.c_str());
  }
  if (!terminated) {
    std::fprintf(stderr,
                 "howling-canceller: the audio library did not let go of the audio server "
                 "within %lld s; ending without it\n",
                 static_cast<long long>(kFailedStartLimit.count() / 1000));
  }
  pauseForKeyOrStop(surface);
  if (!terminated) endNow(0);
  return 0;
}

// Taking the snapshot through the handshake keeps the callback (should the
// stream still run) from publishing over it, and makes its last copy visible
// to this thread. A callback stuck in the middle of a copy (its thread gone
// with the audio server) is waited for only briefly: the taps it has are
// still written. The callback copies the taps only on request, which
// beginSnapshotRead makes: a running stream publishes its next block's taps.
// False when "out.txt" could not be written (the reason is on stderr).
bool dumpTaps(TapPublication& publication) {
  const auto deadline = std::chrono::steady_clock::now() + kSnapshotWait;
  while (!beginSnapshotRead(publication) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (const std::optional<std::string> error = dumpCoefficients(publication.tapSnapshot)) {
    std::fprintf(stderr, "howling-canceller: %s\n", error->c_str());
    return false;
  }
  return true;
}

// S in the window: the taps of the latest block to "out.txt", the stream
// going on. The handshake waits for a fresh copy (bounded); a copy in
// progress at that moment is waited out as briefly as the exit dump does.
void saveTapsNow(TapPublication& publication) {
  const auto deadline = std::chrono::steady_clock::now() + kSnapshotWait;
  bool held = beginSnapshotRead(publication);
  while (!held && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    held = beginSnapshotRead(publication);
  }
  if (!held) {
    printError("howling-canceller: the taps were being copied; press S again");
    return;
  }
  const std::optional<std::string> error = dumpCoefficients(publication.tapSnapshot);
  endSnapshotRead(publication);
  printError(error ? "howling-canceller: " + *error : "howling-canceller: taps written to out.txt");
}

// The keys that control the canceller (see runLiveProgram).
void controlByKey(Engine& engine, const std::string& key) {
  switch (key[0]) {
    case 'l':
    case 'L':
      engine.setLocked(!engine.locked());
      printError(engine.locked() ? "howling-canceller: locked (taps held)"
                                 : "howling-canceller: learning");
      break;
    case 'r':
    case 'R':
      engine.requestEstimateReset();
      printError(engine.config().canceller.startTaps
                     ? "howling-canceller: estimate reset to the saved taps"
                     : "howling-canceller: estimate reset to zero");
      break;
    case 's':
    case 'S':
      saveTapsNow(engine.publication());
      break;
    default:
      break;
  }
}

// A restart throws away what the canceller had learnt; the user should know
// it happened, though the program went on.
void reportRestarts(const Engine& engine) {
  if (const std::int64_t restarts = engine.restarts(); restarts > 0) {
    std::fprintf(stderr,
                 "howling-canceller: the signal path was restarted %lld time%s after "
                 "non-finite or runaway values\n",
                 static_cast<long long>(restarts), restarts == 1 ? "" : "s");
  }
}

// The state in the title (and with --status on stderr), once a pass of the
// main loop, and a mute of the kill switch on stderr when one has come.
// Main thread.
class StatusReport {
 public:
  StatusReport(DrawingSurface& surface, const Engine& engine, bool toStderr)
      : surface_(surface), engine_(engine), toStderr_(toStderr) {}

  void pass(const TapSnapshot* taps) {
    if (taps != nullptr) status_.margin = meter_.measure(*taps);
    const HowlWatch& watch = engine_.howlWatch();
    status_.locked = engine_.locked();
    status_.howling = watch.howling();
    status_.muted = watch.muted();
    status_.restarts = engine_.restarts();
    const std::uint64_t mutes = watch.mutes();
    if (mutes != status_.mutes) {
      const HowlWatchConfig& config = watch.config();
      printError("howling-canceller: " +
                 muteMessage(config.muteAfterSeconds, config.muteSeconds, mutes));
    }
    status_.mutes = mutes;
    surface_.setWindowTitle(statusTitle(status_));
    if (toStderr_) printError("howling-canceller: " + statusLine(status_));
  }

 private:
  DrawingSurface& surface_;
  const Engine& engine_;
  bool toStderr_;
  FeedbackMarginMeter meter_;
  LiveStatus status_;
};

}  // namespace

int runLiveProgram(DrawingSurface& surface, std::span<const char* const> arguments,
                   const SignalPathConfig& config, const LiveSettings& settings) {
  // Owned by the entry routine for the whole process: display threads read
  // fftRe. Its FFT builds its tables here, on the first pass.
  static FftWork work;
  // The stream's engine; it outlives the stream, which is closed before the
  // return, or else the process ends with both (endNow).
  const auto engine = std::make_unique<Engine>(config);
  engine->setLocked(settings.locked);
  StatusReport status(surface, *engine, settings.status);

  const std::int64_t deviceOption = scanDeviceOption("d", arguments);

  AudioStream audio;
  if (const auto failure = startAudioStream(audio, deviceOption, *engine)) {
    return failStartup(surface, *failure);
  }
  BlockFlowWatch blockFlow;
  const LoopEnd end = runMainLoop(surface, engine->publication(), work, [&] {
    return !audioStreamActive(audio) ||
           blockFlow.stalled(engine->calls(), BlockFlowWatch::Clock::now());
  }, [&](const std::string& key) { controlByKey(*engine, key); },
     [&](const TapSnapshot* taps) { status.pass(taps); });
  if (end == LoopEnd::kAudioStopped) {
    surface.printLine(kStreamStoppedMessage);
    printError(kStreamStoppedMessage);
  }
  // The dump comes before any call that may not return. Taps that could
  // not be written are a lost result: the exit code says so.
  const int exitCode = dumpTaps(engine->publication()) ? 0 : kDumpFailedExitCode;
  reportRestarts(*engine);
  // A stream whose server is gone is not handed back to the audio library,
  // which may block for good or abort on it; the process ends without it.
  const bool alive = end != LoopEnd::kAudioStopped && audioStreamActive(audio) &&
                     blocksStillFlow(*engine, kFlowCheck);
  if (end != LoopEnd::kAudioStopped && !alive) printError(kStreamStoppedMessage);
  bool shutDown = false;
  if (alive) {
    shutDown = stopAudioStreamWithin(audio, kShutdownLimit);
    if (!shutDown) {
      std::fprintf(stderr,
                   "howling-canceller: the audio library did not close the stream within %lld "
                   "ms; ending without it\n",
                   static_cast<long long>(kShutdownLimit.count()));
    }
  }
  if (end == LoopEnd::kAudioStopped) pauseForKeyOrStop(surface);
  if (!shutDown) endNow(exitCode);
  return exitCode;
}

}  // namespace howl
