#pragma once

#include <cstddef>
#include <vector>

#include "dsp/nonblocking.h"
#include "room/partitioned_convolver.h"

namespace howl {

// What the microphone picks up of the loudspeaker: the loudspeaker frames
// delayed by the audio interface's round trip, through the room's response,
// times the room gain. Frames go in with play() and the echo comes out with
// echo(); echo() may run ahead of play() by at most the round trip. All
// memory is taken in the constructor; play() and echo() neither allocate,
// lock nor wait.
class AcousticPath {
 public:
  // maxChunk: the most frames one play() or echo() call passes.
  AcousticPath(const ConvolverKernel& room, std::size_t latencyFrames, float gain,
               std::size_t maxChunk = 4096);

  void play(const float* speaker, std::size_t count) noexcept HOWL_NONBLOCKING;
  void setGain(float gain) noexcept { gain_ = gain; }
  void echo(float* microphone, std::size_t count) noexcept HOWL_NONBLOCKING;

 private:
  std::vector<float> ring_;  // loudspeaker frames on their way, oldest at read_
  std::size_t read_ = 0;
  std::size_t write_;
  float gain_;
  Convolver room_;
};

}  // namespace howl
