/*
 * Opens a stereo float WAV for writing in the constructor; each write interleaves one stretch of
 * microphone (left) and speaker (right) samples into a reused buffer and appends it as frames.
 * Close gives up the handle before closing it, so the deleter cannot close it a second time.
 */
#include "tools/recording_file.h"

#include "tools/command_error.h"

namespace howl {

RecordingFile::RecordingFile(const std::string& path, const std::string& what) : what_(what) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  file_.reset(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file_) throw failure("cannot create " + what_ + ": " + sf_strerror(nullptr));
  // The peak chunk carries the time of writing.
  sf_command(file_.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

void RecordingFile::write(std::span<const float> microphone, std::span<const float> speaker) {
  frames_.resize(2 * microphone.size());
  // The microphone span sets the frame count, so speaker must hold at least as many samples; any
  // extra are ignored.
  for (std::size_t i = 0; i < microphone.size(); ++i) {
    frames_[2 * i] = microphone[i];
    frames_[2 * i + 1] = speaker[i];
  }
  const auto count = static_cast<sf_count_t>(microphone.size());
  if (sf_writef_float(file_.get(), frames_.data(), count) != count) {
    throw failure("cannot write " + what_ + ": " + sf_strerror(file_.get()));
  }
}

void RecordingFile::close() {
  if (sf_close(file_.release()) != 0) throw failure("cannot write " + what_);
}

}  // namespace howl
