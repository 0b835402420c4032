/*
 * Supplies a run's source signal, either as samples held by the caller or as a streamed recipe
 * that is regenerated chunk by chunk. A streamed source is white noise, speech-shaped noise under
 * a syllable envelope, a melody, or the first frames of a 48 kHz WAV file repeated.
 * SourceSignal::streamed generates the whole run once to measure its level and fix the recipe's
 * scale. Each SourceReader then builds its own Generator from the shared recipe, replays the same
 * samples from the start and applies that scale.
 */
#include "room/source_signal.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "dsp/block_processor.h"
#include "room/music_source.h"
#include "room/room_response.h"

namespace howl {

enum class SourceKind { kWhite, kSpeechNoise, kMusic, kWav };

// Shared by the signal and its readers through a shared_ptr; a Generator only holds a reference,
// so the reader's copy of the pointer keeps the recipe alive.
struct SourceSignal::Recipe {
  SourceKind kind = SourceKind::kWhite;
  std::string name;
  std::uint32_t seed = 1;
  // Speech-noise: the syllable envelope draws from the random engine where
  // the whole run's noise left it.
  std::mt19937 envelopeStart;
  // Music: the melody of the whole run.
  std::vector<Note> melody;
  // A WAV file: its first `period` frames, repeated.
  std::size_t period = 0;
  float scale = 1.0f;
};

namespace {

// 0.1 s at the 48 kHz room rate; it sizes the read buffers and the stride of the level pass.
constexpr std::size_t kChunkFrames = 4800;

std::string sourceName(const std::string& name) { return "source \"" + name + "\""; }

// One-pole coefficient for a corner frequency at the room rate.
double onePole(double hertz) {
  // For a pole a = exp(-2π f / fs), 800 Hz gives exp(-2π·800/48000) ≈ 0.901 and 150 Hz gives ≈
  // 0.980.
  return std::exp(-2.0 * std::numbers::pi * hertz / kRoomRate);
}

// A syllable envelope: raised-cosine bursts of random length and height
// with short random pauses between them, about four a second.
class SyllableEnvelope {
 public:
  explicit SyllableEnvelope(const std::mt19937& random) : random_(random) { startSyllable(); }

  // A pause drawn below one frame truncates to zero, so the loop starts syllables until one sample
  // can be given; a syllable itself is never shorter than 0.12 s, or 5760 frames.
  float next() {
    while (inSyllable_ == length_ && pauseLeft_ == 0) startSyllable();
    if (inSyllable_ < length_) {
      // The phase runs from 0 to (length−1)/length, so each burst starts at zero and reaches peak_
      // halfway; with length 5760, sample 2880 has phase 0.5 and gives the full peak.
      const double phase = static_cast<double>(inSyllable_++) / static_cast<double>(length_);
      const auto value =
          static_cast<float>(peak_ * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * phase)));
      if (inSyllable_ == length_) {
        // The pause is drawn on the last sample of the syllable; 0.05 s gives 2400 zero samples
        // before the next syllable.
        pauseLeft_ = static_cast<std::size_t>(pause_(random_) * kRoomRate);
      }
      return value;
    }
    // pauseLeft_ is above zero here, because the loop above leaves only when a syllable or a pause
    // remains.
    --pauseLeft_;
    return 0.0f;
  }

 private:
  void startSyllable() {
    length_ = static_cast<std::size_t>(syllable_(random_) * kRoomRate);
    peak_ = height_(random_);
    inSyllable_ = 0;
    pauseLeft_ = 0;
  }

  std::mt19937 random_;
  std::uniform_real_distribution<double> syllable_{0.12, 0.30};
  std::uniform_real_distribution<double> pause_{0.0, 0.10};
  std::uniform_real_distribution<double> height_{0.4, 1.0};
  std::size_t length_ = 0;
  std::size_t inSyllable_ = 0;
  std::size_t pauseLeft_ = 0;
  double peak_ = 0.0;
};

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

// libsndfile reads the info on open, so it is zeroed first; an unreadable file and any rate other
// than kRoomRate both throw.
SoundFile openWav(const std::string& path, SF_INFO& info) {
  info = SF_INFO{};
  SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) throw RoomError("cannot read " + sourceName(path) + ": " + sf_strerror(nullptr));
  if (info.samplerate != kRoomRate) {
    throw RoomError(sourceName(path) + " has a sample rate of " +
                    std::to_string(info.samplerate) + " Hz; 48000 Hz is needed");
  }
  return file;
}

}  // namespace

// The unscaled samples of a streamed source, in order.
class SourceReader::Generator {
 public:
  // Every kind builds the noise, envelope and melody members, but only a WAV recipe opens its
  // file; each Generator opens its own handle, so readers do not share a file position.
  explicit Generator(const SourceSignal::Recipe& recipe)
      : recipe_(recipe),
        noise_(recipe.seed),
        envelope_(recipe.envelopeStart),
        melody_(recipe.melody, kRoomRate) {
    if (recipe.kind == SourceKind::kWav) {
      wav_ = openWav(recipe.name, info_);
      interleaved_.resize(kChunkFrames * static_cast<std::size_t>(info_.channels));
    }
  }

