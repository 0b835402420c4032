// `howl process INPUT.wav OUTPUT.wav [--taps FILE]`: runs a stereo 48 kHz
// recording (left = microphone) through the same block processor the live
// program runs, block by block, and writes what the loudspeaker would have
// played. The output appears only complete: it is written to a side file and
// renamed at the end, so a failure leaves no OUTPUT behind.

#include <sndfile.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/coefficient_dump.h"
#include "dsp/block_processor.h"
#include "dsp/denormals.h"
#include "dsp/signal_path.h"
#include "dsp/tap_publication.h"
#include "tools/commands.h"

namespace howl {
namespace {

namespace fs = std::filesystem;

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr std::size_t kBlocksPerChunk = 1024;

// A failure of the command; its text is the one line shown to the user.
struct ProcessFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ProcessOptions {
  std::string input;
  std::string output;
  std::string taps;
};

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

std::string inQuotes(const std::string& path) { return "\"" + path + "\""; }

// libsndfile's messages may end in a newline or a full stop; one line wanted.
std::string sndfileReason(SNDFILE* file) {
  std::string reason = sf_strerror(file);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.' ||
                             reason.back() == ' ')) {
    reason.pop_back();
  }
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  return reason;
}

bool isWav(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

SoundFile openInput(const std::string& path, SF_INFO& info) {
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) {
    throw ProcessFailure("input " + inQuotes(path) + " is a directory");
  }
  info = SF_INFO{};
  SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    throw ProcessFailure("cannot read input " + inQuotes(path) + ": " +
                         sndfileReason(nullptr));
  }
  if (!isWav(info.format)) {
    throw ProcessFailure("input " + inQuotes(path) + " is not a WAV file");
  }
  if (info.samplerate != kSampleRate) {
    throw ProcessFailure("input " + inQuotes(path) + " has a sample rate of " +
                         std::to_string(info.samplerate) + " Hz; 48000 Hz is needed");
  }
  if (info.channels != kChannels) {
    throw ProcessFailure("input " + inQuotes(path) + " has " +
                         std::to_string(info.channels) +
                         " channel(s); 2 are needed (left = microphone)");
  }
  return file;
}

// The side file OUTPUT is written to until it is complete. Removed on
// destruction unless it has been renamed to its final name.
class PendingOutput {
 public:
  explicit PendingOutput(const std::string& finalPath)
      : finalPath_(finalPath), partPath_(finalPath + ".part") {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_.reset(sf_open(partPath_.c_str(), SFM_WRITE, &info));
    if (!file_) {
      throw ProcessFailure("cannot create output " + inQuotes(finalPath_) + ": " +
                           sndfileReason(nullptr));
    }
  }
  ~PendingOutput() {
    file_.reset();
    if (!committed_) {
      std::error_code ignored;
      fs::remove(partPath_, ignored);
    }
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  void write(const float* interleaved, sf_count_t frames) {
    if (sf_writef_float(file_.get(), interleaved, frames) != frames) {
      throw ProcessFailure("cannot write output " + inQuotes(finalPath_) + ": " +
                           sndfileReason(file_.get()));
    }
  }

  void commit() {
    file_.reset();  // closing writes the final header
    std::error_code error;
    fs::rename(partPath_, finalPath_, error);
    if (error) {
      throw ProcessFailure("cannot create output " + inQuotes(finalPath_) + ": " +
                           error.message());
    }
    committed_ = true;
  }

 private:
  std::string finalPath_;
  std::string partPath_;
  SoundFile file_;
  bool committed_ = false;
};

// The live stream's state: one signal path and one publication, which no
// reader asks for here; the final taps are read from the path itself.
struct OfflineStream {
  OfflineStream() : path(std::make_unique<SignalPath>()) {
    endSnapshotRead(publication);
  }
  std::unique_ptr<SignalPath> path;
  TapPublication publication;
  std::int64_t blockCountCell = 0;
  std::int64_t blocks = 0;  // calls, the reset call included

