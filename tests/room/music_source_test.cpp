// The tonal music source: its melody keeps to the ranges it promises, its
// notes are harmonic tones, and a seed fixes it.

#include "room/music_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "room/room_response.h"
#include "room/sources.h"

namespace howl {
namespace {

TEST(MusicSource, MelodyKeepsToItsRanges) {
  std::mt19937 random(4);
  const std::vector<Note> notes = makeMelody(60.0, random);
  ASSERT_GT(notes.size(), 60u);
  double at = 0.0;
  for (const Note& n : notes) {
    EXPECT_DOUBLE_EQ(n.startSeconds, at);  // legato: each starts where the last ended
    EXPECT_GE(n.seconds, kShortestNoteSeconds);
    EXPECT_LE(n.seconds, kLongestNoteSeconds);
    EXPECT_GE(n.harmonics, kFewestHarmonics);
    EXPECT_LE(n.harmonics, kMostHarmonics);
    EXPECT_GE(n.fundamentalHz, 196.0 - 1e-9);
    EXPECT_LE(n.fundamentalHz, 4.0 * 196.0 + 1e-9);
    EXPECT_GT(n.vibratoDepth, 0.0);
    at += n.seconds;
  }
  EXPECT_GE(at, 60.0);
}

// Power of x at f by correlation with a complex tone (a single DFT bin).
double powerAt(const std::vector<float>& x, std::size_t from, std::size_t count, double hz) {
  double re = 0.0, im = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRoomRate;
    re += x[from + i] * std::cos(w);
    im -= x[from + i] * std::sin(w);
  }
  return (re * re + im * im) / (static_cast<double>(count) * count);
}

// A note without vibrato is its partials and nothing between them.
TEST(MusicSource, NoteIsItsHarmonics) {
  Note note;
  note.seconds = 0.5;
  note.fundamentalHz = 220.0;
  note.harmonics = 7;
  note.rolloffDbPerOctave = 6.0;
  const std::vector<float> x = renderMelody({note}, kRoomRate / 2, kRoomRate);
  // 0.2 s from 0.1 s: 44 whole periods of the fundamental.
  const std::size_t from = kRoomRate / 10, count = kRoomRate / 5;
  const double fundamental = powerAt(x, from, count, 220.0);
  for (int k = 1; k <= 7; ++k) {
    // -6 dB per octave: partial k has amplitude 1 / k.
    EXPECT_NEAR(10.0 * std::log10(powerAt(x, from, count, 220.0 * k) / fundamental),
                -20.0 * std::log10(k), 0.1) << k;
  }
  EXPECT_LT(powerAt(x, from, count, 220.0 * 8), 1e-6 * fundamental);
  EXPECT_LT(powerAt(x, from, count, 330.0), 1e-6 * fundamental);
}

TEST(MusicSource, SeedFixesTheSamples) {
  const std::vector<float> a = makeSource({"music", -24.0, 1}, kRoomRate * 3);
  const std::vector<float> b = makeSource({"music", -24.0, 1}, kRoomRate * 3);
  const std::vector<float> c = makeSource({"music", -24.0, 2}, kRoomRate * 3);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NEAR(rmsDbfs(a.data(), a.size()), -24.0, 1e-3);
  EXPECT_TRUE(isBuiltInSource("music"));
}

}  // namespace
}  // namespace howl
