#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/nonblocking.h"
#include "room/acoustic_path.h"
#include "room/feedback_path.h"
#include "dsp/howl_criterion.h"
#include "room/partitioned_convolver.h"

namespace howl {

// One second of a live room, handed from the audio thread to the main thread.
struct LiveSecond {
  std::uint64_t second = 0;  // 1 for the first second after the start
  double gainDb = 0.0;       // relative room gain at the second's end
  double sourceDbfs = 0.0;
  double speakerDbfs = 0.0;
  double microphoneDbfs = 0.0;
  double limitedShare = 0.0;  // of loudspeaker samples compressed > 1 dB
  bool howling = false;       // the howl criterion held over this second
};

struct LiveRoomSettings {
  // Relative room gain (dB above the analytic maximum stable gain without
  // cancellation, as in the simulation) and the fader ramp up to it.
  double targetDb = 0.0;
  double rampSeconds = 0.0;
  // Frames of delay the room adds before its response: the round trip the
  // loop should have, less what the audio server's graph already takes.
  std::size_t extraDelayFrames = 0;
  // Judged on each second on its own.
  HowlCriterion criterion{1.0, 10.0, 0.01};
};

// The simulated room around a live program, run on its loudspeaker signal
// stretch by stretch as an audio server delivers it:
//   microphone = source + g * (response * loudspeaker),
// with g raised along the same fader ramp as in the simulation, the source
// repeated, and levels and the howl criterion gathered second by second.
//
// Threads: the audio thread alone calls process() and owns all state but
// the hand-over of finished seconds; the main thread alone calls
// nextSecond(). Everything is allocated in the constructor: process()
// never allocates, locks or waits.
class LiveRoom {
 public:
  // The fader moves every 10 ms, to where the ramp is at that moment (so
  // it reaches its target at most 10 ms after the ramp's end); work goes in
  // steps that end where it moves.
  static constexpr std::size_t kStepFrames = 480;
  static constexpr std::size_t kSecondFrames = 48000;

  // `path` is the feedback path of `room` at the loop's full round trip;
  // both must outlive this object. `source` must not be empty.
  LiveRoom(const ConvolverKernel& room, const FeedbackPath& path, std::vector<float> source,
           const LiveRoomSettings& settings);

  // Any count of frames; microphone may not alias speaker.
  void process(const float* speaker, float* microphone, std::size_t count) noexcept
      HOWL_NONBLOCKING;

  // Main thread: takes the oldest finished second not taken yet.
  bool nextSecond(LiveSecond& second) noexcept;
  // Seconds the main thread did not take in time (the hand-over holds 64).
  std::uint64_t droppedSeconds() const noexcept;

 private:
  static constexpr std::size_t kHandOver = 64;

  void processStep(const float* speaker, float* microphone, std::size_t count) noexcept
      HOWL_NONBLOCKING;
  void updateGain() noexcept HOWL_NONBLOCKING;
  void finishSecond() noexcept HOWL_NONBLOCKING;

  const FeedbackPath& path_;
  std::vector<float> source_;
  LiveRoomSettings settings_;
  AcousticPath acoustic_;
  std::array<float, kStepFrames> speaker_{};
  std::size_t sourceAt_ = 0;
  std::uint64_t frames_ = 0;  // since the start
  double gainDb_ = 0.0;
  double sourceMeanSquare_ = 0.0;  // of the whole (repeated) source
  LevelWindow window_;
  double microphoneSquares_ = 0.0;

  // Single-producer, single-consumer hand-over of finished seconds.
  std::array<LiveSecond, kHandOver> seconds_{};
  std::atomic<std::uint64_t> written_{0};  // audio thread stores
  std::atomic<std::uint64_t> taken_{0};    // main thread stores
  std::atomic<std::uint64_t> dropped_{0};  // audio thread stores
};

}  // namespace howl
