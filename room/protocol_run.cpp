/*
 * Runs the standard protocol on one scenario block by block through a ClosedLoop and judges each
 * series interval for howling against the forward path's levels. protocolForwardLevels computes
 * those reference levels. runProtocol either uses levels it is given or computes its own.
 * findHeldGain computes them once and hands the same set to every trial of its bisection, so each
 * trial only simulates the closed loop. With `measure` set, a second loop with zero room gain runs
 * alongside, each interval adds a row of misalignment and frozen-loop margins, and the
 * measured-phase loudspeaker output is compared with the forward-only output for spectral
 * distortion.
 */
#include "room/protocol_run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "dsp/denormals.h"
#include "room/closed_loop.h"
#include "room/room_response.h"
#include "room/simulation.h"
#include "room/spectral_distortion.h"

namespace howl {
namespace {

// Blocks per second: block indices below are times multiplied by this rate.
constexpr double kBlockRate = static_cast<double>(kRoomRate) / static_cast<double>(kFramesPerBlock);
constexpr std::size_t kGainStepBlocks = 80;  // the fader moves every 10 ms

// Rounds to the nearest block, so a phase boundary falls on the block whose start is closest to
// the given time.
std::size_t blockAt(double seconds) { return static_cast<std::size_t>(std::lround(seconds * kBlockRate)); }

double dbOfGain(double gain) { return 20.0 * std::log10(gain); }

// The protocol's length in whole blocks, cut to the whole blocks the source holds, so a short
// source shortens the run instead of being read past its end; frames of a trailing partial block
// are never used.
std::size_t runBlocks(const ProtocolScenario& scenario, const StandardProtocol& protocol) {
  return std::min(blockAt(protocol.runSeconds()), scenario.source.size() / kFramesPerBlock);
}

}  // namespace

ForwardLevels protocolForwardLevels(const ProtocolScenario& scenario,
                                    const StandardProtocol& protocol,
                                    const SignalPathConfig& path) {
  // Uses the same block count as runProtocol, so the interval indices passed to howls() below
  // match the levels computed here.
  return forwardLevels(scenario.room, scenario.latencyFrames, scenario.source,
                       runBlocks(scenario, protocol), path);
}

ProtocolResult runProtocol(const ProtocolScenario& scenario, const StandardProtocol& protocol,
                           const SignalPathConfig& path, bool measure,
                           const ForwardLevels* forward) {
  ForwardLevels computed;
  // Computed only when the caller passes none; the pointer then refers to `computed`, which lives
  // until the function returns.
  if (forward == nullptr) {
    computed = protocolForwardLevels(scenario, protocol, path);
    forward = &computed;
  }
  const ScopedFlushDenormals flushDenormals;  // as the live audio thread runs
  const std::size_t blocks = runBlocks(scenario, protocol);
  const std::size_t rampBlock = blockAt(protocol.rampStartSeconds());
  const std::size_t measureBlock = blockAt(protocol.measureStartSeconds());
  const std::size_t moveBlock = blockAt(protocol.moveSeconds());

  // The protocol's relative gain at time 0, turned into an absolute loop gain through the original
  // path's critical gain.
  double gain = roomGain(scenario.path, protocol.gainDbAt(0.0));
  ClosedLoop loop(scenario.room, scenario.latencyFrames, static_cast<float>(gain), path);
  // The move is scheduled before the run starts, at the first frame of moveBlock, with its fade
  // converted from seconds to frames.
  loop.moveMicrophone(scenario.movedRoom, moveBlock * kFramesPerBlock,
                      static_cast<std::size_t>(std::lround(protocol.moveFadeSeconds * kRoomRate)));
  // What the forward path makes of the source alone: no echo, no canceller.
  std::unique_ptr<ClosedLoop> forwardLoop;
  std::vector<float> speakerMeasured, forwardMeasured;
  std::unique_ptr<FeedbackPath::Spectrum> work, movedWork;
  if (measure) {
    // Room gain 0, so nothing returns from the loudspeaker to the microphone and only the forward
    // path acts on the source.
    forwardLoop = std::make_unique<ClosedLoop>(scenario.room, scenario.latencyFrames, 0.0f,
                                               forwardPathOf(path));
    // Reserves exactly the frames of the measured phase, so the inserts below never reallocate;
    // min keeps the count at 0, not wrapping, when measureBlock lies past the run.
    speakerMeasured.reserve((blocks - std::min(blocks, measureBlock)) * kFramesPerBlock);
    forwardMeasured.reserve(speakerMeasured.capacity());
    // Spectrum work space for each true path, reused by frozenMargins in every interval.
    work = std::make_unique<FeedbackPath::Spectrum>(scenario.path);
    movedWork = std::make_unique<FeedbackPath::Spectrum>(scenario.movedPath);
  }

  HowlTally afterRamp, measured;
  ProtocolResult result;
  double deltaSum = 0.0;
  std::size_t deltaCount = 0;
  // Starts at minus infinity so the first measured row sets it; replaced by NaN below when no row
  // was measured.
  result.deltaMsgMaxDb = -std::numeric_limits<double>::infinity();
  double intervalSquares = 0.0;
  std::size_t intervalLimited = 0;
  std::array<float, kFramesPerBlock> microphone, speaker, forwardMicrophone, forwardSpeaker;
  for (std::size_t n = 0; n < blocks; ++n) {
    const float* in = scenario.source.data() + n * kFramesPerBlock;
    // The fader moves only every kGainStepBlocks blocks, starting at block 0, so `gain` holds the
    // last stepped value between moves and in each row.
    if (n % kGainStepBlocks == 0) {
      gain = roomGain(scenario.path, protocol.gainDbAt(static_cast<double>(n) / kBlockRate));
      loop.setGain(static_cast<float>(gain));
    }
    loop.step(in, microphone.data(), speaker.data());
    // Loudspeaker energy and limited-sample count accumulate over the current series interval and
    // are cleared when it closes.
    for (const float s : speaker) {
      intervalSquares += static_cast<double>(s) * s;
      intervalLimited += limiterCompresses(s) ? 1 : 0;
    }
    if (forwardLoop) {
      forwardLoop->step(in, forwardMicrophone.data(), forwardSpeaker.data());
      if (n >= measureBlock) {
        speakerMeasured.insert(speakerMeasured.end(), speaker.begin(), speaker.end());
        forwardMeasured.insert(forwardMeasured.end(), forwardSpeaker.begin(), forwardSpeaker.end());
      }
    }
    // Only the last block of an interval goes on: with S = kSeriesIntervalBlocks, block S - 1
    // closes interval 0 and block 2S - 1 closes interval 1.
    if ((n + 1) % kSeriesIntervalBlocks != 0) continue;

    const auto samples = static_cast<double>(kSeriesIntervalBlocks * kFramesPerBlock);
    const bool howling =
        forward->howls(n / kSeriesIntervalBlocks, intervalSquares / samples,
                       static_cast<double>(intervalLimited) / samples, scenario.criterion);
    // First block of the closed interval; intervals that start before the ramp count for neither
    // held nor afterRamp.
    const std::size_t intervalStart = n + 1 - kSeriesIntervalBlocks;
    if (intervalStart >= rampBlock) {
      afterRamp.add(howling);
      if (howling) result.held = false;
    }
    if (intervalStart >= measureBlock) measured.add(howling);
    if (measure) {
      const bool moved = intervalStart >= moveBlock;
      const FeedbackPath& truePath = moved ? scenario.movedPath : scenario.path;
      // The path of the moment is chosen by where the interval starts relative to the move, with
      // the work space that belongs to it.
      const FeedbackPath::FrozenMargins margins =
          truePath.frozenMargins(gain, loop.taps(), moved ? *movedWork : *work);
      // The current gain in dB relative to the true path's critical gain; adding a frozen margin
      // gives the relative gain at which the frozen loop would howl.
      const double lossless = dbOfGain(gain * truePath.criticalGain());
      ProtocolRow row;
      row.seconds = static_cast<double>(n + 1) / kBlockRate;
      // Relative to the original path's critical gain even after the move, so the gain column
      // stays continuous across it.
      row.gainDb = dbOfGain(gain * scenario.path.criticalGain());
      // A silent interval gives log10(0), minus infinity.
      row.speakerDbfs = 10.0 * std::log10(intervalSquares / samples);
      row.howling = howling;
      row.misalignmentDb = truePath.misalignmentDb(gain, loop.taps());
      row.deltaMsgDb = lossless + margins.phaseDb;
      row.magnitudeDeltaDb = lossless + margins.magnitudeDb;
      if (intervalStart >= measureBlock) {
        deltaSum += row.deltaMsgDb;
        ++deltaCount;
        result.deltaMsgMaxDb = std::max(result.deltaMsgMaxDb, row.deltaMsgDb);
      }
      // Set only by the row whose interval ends exactly at measureBlock.
      if (n + 1 == measureBlock) result.misalignmentAtMeasureStartDb = row.misalignmentDb;
      result.rows.push_back(row);
    } else if (!result.held) {
      // Without measuring, once an interval has howled `held` cannot become true again, so the
      // remaining blocks are skipped; afterRamp and measured then cover only the intervals run.
      break;  // a search needs no more of this run
    }
    intervalSquares = 0.0;
    intervalLimited = 0;
  }
  result.afterRamp = afterRamp.occurrence();
  result.measured = measured.occurrence();
  if (measure) {
    // NaN when no interval started in the measured phase, for example when the run ends before it.
    result.deltaMsgMeanDb = deltaCount == 0 ? std::numeric_limits<double>::quiet_NaN()
                                            : deltaSum / static_cast<double>(deltaCount);
    if (deltaCount == 0) result.deltaMsgMaxDb = std::numeric_limits<double>::quiet_NaN();
    result.misalignmentAtEndDb = result.rows.empty() ? std::numeric_limits<double>::quiet_NaN()
                                                     : result.rows.back().misalignmentDb;
    SpectralDistortion distortion;
    // Compares the loudspeaker with what the forward path alone made of the source, over the same
    // measured frames.
    result.distortionDb = distortion.meanDistortionDb(speakerMeasured, forwardMeasured);
  }
  return result;
}

HeldGain findHeldGain(const ProtocolScenario& scenario, StandardProtocol protocol,
                      const SignalPathConfig& path,
                      double lowDb, double highDb, double resolutionDb) {
  // Computed once and shared by every trial below.
  const ForwardLevels forward = protocolForwardLevels(scenario, protocol, path);
  // Sets the target on the by-value copy of the protocol, so the caller's protocol is left
  // unchanged.
  const auto held = [&](double targetDb) {
    protocol.targetDb = targetDb;
    return runProtocol(scenario, protocol, path, false, &forward).held;
  };
  HeldGain result;
  // The range ends are tried first, so the bisection starts with lowDb held and highDb not.
  if (!held(lowDb)) {
    result.targetDb = lowDb;
    result.belowRange = true;
    return result;
  }
  if (held(highDb)) {
    result.targetDb = highDb;
    result.aboveRange = true;
    return result;
  }
  // Keeps lowDb held and highDb not held while halving the gap. From -6 and 26 dB with a
  // resolution of 0.5 dB, the gap goes 32, 16, 8, 4, 2, 1, 0.5, so six trials. The 1e-9 ends the
  // loop when the gap equals the resolution apart from rounding.
  while (highDb - lowDb > resolutionDb + 1e-9) {
    const double middle = 0.5 * (lowDb + highDb);
    (held(middle) ? lowDb : highDb) = middle;
  }
  // Returns the held end, the largest gain shown to hold.
  result.targetDb = lowDb;
  return result;
}

}  // namespace howl
