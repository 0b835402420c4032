// Image-source responses against cases worked out by hand.

#include "room/room_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace howl {
namespace {

// Sum and centre (in frames) of the taps within `half` frames of `around`:
// the fractional-delay kernel of one arrival has unit sum, so the sum is
// its amplitude and the centre its delay.
struct Arrival {
  double amplitude;
  double delay;
};

Arrival arrivalNear(const RoomResponse& r, double around, int half) {
  double sum = 0.0, moment = 0.0;
  const auto centre = static_cast<long>(std::lround(around));
  for (long k = centre - half; k <= centre + half; ++k) {
    if (k < 0 || k >= static_cast<long>(r.size())) continue;
    sum += r[static_cast<std::size_t>(k)];
    moment += static_cast<double>(k) * r[static_cast<std::size_t>(k)];
  }
  return {sum, moment / sum};
}

double frames(double metres) { return metres / kSpeedOfSound * kRoomRate; }

// A tall room with loudspeaker and microphone on one vertical line close to
// the floor: the direct sound travels 2 m, the floor reflection 4 m (the
// image 1 m below the floor), and everything else at least 10 m.
ShoeboxRoom tallRoom(double absorption) {
  ShoeboxRoom room;
  room.size = {10.0, 10.0, 10.0};
  room.absorption = absorption;
  room.speaker = {5.0, 5.0, 1.0};
  room.microphone = {5.0, 5.0, 3.0};
  return room;
}

TEST(ShoeboxResponse, DirectSoundArrivesAfterDistanceOverSpeedOfSoundWithOneOverR) {
  const RoomResponse r = shoeboxResponse(tallRoom(0.5));
  const Arrival direct = arrivalNear(r, frames(2.0), 8);
  EXPECT_NEAR(direct.amplitude, 1.0 / 2.0, 1e-5);
  EXPECT_NEAR(direct.delay, frames(2.0), 0.02);  // 279.88 frames
  // Nothing before it (but the kernel's own leading taps).
  for (std::size_t k = 0; k + 8 < static_cast<std::size_t>(frames(2.0)); ++k) {
    ASSERT_EQ(r[k], 0.0f) << k;
  }
}

TEST(ShoeboxResponse, FloorReflectionCarriesTheWallFactorOverItsPathLength) {
  for (const double absorption : {0.19, 0.5, 0.84}) {
    const RoomResponse r = shoeboxResponse(tallRoom(absorption));
    const Arrival floor = arrivalNear(r, frames(4.0), 8);
    EXPECT_NEAR(floor.amplitude, std::sqrt(1.0 - absorption) / 4.0, 1e-5) << absorption;
    EXPECT_NEAR(floor.delay, frames(4.0), 0.02) << absorption;
    // Silence between the two arrivals, and after the floor reflection up to
    // the next image (the ceiling, 16 m; the walls, sqrt(10^2 + 2^2) m).
    for (auto k = static_cast<std::size_t>(frames(2.0)) + 9;
         k + 8 < static_cast<std::size_t>(frames(4.0)); ++k) {
      ASSERT_NEAR(r[k], 0.0f, 1e-7f) << k;
    }
    for (auto k = static_cast<std::size_t>(frames(4.0)) + 9;
         k + 8 < static_cast<std::size_t>(frames(std::sqrt(104.0))); ++k) {
      ASSERT_NEAR(r[k], 0.0f, 1e-7f) << k;
    }
  }
}

TEST(ShoeboxResponse, FullyAbsorbingWallsLeaveOnlyTheDirectSound) {
  const RoomResponse r = shoeboxResponse(tallRoom(1.0));
  const double total = std::accumulate(r.begin(), r.end(), 0.0);
  EXPECT_NEAR(total, 0.5, 1e-6);
}

TEST(ShoeboxResponse, SabineAbsorptionAndRt60AreInverse) {
  const RoomPoint size{6.0, 4.0, 3.0};
  const double a = sabineAbsorption(size, 0.4);
  EXPECT_NEAR(a, 24.0 * std::log(10.0) / kSpeedOfSound * 72.0 / (108.0 * 0.4), 1e-12);
  EXPECT_NEAR(sabineRt60(size, a), 0.4, 1e-12);
  // The response decays: the energy of its last 100 ms is some 45 dB below
  // that of the first 100 ms after the direct sound.
  ShoeboxRoom room;
  const RoomResponse r = shoeboxResponse(room);
  const auto energy = [&](std::size_t from, std::size_t count) {
    double e = 0.0;
    for (std::size_t k = from; k < from + count; ++k) e += static_cast<double>(r[k]) * r[k];
    return e;
  };
  const std::size_t start = static_cast<std::size_t>(frames(1.995));
  const double drop = 10.0 * std::log10(energy(start, 4800) / energy(r.size() - 4800, 4800));
  EXPECT_GT(drop, 35.0);
  EXPECT_LT(drop, 70.0);
}

TEST(DelayResponse, IsOneTapAtTheRoundedDelay) {
  const RoomResponse r = delayResponse(5.01);  // 240.48 frames
  ASSERT_EQ(r.size(), 241u);
  EXPECT_EQ(r.back(), 1.0f);
  EXPECT_EQ(std::accumulate(r.begin(), r.end(), 0.0f), 1.0f);
}

}  // namespace
}  // namespace howl
