#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace howl {

// Room impulse responses at the device rate: element k is the pressure at
// the microphone k frames (k / 48000 s) after a unit sample leaves the
// loudspeaker. Amplitudes are relative to a free-field distance of 1 m.
inline constexpr int kRoomRate = 48000;
inline constexpr double kSpeedOfSound = 343.0;  // m/s, air at about 20 C
// Longer responses are refused: no room of interest rings for 10 s, and a
// mistaken file (a recording instead of a response) is caught early.
inline constexpr std::size_t kMaxResponseFrames = 10 * kRoomRate;

using RoomResponse = std::vector<float>;

// Bad room description; what() is one line naming the problem.
struct RoomError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RoomPoint {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// A rectangular room with the same absorption on all six walls. Either
// rt60 (seconds, converted with Sabine's formula) or absorption (the share
// of energy a wall takes per reflection, 0 < a <= 1) describes the walls;
// when both are set the absorption wins.
struct ShoeboxRoom {
  RoomPoint size{6.0, 4.0, 3.0};
  double rt60 = 0.4;
  double absorption = 0.0;  // 0: derive from rt60
  RoomPoint speaker{1.8, 1.4, 1.7};
  RoomPoint microphone{3.7, 2.0, 1.6};
};

// Wall absorption giving the reverberation time rt60 (s) by Sabine's
// formula RT60 = 24 ln 10 / c * V / (S a). Throws RoomError when the
// walls would have to absorb more than everything.
double sabineAbsorption(const RoomPoint& size, double rt60);
// Reverberation time of walls with absorption a, by the same formula.
double sabineRt60(const RoomPoint& size, double absorption);

// Image-source response of the room: every image up to the time the
// reverberation has decayed by 60 dB contributes 1/r times the wall
// reflection factor sqrt(1 - a) per reflection, at its exact fractional
// delay (windowed-sinc interpolation). Deterministic; throws RoomError for
// a bad geometry or a response too long to build.
RoomResponse shoeboxResponse(const ShoeboxRoom& room);

// A plain delay of `milliseconds` (rounded to whole frames) with unit gain.
RoomResponse delayResponse(double milliseconds);

// The first channel of a 48 kHz WAV (or any format libsndfile reads).
RoomResponse wavResponse(const std::string& path);

// The peak magnitude a room's response can have: from far below what a
// 24-bit measurement resolves (a response fainter than that is silence
// with rounding noise) to a loudspeaker 1 mm from the microphone. Beyond
// them the loop's gains and levels no longer fit in floating point.
inline constexpr double kQuietestResponsePeak = 1e-7;
inline constexpr double kLoudestResponsePeak = 1e3;

// Refuses an empty, silent, non-finite or over-long response, and one
// whose peak lies outside what a room's can be (RoomError).
void checkResponse(const RoomResponse& response, const std::string& what);

}  // namespace howl
