#pragma once

#include <cstdint>

#include "dsp/frequency_shifter.h"
#include "dsp/loudspeaker_chain.h"
#include "dsp/microphone_chain.h"
#include "dsp/nonblocking.h"

namespace howl {

// The state the block processor keeps from one block to the next, apart
// from the canceller's (which its own type holds). Owned by the audio
// thread alone: nothing else reads or writes it while the stream runs.
// Starts in the program's start state; returns to it only when the block
// processor finds the path has run away (restartSignalPath).
struct SignalPath {
  MicrophoneChain microphone;
  FrequencyShifterState shifter;
  LoudspeakerChain loudspeaker;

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

// Returns every filter, converter and shifter state and previousOutput to
// its start value and counts the restart; the canceller restarts on its own
// (see processBlock). The block count goes on.
void restartSignalPath(SignalPath& path) noexcept HOWL_NONBLOCKING;

}  // namespace howl