  // Fills the next `count` samples.
  void next(float* out, std::size_t count) {
    switch (recipe_.kind) {
      case SourceKind::kWhite:
        for (std::size_t i = 0; i < count; ++i) out[i] = gauss_(noise_);
        break;
      case SourceKind::kSpeechNoise:
        speech(out, count);
        break;
      case SourceKind::kMusic:
        melody_.next(out, count);
        break;
      case SourceKind::kWav:
        wav(out, count);
        break;
    }
  }

 private:
  // First-order high-pass at 150 Hz, then two first-order low-passes at
  // 800 Hz: the long-term spectrum of speech in broad strokes.
  void speech(float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const double x = gauss_(noise_);
      // A one-pole high-pass, y = a(y + x − x_prev), which removes DC and rolls off below 150 Hz.
      high_ = hp_ * (high_ + x - previousIn_);
      previousIn_ = x;
      // Two cascaded one-pole low-passes with unity gain at DC, steepening the roll-off above 800
      // Hz.
      low1_ = lp_ * low1_ + (1.0 - lp_) * high_;
      low2_ = lp_ * low2_ + (1.0 - lp_) * low1_;
      out[i] = static_cast<float>(low2_) * envelope_.next();
    }
  }

  void wav(float* out, std::size_t count) {
    const auto channels = static_cast<std::size_t>(info_.channels);
    while (count > 0) {
      // When a period is used up, the file is rewound, so the source repeats its first `period`
      // frames for as long as the run asks.
      if (inPeriod_ == recipe_.period) {
        if (sf_seek(wav_.get(), 0, SEEK_SET) != 0) {
          throw RoomError("cannot read " + sourceName(recipe_.name) + ": " +
                          sf_strerror(wav_.get()));
        }
        inPeriod_ = 0;
      }
      // A read never passes the chunk buffer or the end of the period, so the wrap happens exactly
      // at `period`.
      const std::size_t wanted = std::min({count, kChunkFrames, recipe_.period - inPeriod_});
      const sf_count_t got =
          sf_readf_float(wav_.get(), interleaved_.data(), static_cast<sf_count_t>(wanted));
      // wavPeriod has already read `period` frames from this file, so a short read here means the
      // file differs from what was measured.
      if (got != static_cast<sf_count_t>(wanted)) {
        throw RoomError("cannot read " + sourceName(recipe_.name) + ": it changed while read");
      }
      // Only the first channel of each interleaved frame is kept.
      for (std::size_t i = 0; i < wanted; ++i) out[i] = interleaved_[i * channels];
      out += wanted;
      count -= wanted;
      inPeriod_ += wanted;
    }
  }

  const SourceSignal::Recipe& recipe_;
  std::mt19937 noise_;
  std::normal_distribution<float> gauss_{0.0f, 1.0f};
  SyllableEnvelope envelope_;
  MelodyStream melody_;
  const double hp_ = onePole(150.0);
  const double lp_ = onePole(800.0);
  double previousIn_ = 0.0, high_ = 0.0, low1_ = 0.0, low2_ = 0.0;
  SF_INFO info_{};
  SoundFile wav_;
  std::vector<float> interleaved_;
  std::size_t inPeriod_ = 0;
};

namespace {

// The frames of a WAV source that repeat: as many as the run uses, at most
// the file's; all finite and at least one block.
std::size_t wavPeriod(const std::string& path, std::size_t frames) {
  SF_INFO info{};
  const SoundFile file = openWav(path, info);
  const auto fileFrames = static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0));
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> interleaved(kChunkFrames * channels);
  std::size_t read = 0;
  for (const std::size_t wanted = std::min(fileFrames, frames); read < wanted;) {
    const std::size_t ask = std::min(kChunkFrames, wanted - read);
    const sf_count_t got =
        sf_readf_float(file.get(), interleaved.data(), static_cast<sf_count_t>(ask));
    for (sf_count_t i = 0; i < std::max<sf_count_t>(got, 0); ++i) {
      if (!std::isfinite(interleaved[static_cast<std::size_t>(i) * channels])) {
        throw RoomError(sourceName(path) + " holds a non-finite value at frame " +
                        std::to_string(read + static_cast<std::size_t>(i)));
      }
    }
    read += static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
    // read then holds only the frames actually delivered, so the period shrinks to what the file
    // really holds.
    if (got != static_cast<sf_count_t>(ask)) break;  // a header that promised more
  }
  if (fileFrames < kFramesPerBlock || read < kFramesPerBlock) {
    throw RoomError(sourceName(path) + " holds " + std::to_string(fileFrames) +
                    " frame(s), fewer than one block of 6");
  }
  return read;
}

}  // namespace

