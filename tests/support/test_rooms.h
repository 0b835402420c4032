#pragma once

// Shoebox rooms the closed-loop tests run in, beside the built-in one.

#include "room/room_response.h"

namespace howl::testing {

inline RoomResponse shoeboxOf(RoomPoint size, double rt60, RoomPoint speaker, RoomPoint microphone) {
  ShoeboxRoom room;
  room.size = size;
  room.rt60 = rt60;
  room.speaker = speaker;
  room.microphone = microphone;
  return shoeboxResponse(room);
}

// Small and fairly dry: 4 x 3 x 2.5 m, RT60 0.3 s.
inline RoomResponse smallRoom() {
  return shoeboxOf({4.0, 3.0, 2.5}, 0.3, {1.0, 1.1, 1.2}, {2.6, 1.7, 1.4});
}

// Reverberant: the loop's peak |H| (at 503 Hz) lies 1.3 dB above the gain at
// which it first reaches +1 (at 2.8 kHz).
inline RoomResponse reverberantRoom() {
  return shoeboxOf({10.0, 8.0, 4.0}, 1.0, {2.5, 3.1, 1.7}, {5.0, 4.2, 1.5});
}

}  // namespace howl::testing
