/*
 * Builds room impulse responses: an image-source model of a rectangular room, a plain delay, or
 * one read from a file. It also gives the Sabine conversions between reverberation time and wall
 * absorption, and the checks any response must pass. The shoebox builder validates the geometry
 * and derives the absorption. It sizes the response to the direct delay plus RT60 and lists the
 * images within reach on each axis separately. It then combines the three lists inside a sphere of
 * that reach, adds each image into a double accumulator through a tabulated fractional-delay
 * kernel, and converts the sum to float once.
 */
#include "room/room_response.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>

#include "room/wav_channel.h"

namespace howl {
namespace {

// Fractional delays: a windowed sinc of kKernelTaps taps, tabulated for
// kFractionSteps fractions of a frame (1/512 of a frame is 41 ns, far below
// anything the 8 kHz canceller can resolve). Each row sums to exactly one
// in double, so an image's taps add up to its amplitude.
constexpr int kKernelTaps = 16;
// 7: taps 0..6 fall before the delay's whole frame, tap 7 on it and taps 8..15 after, so an image
// spans frames frame-7 .. frame+8.
constexpr int kKernelLead = kKernelTaps / 2 - 1;  // taps before the delay's frame
constexpr int kFractionSteps = 512;
// Image sources are enumerated one by one; beyond this many the room is
// too reverberant (or too small for its reverberation time) to build here.
constexpr double kMaxImages = 2e7;

using KernelRow = std::array<double, kKernelTaps>;

// Built once on first use. It has kFractionSteps + 1 rows, so a fraction that rounds up to a whole
// frame (step 512) still has a row.
const std::array<KernelRow, kFractionSteps + 1>& fractionalDelayTable() {
  static const auto table = [] {
    std::array<KernelRow, kFractionSteps + 1> rows{};
    // 8.5: the taps' offsets u reach at most 8 in magnitude, so the raised-cosine window stays
    // positive at every tap and reaches zero just beyond the outermost one.
    const double halfWidth = kKernelTaps / 2 + 0.5;
    for (int f = 0; f <= kFractionSteps; ++f) {
      const double fraction = static_cast<double>(f) / kFractionSteps;
      double sum = 0.0;
      for (int j = 0; j < kKernelTaps; ++j) {
        const double u = static_cast<double>(j - kKernelLead) - fraction;
        // u is exactly 0 only for tap 7 at fraction 0, where the sinc's limit is 1.
        const double sinc = u == 0.0 ? 1.0
                                     : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
        const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * u / halfWidth);
        rows[f][j] = sinc * window;
        sum += rows[f][j];
      }
      // Normalising each row to sum 1 gives the kernel unit gain at DC, whatever the fraction.
      for (double& v : rows[f]) v /= sum;
    }
    return rows;
  }();
  return table;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string describe(const RoomPoint& p) {
  return "(" + number(p.x) + ", " + number(p.y) + ", " + number(p.z) + ")";
}

bool finitePoint(const RoomPoint& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Strictly inside: a point on a wall or outside it throws, as does a non-finite one.
void checkInside(const RoomPoint& p, const RoomPoint& size, const char* what) {
  if (!finitePoint(p)) throw RoomError(std::string(what) + " position is not a finite point");
  const bool inside = p.x > 0.0 && p.x < size.x && p.y > 0.0 && p.y < size.y &&
                      p.z > 0.0 && p.z < size.z;
  if (!inside) {
    throw RoomError(std::string(what) + " at " + describe(p) + " is outside the " +
                    number(size.x) + " x " + number(size.y) + " x " + number(size.z) +
                    " m room");
  }
}

double volume(const RoomPoint& s) { return s.x * s.y * s.z; }
double surface(const RoomPoint& s) { return 2.0 * (s.x * s.y + s.x * s.z + s.y * s.z); }
// 24 ln 10 / 343 is about 0.1611 s/m.
double sabineConstant() { return 24.0 * std::numbers::ln10 / kSpeedOfSound; }

void checkSize(const RoomPoint& size) {
  if (!finitePoint(size) || size.x <= 0.0 || size.y <= 0.0 || size.z <= 0.0) {
    throw RoomError("room size " + describe(size) + " must be three positive lengths in metres");
  }
  if (std::max({size.x, size.y, size.z}) > 1000.0) {
    throw RoomError("room size " + describe(size) + " exceeds 1000 m");
  }
}

// The image positions along one axis within reach: offset from the
// microphone and the number of wall reflections of each.
struct AxisImage {
  double offset;
  int reflections;
};

// Along one axis the images sit at source + 2mL (q = 0) and -source + 2mL (q = 1, mirrored).
// Reflections |m - q| + |m|: m = 0, q = 0 is the source itself (0); m = 0, q = 1 is its mirror in
// the wall at 0 (1); m = 1, q = 1 is its mirror in the wall at L (1); m = 1, q = 0 lies two walls
// away (2).
std::vector<AxisImage> axisImages(double source, double mic, double length, double reach) {
  std::vector<AxisImage> images;
  // Enough periods that 2mL passes the reach, plus one for the source's offset inside the room;
  // reach 139 m in a 6 m length gives ceil(11.6) + 1 = 13, so m runs from -13 to 13.
  const auto mMax = static_cast<std::int64_t>(std::ceil(reach / (2.0 * length))) + 1;
  for (std::int64_t m = -mMax; m <= mMax; ++m) {
    for (int q = 0; q <= 1; ++q) {
      const double position = (1 - 2 * q) * source + 2.0 * static_cast<double>(m) * length;
      const double offset = position - mic;
      if (std::abs(offset) > reach) continue;
      const auto reflections = static_cast<int>(std::abs(m - q) + std::abs(m));
      images.push_back({offset, reflections});
    }
  }
  return images;
}

}  // namespace

double sabineAbsorption(const RoomPoint& size, double rt60) {
  checkSize(size);
  if (!std::isfinite(rt60) || rt60 <= 0.0) {
    throw RoomError("RT60 " + number(rt60) + " s must be a positive number of seconds");
  }
  // a = 0.1611 V / (S T): for 6 x 4 x 3 m, V = 72 and S = 108, so RT60 0.4 s gives 11.6 / 43.2,
  // about 0.27.
  const double absorption = sabineConstant() * volume(size) / (surface(size) * rt60);
  // a = 1 gives the shortest reachable RT60, about 0.107 s for that room.
  if (absorption > 1.0) {
    throw RoomError("RT60 " + number(rt60) + " s is too short for a " + number(size.x) +
                    " x " + number(size.y) + " x " + number(size.z) +
                    " m room: the walls would have to absorb more than all sound (shortest " +
                    number(sabineConstant() * volume(size) / surface(size)) + " s)");
  }
  return absorption;
}

double sabineRt60(const RoomPoint& size, double absorption) {
  return sabineConstant() * volume(size) / (surface(size) * absorption);
}

RoomResponse shoeboxResponse(const ShoeboxRoom& room) {
  checkSize(room.size);
  checkInside(room.speaker, room.size, "loudspeaker");
  checkInside(room.microphone, room.size, "microphone");
  double absorption = room.absorption;
  // A non-zero absorption wins; 0 means derive it from rt60.
  if (absorption != 0.0) {
    if (!std::isfinite(absorption) || absorption < 0.0 || absorption > 1.0) {
      throw RoomError("absorption " + number(absorption) + " must lie between 0 and 1");
    }
  } else {
    absorption = sabineAbsorption(room.size, room.rt60);
  }
  const double dx = room.speaker.x - room.microphone.x;
  const double dy = room.speaker.y - room.microphone.y;
  const double dz = room.speaker.z - room.microphone.z;
  const double direct = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (direct < 0.1) {
    throw RoomError("the microphone must be at least 0.1 m from the loudspeaker");
  }

  // Up to the time the reverberation has fallen by 60 dB after the direct sound.
  const double rt60 = sabineRt60(room.size, absorption);
  const double seconds = direct / kSpeedOfSound + rt60;
  // The extra kKernelTaps frames leave room for the last image's kernel. Default room: the direct
  // distance is sqrt(3.98), about 1.995 m, or 5.8 ms. So 0.4058 s becomes ceil(19479.3) + 16 =
  // 19496 frames.
  const double frames = std::ceil(seconds * kRoomRate) + kKernelTaps;
  if (frames > static_cast<double>(kMaxResponseFrames)) {
    throw RoomError("the room's response would last " + number(frames / kRoomRate) +
                    " s (RT60 " + number(rt60) + " s); at most " +
                    number(static_cast<double>(kMaxResponseFrames) / kRoomRate) + " s");
  }
  // The distance sound travels in that time, about 139 m for the default room; images farther away
  // are left out.
  const double reach = seconds * kSpeedOfSound;
  // Images are about evenly spread, one per room volume, so a sphere of the reach holds about its
  // volume over the room's: about 1.6e5 for the default room.
  const double images = 4.0 / 3.0 * std::numbers::pi * reach * reach * reach / volume(room.size);
  if (images > kMaxImages) {
    throw RoomError("the room would need about " + number(images) +
                    " image sources (RT60 " + number(rt60) + " s); at most " +
                    number(kMaxImages) + ": choose a shorter RT60 or a smaller room");
  }

  const auto length = static_cast<std::size_t>(frames);
  std::vector<double> sum(length, 0.0);
  // The absorption is a share of energy, so the pressure kept per reflection is its square root.
  const double reflection = std::sqrt(1.0 - absorption);
  // reflectionPower[k] holds reflection^k, grown on demand so each order costs one multiplication.
  std::vector<double> reflectionPower(1, 1.0);
  const auto& table = fractionalDelayTable();
  const auto xs = axisImages(room.speaker.x, room.microphone.x, room.size.x, reach);
  const auto ys = axisImages(room.speaker.y, room.microphone.y, room.size.y, reach);
  const auto zs = axisImages(room.speaker.z, room.microphone.z, room.size.z, reach);
  const double reachSquared = reach * reach;
  for (const AxisImage& ix : xs) {
    for (const AxisImage& iy : ys) {
      const double xy = ix.offset * ix.offset + iy.offset * iy.offset;
      // x and y alone already out of reach: no z offset can bring the image back.
      if (xy > reachSquared) continue;
      for (const AxisImage& iz : zs) {
        const double squared = xy + iz.offset * iz.offset;
        if (squared > reachSquared) continue;
        const int order = ix.reflections + iy.reflections + iz.reflections;
        while (static_cast<int>(reflectionPower.size()) <= order) {
          reflectionPower.push_back(reflectionPower.back() * reflection);
        }
        const double distance = std::sqrt(squared);
        // 1/r spreading relative to 1 m, times one reflection factor per wall hit.
        const double amplitude = reflectionPower[static_cast<std::size_t>(order)] / distance;
        const double delay = distance / kSpeedOfSound * kRoomRate;
        // Delay split into a whole frame and a fraction rounded to 1/512: 279.25 frames gives
        // frame 279, step 128, and taps on frames 272..287.
        auto frame = static_cast<std::int64_t>(std::floor(delay));
        // May round to kFractionSteps, which the table's extra row covers.
        auto step = static_cast<int>(std::lround((delay - static_cast<double>(frame)) * kFractionSteps));
        const KernelRow& row = table[static_cast<std::size_t>(step)];
        for (int j = 0; j < kKernelTaps; ++j) {
          const std::int64_t at = frame - kKernelLead + j;
          // Taps that fall before frame 0 or past the end are dropped.
          if (at >= 0 && at < static_cast<std::int64_t>(length)) {
            sum[static_cast<std::size_t>(at)] += amplitude * row[static_cast<std::size_t>(j)];
          }
        }
      }
    }
  }
  RoomResponse response(length);
  std::transform(sum.begin(), sum.end(), response.begin(),
                 [](double v) { return static_cast<float>(v); });
  return response;
}

RoomResponse delayResponse(double milliseconds) {
  if (!std::isfinite(milliseconds) || milliseconds < 0.0) {
    throw RoomError("room delay " + number(milliseconds) + " ms must be zero or positive");
  }
  // Rounded to whole frames: 10 ms is 480 frames, so the response has 481 samples with the unit at
  // index 480.
  const double frames = std::round(milliseconds * kRoomRate / 1000.0);
  // The +1 is the sample holding the unit gain after the delay frames.
  if (frames + 1 > static_cast<double>(kMaxResponseFrames)) {
    throw RoomError("room delay " + number(milliseconds) + " ms exceeds " +
                    number(static_cast<double>(kMaxResponseFrames) / kRoomRate) + " s");
  }
  RoomResponse response(static_cast<std::size_t>(frames) + 1, 0.0f);
  response.back() = 1.0f;
  return response;
}

RoomResponse wavResponse(const std::string& path) {
  const std::string name = "room response \"" + path + "\"";
  // Read with the same length limit as every response, then put through the same checks.
  RoomResponse response = readFirstChannel(path, name, kMaxResponseFrames, true).samples;
  checkResponse(response, name);
  return response;
}

void checkResponse(const RoomResponse& response, const std::string& what) {
  if (response.empty()) throw RoomError(what + " is empty");
  if (response.size() > kMaxResponseFrames) {
    throw RoomError(what + " is longer than " +
                    number(static_cast<double>(kMaxResponseFrames) / kRoomRate) + " s");
  }
  // Non-finite values are refused before the silence and peak checks, so those compare only finite
  // samples.
  const auto bad = std::find_if(response.begin(), response.end(),
                                [](float v) { return !std::isfinite(v); });
  if (bad != response.end()) {
    throw RoomError(what + " holds a non-finite value at frame " +
                    std::to_string(bad - response.begin()));
  }
  if (std::all_of(response.begin(), response.end(), [](float v) { return v == 0.0f; })) {
    throw RoomError(what + " is silent (all zeros)");
  }
  // The largest magnitude, positive or negative.
  const double peak = std::abs(*std::max_element(
      response.begin(), response.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
  if (peak < kQuietestResponsePeak || peak > kLoudestResponsePeak) {
    char text[160];
    std::snprintf(text, sizeof text,
                  " peaks at %.3g; a room's response peaks between %g and %g (%+.0f .. %+.0f dB)",
                  peak, kQuietestResponsePeak, kLoudestResponsePeak,
                  20.0 * std::log10(kQuietestResponsePeak), 20.0 * std::log10(kLoudestResponsePeak));
    throw RoomError(what + text);
  }
}

}  // namespace howl
