#include "dsp/signal_path.h"

namespace howl {

void restartSignalPath(SignalPath& path) noexcept {
  path.decimateBy3State = {};
  path.decimateBy2State = {};
  path.micEmphasisState = {};
  path.micHighPassState = {};
  path.micLowPassState = {};
  restartCanceller(path.canceller);
  path.shifter = {};
  path.speakerDeemphasisState = {};
  path.interpolateBy2State = {};
  path.interpolateBy3State = {};
  path.previousOutput = 0.0f;
  ++path.restartCount;
}

}  // namespace howl
