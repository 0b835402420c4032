#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <optional>
#include <vector>

#include "dsp/signal_path_config.h"
#include "dsp/nonblocking.h"
#include "room/feedback_path.h"
#include "room/forward_levels.h"
#include "dsp/howl_criterion.h"
#include "room/partitioned_convolver.h"
#include "room/source_signal.h"
#include "room/standard_protocol.h"

namespace howl {

// Everything the runs of one simulation share; read-only while they run.
// The microphone moved during a run: from `seconds` on the room's response
// becomes `room`'s, crossfaded over kMoveFadeSeconds.
struct MicrophoneMove {
  const ConvolverKernel* room = nullptr;
  const FeedbackPath* path = nullptr;  // for the moved room and the same round trip
  double seconds = 0.0;
};

inline constexpr double kMoveFadeSeconds = 0.01;

struct Scenario {
  const ConvolverKernel& room;
  const FeedbackPath& path;  // for the same room and round trip
  SourceSignal source;  // 48 kHz; its length sets the run's
  std::size_t latencyFrames;
  HowlCriterion criterion;
  MicrophoneMove move = {};  // none while its room is null
};

// Room gains are given in dB relative to the analytic maximum stable gain
// without cancellation (FeedbackPath::analyticMsgDb): 0 dB is the room
// gain at which the loop alone, without canceller and shifter, starts to
// howl.
double roomGain(const Scenario& scenario, double relativeDb);
double roomGain(const FeedbackPath& path, double relativeDb) noexcept HOWL_NONBLOCKING;

// One row of the time series, over one interval of 100 ms.
struct SeriesRow {
  double seconds = 0.0;  // end of the interval
  double sourceDbfs = 0.0;
  double microphoneDbfs = 0.0;
  double speakerDbfs = 0.0;
  double limitedShare = 0.0;  // share of loudspeaker samples compressed > 1 dB
  double misalignmentDb = 0.0;
  double marginDb = 0.0;          // -20 log10 max |gH - W|
  double marginWithoutDb = 0.0;   // -20 log10 max |gH|
  // With the taps frozen at the end of the interval, phase-aware
  // (FeedbackPath::frozenMargins): the margin in dB of broadband gain, and
  // the added stable gain it gives over the loop without cancellation.
  double frozenMarginDb = 0.0;
  double deltaMsgDb = 0.0;
};

inline constexpr double kSeriesInterval = 0.1;  // s
// The same in blocks of the signal path (one a sample at kCancellerRate).
inline constexpr std::size_t kSeriesIntervalBlocks =
    static_cast<std::size_t>(kSeriesInterval * kCancellerRate + 0.5);

// The mean level of `count` samples whose squares sum to `squares`, in
// dBFS: minus infinity for silence or none.
inline double levelDbfs(double squares, std::size_t count) noexcept HOWL_NONBLOCKING {
  if (count == 0 || squares == 0.0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(squares / static_cast<double>(count));
}

inline constexpr double kRampDepthDb = 20.0;

// Relative gain at time `seconds` of a run with the given target and ramp.
double rampedGainDb(double targetDb, double rampSeconds, double seconds) noexcept
    HOWL_NONBLOCKING;

struct RunRequest {
  double gainDb = 0.0;  // relative, see roomGain
  // The gain rises from kRampDepthDb below gainDb to gainDb over the first
  // rampSeconds (linearly in dB), as a sound engineer raises a fader, so
  // that the canceller can learn the room before the loop passes its
  // howling point. 0: the run starts at gainDb.
  double rampSeconds = 0.0;
  // Given: the gain follows the standard protocol instead, with gainDb as
  // its target (rampSeconds unused); "held" counts from its ramp's start.
  std::optional<StandardProtocol> protocol;
  SignalPathConfig path;
  // From this time on (seconds into the run) the canceller is locked: its
  // taps held, so its frozen-tap margin decides stability. Unset: it
  // learns throughout.
  std::optional<double> lockAtSeconds;
  bool measure = false;  // fill the time series
  // The forward levels (room/forward_levels.h) of the scenario's room,
  // round trip and source for this path, if already at hand; otherwise the
  // run works them out.
  const ForwardLevels* forward = nullptr;
  // Given: receives the microphone and loudspeaker signals as the run
  // goes, a stretch at a time, in order (so that a long run's recording
  // need not be held).
  std::function<void(std::span<const float> microphone, std::span<const float> speaker)> record;
  // Called after every simulated second with the share of the run done.
  std::function<void(double)> progress;
};

struct RunResult {
  // Regained: no howl in the criterion's window at the end of the run (the
  // loop may have howled before and learnt the room from its own howl).
  bool howling = false;
  // Held: no 100 ms interval howls after the ramp starts (at once, or the
  // protocol's ramp), judged as `howl evaluate` judges an interval (the
  // loudspeaker against what the forward path makes of the source in the
  // same interval, floored in pauses: intervalHowls), nor the end as
  // judged above.
  bool held = false;
  // Over the criterion's window at the end of the run.
  double finalSourceDbfs = 0.0;
  double finalSpeakerDbfs = 0.0;
  double finalLimitedShare = 0.0;
  std::int64_t restarts = 0;  // of the signal path, after runaway values
  std::uint64_t mutes = 0;    // by the kill switch (path.howlWatch), when on
  std::vector<float> finalTaps;  // the canceller's estimate at the end, 2048 taps
  std::vector<SeriesRow> series;  // 10 rows a second, 64 bytes each
};

// One closed-loop run over the whole source, on the calling thread.
RunResult runClosedLoop(const Scenario& scenario, const RunRequest& request);

// The three configurations the stable gain is compared across.
struct Configuration {
  std::string name;
  SignalPathConfig path;
  double lowDb;   // first bracket, relative gains
  double highDb;
};
std::vector<Configuration> standardConfigurations();

// The paths of the three: the live path ("full system"); the canceller
// switched off, its taps held at zero ("shift only"); the canceller and the
// shifter switched off ("neither").
SignalPathConfig fullSystemPath();
SignalPathConfig shiftOnlyPath();
SignalPathConfig neitherPath();

struct Trial {
  double gainDb;  // relative
  bool howling;   // at the end of the run (not regained)
  bool held;      // no howl anywhere in the run
};

struct StableGain {
  Configuration configuration;
  // Regained: largest relative gain found stable at the end of a run, to
  // within the resolution.
  double msgDb = 0.0;
  bool lowerBound = false;  // no howl even at the highest gain tried
  bool upperBound = false;  // a howl even at the lowest gain tried
  // Held: largest relative gain at which no interval of the run howls;
  // never above the regained figure (a run that howls at its end has not
  // held, and where the two bisections meet a non-monotone edge the
  // regained figure caps the held one).
  double heldMsgDb = 0.0;
  bool heldLowerBound = false;
  bool heldUpperBound = false;
  std::vector<Trial> trials;  // in the order run, both searches
};

struct SearchSettings {
  double resolutionDb = 0.5;
  double rampSeconds = 0.0;  // of every trial run
  unsigned threads = 0;  // 0: one per core
  std::optional<double> lockAtSeconds;  // of every trial run (RunRequest)
  std::optional<StandardProtocol> protocol;  // of every trial run, its target the trial's gain
};

// Called after every trial from the thread that ran it, one at a time.
using TrialReport = std::function<void(const Configuration&, const Trial&)>;

// For each configuration, bisection on the room gain between a stable and a
// howling run (first as regained, then as held, below the first's howling
// end) of the scenario's length, until they are resolutionDb apart.
// The bracket widens by 12 dB steps (up to 60 dB) when an end proves wrong.
// Configurations run in parallel; the result does not depend on the thread
// count.
std::vector<StableGain> findStableGains(const Scenario& scenario,
                                        const std::vector<Configuration>& configurations,
                                        const SearchSettings& settings,
                                        const TrialReport& report = {});

}  // namespace howl
