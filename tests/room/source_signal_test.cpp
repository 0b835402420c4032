// Sources made as they are read against the same sources made whole: the
// same samples to the bit, however they are read.

#include "room/source_signal.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "room/room_response.h"
#include "room/sources.h"

namespace howl {
namespace {

namespace fs = std::filesystem;

// The whole-run generation of the built-in sources, written out plainly:
// all the noise first, then the syllable envelope from where the noise
// left the random engine, then the level over the whole run.
std::vector<float> wholeRun(const std::string& name, std::uint32_t seed, double levelDbfs,
                            std::size_t frames) {
  // One engine feeds both the noise and the syllable draws, so the noise must all be drawn before
  // any envelope draw for the streamed source's samples to match bit for bit.
  std::mt19937 random(seed);
  std::vector<float> samples(frames);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  for (float& s : samples) s = gauss(random);
  if (name == "speech-noise") {
    // Each syllable takes three draws in order (length, height, then the pause after it), and the
    // order decides every later value.
    std::uniform_real_distribution<double> syllable(0.12, 0.30), pause(0.0, 0.10),
        height(0.4, 1.0);
    std::vector<float> envelope(frames, 0.0f);
    for (std::size_t at = 0; at < frames;) {
      const auto length = static_cast<std::size_t>(syllable(random) * kRoomRate);
      const double peak = height(random);
      // A syllable running past the run's end is cut short, but its pause is still drawn, keeping
      // the engine where the streamed source leaves it.
      for (std::size_t i = 0; i < length && at + i < frames; ++i) {
        const double phase = static_cast<double>(i) / static_cast<double>(length);
        // A raised cosine over the syllable: zero at its start, the peak at half its length, back
        // towards zero at its end.
        envelope[at + i] =
            static_cast<float>(peak * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * phase)));
      }
      // Frames in the pause keep the envelope's initial zero.
      at += length + static_cast<std::size_t>(pause(random) * kRoomRate);
    }
    // One-pole coefficients: a high-pass at 150 Hz, then a low-pass at 800 Hz applied twice below.
    const double hp = std::exp(-2.0 * std::numbers::pi * 150.0 / kRoomRate);
    const double lp = std::exp(-2.0 * std::numbers::pi * 800.0 / kRoomRate);
    double previousIn = 0.0, high = 0.0, low1 = 0.0, low2 = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double x = samples[i];
      // First-order high-pass, y = a (y + x - previous x), so a constant input decays to zero.
      high = hp * (high + x - previousIn);
      previousIn = x;
      low1 = lp * low1 + (1.0 - lp) * high;
      low2 = lp * low2 + (1.0 - lp) * low1;
      samples[i] = static_cast<float>(low2) * envelope[i];
    }
  }
  // The scale comes from the RMS of the whole run, so a source made stretch by stretch still has
  // to reach the same whole-run level.
  const auto scale = static_cast<float>(
      std::pow(10.0, (levelDbfs - rmsDbfs(samples.data(), frames)) / 20.0));
  for (float& s : samples) s *= scale;
  return samples;
}

// Each read may give fewer frames than asked at the end; the position advances by what it returns.
std::vector<float> readInStretches(const SourceSignal& signal, std::size_t stretch) {
  std::vector<float> samples(signal.frames());
  SourceReader reader(signal);
  for (std::size_t at = 0; at < samples.size();) at += reader.read(samples.data() + at, stretch);
  // Once every frame is read, the reader gives nothing more.
  EXPECT_EQ(reader.read(samples.data(), 1), 0u);
  return samples;
}

// Bit patterns, not float equality: a NaN matches itself and -0 differs from +0; only the first
// difference is reported.
bool bitEqual(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) {
      ADD_FAILURE() << "first difference at frame " << i;
      return false;
    }
  }
  return true;
}

struct BuiltInCase {
  const char* name;
  std::uint32_t seed;
  std::size_t frames;
};

class StreamedBuiltIn : public ::testing::TestWithParam<BuiltInCase> {};

TEST_P(StreamedBuiltIn, GivesTheWholeRunsSamplesInAnyStretches) {
  const BuiltInCase c = GetParam();
  // Test names cannot hold a hyphen, so the case is named with an underscore and mapped back here.
  const std::string name = std::string(c.name) == "speech_noise" ? "speech-noise" : c.name;
  const std::vector<float> whole = wholeRun(name, c.seed, -24.0, c.frames);
  const SourceSignal signal = SourceSignal::streamed({name, -24.0, c.seed}, c.frames);
  EXPECT_EQ(signal.frames(), c.frames);
  EXPECT_NEAR(10.0 * std::log10(signal.meanSquare()), -24.0, 1e-4);
  // One frame at a time, a stretch that divides nothing, a larger stretch, and the whole run at
  // once.
  for (const std::size_t stretch : {std::size_t{1}, std::size_t{7}, std::size_t{4800}, c.frames}) {
    SCOPED_TRACE(stretch);
    EXPECT_TRUE(bitEqual(readInStretches(signal, stretch), whole));
  }
  EXPECT_TRUE(bitEqual(makeSource({name, -24.0, c.seed}, c.frames), whole));
}

INSTANTIATE_TEST_SUITE_P(Sources, StreamedBuiltIn,
                         ::testing::Values(BuiltInCase{"white", 3, 20000},
                                           BuiltInCase{"speech_noise", 1, 3 * 48000 + 5},
                                           BuiltInCase{"speech_noise", 9, 7}),
                         [](const auto& info) {
                           // The frame count in the name keeps the two speech-noise cases apart.
                           return std::string(info.param.name) + "_" +
                                  std::to_string(info.param.frames);
                         });

// A WAV file shorter than the run repeats from its start, scaled to the level.
TEST(StreamedWav, RepeatsTheFileScaledToTheLevel) {
  // A random name keeps concurrent runs from sharing a file.
  const fs::path path =
      fs::temp_directory_path() / ("howl_source_" + std::to_string(std::random_device{}()) + ".wav");
  std::vector<float> file(1000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = std::sin(0.01 * static_cast<double>(i * i));
  SF_INFO info{};
  info.samplerate = kRoomRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr);
  sf_writef_float(out, file.data(), static_cast<sf_count_t>(file.size()));
  sf_close(out);

  const std::size_t frames = 2500;
  std::vector<float> whole(frames);
  // 2500 frames are two whole passes of the 1000-frame file and 500 frames more.
  for (std::size_t i = 0; i < frames; ++i) whole[i] = file[i % file.size()];
  const auto scale =
      static_cast<float>(std::pow(10.0, (-30.0 - rmsDbfs(whole.data(), frames)) / 20.0));
  for (float& s : whole) s *= scale;
  const SourceSignal signal = SourceSignal::streamed({path.string(), -30.0, 1}, frames);
  // 333 divides neither 1000 nor 2500, so stretches straddle each wrap back to the file's start.
  EXPECT_TRUE(bitEqual(readInStretches(signal, 333), whole));
  fs::remove(path);
}

}  // namespace
}  // namespace howl
