// `howl process INPUT.wav OUTPUT.wav [--taps FILE] [--taps-in FILE]`: runs a 48 kHz
// recording (mono: the microphone; stereo: left = microphone) through the same block processor the live
// program runs, block by block, and writes what the loudspeaker would have
// played. Every output appears only complete: each is written beside its
// target under a unique temporary name and renamed into place at the end, so
// a failure or a stop signal leaves the previous files as they were and
// nothing beside them.

#include <sndfile.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "app/coefficient_dump.h"
#include "app/file_replacement.h"
#include "dsp/denormals.h"
#include "dsp/engine.h"
#include "dsp/tap_publication.h"
#include "tools/adaptation_option.h"
#include "tools/command_error.h"
#include "tools/commands.h"
#include "tools/start_taps.h"
#include "tools/wav_header.h"

namespace howl {
namespace {

namespace fs = std::filesystem;

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr std::size_t kBlocksPerChunk = 1024;

struct ProcessOptions {
  std::string input;
  std::string output;
  std::string taps;
  bool tapsGiven = false;  // --taps was on the command line, perhaps empty
  std::string tapsIn;       // the saved room to start from
  bool tapsInGiven = false;
  std::string adaptation = kDefaultAdaptation;
};

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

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
    throw failure("input " + inQuotes(path) + " is a directory");
  }
  info = SF_INFO{};
  SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    throw failure("cannot read input " + inQuotes(path) + ": " +
                         sndfileReason(nullptr));
  }
  if (!isWav(info.format)) {
    throw failure("input " + inQuotes(path) + " is not a WAV file");
  }
  if (info.samplerate != kSampleRate) {
    throw failure("input " + inQuotes(path) + " has a sample rate of " +
                         std::to_string(info.samplerate) + " Hz; 48000 Hz is needed");
  }
  // A microphone recording is mono; the program's own input is stereo with
  // the microphone on the left. Which of more channels would be the
  // microphone nobody can tell.
  if (info.channels != 1 && info.channels != kChannels) {
    throw failure("input " + inQuotes(path) + " has " + std::to_string(info.channels) +
                  " channels; howl process reads 1 (the microphone) or 2 (left = "
                  "microphone)");
  }
  return file;
}

// The output WAV, written to its replacement's temporary (or straight into
// a device or FIFO) until it is complete.
class PendingOutput {
 public:
  PendingOutput(const fs::path& writePath, const std::string& name) : name_(name) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_.reset(sf_open(writePath.string().c_str(), SFM_WRITE, &info));
    if (!file_) {
      throw failure("cannot create output " + inQuotes(name_) + ": " +
                           sndfileReason(nullptr));
    }
    // The peak chunk carries the time of writing; without it the same input
    // gives the same bytes, so a result can be checked by its hash.
    sf_command(file_.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  }

  void write(const float* interleaved, sf_count_t frames) {
    if (sf_writef_float(file_.get(), interleaved, frames) != frames) {
      throw failure("cannot write output " + inQuotes(name_) + ": " +
                           sndfileReason(file_.get()));
    }
  }

  // Closing writes the final header; its failure is a write failure.
  void close() {
    if (sf_close(file_.release()) != 0) {
      throw failure("cannot write output " + inQuotes(name_) + ": " +
                           sndfileReason(nullptr));
    }
  }

 private:
  std::string name_;
  SoundFile file_;
};

// The engine of the run, with the stream's frame loop; its publication is
// never asked for copies, the final taps are read from the engine itself.
struct OfflineStream {
  explicit OfflineStream(const SignalPathConfig& config) : engine(std::make_unique<Engine>(config)) {}

  std::unique_ptr<Engine> engine;
  std::int64_t blocks = 0;  // calls, the reset call included

  // Consumes whole blocks of interleaved frames in place: input in, output
  // out, through the stream's own frame loop.
  void run(std::vector<float>& interleaved) {
    static_assert(sizeof(StereoFrame) == kChannels * sizeof(float), "frames are interleaved floats");
    auto* frames = reinterpret_cast<StereoFrame*>(interleaved.data());
    const std::size_t count = interleaved.size() / kChannels;
    engine->run(frames, frames, count);
    blocks += static_cast<std::int64_t>(count / kFramesPerBlock);
  }

  // The taps after the last block; this thread ran the blocks.
  std::span<const float, kSnapshotTaps> finalTaps() const { return engine->taps(); }
};

