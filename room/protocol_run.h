#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "dsp/signal_path_config.h"
#include "room/feedback_path.h"
#include "room/forward_levels.h"
#include "dsp/howl_criterion.h"
#include "room/howl_occurrence.h"
#include "room/partitioned_convolver.h"
#include "room/standard_protocol.h"

namespace howl {

// Everything the standard-protocol runs of one room and source share;
// read-only while they run.
struct ProtocolScenario {
  const ConvolverKernel& room;
  const FeedbackPath& path;
  const ConvolverKernel& movedRoom;  // the microphone's position after the move
  const FeedbackPath& movedPath;
  const std::vector<float>& source;  // 48 kHz, at least the protocol's length
  std::size_t latencyFrames;
  HowlCriterion criterion;  // its margin and limited share judge each interval
};

// One 100 ms interval of a protocol run.
struct ProtocolRow {
  double seconds = 0.0;  // end of the interval
  double gainDb = 0.0;   // relative room gain
  double speakerDbfs = 0.0;
  bool howling = false;
  double misalignmentDb = 0.0;  // against the true path of the moment
  // The loop with the taps frozen at the end of the interval (see
  // FeedbackPath::frozenMargins), as added stable gain: the relative gain
  // at which it would start to howl. deltaMsgDb follows the phase,
  // magnitudeDeltaDb ignores it (a lower bound).
  double deltaMsgDb = 0.0;
  double magnitudeDeltaDb = 0.0;
};

struct ProtocolResult {
  std::vector<ProtocolRow> rows;  // only when measured
  // No interval howled from the start of the ramp on (the run stops at the
  // first that does when not measured).
  bool held = true;
  HowlOccurrence afterRamp;  // intervals from the start of the ramp on
  HowlOccurrence measured;   // phases 3 and 4
  double deltaMsgMeanDb = 0.0;  // over phases 3 and 4
  double deltaMsgMaxDb = 0.0;
  double misalignmentAtMeasureStartDb = 0.0;  // 15 s
  double misalignmentAtEndDb = 0.0;           // 30 s
  // Mean frequency-weighted log-spectral distortion (SpectralDistortion)
  // over phases 3 and 4, of the loudspeaker against what the forward path
  // makes of the source alone.
  double distortionDb = 0.0;
};

// One run of the protocol. `measure`: the time series and every figure;
// otherwise only whether the gain is held, which a search needs.
// `forward`: the forward levels (room/forward_levels.h) of the same
// scenario, protocol and path (protocolForwardLevels), if already at hand.
ForwardLevels protocolForwardLevels(const ProtocolScenario& scenario,
                                    const StandardProtocol& protocol, const SignalPathConfig& path);
ProtocolResult runProtocol(const ProtocolScenario& scenario, const StandardProtocol& protocol,
                           const SignalPathConfig& path, bool measure,
                           const ForwardLevels* forward = nullptr);

// The largest target gain (relative, to within resolutionDb, between
// lowDb and highDb) that the protocol holds; lowDb when not even that is
// held, highDb when that is.
struct HeldGain {
  double targetDb = 0.0;
  bool belowRange = false;
  bool aboveRange = false;
};
HeldGain findHeldGain(const ProtocolScenario& scenario, StandardProtocol protocol,
                      const SignalPathConfig& path,
                      double lowDb, double highDb, double resolutionDb);

}  // namespace howl
