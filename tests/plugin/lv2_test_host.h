/*
 * Loads every LV2 bundle lilv can find, picks one plugin by URI and hosts it for tests.
 * instantiate builds the feature list (URID map and unmap, and optionally log and worker
 * schedule), creates and activates the instance and connects every port above 1 to a float in
 * controls_, initialised from the port's default. run connects ports 0 and 1 as the audio buffers,
 * calls the plugin between audioThread(true) and audioThread(false), and then runs the jobs the
 * plugin scheduled and hands their responses back. Calls must follow the order construct,
 * instantiate, then control, run or process.
 */
#pragma once

// A small LV2 host on lilv for the plugin's tests: finds a plugin by URI on
// LV2_PATH, offers the URID map and unmap, the log (its messages kept) and,
// when asked, a worker that runs each job right after the run() that
// scheduled it (as a host's worker thread would, between two periods).

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace howl::testing {

struct HostOptions {
  double rate = 48000.0;
  bool log = true;
  bool worker = true;
};

class Lv2TestHost {
 public:
  // lilv returns null for a URI it did not load, so plugin() should be checked before instantiate.
  explicit Lv2TestHost(const std::string& uri) : world_(lilv_world_new()) {
    lilv_world_load_all(world_);
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    map_ = {this, &Lv2TestHost::mapUri};
    unmap_ = {this, &Lv2TestHost::unmapUri};
    log_ = {this, &Lv2TestHost::logPrintf, &Lv2TestHost::logVprintf};
    schedule_ = {this, &Lv2TestHost::scheduleWork};
  }
  // The instance is deactivated and freed first, while the world that loaded it still exists.
  ~Lv2TestHost() {
    instance_.reset();
    lilv_world_free(world_);
  }
  // The interface structs carry `this` as their handle, so a copy would call back into the
  // original object.
  Lv2TestHost(const Lv2TestHost&) = delete;
  Lv2TestHost& operator=(const Lv2TestHost&) = delete;

  const LilvPlugin* plugin() const { return plugin_; }
  LilvWorld* world() const { return world_; }

  // Instantiates (and activates) the plugin; false when instantiate failed.
  bool instantiate(const HostOptions& options = {}) {
    // The feature structs are members, so the pointers handed to the plugin stay valid for the
    // life of the host.
    options_ = options;
    features_.clear();
    mapFeature_ = {LV2_URID__map, &map_};
    unmapFeature_ = {LV2_URID__unmap, &unmap_};
    logFeature_ = {LV2_LOG__log, &log_};
    scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
    features_.push_back(&mapFeature_);
    features_.push_back(&unmapFeature_);
    if (options.log) features_.push_back(&logFeature_);
    if (options.worker) features_.push_back(&scheduleFeature_);
    // LV2 feature arrays end with a null pointer.
    features_.push_back(nullptr);
    instance_.reset(lilv_plugin_instantiate(plugin_, options.rate, features_.data()));
    if (instance_ == nullptr) return false;
    // Null when the plugin has no worker interface; runJobs dereferences it only when a job or
    // response is queued.
    worker_ = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_.get(), LV2_WORKER__interface));
    // The ports keep pointers into controls_, so the vector must not be resized after this.
    controls_.assign(lilv_plugin_get_num_ports(plugin_), 0.0f);
    for (std::uint32_t port = 0; port < controls_.size(); ++port) {
      const LilvPort* p = lilv_plugin_get_port_by_index(plugin_, port);
      LilvNode* value = nullptr;
      lilv_port_get_range(plugin_, p, &value, nullptr, nullptr);
      if (value != nullptr) controls_[port] = lilv_node_as_float(value);
      lilv_node_free(value);
      // Ports 0 and 1 are left for run to connect to the audio buffers.
      if (port > 1) lilv_instance_connect_port(instance_.get(), port, &controls_[port]);
    }
    lilv_instance_activate(instance_.get());
    return true;
  }

  LilvInstance* instance() const { return instance_.get(); }

  // An unknown symbol gives UINT32_MAX, which at() rejects by throwing.
  float& control(const char* symbol) { return controls_.at(portIndex(symbol)); }

  std::uint32_t portIndex(const char* symbol) const {
    LilvNode* node = lilv_new_string(world_, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node);
    lilv_node_free(node);
    return port != nullptr ? lilv_port_get_index(plugin_, port) : UINT32_MAX;
  }

  // One run() over `frames` frames of in/out (which may be the same), then
  // the jobs it scheduled.
  void run(const float* in, float* out, std::uint32_t frames) {
    // connect_port takes a non-const pointer.
    lilv_instance_connect_port(instance_.get(), 0, const_cast<float*>(in));
    lilv_instance_connect_port(instance_.get(), 1, out);
    audioThread(true);
    lilv_instance_run(instance_.get(), frames);
    audioThread(false);
    // Jobs run after the run() returns and outside the audioThread window, as a worker thread
    // would between periods.
    runJobs();
  }

  // Runs the whole of `in` through the plugin in calls of the given sizes
  // (cycling through them); returns the output.
  std::vector<float> process(std::span<const float> in, std::span<const std::uint32_t> sizes) {
    std::vector<float> out(in.size());
    std::size_t at = 0;
    // Each call takes the next size in the cycle, cut to what is left: 10 frames with sizes {4, 3}
    // go as 4, 3 and 3.
    for (std::size_t call = 0; at < in.size(); ++call) {
      const auto frames =
          static_cast<std::uint32_t>(std::min<std::size_t>(sizes[call % sizes.size()], in.size() - at));
      run(in.data() + at, out.data() + at, frames);
      at += frames;
    }
    return out;
  }

  // Called with true before and false after each call the host makes on
  // the plugin's audio thread (run, work_response).
  std::function<void(bool)> audioThread = [](bool) {};

  LV2_URID_Map* map() { return &map_; }
  LV2_URID_Unmap* unmap() { return &unmap_; }
  const LV2_Feature* const* features() const { return features_.data(); }
  std::uint32_t map(const char* uri) { return mapUri(this, uri); }
  const std::string& logText() const { return logText_; }
  int jobsRun() const { return jobsRun_; }

 private:
  // Deactivation matches the activation in instantiate and must come before the free.
  struct InstanceFree {
    void operator()(LilvInstance* instance) const {
      lilv_instance_deactivate(instance);
      lilv_instance_free(instance);
    }
  };

  // A job as schedule_work queues it: on the audio thread, so in memory
  // the host holds already, as a real host's ring buffer.
  struct Job {
    std::array<char, 64> bytes{};
    std::uint32_t size = 0;
  };

  void runJobs() {
    // The count is taken and cleared before the work calls, so the slots are free again for the
    // next run.
    const std::size_t pending = pendingCount_;
    pendingCount_ = 0;
    for (std::size_t j = 0; j < pending; ++j) {
      ++jobsRun_;
      worker_->work(lilv_instance_get_handle(instance_.get()), &Lv2TestHost::respond, this,
                    pendingJobs_[j].size, pendingJobs_[j].bytes.data());
    }
    std::vector<std::vector<char>> responses;
    // Swapping into a local delivers each response exactly once and leaves responses_ empty for
    // the next run.
    responses.swap(responses_);
    for (const auto& response : responses) {
      audioThread(true);
      worker_->work_response(lilv_instance_get_handle(instance_.get()),
                             static_cast<std::uint32_t>(response.size()), response.data());
      audioThread(false);
    }
  }

  static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto* self = static_cast<Lv2TestHost*>(handle);
    // Identifiers start at 1 and go up in order of first use; emplace leaves an existing URI
    // alone, so mapping the same URI again returns its first number.
    auto [at, added] = self->uris_.emplace(uri, static_cast<LV2_URID>(self->uris_.size() + 1));
    if (added) self->names_[at->second] = at->first;
    return at->second;
  }
  static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    auto* self = static_cast<Lv2TestHost*>(handle);
    const auto at = self->names_.find(urid);
    // An identifier never handed out gives null.
    return at != self->names_.end() ? at->second.c_str() : nullptr;
  }
  static int logVprintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args) {
    char text[1024];
    // Messages longer than 1023 characters are cut off here, but the returned count is the full
    // length.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    static_cast<Lv2TestHost*>(handle)->logText_ += text;
    return n;
  }
  static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = logVprintf(handle, type, format, args);
    va_end(args);
    return n;
  }
  static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size,
                                        const void* data) {
    auto* self = static_cast<Lv2TestHost*>(handle);
    // A job is refused when all 16 slots are full or it is longer than 64 bytes.
    if (self->pendingCount_ == self->pendingJobs_.size() || size > Job{}.bytes.size()) {
      return LV2_WORKER_ERR_NO_SPACE;
    }
    Job& job = self->pendingJobs_[self->pendingCount_++];
    std::memcpy(job.bytes.data(), data, size);
    job.size = size;
    return LV2_WORKER_SUCCESS;
  }
  static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size,
                                   const void* data) {
    const auto* bytes = static_cast<const char*>(data);
    // Responses are copied, so the worker's buffer need not outlive the call; they are delivered
    // only after every queued job has run.
    static_cast<Lv2TestHost*>(handle)->responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
  }

  LilvWorld* world_;
  const LilvPlugin* plugin_ = nullptr;
  HostOptions options_;
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
  LV2_Log_Log log_{};
  LV2_Worker_Schedule schedule_{};
  LV2_Feature mapFeature_{}, unmapFeature_{}, logFeature_{}, scheduleFeature_{};
  std::vector<const LV2_Feature*> features_;
  std::unique_ptr<LilvInstance, InstanceFree> instance_;
  const LV2_Worker_Interface* worker_ = nullptr;
  std::vector<float> controls_;
  std::map<std::string, LV2_URID> uris_;
  std::map<LV2_URID, std::string> names_;
  std::string logText_;
  std::array<Job, 16> pendingJobs_{};
  std::size_t pendingCount_ = 0;
  std::vector<std::vector<char>> responses_;
  int jobsRun_ = 0;
};

}  // namespace howl::testing
