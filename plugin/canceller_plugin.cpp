// The canceller as an LV2 plugin: the host's mono microphone through the
// engine's signal path to a mono loudspeaker output, re-blocked to the
// engine's 6-frame blocks (plugin/block_adapter.h).
//
// Threads, as LV2 defines them: run(), the ports and work_response() on the
// host's audio thread; instantiate, activate, restore and cleanup on a
// thread that may allocate and never runs alongside run(); save() on any
// thread, possibly while run() runs; work() on the host's worker thread.

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <lv2/atom/atom.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/taps_file.h"
#include "dsp/canceller_registry.h"
#include "dsp/denormals.h"
#include "dsp/engine.h"
#include "dsp/foreign_nonblocking.h"
#include "dsp/tap_publication.h"
#include "display/feedback_margin_meter.h"
#include "dsp/howl_detector.h"
#include "plugin/block_adapter.h"
#include "plugin/howl_verdict.h"
#include "plugin/plugin_ports.h"

namespace howl::lv2 {
namespace {

constexpr double kRate = 48000.0;
// How often the margin is worked out from the taps: four times a second.
constexpr std::uint64_t kMarginIntervalFrames = 12000;
// The margin output for taps that show no path (nothing learned yet): as
// far from feedback as the port reaches.
constexpr float kNoPathMarginDb = 120.0f;
// Attempts of a save to take the taps while run() copies them; each attempt
// waits at most kSnapshotRequestWait.
constexpr int kSaveAttempts = 20;

using Taps = std::array<float, static_cast<std::size_t>(kCancellerTaps)>;

const LV2_Feature* findFeature(const LV2_Feature* const* features, const char* uri) {
  for (; features != nullptr && *features != nullptr; ++features) {
    if (std::strcmp((*features)->URI, uri) == 0) return *features;
  }
  return nullptr;
}

template <typename T>
T* featureData(const LV2_Feature* const* features, const char* uri) {
  const LV2_Feature* feature = findFeature(features, uri);
  return feature != nullptr ? static_cast<T*>(feature->data) : nullptr;
}

class CancellerPlugin {
 public:
  CancellerPlugin(const LV2_Feature* const* features, const Taps& startTaps)
      : map_(featureData<LV2_URID_Map>(features, LV2_URID__map)),
        schedule_(featureData<LV2_Worker_Schedule>(features, LV2_WORKER__schedule)) {
    bypassDetector_.prepare();
    lv2_log_logger_init(&logger_, map_, featureData<LV2_Log_Log>(features, LV2_LOG__log));
    if (map_ != nullptr) {
      tapsKey_ = map_->map(map_->handle, kTapsStateKey);
      stringType_ = map_->map(map_->handle, LV2_ATOM__String);
    }
    buildEngines(startTaps);
  }

  void connect(std::uint32_t port, void* data) noexcept {
    if (port < ports_.size()) ports_[port] = static_cast<float*>(data);
  }

  void activate() noexcept {
    adapter_.clear();
    verdict_.clear();
  }

  void run(std::uint32_t frames) noexcept HOWL_NONBLOCKING;

  // Worker thread: the margin of the taps handed over by run().
  void work() noexcept { worked_ = meter_.measure(jobTaps_); }
  // Audio thread, after work(): the result is taken and the next job may go.
  void takeWork() noexcept HOWL_NONBLOCKING {
    margin_ = worked_;
    jobPending_ = false;
  }

  LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
  LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

 private:
  float control(Port port, float otherwise) const noexcept HOWL_NONBLOCKING {
    return ports_[port] != nullptr ? *ports_[port] : otherwise;
  }
  void setOutput(Port port, float value) noexcept HOWL_NONBLOCKING {
    if (ports_[port] != nullptr) *ports_[port] = value;
  }
  void followControls() noexcept HOWL_NONBLOCKING;
  void updateMargin(const Engine& engine, std::uint32_t frames) noexcept HOWL_NONBLOCKING;
  void observeBypassed(const StereoFrame* in, const StereoFrame* out) noexcept HOWL_NONBLOCKING;
  void restartJudge(std::size_t judge) noexcept HOWL_NONBLOCKING;
  std::uint64_t judgedIntervals(std::size_t judge) const noexcept HOWL_NONBLOCKING;
  bool judgedHowling(std::size_t judge) const noexcept HOWL_NONBLOCKING;
  void buildEngines(const Taps& startTaps);
  std::optional<Taps> savedTaps();

