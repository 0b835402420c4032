#pragma once

#include <cstdint>

#include "dsp/canceller.h"
#include "dsp/conditioning_filters.h"
#include "dsp/frequency_shifter.h"
#include "dsp/nonblocking.h"
#include "dsp/rate_converters.h"

namespace howl {

// Every piece of state the block processor keeps from one block to the next.
// Owned by the audio thread alone: nothing else reads or writes it while the
// stream runs. Starts in the program's start state; returns to it only when
// the block processor finds the path has run away (restartSignalPath).
struct SignalPath {
  // Microphone side: 48 -> 16 -> 8 kHz, then the conditioning chain.
  DecimateBy3State decimateBy3State;
  DecimateBy2State decimateBy2State;
  MicEmphasisState micEmphasisState;
  MicHighPassState micHighPassState;
  MicLowPassState micLowPassState;

  CancellerState canceller;
  FrequencyShifterState shifter;

  // Loudspeaker side: de-emphasis, then 8 -> 16 -> 48 kHz.
  SpeakerDeemphasisState speakerDeemphasisState;
  InterpolateBy2State interpolateBy2State;
  InterpolateBy3State interpolateBy3State;

  // Shifter output of the previous block: this block's loudspeaker sample and
  // canceller reference.
  float previousOutput = 0.0f;
  // 1 until the first call, which only clears the canceller.
  std::int64_t resetRequest = 1;
  // Processed blocks (the reset call not counted).
  std::int64_t blockCount = 0;
  // Times the path was returned to its start state after a non-finite or
  // runaway value.
  std::int64_t restartCount = 0;
};

// Returns every filter, converter, canceller and shifter state and
// previousOutput to its start value and counts the restart. The block count
// goes on, and the canceller's clear call is not repeated (its work is part
// of the restart).
void restartSignalPath(SignalPath& path) noexcept HOWL_NONBLOCKING;

}  // namespace howl
