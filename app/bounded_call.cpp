/*
 * Runs a call under a time limit on a detached thread, with completion signalled through a shared
 * promise. It also ends the process at once, skipping destructors and exit handlers.
 */
#include "app/bounded_call.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace howl {

bool finishedWithin(std::function<void()> call, std::chrono::milliseconds limit) {
  // Shared with the thread, which may outlive this function.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  auto run = [call = std::move(call), done]() {
    call();
    done->set_value();
  };
  try {
    // The thread is detached and never joined. It holds its own moved copy of the call and a
    // shared reference to the promise, so both stay valid after a timeout.
    std::thread(run).detach();
  } catch (const std::system_error&) {
    // When no thread can start, the call runs here without a bound, and the future is already
    // ready when the wait begins.
    run();
  }
  return finished.wait_for(limit) == std::future_status::ready;
}

void endProcessNow(std::string_view line, int code) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  // Flushing every stream matters here because _Exit skips the flushing a normal exit would do.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace howl
