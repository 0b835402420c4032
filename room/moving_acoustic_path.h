#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/nonblocking.h"
#include "room/acoustic_path.h"

namespace howl {

// An acoustic path whose microphone may move once: from a set frame of the
// echo on, the response changes from the room's to that of the new
// position, crossfaded linearly over a set number of frames. Both
// positions hear the loudspeaker from the start, so the new one carries
// the reverberation of what was played before the move. Without a move it
// is the AcousticPath, sample for sample.
class MovingAcousticPath {
 public:
  MovingAcousticPath(const ConvolverKernel& room, std::size_t latencyFrames, float gain,
                     std::size_t maxChunk = 4096);

  // Before the first play(); allocates. `next` must outlive this path.
  void moveTo(const ConvolverKernel& next, std::uint64_t atFrame, std::size_t fadeFrames);

  void play(const float* speaker, std::size_t count) noexcept HOWL_NONBLOCKING;
  void setGain(float gain) noexcept HOWL_NONBLOCKING;
  void echo(float* microphone, std::size_t count) noexcept HOWL_NONBLOCKING;

  // Weight of the new position's response in echo frame `frame`, 0 .. 1.
  double moved(std::uint64_t frame) const noexcept HOWL_NONBLOCKING;

 private:
  std::size_t latencyFrames_;
  std::size_t maxChunk_;
  float gain_;
  AcousticPath before_;
  std::unique_ptr<AcousticPath> after_;
  std::uint64_t moveAt_ = 0;
  std::size_t fadeFrames_ = 0;
  std::uint64_t echoed_ = 0;  // frames echo() has produced
  std::vector<float> scratch_;
};

}  // namespace howl
