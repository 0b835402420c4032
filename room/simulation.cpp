#include "room/simulation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "dsp/denormals.h"
#include "dsp/held_canceller.h"
#include "room/closed_loop.h"
#include "room/sources.h"

namespace howl {
namespace {

constexpr std::size_t kIntervalBlocks =
    static_cast<std::size_t>(kSeriesInterval * kCancellerRate + 0.5);

double levelDbfs(double squares, std::size_t count) {
  if (count == 0 || squares == 0.0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(squares / static_cast<double>(count));
}

// Blocks of source read, and of recording handed on, at a time (0.1 s).
constexpr std::size_t kStretchBlocks = 800;

constexpr double kBracketStepDb = 12.0;
constexpr double kBracketReachDb = 60.0;

// Bisection for one configuration; trials reported as they finish.
StableGain bisect(const Scenario& scenario, const Configuration& configuration,
                  const SearchSettings& settings, const TrialReport& report,
                  std::mutex& reportLock) {
  StableGain result{configuration, 0.0, false, false, {}};
  const auto trial = [&](double gainDb) {
    RunRequest request;
    request.gainDb = gainDb;
    request.rampSeconds = settings.rampSeconds;
    request.path = configuration.path;
    const Trial t{gainDb, runClosedLoop(scenario, request).howling};
    result.trials.push_back(t);
    if (report) {
      std::lock_guard lock(reportLock);
      report(configuration, t);
    }
    return t.howling;
  };
  double low = configuration.lowDb;
  double high = configuration.highDb;
  while (trial(low)) {
    high = low;
    low -= kBracketStepDb;
    if (low < configuration.lowDb - kBracketReachDb) {
      result.msgDb = high;
      result.upperBound = true;
      return result;
    }
  }
  while (!trial(high)) {
    low = high;
    high += kBracketStepDb;
    if (high > configuration.highDb + kBracketReachDb) {
      result.msgDb = low;
      result.lowerBound = true;
      return result;
    }
  }
  while (high - low > settings.resolutionDb + 1e-9) {
    const double middle = 0.5 * (low + high);
    (trial(middle) ? high : low) = middle;
  }
  result.msgDb = low;
  return result;
}

}  // namespace

double rampedGainDb(double targetDb, double rampSeconds, double seconds) noexcept {
  if (seconds >= rampSeconds) return targetDb;
  return targetDb - kRampDepthDb * (1.0 - seconds / rampSeconds);
}

double roomGain(const Scenario& scenario, double relativeDb) {
  return roomGain(scenario.path, relativeDb);
}

double roomGain(const FeedbackPath& path, double relativeDb) noexcept {
  return std::pow(10.0, relativeDb / 20.0) / path.criticalGain();
}

RunResult runClosedLoop(const Scenario& scenario, const RunRequest& request) {
  const ScopedFlushDenormals flushDenormals;  // as the live audio thread runs
  double gain = roomGain(scenario, rampedGainDb(request.gainDb, request.rampSeconds, 0.0));
  ClosedLoop loop(scenario.room, scenario.latencyFrames, static_cast<float>(gain),
                  request.path);
  SourceReader source(scenario.source);
  const std::size_t blocks = scenario.source.frames() / kFramesPerBlock;
  const auto windowBlocks = static_cast<std::size_t>(
      std::lround(scenario.criterion.windowSeconds * kCancellerRate));
  const std::size_t windowStart = blocks > windowBlocks ? blocks - windowBlocks : 0;

  // Howling is judged against the source's level over the whole run too,
  // so that a pause at the end does not make a quiet loudspeaker a howl.
  const double sourceMeanSquare = scenario.source.meanSquare();

  RunResult result;
  // The source comes, and the recording goes, a stretch at a time.
  constexpr std::size_t kStretchFrames = kStretchBlocks * kFramesPerBlock;
  std::vector<float> sourceStretch(kStretchFrames), microphoneStretch(kStretchFrames),
      speakerStretch(kStretchFrames);
  std::unique_ptr<FeedbackPath::Spectrum> work;
  if (request.measure) work = std::make_unique<FeedbackPath::Spectrum>(scenario.path);

  LevelWindow finalWindow;
  LevelWindow interval;
  double microphoneSquares = 0.0;
  // The fader moves every block, from the ramp's foot to its target,
  // which it reaches at the first block at or after the ramp's end.
  bool ramping = request.rampSeconds > 0.0;
  for (std::size_t n = 0; n < blocks; ++n) {
    const std::size_t inStretch = (n % kStretchBlocks) * kFramesPerBlock;
    if (inStretch == 0) {
      source.read(sourceStretch.data(),
                  std::min(kStretchBlocks, blocks - n) * kFramesPerBlock);
    }
    const float* in = sourceStretch.data() + inStretch;
    float* microphone = microphoneStretch.data() + inStretch;
    float* speaker = speakerStretch.data() + inStretch;
    if (ramping) {
      const double seconds = static_cast<double>(n) / kCancellerRate;
      gain = roomGain(scenario, rampedGainDb(request.gainDb, request.rampSeconds, seconds));
      loop.setGain(static_cast<float>(gain));
      ramping = seconds < request.rampSeconds;
    }
    loop.step(in, microphone, speaker);
    if (request.record && (inStretch + kFramesPerBlock == kStretchFrames || n + 1 == blocks)) {
      const std::size_t count = inStretch + kFramesPerBlock;
      request.record({microphoneStretch.data(), count}, {speakerStretch.data(), count});
    }
    if (request.progress && (n + 1) % 8000 == 0) {
      request.progress(static_cast<double>(n + 1) / static_cast<double>(blocks));
    }
    if (n >= windowStart) {
      for (std::size_t i = 0; i < kFramesPerBlock; ++i) finalWindow.add(in[i], speaker[i]);
    }
    if (request.measure) {
      for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
        interval.add(in[i], speaker[i]);
        microphoneSquares += static_cast<double>(microphone[i]) * microphone[i];
      }
      if ((n + 1) % kIntervalBlocks == 0) {
        SeriesRow row;
        row.seconds = static_cast<double>(n + 1) / kCancellerRate;
        row.sourceDbfs = levelDbfs(interval.sourceSquares, interval.samples);
        row.microphoneDbfs = levelDbfs(microphoneSquares, interval.samples);
        row.speakerDbfs = levelDbfs(interval.speakerSquares, interval.samples);
        row.limitedShare =
            static_cast<double>(interval.limited) / static_cast<double>(interval.samples);
        row.misalignmentDb = scenario.path.misalignmentDb(gain, loop.taps());
        const FeedbackPath::FrozenMargins margins =
            scenario.path.frozenMargins(gain, loop.taps(), *work);
        row.marginDb = margins.magnitudeDb;
        row.frozenMarginDb = margins.phaseDb;
        row.deltaMsgDb = 20.0 * std::log10(gain * scenario.path.criticalGain()) + margins.phaseDb;
        row.marginWithoutDb = -20.0 * std::log10(gain * scenario.path.peakGain());
        result.series.push_back(row);
        interval = LevelWindow{};
        microphoneSquares = 0.0;
      }
    }
  }
  result.howling = isHowling(finalWindow, scenario.criterion, sourceMeanSquare);
  result.restarts = loop.restarts();
  result.finalSourceDbfs = levelDbfs(finalWindow.sourceSquares, finalWindow.samples);
  result.finalSpeakerDbfs = levelDbfs(finalWindow.speakerSquares, finalWindow.samples);
  result.finalLimitedShare =
      finalWindow.samples == 0
          ? 0.0
          : static_cast<double>(finalWindow.limited) / static_cast<double>(finalWindow.samples);
  return result;
}

SignalPathConfig fullSystemPath() { return {}; }

SignalPathConfig shiftOnlyPath() {
  SignalPathConfig path;
  path.canceller.algorithm = &kHeldCanceller;
  return path;
}

SignalPathConfig neitherPath() {
  SignalPathConfig path = shiftOnlyPath();
  path.shift = false;
  return path;
}

std::vector<Configuration> standardConfigurations() {
  return {
      {"full system", fullSystemPath(), -6.0, 26.0},
      {"shift only", shiftOnlyPath(), -4.0, 12.0},
      {"neither", neitherPath(), -4.0, 4.0},
  };
}

std::vector<StableGain> findStableGains(const Scenario& scenario,
                                        const std::vector<Configuration>& configurations,
                                        const SearchSettings& settings,
                                        const TrialReport& report) {
  std::vector<StableGain> results(configurations.size());
  std::atomic<std::size_t> next{0};
  std::mutex reportLock;
  const auto worker = [&] {
    // Each thread takes the next configuration; relaxed: the index only
    // hands out work, results are read after join().
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < configurations.size();) {
      results[i] = bisect(scenario, configurations[i], settings, report, reportLock);
    }
  };
  unsigned threads = settings.threads != 0 ? settings.threads
                                           : std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, static_cast<unsigned>(configurations.size()));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& thread : pool) thread.join();
  return results;
}

}  // namespace howl