  LV2_URID_Map* map_;
  LV2_Worker_Schedule* schedule_;
  LV2_Log_Logger logger_{};
  LV2_URID tapsKey_ = 0;
  LV2_URID stringType_ = 0;
  std::array<float*, kPortCount> ports_{};

  // One engine per algorithm, all built here: switching runs another
  // engine from the next block on, with nothing built on the audio thread.
  std::vector<std::unique_ptr<Engine>> engines_;
  std::size_t active_ = 0;
  bool resetHigh_ = false;
  BlockAdapter adapter_;
  // The howling output. While an engine runs, its own watch judges
  // (Engine::howlWatch, as in the live program). Bypassed, no engine runs,
  // and this detector judges the microphone against what passes through;
  // prepared here, it never allocates in run(). A judge is an engine's
  // index or kBypassJudge; verdict_ carries the output over a switch.
  // These belong to the audio thread; activate() and restore() set them,
  // never alongside run().
  static constexpr std::size_t kBypassJudge = HowlVerdict::kNoJudge - 1;
  HowlDetector bypassDetector_;
  HowlVerdict verdict_;

  // The taps for save(): run() copies the active engine's taps after every
  // call that processed a block, while save() has a request standing
  // (the handshake of dsp/tap_publication.h keeps copy and read apart).
  TapPublication savedTaps_;

