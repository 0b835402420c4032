#include "tools/jack_room_client.h"

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "app/bounded_call.h"
#include "dsp/denormals.h"
#include "dsp/foreign_nonblocking.h"
#include "dsp/nonblocking.h"

namespace howl {
namespace {

using Shared = JackRoomClient::Shared;

// The audio thread's work for one JACK cycle. JACK hands out the cycle's
// port buffers from memory it set up at registration (no allocation, no
// lock), and jack_get_time reads the monotonic clock; the room has all its
// memory already. Before the loop stands the room's output is silent.
int processRoom(jack_nframes_t frames, void* arg) noexcept HOWL_NONBLOCKING {
  auto& shared = *static_cast<Shared*>(arg);
  // Flush-to-zero is the calling thread's setting, and the thread is
  // JACK's: set for this cycle only.
  const ScopedFlushDenormals flush;
  HOWL_FOREIGN_NONBLOCKING_BEGIN
  const jack_time_t begin = jack_get_time();
  auto* microphone = static_cast<float*>(jack_port_get_buffer(shared.microphone, frames));
  const auto* speaker = static_cast<const float*>(jack_port_get_buffer(shared.speaker, frames));
  HOWL_FOREIGN_NONBLOCKING_END
  if (!shared.running.load(std::memory_order_acquire)) {
    std::fill_n(microphone, frames, 0.0f);
    return 0;
  }
  shared.room->process(speaker, microphone, frames);

  HOWL_FOREIGN_NONBLOCKING_BEGIN
  const jack_time_t spent = jack_get_time() - begin;
  HOWL_FOREIGN_NONBLOCKING_END
  const auto relaxed = std::memory_order_relaxed;
  shared.cycles.store(shared.cycles.load(relaxed) + 1, relaxed);
  shared.totalMicroseconds.store(shared.totalMicroseconds.load(relaxed) + spent, relaxed);
  if (spent > shared.longestMicroseconds.load(relaxed)) {
    shared.longestMicroseconds.store(spent, relaxed);
  }
  return 0;
}

// JACK's notification thread; relaxed: a statistic with a single writer.
int countXrun(void* arg) {
  auto& xruns = static_cast<Shared*>(arg)->xruns;
  xruns.store(xruns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return 0;
}

void onServerShutdown(void* arg) {
  static_cast<Shared*>(arg)->serverGone.store(true, std::memory_order_release);
}

std::string clientOf(const std::string& port) { return port.substr(0, port.find(':')); }

// The names in a list JACK allocated, which is freed.
std::vector<std::string> takeNames(const char** names) {
  std::vector<std::string> list;
  if (names == nullptr) return list;
  for (const char** n = names; *n != nullptr; ++n) list.emplace_back(*n);
  jack_free(names);
  return list;
}

// Deactivating and closing the client: a live server takes milliseconds,
// a server on a machine loaded with sanitizer builds and tests has taken
// more than 5 s.
constexpr std::chrono::milliseconds kCloseLimit{15000};

// The library's own messages (a missing server, say) would come before
// ours and say less; every failure here is reported in one line of ours.
void quiet(const char*) {}

}  // namespace

JackRoomClient::JackRoomClient(const std::string& name) {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  jack_status_t status{};
  client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (client_ == nullptr) {
    throw failure((status & JackServerFailed) != 0
                            ? "no JACK server is running (start one first, see README.md)"
                            : "cannot open a client on the JACK server");
  }
  // The server gives a name that is taken a number ("howl-room-01"): the
  // first room registered keeps the name, any later one ends here.
  if (jack_get_client_name(client_) != name) {
    jack_client_close(client_);
    throw failure("another howl room (" + name + ") is running on the JACK server; end it first");
  }
  jack_on_shutdown(client_, onServerShutdown, &shared_);
}

JackRoomClient::~JackRoomClient() {
  // A stuck server may never let go of the client: the process ends
  // without it then (the summary and the output files are out by now).
  jack_client_t* client = client_;
  const bool active = active_;
  const bool closed = finishedWithin(
      [client, active] {
        if (active) jack_deactivate(client);
        jack_client_close(client);
      },
      kCloseLimit);
  if (closed) return;
  const std::string line = "howl room: the JACK server did not let go of the room's client within " +
                           std::to_string(kCloseLimit.count() / 1000) + " s; ended without it";
  // Unwinding, the failure on its way is the one to report; the close is
  // left behind.
  if (std::uncaught_exceptions() > 0) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  endProcessNow(line, 1);
}

std::string JackRoomClient::name() const { return jack_get_client_name(client_); }

std::uint32_t JackRoomClient::sampleRate() const { return jack_get_sample_rate(client_); }
std::uint32_t JackRoomClient::periodFrames() const { return jack_get_buffer_size(client_); }

void JackRoomClient::activate(LiveRoom& room) {
  shared_.room = &room;
  shared_.microphone =
      jack_port_register(client_, "mic", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  shared_.speaker =
      jack_port_register(client_, "speaker", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  if (shared_.microphone == nullptr || shared_.speaker == nullptr) {
    throw failure("cannot register the room's ports on the JACK server");
  }
  jack_set_process_callback(client_, processRoom, &shared_);
  jack_set_xrun_callback(client_, countXrun, &shared_);
  if (jack_activate(client_) != 0) throw failure("cannot activate the room's JACK client");
  active_ = true;
}

bool JackRoomClient::findProgram(const std::string& program, ProgramPorts& ports) const {
  std::vector<std::string> inputs, outputs;
  for (const std::string& name :
       takeNames(jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0))) {
    if (clientOf(name) != program) continue;
    const jack_port_t* port = jack_port_by_name(client_, name.c_str());
    if (port == nullptr) continue;  // gone meanwhile
    ((jack_port_flags(port) & JackPortIsInput) != 0 ? inputs : outputs).push_back(name);
  }
  if (inputs.empty() || outputs.empty()) return false;
  // Left channel first: the ports' names end in their channel number.
  ports = {*std::min_element(inputs.begin(), inputs.end()),
           *std::min_element(outputs.begin(), outputs.end())};
  return true;
}

bool JackRoomClient::portExists(const std::string& port) const {
  return jack_port_by_name(client_, port.c_str()) != nullptr;
}

std::string JackRoomClient::firstPlaybackPort() const {
  const auto ports = takeNames(jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsPhysical | JackPortIsInput));
  return ports.empty() ? std::string() : ports.front();
}

void JackRoomClient::connectLoop(const ProgramPorts& program) {
  program_ = program;
  const std::string me = name();
  const std::string microphone = me + ":mic";
  formerSources_ = takeNames(jack_port_get_all_connections(
      client_, jack_port_by_name(client_, program.microphone.c_str())));
  for (const std::string& source : formerSources_) {
    jack_disconnect(client_, source.c_str(), program.microphone.c_str());
  }
  if (jack_connect(client_, microphone.c_str(), program.microphone.c_str()) != 0 ||
      jack_connect(client_, program.speaker.c_str(), (me + ":speaker").c_str()) != 0) {
    throw failure("cannot connect the room to " + program.microphone + " and " +
                        program.speaker);
  }
  // Release: the room was built before; the callback acquires this.
  shared_.running.store(true, std::memory_order_release);
}

void JackRoomClient::holdInput() {
  if (program_.microphone.empty()) return;
  const std::string microphone = name() + ":mic";
  const jack_port_t* input = jack_port_by_name(client_, program_.microphone.c_str());
  if (input == nullptr) return;
  for (const std::string& source : takeNames(jack_port_get_all_connections(client_, input))) {
    if (source == microphone) continue;
    jack_disconnect(client_, source.c_str(), program_.microphone.c_str());
    if (std::find(formerSources_.begin(), formerSources_.end(), source) == formerSources_.end()) {
      formerSources_.push_back(source);
    }
  }
}

void JackRoomClient::connectListener(const std::string& port) {
  const std::string microphone = name() + ":mic";
  if (jack_connect(client_, microphone.c_str(), port.c_str()) != 0) {
    throw failure("cannot connect the room's microphone to " + port);
  }
}

void JackRoomClient::disconnect() {
  shared_.running.store(false, std::memory_order_release);
  if (active_ && !serverGone()) {
    jack_deactivate(client_);
    active_ = false;
    if (!program_.microphone.empty() && portExists(program_.microphone)) {
      for (const std::string& source : formerSources_) {
        if (portExists(source)) jack_connect(client_, source.c_str(), program_.microphone.c_str());
      }
    }
  }
}

bool JackRoomClient::serverGone() const noexcept {
  return shared_.serverGone.load(std::memory_order_acquire);
}

CallbackFigures JackRoomClient::figures() const noexcept {
  // Relaxed: statistics; a figure a cycle old is as good.
  const auto relaxed = std::memory_order_relaxed;
  CallbackFigures f;
  f.cycles = shared_.cycles.load(relaxed);
  f.longestMicroseconds = shared_.longestMicroseconds.load(relaxed);
  const auto total = static_cast<double>(shared_.totalMicroseconds.load(relaxed));
  f.meanMicroseconds = f.cycles == 0 ? 0.0 : total / static_cast<double>(f.cycles);
  f.xruns = shared_.xruns.load(relaxed);
  return f;
}

}  // namespace howl