// Reads up to one chunk of stereo frames, zero-padded to whole blocks; a
// mono input is the microphone, on the left. Returns the frames read.
sf_count_t readChunk(SNDFILE* input, int channels, const std::string& name,
                     std::vector<float>& chunk) {
  chunk.assign(kBlocksPerChunk * kFramesPerBlock * kChannels, 0.0f);
  const auto capacity = static_cast<sf_count_t>(kBlocksPerChunk * kFramesPerBlock);
  const sf_count_t frames = sf_readf_float(input, chunk.data(), capacity);
  if (frames < capacity && sf_error(input) != SF_ERR_NO_ERROR) {
    throw failure("cannot read input " + inQuotes(name) + ": " + sndfileReason(input));
  }
  if (channels == 1) {
    // Spread in place from the back: frame i moves from i to 2 i.
    for (sf_count_t i = frames; i-- > 0;) {
      const auto at = static_cast<std::size_t>(i);
      chunk[2 * at] = chunk[at];
      chunk[2 * at + 1] = 0.0f;
    }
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

// Every file named, none named twice: no output may name the input or the
// other output, or the run would read what it overwrites, or one output
// would replace the other.
void refuseMissingOrSharedPaths(const ProcessOptions& options) {
  if (options.input.empty()) throw usageError("no input file given");
  if (options.output.empty()) throw usageError("no output file given");
  if (options.tapsGiven && options.taps.empty()) throw usageError("--taps: no taps file given");
  if (options.tapsInGiven && options.tapsIn.empty()) throw usageError("--taps-in: no taps file given");
  if (namesSameFile(options.output, options.input)) {
    throw usageError("output " + inQuotes(options.output) + " is the input " +
                       inQuotes(options.input) + "; name another output");
  }
  if (options.taps.empty()) return;
  if (namesSameFile(options.taps, options.input)) {
    throw usageError("taps file " + inQuotes(options.taps) + " is the input " +
                       inQuotes(options.input) + "; name another taps file");
  }
  if (namesSameFile(options.taps, options.output)) {
    throw usageError("taps file " + inQuotes(options.taps) + " is the output " +
                       inQuotes(options.output) + "; name another taps file");
  }
}

// A header that promises more than the file holds: the shorter recording is
// processed, and the user told.
void warnIfCutShort(const ProcessOptions& options, const SF_INFO& info, std::int64_t framesRead) {
  std::uint64_t promised = static_cast<std::uint64_t>(std::max<sf_count_t>(info.frames, 0));
  if (const auto declared = declaredWavFrames(options.input)) promised = std::max(promised, *declared);
  if (promised <= static_cast<std::uint64_t>(framesRead)) return;
  std::fprintf(stderr,
               "howl process: warning: input %s is cut short: its header promises %llu "
               "frames, the file holds %lld; those were processed\n",
               inQuotes(options.input).c_str(), static_cast<unsigned long long>(promised),
               static_cast<long long>(framesRead));
}

RunSummary runProcess(const ProcessOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  SignalPathConfig config;
  config.canceller.algorithm = &resolveAdaptation(options.adaptation);
  refuseMissingOrSharedPaths(options);
  loadStartTaps(options.tapsIn, config.canceller);
  SF_INFO info{};
  const SoundFile input = openInput(options.input, info);

  // Every output is created before the work starts.
  std::vector<fs::path> commandPaths{options.input, options.output};
  if (!options.taps.empty()) commandPaths.emplace_back(options.taps);
  FileReplacement outputFile(options.output);
  if (auto reason = outputFile.create(commandPaths)) {
    throw failure("cannot create output " + inQuotes(options.output) + ": " + *reason);
  }
  std::optional<FileReplacement> tapsFile;
  if (!options.taps.empty()) {
    tapsFile.emplace(options.taps);
    if (auto reason = tapsFile->create(commandPaths)) {
      throw failure("cannot create taps file " + inQuotes(options.taps) + ": " + *reason);
    }
  }

  PendingOutput output(outputFile.writePath(), options.output);
  OfflineStream stream(config);
  RunSummary summary;
  {
    const ScopedFlushDenormals flushDenormals;
    std::vector<float> chunk;
    while (const sf_count_t frames = readChunk(input.get(), info.channels, options.input, chunk)) {
      stream.run(chunk);
      output.write(chunk.data(), frames);  // padding frames are not written
      summary.frames += frames;
    }
  }
  output.close();
  warnIfCutShort(options, info, summary.frames);

  // Every output is written and finished before any is committed: a
  // failure at either leaves both files as they were.
  if (tapsFile.has_value()) {
    if (auto reason = tapsFile->write(formatCoefficientDump(stream.finalTaps()))) {
      throw failure("cannot write taps file " + inQuotes(options.taps) + ": " + *reason);
    }
  }
  if (auto reason = outputFile.finish()) {
    throw failure("cannot write output " + inQuotes(options.output) + ": " + *reason);
  }
  if (tapsFile.has_value()) {
    if (auto reason = tapsFile->finish()) {
      throw failure("cannot write taps file " + inQuotes(options.taps) + ": " + *reason);
    }
  }
  if (auto reason = outputFile.commit()) {
    throw failure("cannot write output " + inQuotes(options.output) + ": " + *reason);
  }
  if (tapsFile.has_value()) {
    if (auto reason = tapsFile->commit()) {
      throw failure("cannot write taps file " + inQuotes(options.taps) + ": " + *reason);
    }
  }
  summary.blocks = stream.blocks;
  summary.restarts = stream.engine->restarts();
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
      "Run a 48 kHz WAV recording (mono: the microphone; stereo: left = microphone) through the "
      "canceller's signal path and write the loudspeaker signal as a 32-bit "
      "float WAV");
  command->add_option("INPUT", options->input, "input WAV file, 48000 Hz, 1 channel (the microphone) or 2 (left = microphone)")
      ->required();
  command->add_option("OUTPUT", options->output, "output WAV file to create")
      ->required();
  command->add_option("--taps", options->taps,
                      "also write the final 2048 taps as text, one per line");
  command->add_option("--taps-in", options->tapsIn,
                      "start from the 2048 taps in this file (as --taps or the live program "
                      "wrote them) instead of from zero");
  addAdaptationOption(*command, options->adaptation);
  command->callback([options, command] {
    options->tapsGiven = command->count("--taps") > 0;
    options->tapsInGiven = command->count("--taps-in") > 0;
    runCommand("process", [&] {
      report(runProcess(*options));
      return 0;
    });
  });
}

}  // namespace howl