  // The margin's job: run() fills jobTaps_ and hands it to the worker;
  // work() reads it until takeWork(). With no worker run() itself measures,
  // one transform of the meter's refinement per call. jobPending_,
  // measuring_ and margin_ belong to the audio thread.
  FeedbackMarginMeter meter_;
  Taps jobTaps_{};
  FeedbackMargin worked_;
  FeedbackMargin margin_;
  bool jobPending_ = false;
  bool measuring_ = false;
  std::uint64_t framesSinceMargin_ = kMarginIntervalFrames;
};

void CancellerPlugin::buildEngines(const Taps& startTaps) {
  std::vector<std::unique_ptr<Engine>> engines;
  for (const CancellerAlgorithm* algorithm : builtInCancellers()) {
    SignalPathConfig config;
    config.canceller.algorithm = algorithm;
    config.canceller.startTaps = startTaps;
    engines.push_back(std::make_unique<Engine>(config));
  }
  engines_ = std::move(engines);
  verdict_.forgetJudge();  // the new engines' watches have judged nothing yet
  // Nothing runs yet: the taps to save are the start taps until run()
  // copies others. Then the reader's flag goes down and a request stands.
  std::copy(startTaps.begin(), startTaps.end(), savedTaps_.tapSnapshot.begin());
  endSnapshotRead(savedTaps_);
  requestSnapshot(savedTaps_);
}

void CancellerPlugin::followControls() noexcept {
  const float algorithm = control(kAlgorithm, 0.0f);
  const auto last = static_cast<float>(engines_.size() - 1);
  // A value between two indices goes to the nearest; NaN to the first.
  const std::size_t wanted =
      algorithm >= 0.0f ? static_cast<std::size_t>(std::lround(std::fmin(algorithm, last))) : 0;
  active_ = wanted;
  Engine& engine = *engines_[active_];
  engine.setLocked(!(control(kAdapt, 1.0f) >= 0.5f));
  // A trigger: the host sets it and lowers it again; its rise resets.
  const bool resetHigh = control(kReset, 0.0f) >= 0.5f;
  if (resetHigh && !resetHigh_) engine.requestEstimateReset();
  resetHigh_ = resetHigh;
}

void CancellerPlugin::run(std::uint32_t frames) noexcept {
  const std::uint32_t floatControl = enableFlushDenormals();
  followControls();
  Engine& engine = *engines_[active_];
  const bool bypassed = !(control(kEnabled, 1.0f) >= 0.5f);
  const std::size_t judge = bypassed ? kBypassJudge : active_;
  verdict_.follow(
      judge, [&]() noexcept HOWL_NONBLOCKING { restartJudge(judge); },
      [&]() noexcept HOWL_NONBLOCKING { return judgedIntervals(judge); });
  bool processed = false;
  const float* input = ports_[kMicrophone];
  float* output = ports_[kLoudspeaker];
  if (input != nullptr && output != nullptr) {
    adapter_.run(input, output, frames,
                 [&](const StereoFrame* in, StereoFrame* out) noexcept HOWL_NONBLOCKING {
                   if (bypassed) {
                     std::copy_n(in, kFramesPerBlock, out);
                     observeBypassed(in, out);
                   } else {
                     engine.run(in, out, kFramesPerBlock);
                     processed = true;
                   }
                 });
  }
  if (processed) publishTaps(savedTaps_, engine.taps().data());
  updateMargin(engine, frames);
  verdict_.update(judgedIntervals(judge), judgedHowling(judge));

  std::int64_t restarts = 0;
  for (const auto& each : engines_) restarts += each->restarts();
  setOutput(kLatency, static_cast<float>(BlockAdapter::kLatency));
  setOutput(kMargin, margin_.valid
                         ? static_cast<float>(std::min<double>(margin_.marginDb, kNoPathMarginDb))
                         : kNoPathMarginDb);
  setOutput(kRingFrequency, margin_.valid ? static_cast<float>(margin_.ringFrequencyHz) : 0.0f);
  setOutput(kHowling, verdict_.howling() ? 1.0f : 0.0f);
  setOutput(kRestarts, static_cast<float>(restarts));
  restoreFloatControl(floatControl);
}

// Each judge starts afresh: the blocks it saw last are not the ones before
// these.
void CancellerPlugin::restartJudge(std::size_t judge) noexcept {
  if (judge == kBypassJudge) {
    bypassDetector_.reset();
  } else {
    engines_[judge]->restartHowlWatch();
  }
}

std::uint64_t CancellerPlugin::judgedIntervals(std::size_t judge) const noexcept {
  return judge == kBypassJudge ? bypassDetector_.intervals()
                               : engines_[judge]->howlWatch().intervals();
}

bool CancellerPlugin::judgedHowling(std::size_t judge) const noexcept {
  return judge == kBypassJudge ? bypassDetector_.howling()
                               : engines_[judge]->howlWatch().howling();
}

void CancellerPlugin::observeBypassed(const StereoFrame* in, const StereoFrame* out) noexcept {
  std::array<float, kFramesPerBlock> microphone{};
  std::array<float, kFramesPerBlock> loudspeaker{};
  for (std::size_t i = 0; i < kFramesPerBlock; ++i) {
    microphone[i] = in[i].left;
    loudspeaker[i] = out[i].left;
  }
  bypassDetector_.process(microphone.data(), loudspeaker.data(), kFramesPerBlock);
}

void CancellerPlugin::updateMargin(const Engine& engine, std::uint32_t frames) noexcept {
  if (measuring_ && meter_.step()) {
    margin_ = meter_.result();
    measuring_ = false;
  }
  framesSinceMargin_ += frames;
  if (framesSinceMargin_ < kMarginIntervalFrames || jobPending_ || measuring_) return;
  framesSinceMargin_ = 0;
  if (schedule_ == nullptr) {
    // No worker offered: the meter's transforms are spread over the next
    // calls, one each (about 30 us), on memory allocated with the plugin.
    meter_.start(engine.taps());
    measuring_ = true;
    return;
  }
  const auto taps = engine.taps();
  std::copy(taps.begin(), taps.end(), jobTaps_.begin());
  jobPending_ = true;
  const char job = 'm';
  // The host's schedule_work is real-time safe by the worker's contract:
  // it queues the message for the worker thread and returns.
  HOWL_FOREIGN_NONBLOCKING_BEGIN
  const LV2_Worker_Status status = schedule_->schedule_work(schedule_->handle, 1, &job);
  HOWL_FOREIGN_NONBLOCKING_END
  if (status != LV2_WORKER_SUCCESS) jobPending_ = false;  // tried again next interval
}

// The copy made after the latest block that ran, or the last one made if
// no audio runs; none if run() was copying at every attempt.
std::optional<Taps> CancellerPlugin::savedTaps() {
  std::optional<Taps> taps;
  for (int attempt = 0; attempt < kSaveAttempts && !taps; ++attempt) {
    if (beginSnapshotRead(savedTaps_)) {
      taps = savedTaps_.tapSnapshot;
      endSnapshotRead(savedTaps_);
    } else {
      std::this_thread::yield();
    }
  }
  requestSnapshot(savedTaps_);
  return taps;
}

LV2_State_Status CancellerPlugin::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
  if (map_ == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  try {
    const std::optional<Taps> taps = savedTaps();
    if (!taps) {
      // Nothing rather than taps that are not the learned ones.
      lv2_log_error(&logger_, "howling-canceller: the taps were busy; not saved\n");
      return LV2_STATE_ERR_UNKNOWN;
    }
    const std::string text = formatTapsText(*taps);
    return store(handle, tapsKey_, text.c_str(), text.size() + 1, stringType_,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  } catch (const std::exception& error) {
    lv2_log_error(&logger_, "howling-canceller: cannot save the taps: %s\n", error.what());
    return LV2_STATE_ERR_UNKNOWN;
  }
}

LV2_State_Status CancellerPlugin::restore(LV2_State_Retrieve_Function retrieve,
                                          LV2_State_Handle handle) {
  if (map_ == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  std::size_t size = 0;
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  const void* value = retrieve(handle, tapsKey_, &size, &type, &flags);
  if (value == nullptr) return LV2_STATE_SUCCESS;  // a state saved without taps
  if (type != stringType_) {
    lv2_log_error(&logger_, "howling-canceller: saved taps are not text; taps kept\n");
    return LV2_STATE_ERR_BAD_TYPE;
  }
  const auto* chars = static_cast<const char*>(value);
  const std::string_view text(chars, strnlen(chars, size));
  Taps taps{};
  if (auto error = parseTapsText(text, taps)) {
    lv2_log_error(&logger_, "howling-canceller: saved taps unreadable, %s; taps kept\n",
                  error->c_str());
    return LV2_STATE_ERR_UNKNOWN;
  }
  try {
    buildEngines(taps);
  } catch (const std::exception& error) {
    lv2_log_error(&logger_, "howling-canceller: cannot restore the taps: %s\n", error.what());
    return LV2_STATE_ERR_UNKNOWN;
  }
  adapter_.clear();
  return LV2_STATE_SUCCESS;
}

// The C entry points.

CancellerPlugin* self(LV2_Handle handle) { return static_cast<CancellerPlugin*>(handle); }

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
  LV2_Log_Logger logger{};
  auto* map = featureData<LV2_URID_Map>(features, LV2_URID__map);
  lv2_log_logger_init(&logger, map, featureData<LV2_Log_Log>(features, LV2_LOG__log));
  if (rate != kRate) {
    lv2_log_error(&logger,
                  "howling-canceller: the host runs at %.0f Hz; the canceller's path is built "
                  "for 48000 Hz only, so the plugin does not start\n",
                  rate);
    return nullptr;
  }
  try {
    return new CancellerPlugin(features, Taps{});
  } catch (const std::exception& error) {
    lv2_log_error(&logger, "howling-canceller: cannot start: %s\n", error.what());
    return nullptr;
  }
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
  self(handle)->connect(port, data);
}

void activate(LV2_Handle handle) { self(handle)->activate(); }

void run(LV2_Handle handle, std::uint32_t frames) noexcept HOWL_NONBLOCKING {
  static_cast<CancellerPlugin*>(handle)->run(frames);
}

void cleanup(LV2_Handle handle) { delete self(handle); }

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store,
                           LV2_State_Handle state, std::uint32_t, const LV2_Feature* const*) {
  return self(handle)->save(store, state);
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle state, std::uint32_t, const LV2_Feature* const*) {
  return self(handle)->restore(retrieve, state);
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, std::uint32_t, const void*) {
  self(handle)->work();
  const char done = 'm';
  return respond(respondHandle, 1, &done);
}

LV2_Worker_Status workResponse(LV2_Handle handle, std::uint32_t, const void*) noexcept
    HOWL_NONBLOCKING {
  static_cast<CancellerPlugin*>(handle)->takeWork();
  return LV2_WORKER_SUCCESS;
}

const void* extensionData(const char* uri) {
  static const LV2_State_Interface state{saveState, restoreState};
  static const LV2_Worker_Interface worker{work, workResponse, nullptr};
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
  return nullptr;
}

const LV2_Descriptor kDescriptor{kPluginUri, instantiate, connectPort, activate,
                                 run,        nullptr,     cleanup,     extensionData};

}  // namespace
}  // namespace howl::lv2

// LV2_SYMBOL_EXPORT carries extern "C".
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  return index == 0 ? &howl::lv2::kDescriptor : nullptr;
}
