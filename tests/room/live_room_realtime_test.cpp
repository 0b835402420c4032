// Built only with HOWL_SANITIZE=realtime: the live room's work, which
// `howl room` runs in its JACK callback, makes no blocking call (no
// allocation, lock or wait) on the built-in room, across FFT partitions,
// fader steps, the microphone's move and the seconds handed over. A
// report ends the process.
#include <gtest/gtest.h>

#include <vector>

#include "room/closed_loop.h"
#include "room/feedback_path.h"
#include "room/live_room.h"
#include "room/room_response.h"
#include "room/sources.h"

namespace howl {
namespace {

TEST(LiveRoomRealtime, ProcessingNeverBlocks) {
  const RoomResponse response = shoeboxResponse(ShoeboxRoom{});
  const ConvolverKernel kernel(response);
  const FeedbackPath path(kernel, kDefaultLatencyFrames);
  LiveRoomSettings settings;
  settings.targetDb = 6.0;
  settings.rampSeconds = 1.0;
  settings.extraDelayFrames = 100;
  ShoeboxRoom movedShoebox;
  movedShoebox.microphone.x -= 1.0;
  const RoomResponse movedResponse = shoeboxResponse(movedShoebox);
  const ConvolverKernel moved(movedResponse);
  settings.movedRoom = &moved;
  settings.moveSeconds = 1.5;
  LiveRoom room(kernel, path, makeSource({"speech-noise", -24.0, 1}, 48000), settings);
  const std::vector<float> speaker = makeSource({"white", -20.0, 2}, 3 * 48000);
  std::vector<float> microphone(speaker.size());
  for (std::size_t at = 0; at + 48 <= speaker.size(); at += 48) {
    room.process(speaker.data() + at, microphone.data() + at, 48);
  }
  LiveSecond second;
  int seconds = 0;
  while (room.nextSecond(second)) ++seconds;
  EXPECT_EQ(seconds, 3);
}

}  // namespace
}  // namespace howl
