/*
 * Reads the first channel of a sound file through libsndfile. It refuses files at the wrong rate,
 * files longer than asked for when told to, and non-finite samples, and it reports the file's full
 * length alongside what was read.
 */
#include "room/wav_channel.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "room/room_response.h"

namespace howl {

WavChannel readFirstChannel(const std::string& path, const std::string& what,
                            std::size_t maxFrames, bool refuseLonger) {
  SF_INFO info{};
  // Closing through sf_close in the unique_ptr releases the file on every throw below.
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info),
                                                    sf_close);
  // sf_strerror(nullptr) reports why the last sf_open failed.
  if (!file) throw RoomError("cannot read " + what + ": " + sf_strerror(nullptr));
  if (info.samplerate != kRoomRate) {
    throw RoomError(what + " has a sample rate of " + std::to_string(info.samplerate) +
                    " Hz; 48000 Hz is needed");
  }
  WavChannel channel;
  // A negative frame count from the header is taken as 0.
  channel.fileFrames = static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0));
  if (refuseLonger && channel.fileFrames > maxFrames) {
    char text[96];
    std::snprintf(text, sizeof text, " lasts %g s; at most %g s",
                  static_cast<double>(channel.fileFrames) / kRoomRate,
                  static_cast<double>(maxFrames) / kRoomRate);
    throw RoomError(what + text);
  }
  // Only the wanted frames are read, so a longer file accepted with refuseLonger false costs
  // memory for maxFrames frames only.
  const std::size_t wanted = std::min(channel.fileFrames, maxFrames);
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> interleaved(wanted * channels);
  const sf_count_t read =
      sf_readf_float(file.get(), interleaved.data(), static_cast<sf_count_t>(wanted));
  // The size follows the frames actually read, which may be fewer than wanted.
  channel.samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(read, 0)));
  for (std::size_t i = 0; i < channel.samples.size(); ++i) {
    // Frames are interleaved, so frame i's first channel sits at i × channels; for example, stereo
    // frame 3 is at index 6.
    channel.samples[i] = interleaved[i * channels];
    if (!std::isfinite(channel.samples[i])) {
      throw RoomError(what + " holds a non-finite value at frame " + std::to_string(i));
    }
  }
  return channel;
}

}  // namespace howl