// Keeps a pointer into the caller's vector, so that vector must outlive this signal and every
// reader built from it; an empty vector gives a mean square of 0.
SourceSignal::SourceSignal(const std::vector<float>& samples)
    : held_(samples.data()), frames_(samples.size()) {
  double sum = 0.0;
  for (const float s : samples) sum += static_cast<double>(s) * s;
  meanSquare_ = frames_ == 0 ? 0.0 : sum / static_cast<double>(frames_);
}

SourceSignal SourceSignal::streamed(const SourceSettings& settings, std::size_t frames) {
  // Written as a negated range test, so a NaN level is rejected too.
  if (!(settings.levelDbfs >= kMinSourceLevelDbfs && settings.levelDbfs <= kMaxSourceLevelDbfs)) {
    char text[64];
    std::snprintf(text, sizeof text, "%g dBFS must lie between %g and %g dBFS", settings.levelDbfs,
                  kMinSourceLevelDbfs, kMaxSourceLevelDbfs);
    throw RoomError(std::string("source level ") + text);
  }
  auto recipe = std::make_shared<Recipe>();
  recipe->name = settings.name;
  recipe->seed = settings.seed;
  if (settings.name == "white") {
    recipe->kind = SourceKind::kWhite;
  } else if (settings.name == "speech-noise") {
    recipe->kind = SourceKind::kSpeechNoise;
    std::mt19937 random(settings.seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    // Makes one normal draw per run frame on a copy of the noise engine, so the envelope's engine
    // continues where the run's noise will leave it.
    for (std::size_t i = 0; i < frames; ++i) gauss(random);
    recipe->envelopeStart = random;
  } else if (settings.name == "music") {
    recipe->kind = SourceKind::kMusic;
    std::mt19937 random(settings.seed);
    // The melody spans the run's length in seconds.
    recipe->melody = makeMelody(static_cast<double>(frames) / kRoomRate, random);
  } else {
    recipe->kind = SourceKind::kWav;
    recipe->period = wavPeriod(settings.name, frames);
  }

  // The level over the whole run, summed in order as rmsDbfs() sums.
  SourceSignal signal;
  signal.frames_ = frames;
  double sum = 0.0;
  {
    // recipe->scale is still 1 here, so the sum is over unscaled samples; the scope closes the WAV
    // handle of this measuring pass.
    SourceReader::Generator generator(*recipe);
    std::vector<float> chunk(kChunkFrames);
    for (std::size_t at = 0; at < frames; at += kChunkFrames) {
      const std::size_t n = std::min(kChunkFrames, frames - at);
      generator.next(chunk.data(), n);
      for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(chunk[i]) * chunk[i];
    }
  }
  // Zero frames and an all-zero run are rejected before the logarithm is taken.
  if (frames == 0 || sum == 0.0) {
    throw RoomError(sourceName(settings.name) + " is silent over the run");
  }
  const double level = 10.0 * std::log10(sum / static_cast<double>(frames));
  if (level < kQuietestSourceDbfs || level > kLoudestSourceDbfs) {
    char text[128];
    std::snprintf(text, sizeof text, "has an RMS level of %.0f dBFS over the run; %s", level,
                  level < kQuietestSourceDbfs ? "it is silent in effect"
                                              : "that is no recording of sound");
    throw RoomError(sourceName(settings.name) + " " + text);
  }
  // A measured −30 dBFS with a −20 dBFS target gives 10^(10/20) ≈ 3.16.
  recipe->scale = static_cast<float>(std::pow(10.0, (settings.levelDbfs - level) / 20.0));
  const double scale = recipe->scale;
  // The mean square is derived from the unscaled sum times scale², not from a second generation
  // pass.
  signal.meanSquare_ = sum * scale * scale / static_cast<double>(frames);
  signal.recipe_ = std::move(recipe);
  return signal;
}

// Copies the held pointer, the frame count and the shared recipe; only a streamed signal gets a
// Generator, which starts from the first sample.
SourceReader::SourceReader(const SourceSignal& signal)
    : held_(signal.held_), frames_(signal.frames_), recipe_(signal.recipe_) {
  if (recipe_) generator_ = std::make_unique<Generator>(*recipe_);
}

SourceReader::~SourceReader() = default;
SourceReader::SourceReader(SourceReader&&) noexcept = default;

// Returns fewer than `count` frames at the end and 0 after it; with 10000 frames, at_ = 9000 and
// count 4800, n is 1000.
std::size_t SourceReader::read(float* out, std::size_t count) {
  const std::size_t n = std::min(count, frames_ - at_);
  if (held_ != nullptr) {
    std::copy_n(held_ + at_, n, out);
  } else if (n > 0) {
    generator_->next(out, n);
    // The scale is applied after generation, matching the unscaled level pass that derived it.
    const float scale = recipe_->scale;
    for (std::size_t i = 0; i < n; ++i) out[i] *= scale;
  }
  at_ += n;
  return n;
}

}  // namespace howl
