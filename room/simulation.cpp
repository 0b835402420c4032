/*
 * Runs the closed loop over a scenario's source and searches for the largest stable gains of
 * several signal-path configurations. runClosedLoop steps the loop block by block, moving the
 * fader along a ramp or the standard protocol. It streams the source in and the recording out in
 * stretches, judges each howl interval against the forward levels for `held` and the final window
 * for `howling`, and can fill a per-interval series of margins. For each configuration, bisect
 * runs two bisections on top of it, one on howling at the end and one on held, and reuses trials
 * already run. findStableGains spreads configurations over threads, with one mutex serialising
 * trial reports.
 */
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
#include "room/room_response.h"
#include "room/sources.h"

namespace howl {
namespace {

// Blocks of source read, and of recording handed on, at a time (0.1 s).
constexpr std::size_t kStretchBlocks = 800;

// The bracket widens by 12 dB at a time, and at most 60 dB beyond the configuration's range.
constexpr double kBracketStepDb = 12.0;
constexpr double kBracketReachDb = 60.0;

struct Bisection {
  double msgDb = 0.0;
  double failingDb = 0.0;  // the lowest gain tried that failed
  bool lowerBound = false;
  bool upperBound = false;
};

// Bisection on `fails` (a gain -> failed) from the bracket [low, high],
// widened by kBracketStepDb steps within kBracketReachDb of `reach`.
template <typename Fails>
Bisection bisectOn(const Fails& fails, double low, double high, const Configuration& reach,
                   double resolutionDb) {
  Bisection result;
  // Widens downward while the low end fails, each failing low becoming the new high: from -4 dB,
  // -4 and -16 fail, so low goes to -28 with high -16.
  while (fails(low)) {
    high = low;
    low -= kBracketStepDb;
    if (low < reach.lowDb - kBracketReachDb) {
      // Nothing passed within reach: the lowest failing gain is an upper bound.
      result.msgDb = result.failingDb = high;
      result.upperBound = true;
      return result;
    }
  }
  while (!fails(high)) {
    low = high;
    high += kBracketStepDb;
    if (high > reach.highDb + kBracketReachDb) {
      // Everything passed within reach: the highest passing gain is a lower bound.
      result.msgDb = result.failingDb = low;
      result.lowerBound = true;
      return result;
    }
  }
  // Keeps low passing and high failing, halving the gap to within the resolution.
  while (high - low > resolutionDb + 1e-9) {
    const double middle = 0.5 * (low + high);
    (fails(middle) ? high : low) = middle;
  }
  result.msgDb = low;
  result.failingDb = high;
  return result;
}

// Both searches for one configuration; trials reported as they finish.
StableGain bisect(const Scenario& scenario, const Configuration& configuration,
                  const SearchSettings& settings, const TrialReport& report,
                  std::mutex& reportLock) {
  StableGain result{configuration, 0.0, false, false, 0.0, false, false, {}};
  // Computed once per configuration over the whole source and shared by every trial of both
  // searches.
  const ForwardLevels forward =
      forwardLevels(scenario.room, scenario.latencyFrames, scenario.source,
                    scenario.source.frames() / kFramesPerBlock, configuration.path);
  // One full closed-loop run at gainDb. Each trial is kept in result.trials and reported under the
  // lock, since several threads' bisections share `report`.
  const auto trial = [&](double gainDb) {
    RunRequest request;
    request.forward = &forward;
    request.gainDb = gainDb;
    request.rampSeconds = settings.rampSeconds;
    request.lockAtSeconds = settings.lockAtSeconds;
    request.protocol = settings.protocol;
    request.path = configuration.path;
    const RunResult run = runClosedLoop(scenario, request);
    const Trial t{gainDb, run.howling, run.held};
    result.trials.push_back(t);
    if (report) {
      std::lock_guard lock(reportLock);
      report(configuration, t);
    }
    return t;
  };
  // First search: a gain fails when the loop is howling at the end of the run.
  const Bisection regained = bisectOn([&](double g) { return trial(g).howling; },
                                      configuration.lowDb, configuration.highDb, configuration,
                                      settings.resolutionDb);
  result.msgDb = regained.msgDb;
  result.lowerBound = regained.lowerBound;
  result.upperBound = regained.upperBound;
  if (regained.upperBound) {
    // Howling at the end of every run tried: none held either.
    result.heldMsgDb = regained.msgDb;
    result.heldUpperBound = true;
    return result;
  }
  // The regained search's failing end howled, so it did not hold either:
  // the held search needs only a stable end below it.
  const double heldHigh = regained.lowerBound ? regained.msgDb : regained.failingDb;
  // Looks up an exact gain already run, which can happen when both searches land on the same
  // value, and runs a trial only otherwise.
  const auto heldFails = [&](double g) {
    for (const Trial& t : result.trials) {
      if (t.gainDb == g) return !t.held;  // already run (runs are deterministic)
    }
    return !trial(g).held;
  };
  const Bisection held =
      bisectOn(heldFails, std::min(configuration.lowDb, heldHigh - settings.resolutionDb),
               heldHigh, configuration, settings.resolutionDb);
  // Held requires not howling at the end, so its gain cannot exceed the first search's.
  result.heldMsgDb = std::min(held.msgDb, regained.msgDb);
  result.heldLowerBound = held.lowerBound && regained.lowerBound;
  result.heldUpperBound = held.upperBound;
  return result;
}

}  // namespace

double rampedGainDb(double targetDb, double rampSeconds, double seconds) noexcept {
  // Below the ramp's end the gain rises linearly in dB from kRampDepthDb under the target: with a
  // 10 s ramp, at 2.5 s it is the target minus 0.75 kRampDepthDb.
  if (seconds >= rampSeconds) return targetDb;
  return targetDb - kRampDepthDb * (1.0 - seconds / rampSeconds);
}

double roomGain(const Scenario& scenario, double relativeDb) {
  return roomGain(scenario.path, relativeDb);
}

double roomGain(const FeedbackPath& path, double relativeDb) noexcept {
  // Relative 0 dB is the path's critical gain: +6 dB gives about 1.995 / criticalGain.
  return std::pow(10.0, relativeDb / 20.0) / path.criticalGain();
}

RunResult runClosedLoop(const Scenario& scenario, const RunRequest& request) {
  const ScopedFlushDenormals flushDenormals;  // as the live audio thread runs
  // A copy, so the requested gain can be set as the protocol's target without changing the
  // request.
  std::optional<StandardProtocol> protocol = request.protocol;
  if (protocol) protocol->targetDb = request.gainDb;
  const auto gainDbAt = [&](double seconds) {
    return protocol ? protocol->gainDbAt(seconds)
                    : rampedGainDb(request.gainDb, request.rampSeconds, seconds);
  };
  double gain = roomGain(scenario, gainDbAt(0.0));
  ClosedLoop loop(scenario.room, scenario.latencyFrames, static_cast<float>(gain),
                  request.path);
  SourceReader source(scenario.source);
  const std::size_t blocks = scenario.source.frames() / kFramesPerBlock;
  const bool moves = scenario.move.room != nullptr;
  // Block index of the move, from its time at the block rate kCancellerRate.
  const auto moveBlock = static_cast<std::size_t>(std::llround(scenario.move.seconds * kCancellerRate));
  if (moves) {
    loop.moveMicrophone(*scenario.move.room, moveBlock * kFramesPerBlock,
                        static_cast<std::size_t>(std::lround(kMoveFadeSeconds * kRoomRate)));
  }
  const auto windowBlocks = static_cast<std::size_t>(
      std::lround(scenario.criterion.windowSeconds * kCancellerRate));
  // The final window is the last windowBlocks blocks, or the whole run when that is shorter.
  const std::size_t windowStart = blocks > windowBlocks ? blocks - windowBlocks : 0;

  // Howling is judged against the source's level over the whole run too,
  // so that a pause at the end does not make a quiet loudspeaker a howl.
  const double sourceMeanSquare = scenario.source.meanSquare();

  RunResult result;
  // The source comes, and the recording goes, a stretch at a time.
  constexpr std::size_t kStretchFrames = kStretchBlocks * kFramesPerBlock;
  // Stretch buffers reused across the run: the source is read a stretch at a time and the
  // recording handed on a stretch at a time.
  std::vector<float> sourceStretch(kStretchFrames), microphoneStretch(kStretchFrames),
      speakerStretch(kStretchFrames);
  std::unique_ptr<FeedbackPath::Spectrum> work;
  std::unique_ptr<FeedbackPath::Spectrum> movedWork;
  if (request.measure) work = std::make_unique<FeedbackPath::Spectrum>(scenario.path);
  if (request.measure && moves) {
    movedWork = std::make_unique<FeedbackPath::Spectrum>(*scenario.move.path);
  }

  LevelWindow finalWindow;
  LevelWindow interval;
  // The held criterion: each 100 ms interval against the forward path's.
  ForwardLevels computed;
  const ForwardLevels* forward = request.forward;
  if (forward == nullptr) {
    computed = forwardLevels(scenario.room, scenario.latencyFrames, scenario.source, blocks,
                             request.path);
    forward = &computed;
  }
  std::size_t heldInterval = 0;
  double heldSquares = 0.0;
  std::size_t heldLimited = 0;
  std::size_t heldSamples = 0;
  bool held = true;
  double microphoneSquares = 0.0;
  // The fader moves every block, from the ramp's foot to its target,
  // which it reaches at the first block at or after the ramp's end.
  bool ramping = protocol || request.rampSeconds > 0.0;
  // Held counts intervals from the ramp's start on.
  const std::size_t heldFromBlock =
      protocol ? static_cast<std::size_t>(std::llround(protocol->rampStartSeconds() * kCancellerRate))
               : 0;
  for (std::size_t n = 0; n < blocks; ++n) {
    const std::size_t inStretch = (n % kStretchBlocks) * kFramesPerBlock;
    if (inStretch == 0) {
      // The last stretch reads only the blocks left.
      source.read(sourceStretch.data(),
                  std::min(kStretchBlocks, blocks - n) * kFramesPerBlock);
    }
    const float* in = sourceStretch.data() + inStretch;
    float* microphone = microphoneStretch.data() + inStretch;
    float* speaker = speakerStretch.data() + inStretch;
    if (ramping) {
      const double seconds = static_cast<double>(n) / kCancellerRate;
      gain = roomGain(scenario, gainDbAt(seconds));
      loop.setGain(static_cast<float>(gain));
      // The fader stops moving after the first block at or after the ramp's end (protocol: the
      // measured phase's start), leaving the value set at that block.
      ramping = protocol ? seconds < protocol->measureStartSeconds()
                         : seconds < request.rampSeconds;
    }
    // Locks once, at the first block at or after lockAtSeconds.
    if (request.lockAtSeconds && !loop.engine().locked() &&
        static_cast<double>(n) / kCancellerRate >= *request.lockAtSeconds) {
      loop.engine().setLocked(true);
    }
    loop.step(in, microphone, speaker);
    // Hands on the filled part of the stretch when it is full or at the run's last block, where it
    // may be shorter.
    if (request.record && (inStretch + kFramesPerBlock == kStretchFrames || n + 1 == blocks)) {
      const std::size_t count = inStretch + kFramesPerBlock;
      request.record({microphoneStretch.data(), count}, {speakerStretch.data(), count});
    }
    if (request.progress && (n + 1) % 8000 == 0) {
      request.progress(static_cast<double>(n + 1) / static_cast<double>(blocks));
    }
    for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
      heldSquares += static_cast<double>(speaker[i]) * speaker[i];
      heldLimited += limiterCompresses(speaker[i]) ? 1 : 0;
    }
    heldSamples += kFramesPerBlock;
    // An interval closes at kHowlIntervalSamples or at the run's last block, which may close a
    // shorter one.
    if (heldSamples == kHowlIntervalSamples || n + 1 == blocks) {
      const auto samples = static_cast<double>(heldSamples);
      // The interval's first block is n + 1 minus its block count; it counts for held only when
      // that is at or after heldFromBlock.
      const bool afterRampStart = n + 1 >= heldFromBlock + heldSamples / kFramesPerBlock;
      if (afterRampStart && forward->howls(heldInterval, heldSquares / samples,
                                           static_cast<double>(heldLimited) / samples,
                                           scenario.criterion)) {
        held = false;
      }
      ++heldInterval;
      heldSquares = 0.0;
      heldLimited = 0;
      heldSamples = 0;
    }
    if (n >= windowStart) {
      for (std::size_t i = 0; i < kFramesPerBlock; ++i) finalWindow.add(in[i], speaker[i]);
    }
    if (request.measure) {
      for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
        interval.add(in[i], speaker[i]);
        microphoneSquares += static_cast<double>(microphone[i]) * microphone[i];
      }
      if ((n + 1) % kSeriesIntervalBlocks == 0) {
        SeriesRow row;
        row.seconds = static_cast<double>(n + 1) / kCancellerRate;
        row.sourceDbfs = levelDbfs(interval.sourceSquares, interval.samples);
        row.microphoneDbfs = levelDbfs(microphoneSquares, interval.samples);
        row.speakerDbfs = levelDbfs(interval.speakerSquares, interval.samples);
        row.limitedShare =
            static_cast<double>(interval.limited) / static_cast<double>(interval.samples);
        // The interval's true path: the moved one once the interval starts
        // after the move.
        const bool moved = moves && n + 1 - kSeriesIntervalBlocks >= moveBlock;
        const FeedbackPath& truePath = moved ? *scenario.move.path : scenario.path;
        row.misalignmentDb = truePath.misalignmentDb(gain, loop.taps());
        const FeedbackPath::FrozenMargins margins =
            truePath.frozenMargins(gain, loop.taps(), moved ? *movedWork : *work);
        row.marginDb = margins.magnitudeDb;
        row.frozenMarginDb = margins.phaseDb;
        // Gain relative to the true path's critical gain plus the frozen loop's phase margin: the
        // relative gain at which it would howl.
        row.deltaMsgDb = 20.0 * std::log10(gain * truePath.criticalGain()) + margins.phaseDb;
        // Margin of the loop without cancellation, from the path's peak gain alone.
        row.marginWithoutDb = -20.0 * std::log10(gain * truePath.peakGain());
        result.series.push_back(row);
        interval = LevelWindow{};
        microphoneSquares = 0.0;
      }
    }
  }
  result.howling = isHowling(finalWindow, scenario.criterion, sourceMeanSquare);
  // A run that howls at the end has not held, even if no interval was judged howling.
  result.held = held && !result.howling;
  result.restarts = loop.restarts();
  result.mutes = loop.engine().howlWatch().mutes();
  result.finalTaps.assign(loop.taps().begin(), loop.taps().end());
  result.finalSourceDbfs = levelDbfs(finalWindow.sourceSquares, finalWindow.samples);
  result.finalSpeakerDbfs = levelDbfs(finalWindow.speakerSquares, finalWindow.samples);
  // 0 for an empty window, not a division by zero.
  result.finalLimitedShare =
      finalWindow.samples == 0
          ? 0.0
          : static_cast<double>(finalWindow.limited) / static_cast<double>(finalWindow.samples);
  return result;
}

SignalPathConfig fullSystemPath() { return {}; }

SignalPathConfig shiftOnlyPath() {
  SignalPathConfig path;
  // Keeps the default shift but replaces the canceller algorithm with kHeldCanceller.
  path.canceller.algorithm = &kHeldCanceller;
  return path;
}

SignalPathConfig neitherPath() {
  SignalPathConfig path = shiftOnlyPath();
  // As shift-only, with the shift also turned off.
  path.shift = false;
  return path;
}

std::vector<Configuration> standardConfigurations() {
  // Each configuration's starting bracket in relative dB, which bisectOn may widen by up to 60 dB.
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
  // Each result slot is written by one thread only, since the atomic counter hands each index out
  // once.
  const auto worker = [&] {
    // Each thread takes the next configuration; relaxed: the index only
    // hands out work, results are read after join().
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < configurations.size();) {
      results[i] = bisect(scenario, configurations[i], settings, report, reportLock);
    }
  };
  // Defaults to the hardware's thread count, at least 1, capped at the number of configurations.
  // The calling thread is one of the workers, so only threads - 1 more are started; with no
  // configurations none are, and the worker finds nothing to do.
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