  // Consumes whole blocks of interleaved frames in place: input in, output out.
  void run(std::vector<float>& interleaved) {
    constexpr std::size_t kBlockFloats = kFramesPerBlock * kChannels;
    for (std::size_t at = 0; at < interleaved.size(); at += kBlockFloats) {
      std::array<StereoFrame, kFramesPerBlock> in;
      std::array<StereoFrame, kFramesPerBlock> out;
      for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
        in[i] = {interleaved[at + 2 * i], interleaved[at + 2 * i + 1]};
      }
      processBlock(*path, publication, in.data(), out.data(), blockCountCell);
      for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
        interleaved[at + 2 * i] = out[i].left;
        interleaved[at + 2 * i + 1] = out[i].right;
      }
      ++blocks;
    }
  }
};

// Reads up to one chunk, zero-padded to whole blocks. Returns the frames read.
sf_count_t readChunk(SNDFILE* input, const std::string& name, std::vector<float>& chunk) {
  chunk.assign(kBlocksPerChunk * kFramesPerBlock * kChannels, 0.0f);
  const auto capacity = static_cast<sf_count_t>(kBlocksPerChunk * kFramesPerBlock);
  const sf_count_t frames = sf_readf_float(input, chunk.data(), capacity);
  if (frames < capacity && sf_error(input) != SF_ERR_NO_ERROR) {
    throw ProcessFailure("cannot read input " + inQuotes(name) + ": " + sndfileReason(input));
  }
  const std::size_t blocks =
      (static_cast<std::size_t>(frames) + kFramesPerBlock - 1) / kFramesPerBlock;
  chunk.resize(blocks * kFramesPerBlock * kChannels);
  return frames;
}

struct RunSummary {
  std::int64_t frames = 0;
  std::int64_t blocks = 0;
  std::int64_t restarts = 0;
  double wallSeconds = 0.0;
};

RunSummary runProcess(const ProcessOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  SF_INFO info{};
  const SoundFile input = openInput(options.input, info);
  PendingOutput output(options.output);
  OfflineStream stream;
  RunSummary summary;
  {
    const ScopedFlushDenormals flushDenormals;
    std::vector<float> chunk;
    while (const sf_count_t frames = readChunk(input.get(), options.input, chunk)) {
      stream.run(chunk);
      output.write(chunk.data(), frames);  // padding frames are not written
      summary.frames += frames;
    }
  }
  if (!options.taps.empty()) {
    const std::span<const float, kSnapshotTaps> finalTaps(
        stream.path->canceller.cancellerTaps.data(), kSnapshotTaps);
    if (auto error = writeCoefficientDump(options.taps, finalTaps)) {
      throw ProcessFailure(*error);
    }
  }
  try {
    output.commit();
  } catch (const ProcessFailure&) {
    std::error_code ignored;
    if (!options.taps.empty()) fs::remove(options.taps, ignored);
    throw;
  }
  summary.blocks = stream.blocks;
  summary.restarts = stream.path->restartCount;
  summary.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}

void report(const RunSummary& summary) {
  const double audioSeconds = static_cast<double>(summary.frames) / kSampleRate;
  const double wall = std::max(summary.wallSeconds, 1e-9);
  std::fprintf(stderr,
               "howl process: %lld blocks of 6 frames (the first is the reset call), "
               "%.3f s of audio in %.3f s, real-time factor %.1f\n"
               "howl process: %lld restart%s of the signal path after non-finite or "
               "runaway values\n",
               static_cast<long long>(summary.blocks), audioSeconds,
               summary.wallSeconds, audioSeconds / wall,
               static_cast<long long>(summary.restarts), summary.restarts == 1 ? "" : "s");
}

}  // namespace

void addProcessCommand(CLI::App& app) {
  auto options = std::make_shared<ProcessOptions>();
  CLI::App* command = app.add_subcommand(
      "process",
      "Run a 48 kHz stereo WAV recording (left = microphone) through the "
      "canceller's signal path and write the loudspeaker signal as a 32-bit "
      "float WAV");
  command->add_option("INPUT", options->input, "input WAV file, 48000 Hz, 2 channels")
      ->required();
  command->add_option("OUTPUT", options->output, "output WAV file to create")
      ->required();
  command->add_option("--taps", options->taps,
                      "also write the final 2048 taps as text, one per line");
  command->callback([options] {
    try {
      report(runProcess(*options));
    } catch (const std::exception& failure) {  // ProcessFailure, bad_alloc, ...
      std::fprintf(stderr, "howl process: %s\n", failure.what());
      throw CLI::RuntimeError(1);  // exit code 1, CLI11 prints nothing more
    }
  });
}

}  // namespace howl
